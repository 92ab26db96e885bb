#pragma once
// The file details dialog: where one item lies. It shows the item's icon
// and name and its location as a path from the root of its space (personal
// or company) down through the folders above it, and "btn_nav" takes the
// file window to the folder that holds the item.
//
// The path is resolved once, while the window is made, with one ancestor
// request of the core library on the window thread; "btn_nav" confirms a
// folder below the space roots with one item request before it posts the
// navigation message. Both requests use the session's token as it is when
// they are sent.
//
// Navigation message: WM_UM_VIEW_ITEM_IN_FILEVIEW (AppMessages.h) to the
// target window, wParam 0, lParam a new CairnInfo (a copy of the location)
// that the receiver takes over (TakeCairnInfoPayload).
//
// Modal results: 1 after "btn_nav" (also when nothing could be posted), 2
// after "btnclose" or "btncancel" or when the window is closed. Window
// thread only.
#include <memory>
#include <string>

#include "FileDialogBase.h"

class CFileDetailsViewDlg : public CFileDialogBase {
 public:
  explicit CFileDetailsViewDlg(HWND target) : m_target(target) {}

  DuiLib::CDuiString GetFormName() const override { return L"FileDetailsViewDlg"; }
  DuiLib::CDuiString GetSkinFile() const override { return L"fileDetailInfodlg.xml"; }
  void InitWindow() override;
  void Notify(DuiLib::TNotifyUI& msg) override;

  // The item shown: the file list's own record, not a copy.
  void SetItem(const CairnInfoPtr& item) { m_item = item; }
  // Hides "btncancel" and "btn_nav" (the file window's search results).
  void SetHideNavigation(bool hide) { m_hideNavigation = hide; }

  // The path shown and the folder that holds the item (null when the
  // ancestors could not be read).
  const std::wstring& GetPath() const { return m_path; }
  CairnInfoPtr GetLocation() const { return m_location; }

  // `text` with every "#" replaced by `path`.
  static std::wstring ExpandTemplate(const std::wstring& text, const std::wstring& path);

 private:
  void ResolveLocation();
  void Navigate();

  CairnInfoPtr m_item;
  CairnInfoPtr m_location;
  std::wstring m_path;
  HWND m_target = nullptr;
  bool m_hideNavigation = false;
};

// Takes over the record a WM_UM_VIEW_ITEM_IN_FILEVIEW carries (null for 0).
std::unique_ptr<CairnInfo> TakeCairnInfoPayload(LPARAM lParam);

// The file window's details command: the dialog for `item`, modal over the
// active window, navigation to `target`. Its modal result (-1 when the
// window cannot be made).
int ShowFileDetails(HWND target, const CairnInfoPtr& item, bool hideNavigation);
