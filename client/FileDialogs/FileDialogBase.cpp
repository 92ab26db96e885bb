#include "FileDialogBase.h"

#include "FileIconStyle.h"

void CFileDialogBase::InstallKeyFilter() {
  if (m_filterInstalled) return;
  m_pm.AddPreMessageFilter(this);
  m_filterInstalled = true;
}

bool CFileDialogBase::DropsKey(WPARAM key, DuiLib::CControlUI* focus) {
  if (key != VK_RETURN && key != VK_ESCAPE) return false;
  return focus == nullptr || focus->GetInterface(L"Edit") == nullptr;
}

LRESULT CFileDialogBase::MessageHandler(UINT uMsg, WPARAM wParam, LPARAM, bool& bHandled) {
  // The paint manager offers only messages of this window and the windows
  // inside it.
  if (uMsg == WM_KEYDOWN && DropsKey(wParam, m_pm.GetFocus())) bHandled = true;
  return 0;
}

namespace filedlg {

std::wstring Str(const wchar_t* id) { return std::wstring(DuiLib::CStringResourceUI::GetString(id)); }

std::wstring ItemIconImage(const CairnInfo& item, const wchar_t* sizePrefix) {
  if (item.is_folder == 1) {
    const std::wstring prefix = Str(sizePrefix);
    if (prefix.empty()) return std::wstring();
    // The skin keeps its pictures below the class's folder.
    return prefix + Str(item.is_share == 1 ? L"ICON_SHARE_SPACE_FOLDER" : L"ICON_ORDINARY");
  }
  static const struct {
    const wchar_t* prefix;
    int sizeClass;
  } kClasses[] = {{L"ICON_SMALL", FILE_ICON_SMALL},
                  {L"ICON_LARGER", FILE_ICON_LARGER},
                  {L"ICON_SMALL_NEW", FILE_ICON_SMALL_NEW},
                  {L"ICON_LARGER_NEW", FILE_ICON_LARGER_NEW}};
  int sizeClass = FILE_ICON_SMALL_NEW;
  for (const auto& c : kClasses)
    if (std::wstring(sizePrefix) == c.prefix) sizeClass = c.sizeClass;
  std::wstring image;
  GetFileIconStyle(sizeClass, image, FileExtensionOf(item.name));
  return image;
}

const wchar_t* MemberRoleTextId(int level) {
  static const wchar_t* const kIds[] = {L"ORV_FILE_ROLE_HIDE",     L"ORV_FILE_ROLE_PREVIEW", L"ORV_FILE_ROLE_VIEWER",
                                        L"ORV_FILE_ROLE_EDITOR",   L"ORV_FILE_ROLE_OPERATOR", L"ORV_FILE_ROLE_ADMIN",
                                        L"ORV_FILE_ROLE_OWNER"};
  if (level < 0 || level > 6) return L"ORV_FILE_ROLE_UNKNOWN";
  return kIds[level];
}

}  // namespace filedlg
