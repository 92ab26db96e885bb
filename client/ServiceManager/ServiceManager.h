#pragma once
// The supervisor of the service programs. It starts them from this program's
// own folder, watches them from a monitor thread every 2000 ms, restarts one
// that died (and hands it the session again), gives up on one that dies again
// within 120 s of its last restart, and ends all of them at start-up, at quit
// and on an account switch.
//
// Which processes are ours: the children this supervisor started, tracked by
// pid. Each gets its standard input as a pipe the supervisor keeps open (the
// services wait on it for their life; closing it is their clean stop), and is
// stopped with SIGTERM, then SIGKILL after the wait. At start-up KillAll also
// ends what an earlier run of this program left behind: processes of this
// user whose executable is one of the service programs in this program's own
// folder and whose program home (CORVANTA_HOME) is this process's. Processes
// of the same names elsewhere, of other users or of another home are never
// touched.
//
// Threads: StartAll, KillAll and the controller's hand-over calls run on the
// window thread, the monitor on its own thread (owned here, joined by KillAll
// and the destructor). The child table and the start times sit behind one
// mutex; the flags are atomics. Window messages are posted, never sent.
#include <sys/types.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "win32/ChildProcess.h"

namespace Json {
class Value;
}
class RPC_Caller;

struct ServiceEntry {
  const char* executable;
  const wchar_t* displayName;
  const char* portSection;
  int defaultPort;
};

// Index order is the order of starting, monitoring and killing.
constexpr int kServiceCount = 5;
extern const ServiceEntry kServiceTable[kServiceCount];

enum ServiceIndex : int {
  SERVICE_DAEMON = 0,
  SERVICE_DATABASE = 1,
  SERVICE_TRANSFER = 2,
  SERVICE_MESSAGE = 3,
  SERVICE_ONLINE_EDIT = 4,
};

// The program's caller of the service at `index`; null outside the table.
RPC_Caller* ServiceCaller(int index);

// Messages the supervisor posts.
constexpr unsigned WM_UM_EDIT_SERVICE_STARTED = 1059;       // explorer (id 3), wParam 1
constexpr unsigned WM_UM_EDIT_SERVICE_RESTARTING = 1060;    // explorer (id 3), wParam 4
constexpr unsigned WM_UM_SERVICE_UNRECOVERABLE = 1087;      // controller (id 0), wParam the index
constexpr unsigned WM_UM_TRANSFER_SERVICE_GIVEN_UP = 1160;  // transfer window (id 5): its lines stop

class ServiceManager {
 public:
  static ServiceManager& GetInstance();
  // Tests make their own; the program uses GetInstance.
  ServiceManager();
  // Stops the monitor and every child still running.
  ~ServiceManager();
  ServiceManager(const ServiceManager&) = delete;
  ServiceManager& operator=(const ServiceManager&) = delete;

  // The display name of a service index (5: the extension service;
  // above 5: "服务不存在").
  static std::wstring DisplayName(int index);

  // stopping := false; starts each service that has no running child; its
  // start time becomes 0 (not counted) whether it was started or running.
  void StartAll();
  // Starts the monitor thread (once; again after KillAll).
  void StartMonitor();
  // Starts one service program from the program folder. True when it runs.
  bool StartService(int index, const char* executable);

  // Only while not stopping: stopping := true, every child gets its
  // standard input closed, SIGTERM after a short grace and SIGKILL when
  // still there after 30 s; the monitor ends (a hand-over it is waiting on
  // ends within its time limit) and whatever it started meanwhile is ended
  // too; then the left-overs of an earlier run are ended the same way
  // (SIGTERM, SIGKILL).
  void KillAll();
  // KillAll with the left-overs looked for in `folder` (with a trailing "/").
  void KillAllIn(const std::string& folder);
  // Ends the left-over service processes of `folder` (no stopping flag).
  static void KillServices(const std::string& folder);
  bool IsStopping() const { return m_stopping.load(); }

