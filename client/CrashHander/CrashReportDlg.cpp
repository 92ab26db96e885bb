/*
 * Runs the dialog that turns a crash into a report: it gathers logs and dumps, takes a
 * description, then packs, uploads and optionally restarts. InitWindow fills the form and arms the
 * timer; a click, the timer and a preset answer all reach Confirm through a click notification on
 * OK. Confirm copies the controls into members on the window thread and queues Send, which works
 * from those members on the worker. Send reports back only by posting, and its last message brings
 * AfterSend, which restarts the program and ends the modal loop. The setters must therefore be
 * called before Run.
 */
#include "CrashReportDlg.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "AsynCaller.h"
#include "CrashHandler.h"
#include "CrashReport.h"
#include "FilePath.h"
#include "FormText.h"
#include "LogTools.h"
#include "MessageBox.h"
#include "StringHelper.h"
#include "SysHelp.h"
#include "ThreadPoolManager.h"
#include "Tools.h"
#include "kernel/Display.h"
#include "win32/ProgramHome.h"

using namespace DuiLib;
namespace fs = std::filesystem;

namespace {

// Stamps the temporary files, and is taken anew for each name: a dialog opened at 10:00:00 and
// confirmed at 10:00:20 gives its description file and its archive different times.
std::string LocalTimeText() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d_%H-%M-%S", &tm);
  return buf;
}

// The crash's time as the dumps and kept reports name it.
std::string CrashTimeText() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  return ::CCrashHandler::FormatTime(now, tm.tm_gmtoff);
}

using form_text::Str;

}  // namespace

// Both values are defaults that SetRestartCommand and SetCrash replace. In the report process this
// executable is also the program that crashed, so its own path and base name fit.
CCrashReportDlg::CCrashReportDlg() : CFormUI(false), m_queue(std::make_unique<CThreadPoolManager>()) {
  m_restartCommand = {win32::ExecutablePath(), "-Restart"};
  m_program = ::CCrashHandler::GetModuleBaseName();
}

// The queue stops (and waits for a running send) before the members it uses go.
CCrashReportDlg::~CCrashReportDlg() { m_queue.reset(); }

// The order matters beyond display: InitWindow adds one row per file in this order, and Notify
// uses a row's index to look up the path.
std::vector<std::wstring> CCrashReportDlg::CollectReportFiles(const std::wstring& programFolder) {
  std::vector<std::wstring> files;
  const std::wstring logs = programFolder + L"/LogWrenkit";
  std::vector<std::wstring> found;
  FilePath::FindAllFiles(logs, found, {".log"}, false);
  files.insert(files.end(), found.begin(), found.end());
  found.clear();
  FilePath::FindAllFiles(logs, found, {".log.1"}, false);
  files.insert(files.end(), found.begin(), found.end());
  found.clear();
  FilePath::FindAllFiles(programFolder, found, {".dmp"}, false);
  files.insert(files.end(), found.begin(), found.end());
  return files;
}

std::wstring CCrashReportDlg::DescFilePath(const std::wstring& tempFolder, const CrashReportIdentity& id,
                                           const std::string& timeText) {
  return tempFolder + Utf8ToWide(crashreport::FileNamePart(id.version) + "_" + timeText + "_" +
                                 std::to_string(id.userId) + "_userDesc.txt");
}

// Domain and version are free text and go through FileNamePart; the user id is a number and needs
// no cleaning.
std::wstring CCrashReportDlg::ArchivePath(const std::wstring& tempFolder, const CrashReportIdentity& id,
                                          const std::string& timeText) {
  return tempFolder + Utf8ToWide(crashreport::FileNamePart(id.version) + "_" + timeText + "_" +
                                 crashreport::FileNamePart(id.domainIdent) + "_" + std::to_string(id.userId) + ".zip");
}

// m_programFolder has no trailing slash, so one is added here. m_crashTime must be filled by now,
// which InitWindow ensures before a send can be queued.
std::string CCrashReportDlg::KeptReportPath() const {
  return crashreport::KeptReportPath(WideToUtf8(m_programFolder) + "/", m_program, m_crashTime);
}

// The modal result is what EndModal was given: 1 from AfterSend, 2 from the cancel branch of
// Notify.
int CCrashReportDlg::Run(HWND parent) {
  SetForceForeground(true);
  Create(parent, Str(L"STR_CRASH_TITLE").c_str(), CFormUI::kModalStyle, WS_EX_APPWINDOW, 0, 0, 0, 0);
  if (GetHWND() == nullptr) return -1;
  return ShowModal();
}

