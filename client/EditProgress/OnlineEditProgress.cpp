/*
 * Turns the four online-edit messages into the life of one progress dialog. HandleMessage takes
 * over the JSON payload and passes it to the step for its message: OnShow creates the dialog,
 * OnUpdate moves the bar and copies out the cancel request, and OnEnd and OnServiceStopped both
 * close it through CloseDialog. The steps reach the dialog through Dialog(), because the stored
 * pointer can outlast the window.
 */
#include "OnlineEditProgress.h"

#include <cmath>

#include "AppGlobals.h"
#include "FormText.h"
#include "JsonArgs.h"
#include "LogTools.h"
#include "MessageBox.h"
#include "kernel/MessagePayload.h"
#include "ui/UIlib.h"

namespace {

using form_text::Str;

}  // namespace

OnlineEditProgress::OnlineEditProgress(HWND explorer, std::atomic<bool>& cancelAnswer, EditTaskbar* taskbar)
    : m_explorer(explorer), m_cancelAnswer(cancelAnswer), m_taskbar(taskbar) {}

OnlineEditProgress::~OnlineEditProgress() {
  // A dialog still shown goes with its owner; it is no cancel.
  if (CFileEditOnLineProgressDlg* d = Dialog()) {
    d->SetClosedByProgram();
    if (d->GetHWND() != nullptr) ::DestroyWindow(d->GetHWND());
  }
}

CFileEditOnLineProgressDlg* OnlineEditProgress::Dialog() const {
  // The pointer alone cannot tell a live dialog from a destroyed one. The weak token taken from
  // the dialog decides, and once it has expired the pointer must not be touched.
  return m_dialog != nullptr && !m_alive.expired() ? m_dialog : nullptr;
}

int OnlineEditProgress::Percent(double now, double total) {
  // Written as a negation so that a NaN total fails it as well.
  if (!(total > 0) || !std::isfinite(total) || !std::isfinite(now)) return 0;
  // Rounded down, so 199 of 200 (99.5) shows as 99. The limits below are applied before the cast,
  // because converting a double outside the range of int is undefined.
  const double p = std::floor(now * 100.0 / total);
  if (p <= 0) return 0;
  if (p >= 100) return 100;
  return static_cast<int>(p);
}

bool OnlineEditProgress::HandleMessage(UINT uMsg, WPARAM, LPARAM lParam, LRESULT& lRes) {
  if (uMsg != WM_UM_ONLINE_EDIT_SHOW_PRO && uMsg != WM_UM_ONLINE_EDIT_UPDATE_PRO && uMsg != WM_UM_ONLINE_EDIT_END_PRO &&
      uMsg != WM_UM_EDIT_SERVICE_RESTARTING)
    return false;
  // The payload is ours whatever happens (the supervisor's posts carry none).
  std::unique_ptr<Json::Value> payload = TakePayload<Json::Value>(lParam);
  const Json::Value& data = payload ? *payload : Json::Value::nullSingleton();
  lRes = 0;
  if (uMsg == WM_UM_ONLINE_EDIT_SHOW_PRO)
    OnShow(data);
  else if (uMsg == WM_UM_ONLINE_EDIT_UPDATE_PRO)
    OnUpdate(data);
  else if (uMsg == WM_UM_ONLINE_EDIT_END_PRO)
    OnEnd();
  else
    OnServiceStopped();
  return true;
}

void OnlineEditProgress::OnShow(const Json::Value& data) {
  LOG_ERROR_LINE_AT("在线编辑启动进度UI事件进入", "ExplorerViewDlg", "OnEditBeginShowProUI");
  const bool upload = json_args::lenient::Flag(data, "bIsUpload");
  // A second show while the dialog is up changes nothing, not even its step text.
  if (Dialog() == nullptr) {
    // Cleared for the new dialog, so a cancel left from an earlier transfer is not returned for
    // this one.
    m_cancelAnswer.store(false);
    auto* dlg = new CFileEditOnLineProgressDlg(m_explorer, m_cancelAnswer, m_taskbar);
    dlg->Create(m_explorer, L"", CFormUI::kModalStyle, WS_EX_APPWINDOW, 0, 0, 0, 0);
    if (dlg->GetHWND() == nullptr) {
      delete dlg;  // no window: the form is still ours
      LOG_ERROR_LINE_AT("在线编辑进度窗口创建失败", "ExplorerViewDlg", "OnEditBeginShowProUI");
    } else {
      m_dialog = dlg;
      m_alive = dlg->Alive();
      dlg->SetStepText(Str(upload ? L"STR_EDIT_SAVE" : L"STR_EDIT_LOADING"));
      ::ShowWindow(dlg->GetHWND(), SW_SHOW);
    }
  }
  LOG_ERROR_LINE_AT("在线编辑启动进度UI事件退出", "ExplorerViewDlg", "OnEditBeginShowProUI");
}

void OnlineEditProgress::OnUpdate(const Json::Value& data) {
  CFileEditOnLineProgressDlg* d = Dialog();
  if (d == nullptr) return;  // the cancel answer keeps its value
  d->SetProgress(Percent(json_args::lenient::Number(data, "now"), json_args::lenient::Number(data, "total")));
  m_cancelAnswer.store(d->CancelRequested());
}

void OnlineEditProgress::CloseDialog() {
  CFileEditOnLineProgressDlg* d = Dialog();
  // Forgotten before the window is hidden and closed: those calls can run other handlers, which
  // then already find no dialog.
  m_dialog = nullptr;
  m_alive.reset();
  if (d == nullptr) return;
  d->SetClosedByProgram();
  ::ShowWindow(d->GetHWND(), SW_HIDE);
  if (d->IsModal())
    d->EndModal(2);
  else
    ::PostMessage(d->GetHWND(), WM_CLOSE, 0, 0);
}

void OnlineEditProgress::OnEnd() {
  LOG_ERROR_LINE_AT("在线编辑关闭进度UI事件进入", "ExplorerViewDlg", "OnEditEndShowProUI");
  if (CFileEditOnLineProgressDlg* d = Dialog()) d->SetProgress(100);
  CloseDialog();
  LOG_ERROR_LINE_AT("在线编辑关闭进度UI事件退出", "ExplorerViewDlg", "OnEditEndShowProUI");
}

bool OnlineEditProgress::OnServiceStopped() {
  if (Dialog() == nullptr) return false;
  CloseDialog();
  // The list is taken once, so the windows enabled after the box are the ones disabled before it.
  std::vector<HWND> windows;
  if (m_seams.fileWindows) {
    windows = m_seams.fileWindows();
  } else {
    for (int id : {APP_WND_COMPANY_FILES, APP_WND_PERSONAL_FILES})
      if (HWND h = GetWindowRegistry().Lookup(id)) windows.push_back(h);
  }
  for (HWND h : windows) ::EnableWindow(h, FALSE);
  const std::wstring text = Str(L"STR_EDIT_SERVICE_STOPPED");
  const std::wstring caption = Str(L"STR_APPNAME");
  if (m_seams.messageBox)
    m_seams.messageBox(text, m_explorer, caption, 0);
  else
    ShowMessageBox(text, m_explorer, caption, 0);
  // The box waits for the user, and a window may have been destroyed meanwhile.
  for (HWND h : windows)
    if (::IsWindow(h)) ::EnableWindow(h, TRUE);
  return true;
}
