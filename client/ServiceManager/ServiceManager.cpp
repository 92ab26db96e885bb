#include "ServiceManager.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "LogTools.h"
#include "win32/Process.h"
#include "win32/ProgramHome.h"

const ServiceEntry kServiceTable[5] = {
    {"Keeperd", L"常用服务进程", "Keeperd", 40000},
    {"Ledgerd", L"数据库服务进程", "Ledgerd", 50000},
    {"Shuttled", L"传输服务进程", "Shuttled", 80000},
    {"Bulletind", L"消息服务进程", "Bulletind", 60000},
    {"Draftwatch", L"在线编辑服务进程", "Draftwatch", 70000},
};

namespace {

std::string Dirname(const std::string& path) {
  auto pos = path.rfind('/');
  return pos == std::string::npos ? std::string() : path.substr(0, pos + 1);
}

// CORVANTA_HOME of a process ("" when unset); nullopt-like false when its
// environment cannot be read.
bool HomeOf(pid_t pid, std::string& home) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  if (!in) return false;
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  home.clear();
  std::istringstream vars(all);
  std::string var;
  while (std::getline(vars, var, '\0'))
    if (var.rfind("CORVANTA_HOME=", 0) == 0) home = var.substr(14);
  return true;
}

bool SameHome(const std::string& a, const std::string& b) {
  auto norm = [](std::string s) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
  };
  return norm(a) == norm(b);
}

uid_t OwnerOf(pid_t pid) {
  struct stat st {};
  if (::stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0) return static_cast<uid_t>(-1);
  return st.st_uid;
}

// Gone, or a zombie nobody has reaped yet.
bool Ended(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  if (!in) return true;
  std::string line;
  std::getline(in, line);
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

bool WaitEnded(pid_t pid, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!Ended(pid)) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace

ServiceManager& ServiceManager::GetInstance() {
  static ServiceManager manager;
  return manager;
}

std::string ServiceManager::OwnFolder() { return Dirname(win32::ExecutablePath()); }

std::vector<pid_t> ServiceManager::FindOurServices(const std::string& folder) {
  const char* envHome = std::getenv("CORVANTA_HOME");
  const std::string myHome = envHome ? envHome : "";
  const pid_t self = ::getpid();
  std::vector<pid_t> found;
  for (const auto& p : win32::ListProcesses()) {
    if (p.pid == self || p.exe_path.empty() || Dirname(p.exe_path) != folder) continue;
    bool isService = false;
    for (const auto& s : kServiceTable) isService = isService || p.name == s.executable;
    if (!isService || OwnerOf(p.pid) != ::geteuid()) continue;
    std::string home;
    if (!HomeOf(p.pid, home) || !SameHome(home, myHome)) continue;
    found.push_back(p.pid);
  }
  return found;
}

void ServiceManager::KillAll() { KillAllIn(OwnFolder()); }

void ServiceManager::KillAllIn(const std::string& folder) {
  if (m_stopping.exchange(true)) return;
  KillServices(folder);
}

void ServiceManager::KillServices(const std::string& folder) {
  LogTools::LogPrintf("Begin to exit all service...");
  for (pid_t pid : FindOurServices(folder)) {
    LogTools::LogPrintf("结束进程【%s】", win32::ProcessExePath(pid).c_str());
    ::kill(pid, SIGTERM);
    if (!WaitEnded(pid, std::chrono::seconds(5))) {
      ::kill(pid, SIGKILL);
      WaitEnded(pid, std::chrono::seconds(25));
    }
  }
  LogTools::LogPrintf("finished to exit all service");
}