void CCrashReportDlg::InitWindow() {
  m_sendFlag = 1;
  m_restartFlag = 1;
  m_description.clear();
  if (m_crashTime.empty()) m_crashTime = CrashTimeText();
  // The skin names the prompt's string; the edit shows it as given.
  if (auto* e = static_cast<CEditUI*>(m_pm.FindControl(L"desc")))
    e->SetPromptText(CStringResourceUI::Expand(e->GetPromptText()));
  if (auto* b = static_cast<CCheckBoxUI*>(m_pm.FindControl(L"chkSend"))) b->SetCheck(true, false);
  if (auto* b = static_cast<CCheckBoxUI*>(m_pm.FindControl(L"chkRestart"))) b->SetCheck(true, false);

  // The list starts hidden: the window loses its height and the room below it.
  CControlUI* list = m_pm.FindControl(L"fileList");
  const SIZE init = m_pm.GetInitSize();
  const int listHeight = list ? list->GetFixedHeight() : 0;
  // The skin's height includes the list. With a skin height of 500 and a list of 150, the window
  // starts at 500 - 150 - 25 = 325.
  ResizeClient(init.cx, init.cy - listHeight - kStartShrinkExtra);

  m_reportFiles = CollectReportFiles(m_programFolder);
  auto* view = static_cast<CListUI*>(list ? list->GetInterface(L"List") : nullptr);
  // Rows are added only to an empty list, so row n stays matched to m_reportFiles[n].
  if (view != nullptr && view->GetCount() == 0) {
    for (const std::wstring& f : m_reportFiles) {
      auto* row = new CListTextElementUI;
      view->Add(row);
      row->SetText(0, FilePath::GetFileName(f));
    }
  }
  std::wstring temp;
  SysHelp::GetTempPath(temp);
  m_descFile = DescFilePath(temp, m_identity, LocalTimeText());
  // Added after the rows are made, so the description file has no row. It must stay last, because
  // Notify excludes the last entry, and it is not written until Send runs.
  m_reportFiles.push_back(m_descFile);

  CenterWindow();
  // Only a dialog the user can see sends by itself.
  if (display::IsActive()) ::SetTimer(m_hWnd, kAutoSendTimer, static_cast<UINT>(m_autoSendMs), nullptr);
  if (!m_answer.empty()) PostCallToForm(this, [this] { ApplyAnswer(); });
}

void CCrashReportDlg::ApplyAnswer() {
  // The member is cleared before anything is clicked, so an answer is applied once. An unknown
  // answer does nothing and leaves the dialog waiting.
  const std::string answer = m_answer;
  m_answer.clear();
  if (answer == "cancel") {
    if (CControlUI* c = m_pm.FindControl(L"btncancel")) m_pm.SendNotify(c, DUI_MSGTYPE_CLICK);
    return;
  }
  // The box is only unticked here; the shared OK click below follows, and Confirm then reads the
  // box. "nosend" thus still restarts, and "norestart" still sends.
  if (answer == "nosend" || answer == "norestart") {
    const wchar_t* box = answer == "nosend" ? L"chkSend" : L"chkRestart";
    if (auto* b = static_cast<CCheckBoxUI*>(m_pm.FindControl(box))) b->SetCheck(false);
  }
  if (answer == "ok" || answer == "nosend" || answer == "norestart") {
    if (CControlUI* ok = m_pm.FindControl(L"btnok")) m_pm.SendNotify(ok, DUI_MSGTYPE_CLICK);
  }
}

void CCrashReportDlg::Notify(TNotifyUI& msg) {
  if (msg.pSender == nullptr) return;
  const CDuiString& name = msg.pSender->GetName();
  if (msg.sType == DUI_MSGTYPE_CLICK) {
    if (name == L"btnok") {
      // The state is checked here because SendNotify is also called from code, not just by a press
      // on the button.
      if (msg.pSender->IsEnabled()) Confirm();
    } else if (name == L"btncancel" || name == L"btnclose") {
      ::KillTimer(m_hWnd, kAutoSendTimer);
      EndModal(2);
    } else if (name == L"btnDetails") {
      ToggleDetails();
    }
  } else if (msg.sType == DUI_MSGTYPE_ITEMACTIVATE) {
    // A row opened with its associated program (or the one tests name).
    auto* view = static_cast<CListUI*>(m_pm.FindControl(L"fileList"));
    const int index = view ? view->GetItemIndex(msg.pSender) : -1;
    // With three collected files the vector holds four entries: rows 0 to 2 pass, while index 3,
    // the description file, is refused. A sender that is not a row gives -1 and is ignored.
    if (index >= 0 && static_cast<size_t>(index) + 1 < m_reportFiles.size()) {
      const char* opener = std::getenv("CORVANTA_OPENER");
      SysHelp::RunAsDesktopUser({opener && *opener ? opener : "/usr/bin/xdg-open", WideToUtf8(m_reportFiles[index])});
    }
  }
}

