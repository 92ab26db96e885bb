#pragma once
// The share-link dialog: makes a share link for one item and copies it to
// the clipboard. Page 0, the out link: a web address anyone may open, with
// an optional password (4 to 20 characters), lifetime (1 to 365 days, empty:
// 365) and download limit (empty: none). Page 1, the inner link (items of
// the company space only): a web address for colleagues, shown with the
// item's local address. Each page makes its link once; its button then
// copies it.
//
// The password is read from its (masked) edit when the link is made, sent
// with the request and then wiped from the edit and from memory: the dialog
// keeps none, and nothing of it reaches a log.
//
// Threads: the window thread, but for the link requests, which are answered
// off it (RunRequest); the page's make button waits meanwhile.
#include <functional>
#include <string>

#include "CairnInfo.h"
#include "FileDialogBase.h"
#include "FileViewSession.h"
#include "ShareRules.h"
#include "http/ErrorNo.h"

class MakeShareLinkDlg : public CFileDialogBase {
 public:
  MakeShareLinkDlg();

  DuiLib::CDuiString GetFormName() const override { return L"MakeShareLinkDlg"; }
  DuiLib::CDuiString GetSkinFile() const override { return L"MakeShareLinkDlg.xml"; }
  void InitWindow() override;
  void Notify(DuiLib::TNotifyUI& msg) override;

  // Set before the window is made.
  void SetItem(const CairnInfoPtr& item) { m_item = item; }
  // The explorer shows the personal space: no inner links.
  void SetPersonalSpace(bool personal) { m_personalSpace = personal; }
  void SetSession(const FileViewSession& session) { m_session = session; }
  struct Seams {
    std::function<int(const std::wstring& text, HWND owner, const std::wstring& caption, int type)> messageBox;
    // Puts text on the clipboard; false when the clipboard cannot be had.
    std::function<bool(const std::wstring& text)> clipboard;
  };
  void SetSeams(Seams seams) { m_seams = std::move(seams); }

  void ShowLinkPage(int page);
  // Re-checks every field of the out link and sets the make button and the
  // colours of the lifetime and download-limit captions.
  void OnFieldsChanged();
  void OnMakeOutLink();
  void OnMakeInnerLink();
  void CopyLink(bool inner);

  int CurrentPage() const { return m_page; }
  SIZE OutPageSize() const { return m_outSize; }
  SIZE InnerPageSize() const { return m_innerSize; }

 protected:
  void OnBusyChanged(bool busy) override;

 private:
  void OnOutLinkMade(ErrorNo code, const std::string& linkCode);
  int Box(const std::wstring& text, int type);
  std::wstring TextOf(const wchar_t* name);
  share::OutLinkFields Fields();
  void ResizeTo(SIZE size);

  CairnInfoPtr m_item;
  bool m_personalSpace = false;
  FileViewSession m_session;
  Seams m_seams;
  int m_page = 0;
  SIZE m_outSize{};
  SIZE m_innerSize{};
};

// Opens the dialog for `item` modally over `owner`, or brings an open one to
// the front. The item's space decides whether inner links are offered.
void OpenMakeShareLinkDlg(HWND owner, const CairnInfoPtr& item, bool personalSpace);
