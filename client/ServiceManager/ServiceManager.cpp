#include "ServiceManager.h"

#include <json/value.h>

#include <sys/stat.h>
#include <unistd.h>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include "AppGlobals.h"
#include "LogTools.h"
#include "RPC_Caller.h"
#include "RpcEnvelope.h"
#include "ServiceCalls.h"
#include "StringHelper.h"
#include "context/ClientContext.h"
#include "context/GLobalData.h"
#include "kernel/Message.h"
#include "session/UserContext.h"
#include "win32/Process.h"
#include "win32/ProgramHome.h"

const ServiceEntry kServiceTable[kServiceCount] = {
    {"Keeperd", L"常用服务进程", "Keeperd", 40000},           {"Ledgerd", L"数据库服务进程", "Ledgerd", 50000},
    {"Shuttled", L"传输服务进程", "Shuttled", 80000},         {"Bulletind", L"消息服务进程", "Bulletind", 60000},
    {"Draftwatch", L"在线编辑服务进程", "Draftwatch", 70000},
};

namespace {

// The service of a table index; false for an index outside the table.
bool ServiceOf(int index, ClientService& service) {
  switch (index) {
    case SERVICE_DAEMON:
      service = ClientService::Daemon;
      return true;
    case SERVICE_DATABASE:
      service = ClientService::Database;
      return true;
    case SERVICE_TRANSFER:
      service = ClientService::Transfer;
      return true;
    case SERVICE_MESSAGE:
      service = ClientService::Message;
      return true;
    case SERVICE_ONLINE_EDIT:
      service = ClientService::Editor;
      return true;
    default:
      return false;
  }
}

}  // namespace

RPC_Caller* ServiceCaller(int index) {
  ClientService service;
  return ServiceOf(index, service) ? &ServiceCallerOf(service) : nullptr;
}

namespace {

// A child that does not end on its own once its standard input closed is
// sent SIGTERM after this long.
constexpr std::chrono::milliseconds kCleanStopGrace{2000};

std::string Dirname(const std::string& path) {
  auto pos = path.rfind('/');
  return pos == std::string::npos ? std::string() : path.substr(0, pos + 1);
}

// CORVANTA_HOME of a process ("" when unset); false when its environment
// cannot be read.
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

// The services that hold a session of their own and so take the hand-over
// calls; the others are never sent one.
bool TakesHandOver(int index) {
  return index == SERVICE_DAEMON || index == SERVICE_TRANSFER || index == SERVICE_ONLINE_EDIT;
}

// How long a service may take to answer a hand-over. A service that takes
// the connection and says nothing in this time is stuck.
constexpr int kHandOverSeconds = 3;

// One hand-over call; the answer itself is not read. Only a call that ran
// into its time limit tells of a stuck service: one that finds nothing
// listening (as right after a start), is refused, or gets any answer at all
// is no sign of it.
bool HandOverTimedOut(int index, const char* func, const Json::Value& data) {
  ClientService service;
  if (!TakesHandOver(index) || !ServiceOf(index, service)) return false;
  RPC_COMMON_CALL call;
  call.func = func;
  call.m_InputData = data;
  const RpcResult result = DefaultServiceCalls().Invoke(service, call.ToJsonString(), kHandOverSeconds);
  if (!result.answered())
    LogTools::LogPrintf("%s -> %s: %s", func, kServiceTable[index].executable, RpcKindName(result.kind));
  return result.kind == RpcKind::kTimedOut;
}

void PostToWindow(int id, UINT msg, WPARAM wParam) {
  if (HWND hwnd = GetWindowRegistry().Lookup(id)) PostMessage(hwnd, msg, wParam, 0);
}

}  // namespace

ServiceManager& ServiceManager::GetInstance() {
  static ServiceManager manager;
  return manager;
}

ServiceManager::ServiceManager() = default;

ServiceManager::~ServiceManager() {
  StopMonitor();
  StopChildren();
}

std::wstring ServiceManager::DisplayName(int index) {
  if (index >= 0 && index < kServiceCount) return kServiceTable[index].displayName;
  if (index == kServiceCount) return L"扩展服务进程";
  return L"服务不存在";
}

std::string ServiceManager::OwnFolder() { return Dirname(win32::ExecutablePath()); }

void ServiceManager::SetProgramFolder(const std::string& folder) {
  std::lock_guard<std::mutex> lk(m_lock);
  m_folder = folder;
}

std::string ServiceManager::ProgramFolder() const {
  std::lock_guard<std::mutex> lk(m_lock);
  return m_folder.empty() ? OwnFolder() : m_folder;
}

void ServiceManager::SetClock(std::function<int64_t()> now) {
  std::lock_guard<std::mutex> lk(m_lock);
  m_now = std::move(now);
}

int64_t ServiceManager::Now() const {
  std::function<int64_t()> now;
  {
    std::lock_guard<std::mutex> lk(m_lock);
    now = m_now;
  }
  return now ? now() : static_cast<int64_t>(std::time(nullptr));
}

