#pragma once
// The version history of one file: its stored versions newest first, each
// with its number, time, author and remark. The user edits a version's
// remark in place (a click on the remark of the selected row) and downloads
// any version into a folder of his choice.
//
// Requests: the versions are read once, with a request sent when the window
// is made and answered off the window thread (the list's place says
// "STR_FD_LOADING" meanwhile); a changed remark is stored with a request of
// the core library on the window thread; a version download is handed to
// the transfer service (through the file-view channel) and runs there.
//
// The opener's record is never changed: a version download goes out on a
// copy of it carrying that version's number and size. A remark stored
// successfully becomes the row's stored remark, so changing it back is a
// change again.
//
// Escape closes it, as the close button does; while the remark editor has
// the focus, Escape ends the edit instead.
//
// Modal result: 2 (the dialog has no other ending). Window thread only.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "FileDialogBase.h"
#include "FileViewServices.h"
#include "operations/FolderInfo.h"

class CFileHistoryViewListItemUI;

// How a row reports to the dialog.
class IEventObj {
 public:
  virtual ~IEventObj() = default;
  // The download button of row `index` was pressed.
  virtual void OnDownload(int index) = 0;
  // The remark editor of row `index` closed with `text` to store.
  virtual void OnRemarkChanged(int index, const std::wstring& text) = 0;
  // The mouse came onto the row (show) or left it (hide).
  virtual void OnHover(CFileHistoryViewListItemUI* row, bool show) = 0;
};

// One version's row: number, time, author, remark (a label, and an edit box
// while the remark is edited) and the download button.
class CFileHistoryViewListItemUI : public DuiLib::CListContainerElementUI {
 public:
  DuiLib::LPCTSTR GetClass() const override { return L"FileHistoryViewItemUI"; }
  void* GetInterface(const DuiLib::CDuiString& name) override;
  // Finds the parts, listens to the download button and the edit box,
  // limits the remark to 30 characters.
  void DoInit() override;
  void DoEvent(DuiLib::TEventUI& event) override;

  void SetSink(IEventObj* sink) { m_sink = sink; }
  void SetRowIndex(int index) { m_rowIndex = index; }
  int GetRowIndex() const { return m_rowIndex; }
  // Shows version `i` (0 = newest) of `count`.
  void Fill(const FileHistoryItemInfo& version, int i, int count);

  void ShowDownloadButton(bool show);
  bool IsDownloadButtonShown() const;
  bool IsPointInRemark(POINT pt) const;
  bool IsEditingRemark() const { return m_editing; }
  void OpenRemarkEditor();
  // Closes the editor; with `commit` the label takes the edit box's text.
  void CloseRemarkEditor(bool commit);
  std::wstring EditText() const;

  // The millisecond clock of the download button's repeat guard.
  static void SetClock(std::function<uint64_t()> clock);
  // A second press sooner than this after an accepted one is swallowed.
  static constexpr uint64_t kDownloadRepeatMs = 200;

  DuiLib::CControlUI* Part(const wchar_t* name) const;

 private:
  bool OnDownloadNotify(DuiLib::TNotifyUI& msg);
  bool OnEditNotify(DuiLib::TNotifyUI& msg);

  IEventObj* m_sink = nullptr;
  int m_rowIndex = -1;
  uint64_t m_lastClick = 0;
  bool m_clickedOnce = false;
  bool m_editing = false;
  DuiLib::CControlUI* m_verNum = nullptr;
  DuiLib::CControlUI* m_download = nullptr;
  DuiLib::CControlUI* m_time = nullptr;
  DuiLib::CControlUI* m_editor = nullptr;
  DuiLib::CControlUI* m_commentLabel = nullptr;
  DuiLib::CEditUI* m_commentEdit = nullptr;
  DuiLib::CControlUI* m_commentInfo = nullptr;
};

class CFileHistoryViewDlg : public CFileDialogBase, public IEventObj, public DuiLib::IDialogBuilderCallback {
 public:
  // `channel` reaches the transfer service for the version downloads.
  explicit CFileHistoryViewDlg(CFileViewChannel& channel = DefaultFileViewChannel()) : m_channel(channel) {}

  DuiLib::CDuiString GetFormName() const override { return L"FileHistoryViewDlg"; }
  DuiLib::CDuiString GetSkinFile() const override { return L"filehistoryviewdlg.xml"; }
  DuiLib::CControlUI* CreateControl(DuiLib::LPCTSTR pstrClass) override;
  void InitWindow() override;
  void Notify(DuiLib::TNotifyUI& msg) override;
  // Escape closes the dialog (unless an edit box has the focus).
  LRESULT MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

  // The file: the opener's record (never changed here).
  void SetItem(const CairnInfoPtr& item) { m_item = item; }

  void OnDownload(int index) override;
  void OnRemarkChanged(int index, const std::wstring& text) override;
  void OnHover(CFileHistoryViewListItemUI* row, bool show) override;

  // Stores `text` as the remark of row `index`: 9 for an index outside the
  // list, 5 for a row without a version, 0 when the text is the stored
  // remark (nothing is sent), else the request's result.
  int StoreRemark(int index, const std::wstring& text);

  const std::vector<FileHistoryItemInfo>& Versions() const { return m_versions; }
  // The stored version of row `index` (null when none).
  const FileHistoryItemInfo* StoredVersion(int index) const;
  CFileHistoryViewListItemUI* Row(int index) const;

 protected:
  void OnBusyChanged(bool busy) override;

 private:
  void LoadVersions();
  void FillList();
  void HideAllDownloadButtons();

  bool m_loaded = false;
  CFileViewChannel& m_channel;
  CairnInfoPtr m_item;
  std::vector<FileHistoryItemInfo> m_versions;
  std::map<int, FileHistoryItemInfo> m_rows;
  DuiLib::CListUI* m_list = nullptr;
  DuiLib::CControlUI* m_errorLayout = nullptr;
};

// The history of `item`. From a list row's history button (`fromCommand`
// false): modal over the active window. From the history command of
// `fileWindow`: an open history is brought to the front instead, else a new
// one runs in the foreground, modal over the window the file window lies on
// (its top owner: the explorer). The modal result, 0 when an open one was
// brought to the front, -1 when the window cannot be made.
int ShowFileHistory(const CairnInfoPtr& item, bool fromCommand, HWND fileWindow = nullptr,
                    CFileViewChannel& channel = DefaultFileViewChannel());
