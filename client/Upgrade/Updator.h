#pragma once
// CUpdator: the interface program's update check in the background, and the
// start of a downloaded installer.
//
// Checking
//  - The controller fills the one process-wide request (Request()) and calls
//    Start(), or calls CheckForUpdates(callback), which fills the request from
//    the session and the client identity first: the "check now" and "check at
//    start" entry point. Each start runs one updater thread; a thread that
//    cannot take the updater's lock within 100 ms (another check runs) ends
//    without a callback.
//  - The check (CUpLive) reads the settings "update_url" and "domain_name"
//    and the pinned signing key (UpgradeVerify.h), and calls back
//    (result, package path) on the updater thread: 0 a verified installer is
//    in the download folder, 9104 no (newer) update, 9101 no update address or
//    a failed or refused download, 9102 a bad index, 10 a bad archive, other
//    codes the query's transport error. A cancelled request calls back
//    nothing. On 0 the request also holds the latest version, the upgrade
//    information (its "\n" pairs turned into CR LF) and the package path;
//    any other result empties them, so a later failed check never leaves an
//    earlier one's package on offer. A cancelled check leaves them as they
//    were.
//
// Installing
//  - StartInstaller verifies the package again (signature, digest, newer
//    version) right before it starts it with "/update" ("/S /update" when
//    silent), with the path exactly as it is.
//  - RegisterInstallAtLogon writes the autostart entry "CorvantaApp.exe"
//    whose command runs this program with "-installUpdate <package>"; that
//    start (RunInstallAtLogon, called from the program's entry) verifies the
//    package once more, starts it silently when it passes, and removes the
//    entry either way.
//  - The launcher is posix_spawn of the installer itself; SetLauncher
//    replaces it (tests, and the program's test build, record what would
//    have run).
//
// Threads
//  - Start, Cancel, Shutdown and the installer calls may come from any
//    thread. The request's inputs are copied when a thread starts, so the
//    controller may refill it while a check runs; its results sit behind a
//    mutex. Shutdown stops the running downloads and joins every updater
//    thread (program end; tests).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "UpLive.h"

// The one process-wide request record of the updater.
struct UpdateRequest {
  using Callback = std::function<void(int result, const std::wstring& packagePath)>;

  // Inputs, written by the controller before Start().
  Callback callback;
  std::wstring downloadFolder;  // program folder + "upgrade/"
  std::string userName;
  std::string clientVersion;
  int64_t domainId = 0;
  std::atomic<bool> cancelled{false};

  // Results of the last finished check (empty after one that found no
  // verified package).
  std::string latestVersion;
  std::wstring upgradeInfo;
  std::wstring packagePath;
};

class CUpdator {
 public:
  // A check's results: those of the query itself.
  static constexpr int kOk = CUpLive::kOk;
  static constexpr int kArchive = CUpLive::kArchive;
  static constexpr int kFailed = CUpLive::kFailed;
  static constexpr int kIndexKey = CUpLive::kIndexKey;
  static constexpr int kNoUpdate = CUpLive::kNoUpdate;
  // The autostart entry's name and the switch its command carries.
  static constexpr wchar_t kRunValueName[] = L"CorvantaApp.exe";
  static constexpr char kInstallSwitch[] = "-installUpdate";

  // Made on first use and never destroyed: an updater thread may still run
  // while the process ends.
  static CUpdator& GetInstance();

  // The request, for the controller to fill before Start (window thread).
  UpdateRequest& Request() { return m_request; }
  // Starts one updater thread with the request as it is now. False when the
  // thread could not be started.
  bool Start();
  // Fills the request (download folder = program folder + "upgrade/", the
  // session's user name and domain id, the client version, the callback,
  // cancelled := false) and starts.
  bool CheckForUpdates(UpdateRequest::Callback callback);
  // Drops the result of a running check; its downloads stop.
  void Cancel() { m_request.cancelled = true; }
  // Cancel and wait for every updater thread.
  void Shutdown();
  // Waits for every updater thread without cancelling (tests).
  void Join();

  // Results of the last finished check (any thread).
  std::string LatestVersion() const;
  std::wstring UpgradeInfo() const;
  std::wstring PackagePath() const;
  // The update prompt for the message box: the two versions and the upgrade
  // information in the box's markup (the server's texts escaped); empty when
  // no update was found.
  std::wstring BuildPromptText() const;

  // Verifies `packagePath` again and starts it; false (nothing started) when
  // it does not verify or cannot be started.
  bool StartInstaller(const std::wstring& packagePath, bool silent = false);
  // The autostart entry that installs `packagePath` at the next logon.
  bool RegisterInstallAtLogon(const std::wstring& packagePath);

  // The program's entry hands its arguments here first: true when they are
  // an install-at-logon start, which RunInstallAtLogon then carries out
  // (its result is the program's exit code).
  static bool IsInstallAtLogonCommandLine(int argc, char** argv);
  static int RunInstallAtLogon(int argc, char** argv);

  using Launcher = std::function<bool(const std::vector<std::string>& argv)>;
  static void SetLauncher(Launcher launcher);

 private:
  CUpdator() = default;

  struct Inputs {
    UpdateRequest::Callback callback;
    std::wstring downloadFolder;
    std::string userName;
    std::string clientVersion;
    int64_t domainId = 0;
  };
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  void ThreadBody(const Inputs& in);
  void _onUpgrade(const Inputs& in);
  void ReapFinished();

  UpdateRequest m_request;
  std::mutex m_checkLock;  // guards m_checking
  std::condition_variable m_checkFree;
  bool m_checking = false;            // a check is running
  mutable std::mutex m_resultLock;    // the request's results and the version below
  std::string m_promptClientVersion;  // the client version of the check that found them
  std::mutex m_workersLock;
  std::list<Worker> m_workers;
};

// The update address in force: settings "update_url" with one trailing "\" or
// "/" removed.
std::string UpdateUrlSetting();
