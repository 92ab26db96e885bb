#pragma once
// The supervisor of the service programs. What start-up needs of it: the
// service table and KillAll, which ends the service programs that an earlier
// run of this program left behind.
//
// Which processes are ours: those of this user whose executable is one of the
// service programs in this program's own folder and whose program home
// (CORVANTA_HOME) is this process's. Processes of the same names elsewhere,
// of other users or of another home are never touched.
#include <atomic>
#include <string>
#include <sys/types.h>
#include <vector>

struct ServiceEntry {
  const char* executable;
  const wchar_t* displayName;
  const char* portSection;
  int defaultPort;
};

// Index order is the order of starting, monitoring and killing.
extern const ServiceEntry kServiceTable[5];

class ServiceManager {
 public:
  static ServiceManager& GetInstance();

  // Only while not stopping: stopping := true, then every service process of
  // ours gets SIGTERM and, when still there after a grace period, SIGKILL;
  // waits up to 30 s for each. Runs on the window thread.
  void KillAll();
  // The same for the service programs in `folder` (with a trailing "/").
  void KillAllIn(const std::string& folder);
  // Ends our service processes in `folder` (no stopping flag involved).
  static void KillServices(const std::string& folder);
  bool IsStopping() const { return m_stopping.load(); }

  // The service processes of ours that run now.
  static std::vector<pid_t> FindOurServices(const std::string& folder);
  // This program's own folder, with a trailing "/".
  static std::string OwnFolder();

 private:
  ServiceManager() = default;
  std::atomic<bool> m_stopping{false};
};
