#pragma once
// The file details dialog: where one item lies. It shows the item's icon
// and name and its location as a path from the root of its space (personal
// or company) down through the folders above it, and "btn_nav" takes the
// file window to the folder that holds the item.
//
// The path is resolved once, with one ancestor request sent when the window
// is made; "btn_nav" confirms a folder below the space roots with one item
// request before it posts the navigation message. Both requests run off the
// window thread (RunRequest): while the path is read the location shows
// "STR_FD_LOADING" and "btn_nav" waits, and while the folder is checked
// "btn_nav" takes no second press. Both use the session's token as it is
// when they are sent.
//
// Navigation message: WM_UM_VIEW_ITEM_IN_FILEVIEW (AppMessages.h) to the
// target window, wParam 0, a CairnInfo payload (a copy of the location)
// that the receiver takes over (TakePayload<CairnInfo>, kernel/MessagePayload.h).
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

 protected:
  void OnBusyChanged(bool busy) override;

 private:
  // The path of an item and the folder that holds it (null folder when the
  // ancestors could not be read); one request, any thread. `root` is the
  // record of the item's space root and `rootText` its name.
  struct Location {
    CairnInfoPtr folder;
    std::wstring path;
  };
  static Location ReadLocation(const CairnInfo& item, const std::string& token, const CairnInfo& root,
                               const std::wstring& rootText);
  void ResolveLocation();
  void ShowPath();
  void Navigate();
  // Posts the navigation message for `folder` and ends with 1.
  void Arrive(const CairnInfo& folder);

  CairnInfoPtr m_item;
  CairnInfoPtr m_location;
  std::wstring m_path;
  std::wstring m_template;  // the skin's "file_details" text
  bool m_resolved = false;
  HWND m_target = nullptr;
  bool m_hideNavigation = false;
};

// The file window's details command: the dialog for `item`, modal over the
// active window, navigation to `target`. Its modal result (-1 when the
// window cannot be made).
int ShowFileDetails(HWND target, const CairnInfoPtr& item, bool hideNavigation);
