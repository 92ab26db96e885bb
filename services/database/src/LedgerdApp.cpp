#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

#include <chrono>
#include <filesystem>
#include <mutex>

#include "LedgerdMain.h"
#include "LogTools.h"
#include "RPCService/LedgerdRPCServer.h"
#include "RPC_Caller.h"
#include "RpcEnvelope.h"
#include "RunLog.h"
#include "ServiceHost.h"
#include "ServicePortMgr.h"
#include "SqliteErrorCodes.h"
#include "StringHelper.h"
#include "win32/ProgramHome.h"

namespace {

RPC_Caller& UiCaller() {
  static RPC_Caller caller;
  return caller;
}

// Narrows a database file that an earlier version (or a user) left readable
// by others: it holds tokens and paths.
void KeepOwnerOnly(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  if ((st.st_mode & 077) == 0) return;
  if (::chmod(path.c_str(), 0600) == 0)
    RUNLOG_WARN("warning : database file was readable by others, set to 0600 : %s",
                std::filesystem::path(path).filename().c_str());
  else
    RUNLOG_ERROR("error : cannot set database file to 0600 : %s", std::filesystem::path(path).filename().c_str());
}

// True when `file` names a file directly inside `folder`.
bool InsideFolder(const std::string& folder, const std::string& file) {
  namespace fs = std::filesystem;
  fs::path dir = fs::path(folder).lexically_normal();
  if (!dir.has_filename()) dir = dir.parent_path();
  fs::path full = (dir / file).lexically_normal();
  return !file.empty() && full.parent_path() == dir && full.filename() != "." && full.filename() != "..";
}

// SIGTERM and SIGINT (the supervisor's stop, Ctrl-C in a terminal) end the
// program the way the end of its input does. Blocked in every thread from the
// start (threads inherit the mask), they are taken by WaitForEnd only.
sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

// Until standard input yields a read (its end, an error, or anything but
// blanks: a number ends the wait as any other text does) or a stop signal
// comes, or `timeoutMs` passed (-1: no limit). Returns what ended it, for
// the run log; empty when the time ran out.
std::string WaitForEnd(int timeoutMs = -1) {
  const sigset_t stops = StopSignals();
  const int sfd = ::signalfd(-1, &stops, SFD_CLOEXEC);
  // Without a descriptor for them, the signals end the program as before.
  if (sfd < 0) ::pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
  pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {sfd, POLLIN, 0}};
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int wait = -1;
    if (timeoutMs >= 0) {
      wait = static_cast<int>(
          std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count());
      if (wait <= 0) {
        if (sfd >= 0) ::close(sfd);
        return std::string();
      }
    }
    const int n = ::poll(fds, sfd >= 0 ? 2 : 1, wait);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (sfd >= 0 && (fds[1].revents & POLLIN)) {
      signalfd_siginfo info{};
      const bool got = ::read(sfd, &info, sizeof info) == static_cast<ssize_t>(sizeof info);
      ::close(sfd);
      return got && info.ssi_signo == SIGINT ? "SIGINT" : "SIGTERM";
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) {
      char buf[256];
      const ssize_t r = ::read(STDIN_FILENO, buf, sizeof buf);
      if (r < 0 && errno == EINTR) continue;
      bool text = r <= 0;
      for (ssize_t i = 0; i < r && !text; ++i) text = !std::isspace(static_cast<unsigned char>(buf[i]));
      if (text) break;
    }
  }
  if (sfd >= 0) ::close(sfd);
  return "the end of the input";
}

}  // namespace

void LedgerdUiClient::Create() {
  if (!UiCaller().IsConnected())
    UiCaller().connect_section(ServicePortMgr::kCorvantaAppSection, ServicePortMgr::kCorvantaAppPort);
}

void LedgerdUiClient::showMsgBox(const std::string& text) {
  if (!UiCaller().IsConnected()) return;
  RPC_COMMON_CALL call;
  call.func = "show_msg_box";
  call.m_InputData["msg"] = text;
  const RpcResult shown = UiCaller().call("invoke", call.ToJsonString(), 60);
  if (!shown.answered()) LogTools::LogPrintf("show_msg_box: no answer (%s)", RpcKindName(shown.kind));
}

LedgerdApp& LedgerdApp::GetInstance() {
  static LedgerdApp app;  // made on first use; main shuts it down before returning
  return app;
}

std::string LedgerdApp::getDbFileName(const SystemContext& ctx) {
  return PercentEncode(ctx.domain_id, "._@-") + "_" + PercentEncode(ctx.account, "._@-") + ".db";
}