// Showing and hiding use the same delta, so the height returns to where it was. With a list of 150
// the delta is 170: 325 grows to 495 and shrinks back to 325.
void CCrashReportDlg::ToggleDetails() {
  CControlUI* list = m_pm.FindControl(L"fileList");
  CControlUI* button = m_pm.FindControl(L"btnDetails");
  if (list == nullptr) return;
  m_detailsShown = !m_detailsShown;
  const SIZE now = m_pm.GetClientSize();
  const int delta = list->GetFixedHeight() + kToggleExtra;
  list->SetVisible(m_detailsShown);
  ResizeClient(now.cx, m_detailsShown ? now.cy + delta : now.cy - delta);
  if (button) button->SetText(Str(m_detailsShown ? L"STR_CRASH_DETAILS_HIDE" : L"STR_CRASH_DETAILS_SHOW"));
}

void CCrashReportDlg::Confirm() {
  // Confirming ends the wait: the timer must not queue a second send.
  ::KillTimer(m_hWnd, kAutoSendTimer);
  if (auto* b = static_cast<CCheckBoxUI*>(m_pm.FindControl(L"chkSend"))) m_sendFlag = b->GetCheck() ? 1 : 0;
  if (auto* b = static_cast<CCheckBoxUI*>(m_pm.FindControl(L"chkRestart"))) m_restartFlag = b->GetCheck() ? 1 : 0;
  // The limit counts wide characters, not bytes, so the UTF-8 description file can be larger than
  // 4096 bytes.
  if (CControlUI* e = m_pm.FindControl(L"desc")) m_description = e->GetText().substr(0, kMaxDescriptionChars);
  // OK stays usable only until the send starts; a second press is ignored.
  if (CControlUI* ok = m_pm.FindControl(L"btnok")) ok->SetEnabled(false);
  // Counts confirmations, including those with the send box unticked, since Send is queued either
  // way.
  ++m_sends;
  CAsynCaller::AsyncRun(m_queue.get(), [this] { Send(); });
}

bool CCrashReportDlg::ProcessWindowMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes) {
  if (uMsg == WM_TIMER && wParam == kAutoSendTimer) {
    ::KillTimer(m_hWnd, kAutoSendTimer);
    LogTools::WriteWrenkitLog("30秒已到,自动发送错误报告", 3, COMMON_LOG);
    // Posted, as a press of OK would arrive.
    PostCallToForm(this, [this] {
      CControlUI* ok = m_pm.FindControl(L"btnok");
      // OK may have been pressed between the timer and this posted call; the button is then
      // disabled and the call does nothing.
      if (ok != nullptr && ok->IsEnabled()) m_pm.SendNotify(ok, DUI_MSGTYPE_CLICK);
    });
    lRes = 0;
    return true;
  }
  if (uMsg == kMsgDisableOk) {
    if (CControlUI* ok = m_pm.FindControl(L"btnok")) ok->SetEnabled(false);
    lRes = 0;
    return true;
  }
  if (uMsg == kMsgSendEnded) {
    AfterSend();
    lRes = 0;
    return true;
  }
  return CFormUI::ProcessWindowMessage(uMsg, wParam, lParam, lRes);
}

// The text is captured by value, because the call runs later on the window thread, when the
// worker's string may be gone.
void CCrashReportDlg::PostStatus(const std::wstring& text) {
  PostCallToForm(this, [this, text] {
    if (CControlUI* s = m_pm.FindControl(L"status")) s->SetText(text);
  });
}

void CCrashReportDlg::PostProgress(int value, int max) {
  PostCallToForm(this, [this, value, max] {
    if (auto* p = static_cast<CProgressUI*>(m_pm.FindControl(L"progress"))) {
      // Keeps the bar's range at one or more, even for a count of zero.
      p->SetMaxValue(max > 0 ? max : 1);
      p->SetValue(value);
    }
  });
}