int64_t ServiceManager::StartTime(int index) const {
  std::lock_guard<std::mutex> lk(m_lock);
  auto it = m_startTimes.find(index);
  return it == m_startTimes.end() ? -2 : it->second;
}

pid_t ServiceManager::ServicePid(int index) const {
  if (index < 0 || index >= kServiceCount) return -1;
  std::lock_guard<std::mutex> lk(m_lock);
  return m_children[index].pid;
}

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

bool ServiceManager::StartService(int index, const char* executable) {
  const std::string path = ProgramFolder() + executable;
  LogTools::LogPrintf("%s full path = %s", WideToUtf8(DisplayName(index)).c_str(), path.c_str());
  win32::OwnedChild child;
  std::string error;
  if (!win32::SpawnOwnedChild(path, {}, child, &error)) {
    LogTools::LogPrintf("启动服务【%s】失败:%s", executable, error.c_str());
    std::lock_guard<std::mutex> lk(m_lock);
    if (m_children[index].stdin_fd >= 0) ::close(m_children[index].stdin_fd);
    m_children[index] = win32::OwnedChild{};
    return false;
  }
  {
    std::lock_guard<std::mutex> lk(m_lock);
    // A child this slot held before has ended (the monitor only restarts a
    // dead one); its pipe goes with it.
    if (m_children[index].stdin_fd >= 0) ::close(m_children[index].stdin_fd);
    m_children[index] = child;
  }
  if (index == SERVICE_ONLINE_EDIT) PostToWindow(APP_WND_EXPLORER, WM_UM_EDIT_SERVICE_STARTED, 1);
  LogTools::LogPrintf("启动【%s】成功", WideToUtf8(DisplayName(index)).c_str());
  return true;
}

void ServiceManager::StartAll() {
  m_stopping.store(false);
  for (int i = 0; i < kServiceCount; ++i) {
    pid_t pid;
    {
      std::lock_guard<std::mutex> lk(m_lock);
      pid = m_children[i].pid;
    }
    if (!win32::ChildRunning(pid)) StartService(i, kServiceTable[i].executable);
    std::lock_guard<std::mutex> lk(m_lock);
    m_startTimes[i] = 0;
  }
}

void ServiceManager::StartMonitor() {
  std::lock_guard<std::mutex> lk(m_monitorLock);
  if (m_monitor.joinable()) return;
  m_monitorStop = false;
  m_monitor = std::thread(&ServiceManager::ThreadMonitor, this);
}

void ServiceManager::StopMonitor() {
  std::thread t;
  {
    std::lock_guard<std::mutex> lk(m_monitorLock);
    m_monitorStop = true;
    t = std::move(m_monitor);
  }
  m_wake.notify_all();
  // The monitor never stops itself (a round only restarts services or gives
  // up on one), so this runs on another thread and joins it.
  if (t.joinable()) t.join();
}

void ServiceManager::ThreadMonitor() {
  if (m_stopping.load()) return;
  for (;;) {
    MonitorRound();
    std::unique_lock<std::mutex> lk(m_monitorLock);
    m_wake.wait_for(lk, std::chrono::milliseconds(m_periodMs.load()),
                    [this] { return m_monitorStop || m_stopping.load(); });
    if (m_monitorStop || m_stopping.load()) return;
  }
}

void ServiceManager::MonitorRound() {
  for (int i = 0; i < kServiceCount; ++i) {
    if (m_stopping.load()) return;
    pid_t pid;
    int64_t started;
    {
      std::lock_guard<std::mutex> lk(m_lock);
      auto it = m_startTimes.find(i);
      if (it == m_startTimes.end() || it->second == -1) continue;
      started = it->second;
      pid = m_children[i].pid;
    }
    if (win32::ChildRunning(pid)) continue;

    const ServiceEntry& s = kServiceTable[i];
    if (i == SERVICE_TRANSFER) m_transferReady.store(false);
    const int64_t now = Now();
    if (started > 0 && now - started < 120) {
      LogTools::LogPrintf("服务【%s】出现严重崩溃，无法通过重启恢复！", s.executable);
      {
        std::lock_guard<std::mutex> lk(m_lock);
        m_startTimes[i] = -1;
        if (m_children[i].stdin_fd >= 0) ::close(m_children[i].stdin_fd);
        m_children[i] = win32::OwnedChild{};
      }
      PostToWindow(APP_WND_MAIN_DLG, WM_UM_SERVICE_UNRECOVERABLE, static_cast<WPARAM>(i));
      // Nothing transfers until the next login: the transfer list must not
      // go on showing speeds and pause buttons.
      if (i == SERVICE_TRANSFER) PostToWindow(APP_WND_TRANSFERS, WM_UM_TRANSFER_SERVICE_GIVEN_UP, 0);
      continue;
    }
    if (i == SERVICE_ONLINE_EDIT) PostToWindow(APP_WND_EXPLORER, WM_UM_EDIT_SERVICE_RESTARTING, 4);
    const bool ok = StartService(i, s.executable);
    if (ok && InitClientContext(i)) InitUserInfo(i);
    std::lock_guard<std::mutex> lk(m_lock);
    m_startTimes[i] = now;
  }
}