  // The session hand-over to one service: only 0, 2 and 4 have a client
  // here; any other index sends nothing. Synchronous with a time limit of a
  // few seconds; the answer is not read. A service that takes the call and
  // does not answer in that time is stuck: its child is ended at once and
  // the monitor restarts it as after a death (a second time within 120 s
  // gives it up); false then. Only a call that timed out counts: one that
  // finds nothing listening (as right after a start), is refused, or gets
  // any answer changes nothing. Nothing is sent while stopping.
  bool InitClientContext(int index);
  bool InitUserInfo(int index);
  // The data objects of the two requests, from the current session.
  static Json::Value ClientContextData();
  static Json::Value UserInfoData();

  // Set when the transfer service announced itself; cleared when the
  // monitor finds it dead and on an account switch.
  bool IsTransferServiceReady() const { return m_transferReady.load(); }
  void SetTransferServiceReady(bool ready) {
    if (ready) m_transferGeneration.fetch_add(1);
    m_transferReady.store(ready);
  }
  // Which announcement of the transfer service is the current one (each new
  // process, or the same one handed a new session, counts anew); 0 while it
  // is not ready. Its work is started once per generation: a second word of
  // the same readiness must neither start it again nor empty the transfer
  // window of what it already listed.
  unsigned TransferServiceGeneration() const { return m_transferReady.load() ? m_transferGeneration.load() : 0u; }
  // The generation whose work was started without a transfer window.
  unsigned TransferStartedWithoutWindow() const { return m_transferStartedByMain.load(); }
  void SetTransferStartedWithoutWindow(unsigned generation) { m_transferStartedByMain.store(generation); }
  // The operations daemon has reported itself initialized and been handed
  // the session: requests through it reach the file service. Cleared when
  // the services are stopped.
  bool DaemonHoldsSession() const { return m_daemonSession.load(); }
  void SetDaemonHoldsSession(bool holds) { m_daemonSession.store(holds); }

  // 0 started by StartAll, > 0 the monitor's last restart (seconds since
  // 1970), -1 given up; -2 when the index has no entry yet.
  int64_t StartTime(int index) const;
  // The pid of the service's running child; -1 when none.
  pid_t ServicePid(int index) const;

  // One round of the monitor (what the thread does every period).
  void MonitorRound();

  // The service processes of ours that an earlier run left (see above).
  static std::vector<pid_t> FindOurServices(const std::string& folder);
  // This program's own folder, with a trailing "/".
  static std::string OwnFolder();

  // Test seams: the folder the programs are started from (default
  // OwnFolder()), the monitor's period (2000 ms), the clock in seconds since
  // 1970, and the wait before SIGKILL (30 s).
  void SetProgramFolder(const std::string& folder);
  void SetMonitorPeriod(std::chrono::milliseconds period) { m_periodMs.store(period.count()); }
  void SetClock(std::function<int64_t()> now);
  void SetKillWait(std::chrono::milliseconds wait) { m_killWaitMs.store(wait.count()); }

 private:
  void ThreadMonitor();
  void StopMonitor();
  int64_t Now() const;
  std::string ProgramFolder() const;
  void StopChildren();
  bool HandOver(int index, const char* func, const Json::Value& data);
  void HandOverFailed(int index, pid_t pid);

  mutable std::mutex m_lock;
  win32::OwnedChild m_children[kServiceCount];
  std::map<int, int64_t> m_startTimes;
  std::string m_folder;
  std::function<int64_t()> m_now;

  std::atomic<bool> m_stopping{false};
  std::atomic<bool> m_transferReady{false};
  std::atomic<unsigned> m_transferGeneration{0};
  std::atomic<unsigned> m_transferStartedByMain{0};
  std::atomic<bool> m_daemonSession{false};
  std::atomic<long long> m_periodMs{2000};
  std::atomic<long long> m_killWaitMs{30000};

  std::mutex m_monitorLock;  // guards the thread object and the wake-up
  std::condition_variable m_wake;
  bool m_monitorStop = false;
  std::thread m_monitor;
};
