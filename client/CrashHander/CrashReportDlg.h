#pragma once
// CCrashReportDlg: the dialog a crash of the interface program ends in. It
// lists the report's files (the program's logs and dumps), takes the user's
// description, and on confirmation packs the files into a ZIP archive in the
// temporary folder, uploads it to the check-up address and, when the user
// keeps the box ticked, starts the program again with "-Restart". Without an
// answer it confirms itself after 30 seconds, but only on a display, where
// the user sees what is sent: a dialog without one never sends by itself.
//
// After the upload (crash-report library, SettleReport): a sent report
// takes its dumps with it; one that could not be sent is kept in the
// program folder as "Report_<program>_<time>.zip", never in the temporary
// folder.
//
// It runs in a process of its own (the crashed process only writes its dump
// and starts that process, see AppCrashHandler.h), so its window, its timer
// and its upload never run on a broken heap.
//
// Threads
//  - Window thread: the dialog and its controls.
//  - The dialog's task queue (one worker): the send. It reaches the window
//    only through posted messages (1053 disable OK, 1054 send ended) and
//    posted calls (status text, progress). Everything the send reads is
//    written before it is queued and not changed afterwards.
//
// Life
//  - Made with `new` and run with Run(); the form frees itself after its
//    window is gone (CFormUI). The task queue is stopped in the destructor.
//
// Test seams (set by the owner before Run; the shipped program sets none)
//  - An answer ("ok", "cancel", "nosend", "norestart") is applied once the
//    window is shown, through the same paths a click takes: "ok" confirms
//    with the boxes as they are, "nosend"/"norestart" clear that box first
//    and confirm, "cancel" cancels.
//  - The automatic send's delay (30000 ms by default).
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "FormUI.h"

class CThreadPoolManager;

// Who the report is about: the query of the upload and the file names.
struct CrashReportIdentity {
  std::string user;         // the logged-in user's name ("u" of the query)
  std::string device;       // the device id ("agent" of the query)
  std::string domainIdent;  // the company's domain identifier
  uint64_t userId = 0;      // the user's numeric id
  std::string version;      // the client version
};

class CCrashReportDlg : public CFormUI {
 public:
  static constexpr UINT kAutoSendTimer = 1155;
  static constexpr UINT kMsgDisableOk = 1053;
  static constexpr UINT kMsgSendEnded = 1054;
  static constexpr int kDefaultAutoSendMs = 30000;
  static constexpr int kUploadTimeoutSeconds = 60;
  static constexpr unsigned kMaxDescriptionChars = 4096;
  // The list leaves this much room at start, and the toggle this much.
  static constexpr int kStartShrinkExtra = 25;
  static constexpr int kToggleExtra = 20;

  CCrashReportDlg();
  ~CCrashReportDlg() override;

  // The program's folder, without a trailing "/" (its logs and dumps).
  void SetProgramFolder(const std::wstring& folder) { m_programFolder = folder; }
  void SetIdentity(const CrashReportIdentity& id) { m_identity = id; }
  void SetAutoSendDelay(int ms) { m_autoSendMs = ms; }
  void SetAnswer(const std::string& answer) { m_answer = answer; }
  // What the restart starts (default: this executable with "-Restart").
  void SetRestartCommand(std::vector<std::string> argv) { m_restartCommand = std::move(argv); }
  // The crashed program's name and the crash's time ("%Y-%m-%d %H-%M-%S"),
  // which name a report that is kept unsent (default: this executable and
  // the dialog's start).
  void SetCrash(const std::string& program, const std::string& timeText) {
    m_program = program;
    m_crashTime = timeText;
  }

  // Creates the window and runs it modally: 1 after a confirm (sent or
  // not), 2 after cancel or close, -1 when the window cannot be made.
  int Run(HWND parent);

  DuiLib::CDuiString GetFormName() const override { return L"CrashReportDlg"; }
  DuiLib::CDuiString GetSkinFile() const override { return L"crash_report_dlg.xml"; }
  void InitWindow() override;
  void Notify(DuiLib::TNotifyUI& msg) override;
  bool ProcessWindowMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes) override;

  // The report's files in order (the description file last) and whether
  // the file list is shown; for the window's own tests.
  const std::vector<std::wstring>& GetReportFiles() const { return m_reportFiles; }
  const std::wstring& GetDescFilePath() const { return m_descFile; }
  bool IsDetailsShown() const { return m_detailsShown; }
  int GetSendCount() const { return m_sends.load(); }
  void ToggleDetails();
  void Confirm();

  // The report's files of a program folder, in the dialog's order:
  // LogWrenkit/*.log, LogWrenkit/*.log.1, then the folder's *.dmp (no
  // sub-folders, any case).
  static std::vector<std::wstring> CollectReportFiles(const std::wstring& programFolder);
  // "<version>_<time>_<user id>_userDesc.txt" and
  // "<version>_<time>_<domain>_<user id>.zip" in `tempFolder` (ends with "/").
  // The values are made safe for a file name.
  static std::wstring DescFilePath(const std::wstring& tempFolder, const CrashReportIdentity& id,
                                   const std::string& timeText);
  static std::wstring ArchivePath(const std::wstring& tempFolder, const CrashReportIdentity& id,
                                  const std::string& timeText);
  // Where a report that could not be sent is kept:
  // "<programFolder>/Report_<program>_<time>.zip".
  std::string KeptReportPath() const;

 private:
  void ApplyAnswer();
  void Send();           // on the task queue
  void PackAndUpload();  // on the task queue
  void AfterSend();
  void PostStatus(const std::wstring& text);
  void PostProgress(int value, int max);

  std::wstring m_programFolder;
  CrashReportIdentity m_identity;
  std::vector<std::wstring> m_reportFiles;
  std::wstring m_descFile;
  std::wstring m_description;
  int m_sendFlag = 1;
  int m_restartFlag = 1;
  bool m_detailsShown = false;
  int m_autoSendMs = kDefaultAutoSendMs;
  std::string m_answer;
  std::vector<std::string> m_restartCommand;
  std::string m_program;
  std::string m_crashTime;
  std::atomic<int> m_sends{0};
  std::unique_ptr<CThreadPoolManager> m_queue;
};