bool LedgerdApp::run(const std::string& programFolder, ServiceHost& host) {
  LedgerdUiClient::Create();
  int r = _initUserDB(programFolder);
  if (user_db::IsBusy(r)) {
    // Another process holds the file (a reader opened beside the service):
    // the service waits for it and serves only once its tables are there,
    // and still ends when it is told to meanwhile.
    RUNLOG_WARN("warning : the database file is held by another process, waiting for it");
    while (user_db::IsBusy(r)) {
      const std::string why = WaitForEnd(kBusyPauseMs);
      if (!why.empty()) {
        m_ended = why;
        return false;
      }
      r = _openUserDB();
    }
    if (r == 0) RUNLOG_INFO("info : the database file is free, serving");
  }
  _startRpcServer(host);
  return true;
}

int LedgerdApp::_openUserDB() {
  std::string msg;
  int r = m_userDb->initializeDb(m_dbPath, msg);
  if (user_db::IsBusy(r)) return r;
  if (IsSqliteError(r)) {
    LedgerdUiClient::showMsgBox("数据库初始化失败");
    RUNLOG_ERROR("error : initializeDb error ret = %d msg : %s db file : %s", r, msg.c_str(),
                 std::filesystem::path(m_dbPath).filename().c_str());
    return r;
  }
  m_userDb->ids().init(*m_userDb);
  return r;
}

int LedgerdApp::_initUserDB(const std::string& programFolder) {
  m_userDb = std::make_unique<UseDBImplV0>(UseDBImplV0::FileUse::kSoleUser);
  SystemContext ctx;
  std::string error;
  if (!LoadSystemContext(ctx, error)) {
    LedgerdUiClient::showMsgBox("加载SystemContext失败!");
    RUNLOG_ERROR("error : LoadSystemContextFromFile error : %s", error.c_str());
    return -1;
  }
  std::string name = getDbFileName(ctx);
  if (!InsideFolder(programFolder, name)) {
    LedgerdUiClient::showMsgBox("数据库初始化失败");
    RUNLOG_ERROR("error : initializeDb error ret = -1 msg : file name leaves the program folder db file : %s",
                 name.c_str());
    return -1;
  }
  m_dbPath = programFolder + name;
  KeepOwnerOnly(m_dbPath);
  return _openUserDB();
}

void LedgerdApp::_startRpcServer(ServiceHost& host) {
  ServiceHost::ServeLog log;
  log.failed = [](int p) { RUNLOG_INFO("info : RPC服务启动失败，端口：%d", p); };
  log.serving = [](int p) { RUNLOG_INFO("info : 启动RPC服务，端口：%d", p); };
  log.publishing = [](int p) { RUNLOG_INFO("info : 数据库服务开始写入端口号：%d", p); };
  log.published = [](int p) { RUNLOG_INFO("info : 数据库服务写入端口号：%d完毕", p); };
  const int first = ServicePortMgr::ReadPort(ServicePortMgr::kLedgerdSection, ServicePortMgr::kLedgerdPort);
  const int port = host.Serve(
      [this](int p) {
        m_server = std::make_unique<LedgerdRPCServer>(*m_userDb, p);
        try {
          m_server->start();
        } catch (...) {
          m_server.reset();
          throw;
        }
      },
      log);
  if (port == 0) {
    RUNLOG_ERROR("error : no port could be bound, last tried : %d", first + ServicePortMgr::kPortSearchLimit - 1);
    return;
  }
  m_port = port;
}

void LedgerdApp::shutdown() {
  if (m_server) m_server->stop();
  m_server.reset();
  m_port = 0;
  // Every statement is finalised and the file closed before the process ends:
  // the last close copies the write-ahead log into the file and removes it.
  m_userDb.reset();
}

int LedgerdMain(int /*argc*/, char** /*argv*/) {
  // Before any thread starts, so that every thread inherits the mask.
  const sigset_t stops = StopSignals();
  ::pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  ServiceHost host(ServicePortMgr::kLedgerdSection, ServicePortMgr::kLedgerdPort);

  std::string folder = win32::ProgramHome();
  InitRunLog(Utf8ToWide(folder + "LogWrenkit/LedgerdRun.log"));
  // Every statement is logged: many lines a second while tasks run.
  LogTools::SetLineHolding(true);
  LedgerdApp& app = LedgerdApp::GetInstance();
  const std::string why = app.run(folder, host) ? WaitForEnd() : app.endedWhileWaiting();
  RUNLOG_INFO("info : ending on %s", why.c_str());
  app.shutdown();
  return 0;
}
