#pragma once
// The notice tabs' controls: the list and its rows ("NoticeListItem.xml"),
// the source that shows a tab's notices through the list's virtual mode, and
// the notice view ("NoticeView.xml") with its web page. Window thread only.
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "NoticeData.h"
#include "SelectionRowUI.h"
#include "WebPanels.h"
#include "ui/UIlib.h"

// Skin class "notice_list": the list of a tab's notices.
class notice_list_ui : public DuiLib::CListUI {};

// Skin class "NoticeListItem": one notice. A press (or a double click) on it
// selects it (Ctrl: toggles) and sends "noticeitemclick"; its check box is
// ticked exactly while it is selected.
class CNoticeItemUI : public CSelectionRowUI {
 public:
  static constexpr int kMinHeight = 80;
  static constexpr const wchar_t* kClickNotification = L"noticeitemclick";

  DuiLib::LPCTSTR GetClass() const override { return L"NoticeItemUI"; }
  void* GetInterface(const DuiLib::CDuiString& name) override;
  void DoInit() override;
  void DoEvent(DuiLib::TEventUI& event) override;

  void SetNotice(NoticePtr notice);
  const NoticePtr& GetNotice() const { return m_notice; }
  // The skin's named styles for a read or an unread notice.
  void SetReadStyle(bool read);

 private:
  void ShowSelection() override { Tick(); }
  void Show();
  void Tick();

  NoticePtr m_notice;
  DuiLib::CControlUI* m_title = nullptr;
  DuiLib::CControlUI* m_text = nullptr;
  DuiLib::CControlUI* m_time = nullptr;
  DuiLib::CCheckBoxUI* m_check = nullptr;
  DuiLib::CControlUI* m_unreadTip = nullptr;
};

// A tab's notices, top first; ids are serials given as notices come in.
class CNoticeListSource : public DuiLib::IListDataSourceUI {
 public:
  explicit CNoticeListSource(std::function<DuiLib::CControlUI*()> makeRow) : m_makeRow(std::move(makeRow)) {}
  int GetRecordCount() const override { return static_cast<int>(m_items.size()); }
  DuiLib::CControlUI* CreateRow() override { return m_makeRow(); }
  void BindRow(DuiLib::CControlUI* row, int index) override;
  uint64_t GetRecordId(int index) const override { return m_items[index].serial; }
  int FindRecord(uint64_t id) const override;

  void AddTop(NoticePtr notice);
  void Clear() { m_items.clear(); }
  // The index of the entry holding `notice`; -1 when none does.
  int IndexOf(const NoticeInfo* notice) const;
  NoticePtr At(int index) const;
  bool Remove(const NoticeInfo* notice);
  // Removes every notice whose id is in `ids`; how many went.
  int RemoveIds(const std::set<int32_t>& ids);
  int Unread() const;

 private:
  struct Entry {
    uint64_t serial;
    NoticePtr notice;
  };
  std::vector<Entry> m_items;
  uint64_t m_nextSerial = 1;
  std::function<DuiLib::CControlUI*()> m_makeRow;
};

// The web page of an open notice: a panel window over the control, made the
// first time a page is shown (so the web runtime starts only then), whose
// page runs no scripts and may open no local file outside the notice pages'
// folder.
class CNoticeWebContainer : public CWebCtrlContainer {
 public:
  explicit CNoticeWebContainer(std::string pageFolder) : m_pageFolder(std::move(pageFolder)) {}
  DuiLib::LPCTSTR GetClass() const override { return L"NoticeWebContainer"; }
  void DoInit() override {}
  // Makes the panel when there is none yet; false when it cannot be made.
  bool EnsurePanel();
  HWND GetPanelWindow() const { return m_panelWnd; }

 protected:
  CWebPanelUI* MakePanel() override;

 private:
  std::string m_pageFolder;
};

// Skin class "notice_view": the open notice of a tab: title, issuer line and
// the page, written as a file into the notice pages' folder.
class CNoticeViewUI : public DuiLib::CHorizontalLayoutUI, public DuiLib::IDialogBuilderCallback {
 public:
  explicit CNoticeViewUI(std::string pageFolder) : m_pageFolder(std::move(pageFolder)) {}
  DuiLib::LPCTSTR GetClass() const override { return L"NoticeViewUI"; }
  void* GetInterface(const DuiLib::CDuiString& name) override;
  void DoInit() override;
  DuiLib::CControlUI* CreateControl(DuiLib::LPCTSTR pstrClass) override;

  void SetSystemView(bool system) { m_system = system; }
  bool IsSystemView() const { return m_system; }
  void SetTitle(const std::wstring& title);
  // The issuer, four spaces, and the time (local, "%Y-%m-%d %H:%M:%S").
  void SetOwnerLine(const std::wstring& issuer, uint64_t ctime);
  void SetContent(const std::string& content) { m_content = content; }
  // Writes the page file and opens it in the web view; false (the web view
  // left as it was) when the file cannot be written.
  bool ShowContent();
  // Shows or hides the page's window (a window of its own, over the view).
  void ShowWeb(bool show);
  // Hides the page's control and its window.
  void HideWeb();
  bool IsWebShown() const;
  // The page file opened last; empty before.
  const std::string& GetPagePath() const { return m_pagePath; }
  CNoticeWebContainer* GetWebContainer() const { return m_web; }

 private:
  std::string m_pageFolder;
  bool m_system = true;
  std::wstring m_title;
  std::string m_content;
  std::string m_pagePath;
  CNoticeWebContainer* m_web = nullptr;
  DuiLib::CControlUI* m_titleLabel = nullptr;
  DuiLib::CControlUI* m_ownerLabel = nullptr;
  DuiLib::CDialogBuilder m_builder;
};

// Local time of a notice, "%Y-%m-%d %H:%M:%S".
std::wstring FormatNoticeTime(uint64_t ctime);