void CCrashReportDlg::Send() {
  ::PostMessage(m_hWnd, kMsgDisableOk, 0, 0);
  // With the box unticked nothing is written or packed, but the end message below is still posted,
  // so the restart and the closing of the dialog follow as usual.
  if (m_sendFlag) {
    if (FILE* f = std::fopen(WideToUtf8(m_descFile).c_str(), "w")) {
      std::fprintf(f, "用户描述：%s", WideToUtf8(m_description).c_str());
      std::fclose(f);
    }
    PackAndUpload();
    if (Tools::PathExistsW(m_descFile)) {
      std::error_code ec;
      // The error_code overload keeps a failed removal from throwing on the worker thread.
      fs::remove(WideToUtf8(m_descFile), ec);
    }
  }
  ::PostMessage(m_hWnd, kMsgSendEnded, 0, 0);
}

void CCrashReportDlg::PackAndUpload() {
  LogTools::WriteWrenkitLog("开始发送错误报告...", 3, COMMON_LOG);
  std::wstring temp;
  // Without a temporary folder nothing is packed; Send still goes on to its end message, so the
  // dialog closes.
  if (!SysHelp::GetTempPath(temp) || temp.empty()) return;
  const std::wstring archive = ArchivePath(temp, m_identity, LocalTimeText());
  const std::string archiveUtf8 = WideToUtf8(archive);
  std::error_code ec;
  if (fs::exists(archiveUtf8, ec)) fs::remove(archiveUtf8, ec);

  PostStatus(Str(L"STR_CRASH_PACKING"));
  const int count = static_cast<int>(m_reportFiles.size());
  PostProgress(0, count);
  std::vector<std::string> files;
  for (const std::wstring& f : m_reportFiles) files.push_back(WideToUtf8(f));
  // Logs travel with their secrets masked (the packer masks them).
  crashreport::ZipResult packed = crashreport::ZipFiles(files, archiveUtf8);
  // A file that cannot be added is only logged; the report goes on with the others.
  for (const std::string& f : packed.failed) LogTools::LogPrintf("导出日志出错,ZipAdd failed:%d,%s", -1, f.c_str());
  PostProgress(count, count);
  // No archive means no upload and no kept report. Any partial file is removed, and the collected
  // logs and dumps stay where they are.
  if (!packed.created) {
    fs::remove(archiveUtf8, ec);
    return;
  }
  LogTools::LogPrintfW(L"send file: %s", archive.c_str());

  PostStatus(Str(L"STR_CRASH_SENDING"));
  const int r = crashreport::UploadReport(archiveUtf8, m_identity.user, m_identity.device, kUploadTimeoutSeconds,
                                          [this](double done, double total) {
                                            // The bar changes from the file count to percent here:
                                            // 512 of 2048 bytes shows 25 of 100. An unknown total
                                            // of 0 is skipped, which avoids dividing by it.
                                            if (total > 0) PostProgress(static_cast<int>(done * 100 / total), 100);
                                          });
  LogTools::LogPrintfW(L"上传崩溃日志【%s】，UploadForm返回%d", archive.c_str(), r);
  PostStatus(Str(L"STR_CRASH_SENT"));
  // Gets packed.added rather than the full list, so the settling works from the files the archive
  // really holds.
  const std::string kept = crashreport::SettleReport(r, archiveUtf8, packed.added, KeptReportPath());
  if (!kept.empty()) LogTools::LogPrintf("错误报告未能发送，保存在%s", kept.c_str());
}

void CCrashReportDlg::AfterSend() {
  if (CControlUI* ok = m_pm.FindControl(L"btnok")) ok->SetEnabled(true);
  if (m_restartFlag) {
    LogTools::WriteWrenkitLog("重启镜像盘", 3, COMMON_LOG);
    // An empty command counts as a failed start and is never run. The message box comes before
    // EndModal, while the dialog can still be its owner.
    if (m_restartCommand.empty() || SysHelp::RunAsDesktopUser(m_restartCommand) <= 0)
      ShowMessageBox(Str(L"STR_CRASH_RESTART_FAILED"), m_hWnd, Str(L"STR_CRASH_RESTART_FAILED_TITLE"), 0);
  }
  // The result is 1 whatever became of the upload or the restart; a caller cannot tell them apart
  // by it.
  EndModal(1);
}
