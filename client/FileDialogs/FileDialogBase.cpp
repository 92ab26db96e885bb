/*
 * Carries the file dialogs' requests to the pool and back, drops stray Enter and Escape presses,
 * and looks up texts, pictures and role ids. StartRequest counts a request, runs its work on a
 * pool thread and posts the answer to the window, where the count falls before the answer is
 * shown. The count is touched on the window thread only and so needs no lock. WaitDispatching is
 * the blocking counterpart, keeping messages flowing until the work is done.
 */
#include "FileDialogBase.h"

#include <atomic>

#include "FileIconStyle.h"
#include "FormText.h"
#include "LogTools.h"
#include "ShownName.h"
#include "ThreadPool/ThreadGroup.h"
#include "kernel/MessagePayload.h"

void CFileDialogBase::StartRequest(std::function<void()> work, std::function<void()> done) {
  // The answer keeps the window handle, not `this`: the dialog may be destroyed while the work
  // runs, so the handle is looked up again before the form is touched.
  HWND self = m_hWnd;
  if (++m_pending == 1) OnBusyChanged(true);
  // The answer comes back as a call to the window; once the window has gone
  // the call is dropped unrun, and with it `done` and what it holds.
  auto finish = [self, done = std::move(done)] {
    auto* form = dynamic_cast<CFileDialogBase*>(DuiLib::CWindowWnd::FromHandle(self));
    if (form == nullptr) return;
    // The count drops before done() runs, so done() may start a further request: 1 to 0 reports
    // idle, then 0 to 1 reports busy again.
    if (--form->m_pending == 0) form->OnBusyChanged(false);
    // A dialog the user has closed meanwhile shows nothing more.
    if (::IsWindowVisible(self)) done();
  };
  auto job = [work = std::move(work), answer = WindowAnswer(self), finish = std::move(finish)]() mutable {
    work();
    PostCallToForm(answer, std::move(finish));
  };
  if (!CThreadGroup::Process().Start(job)) {
    // No thread to be had: the request runs here, late rather than never.
    LogTools::LogPrintf("CFileDialogBase: no thread for a request; it runs on the window thread");
    job();
  }
}

void CFileDialogBase::InstallKeyFilter() {
  if (m_filterInstalled) return;
  m_pm.AddPreMessageFilter(this);
  m_filterInstalled = true;
}

void CFileDialogBase::InitWindowTitle(const wchar_t* captionId, const CairnInfo* item, const wchar_t* iconSize) {
  InstallKeyFilter();
  ::SetWindowText(m_hWnd, filedlg::Str(captionId).c_str());
  if (item == nullptr) return;
  if (DuiLib::CControlUI* icon = FindControl(L"TitlefileIcon"))
    icon->SetBkImage(filedlg::ItemIconImage(*item, iconSize));
  if (DuiLib::CControlUI* name = FindControl(L"TitleFileName")) name->SetText(ShownName(item->name));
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

std::wstring Str(const wchar_t* id) { return form_text::Str(id); }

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
  // A size prefix not in the table leaves this default for files.
  int sizeClass = FILE_ICON_SMALL_NEW;
  for (const auto& c : kClasses)
    if (std::wstring(sizePrefix) == c.prefix) sizeClass = c.sizeClass;
  std::wstring image;
  GetFileIconStyle(sizeClass, image, FileExtensionOf(item.name));
  return image;
}

void WaitDispatching(HWND owner, const std::function<void()>& work) {
  // Shared with the job, since the loop below can leave on a GetMessage error while the job still
  // runs.
  auto done = std::make_shared<std::atomic<bool>>(false);
  const DWORD thread = ::GetCurrentThreadId();
  auto job = [work, done, thread] {
    work();
    // Set before the wake-up is posted: the other way round the loop could take WM_NULL, still see
    // false and block in GetMessage.
    done->store(true);
    ::PostThreadMessage(thread, WM_NULL, 0, 0);  // wakes the loop below
  };
  if (!CThreadGroup::Process().Start(job)) job();
  if (done->load()) return;
  // Only a window disabled here is enabled again; one that was already disabled stays so.
  const bool disabled = owner != nullptr && ::IsWindowEnabled(owner);
  if (disabled) ::EnableWindow(owner, FALSE);
  bool quit = false;
  WPARAM quitCode = 0;
  MSG msg{};
  while (!done->load()) {
    const BOOL r = ::GetMessage(&msg, nullptr, 0, 0);
    // WM_QUIT does not end the wait; its code is kept and posted again after the loop, so that the
    // outer message loop still sees it.
    if (r == 0) {
      quit = true;
      quitCode = msg.wParam;
      continue;
    }
    if (r < 0) break;
    if (DuiLib::CPaintManagerUI::TranslateMessage(&msg)) continue;
    ::TranslateMessage(&msg);
    ::DispatchMessage(&msg);
  }
  if (disabled && ::IsWindow(owner)) ::EnableWindow(owner, TRUE);
  if (quit) ::PostQuitMessage(static_cast<int>(quitCode));
}

const wchar_t* MemberRoleTextId(int level) {
  static const wchar_t* const kIds[] = {L"ORV_FILE_ROLE_HIDE",   L"ORV_FILE_ROLE_PREVIEW",  L"ORV_FILE_ROLE_VIEWER",
                                        L"ORV_FILE_ROLE_EDITOR", L"ORV_FILE_ROLE_OPERATOR", L"ORV_FILE_ROLE_ADMIN",
                                        L"ORV_FILE_ROLE_OWNER"};
  if (level < 0 || level > 6) return L"ORV_FILE_ROLE_UNKNOWN";
  return kIds[level];
}

}  // namespace filedlg