void ServiceManager::KillAll() { KillAllIn(OwnFolder()); }

void ServiceManager::KillAllIn(const std::string& folder) {
  if (m_stopping.exchange(true)) return;
  m_daemonSession.store(false);
  LogTools::LogPrintf("Begin to exit all service...");
  // The children first, so a monitor round waiting on one of them ends
  // sooner; then the monitor, and whatever it started meanwhile.
  m_wake.notify_all();
  StopChildren();
  StopMonitor();
  StopChildren();
  // What an earlier run of the program left behind.
  KillServices(folder);
  LogTools::LogPrintf("finished to exit all service");
}

void ServiceManager::KillServices(const std::string& folder) {
  for (pid_t pid : FindOurServices(folder)) {
    LogTools::LogPrintf("结束进程【%s】", win32::ProcessExePath(pid).c_str());
    ::kill(pid, SIGTERM);
    if (!WaitEnded(pid, std::chrono::seconds(5))) {
      ::kill(pid, SIGKILL);
      WaitEnded(pid, std::chrono::seconds(25));
    }
  }
}

void ServiceManager::StopChildren() {
  win32::OwnedChild children[kServiceCount];
  {
    std::lock_guard<std::mutex> lk(m_lock);
    for (int i = 0; i < kServiceCount; ++i) {
      children[i] = m_children[i];
      m_children[i] = win32::OwnedChild{};
    }
  }
  // Every service sees the end of its input at once, so they stop side by
  // side; each is then waited for in turn.
  for (auto& c : children)
    if (c.stdin_fd >= 0) {
      ::close(c.stdin_fd);
      c.stdin_fd = -1;
    }
  const std::chrono::milliseconds wait(m_killWaitMs.load());
  for (int i = 0; i < kServiceCount; ++i) {
    if (children[i].pid <= 0) continue;
    LogTools::LogPrintf("结束进程【%s】", kServiceTable[i].executable);
    win32::StopOwnedChild(children[i], std::min(kCleanStopGrace, wait), wait);
  }
}

bool ServiceManager::HandOver(int index, const char* func, const Json::Value& data) {
  if (!TakesHandOver(index) || m_stopping.load()) return true;
  const pid_t pid = ServicePid(index);
  if (!HandOverTimedOut(index, func, data)) return true;
  HandOverFailed(index, pid);
  return false;
}

void ServiceManager::HandOverFailed(int index, pid_t pid) {
  win32::OwnedChild stuck;
  {
    std::lock_guard<std::mutex> lk(m_lock);
    // Only the child the call went to; one started since is left alone.
    if (m_stopping.load() || pid <= 0 || m_children[index].pid != pid) return;
    stuck = m_children[index];
    m_children[index] = win32::OwnedChild{};
  }
  LogTools::LogPrintf("服务【%s】接受连接但不应答，按崩溃处理", kServiceTable[index].executable);
  if (index == SERVICE_TRANSFER) m_transferReady.store(false);
  // Ended at once; the monitor then restarts it as it would after a death.
  win32::StopOwnedChild(stuck, std::chrono::milliseconds(0), std::chrono::milliseconds(500));
}

bool ServiceManager::InitClientContext(int index) {
  return HandOver(index, "init_client_context", ClientContextData());
}

bool ServiceManager::InitUserInfo(int index) { return HandOver(index, "init_user_info", UserInfoData()); }

Json::Value ServiceManager::ClientContextData() {
  const ClientContext& cc = ClientContext::GetInstance();
  Json::Value data(Json::objectValue);
  data["clientVersion"] = cc.clientVersion();
  data["deviceId"] = cc.deviceId();
  data["clientName"] = cc.clientName();
  data["os_version"] = cc.os_version();
  data["User-Agent"] = GLobalData::GetInstance().GetUserAgent();
  data["module_path"] = WideToUtf8(cc.modulePath());
  return data;
}

Json::Value ServiceManager::UserInfoData() {
  CUserContext& uc = CUserContext::GetInstance();
  GLobalData& g = GLobalData::GetInstance();
  const UserInfo& info = uc.getUserInfo();
  const auto& key = g.GetEncryptKeyInfo();
  Json::Value data(Json::objectValue);
  data["token"] = uc.getToken();
  data["use_https"] = g.IsUseHttps();
  data["host_api"] = g.GetApiHost();
  data["up_blk_host"] = g.GetUploadHost();
  data["down_blk_host"] = g.GetDownloadHost();
  data["private_home_xid"] = Json::UInt64(info.cage_home);
  data["share_home_xid"] = Json::UInt64(info.share_home);
  data["xid"] = Json::UInt64(info.xid);
  data["user_name"] = info.user_name;
  data["CrytoType"] = g.GetCrytoType();
  data["Env.timestamp"] = Json::UInt64(key.TIME);
  data["Env.client_key"] = key.clientKey;
  data["Env.domain_id"] = Json::UInt64(key.DOMAIN);
  data["Env.user_xid"] = Json::UInt64(key.USER);
  data["Env.xid"] = Json::UInt64(key.XID);
  data["HexKey"] = key.keyText;
  return data;
}
