/*
 * Runs update checks on background threads, keeps the last outcome for the prompt, and starts an
 * installer once it verifies. A check passes from CheckForUpdates or Start, which copies the
 * request, to ThreadBody, which lets one check through at a time, and on to _onUpgrade, which has
 * CUpLive do the work, stores the results and calls back. Separate mutexes cover the thread list,
 * the running flag and the results, and none is held during a join or the callback. StartInstaller
 * and RunInstallAtLogon both end in VerifyAndLaunch, so neither starts a package that fails
 * verification.
 */
#include "Updator.h"

#include <sys/stat.h>

#include <chrono>

#include "AppSettings.h"
#include "LogTools.h"
#include "StringHelper.h"
#include "SysHelp.h"
#include "UpLive.h"
#include "UpgradeVerify.h"
#include "context/ClientContext.h"
#include "session/UserContext.h"
#include "ui/UIRender.h"
#include "ui/UIResource.h"
#include "win32/ProgramHome.h"

namespace {

constexpr char kSource[] = "Upgrade/Updator";

std::mutex g_launcherLock;
CUpdator::Launcher g_launcher;

// Spawns the program, never through a shell (or hands it to the launcher a
// test set).
bool Launch(const std::vector<std::string>& argv) {
  CUpdator::Launcher custom;
  {
    // The launcher is copied under the lock and called outside it, so a launcher that runs long,
    // or calls SetLauncher itself, does not block on this mutex.
    std::lock_guard<std::mutex> lk(g_launcherLock);
    custom = g_launcher;
  }
  if (custom) return custom(argv);
  return SysHelp::RunAsDesktopUser(argv) > 0;
}

// The version a package must exceed: the client context's if set, else the module's own. With the
// last fallback a signed 1.0.1 still passes, while 1.0.0 counts as equal and is refused.
std::string CurrentProgramVersion() {
  const std::string fromContext = ClientContext::GetInstance().clientVersion();
  if (!fromContext.empty()) return fromContext;
  std::wstring version;
  if (SysHelp::GetModuleVersion(L"", version)) return WideToUtf8(version);
  return "1.0.0.0";
}

// Verifies the package with the key in force and starts it with `args`.
bool VerifyAndLaunch(const std::string& package, const std::vector<std::string>& args) {
  upgrade::Verdict v = upgrade::VerifyInstaller(package, upgrade::SigningKeyPem(), CurrentProgramVersion());
  if (v != upgrade::Verdict::kOk) {
    LOG_ERROR_LINE_AT(FormatString("升级包校验未通过（%s），不运行：%s", upgrade::VerdictText(v), package.c_str()),
                      kSource, "CUpdator::StartInstaller");
    return false;
  }
  // The archive's files were written 0600; the verified installer may run.
  ::chmod(package.c_str(), 0700);
  // The package path is argv[0], and each argument stays its own element, so a path with spaces
  // needs no quoting.
  std::vector<std::string> argv{package};
  argv.insert(argv.end(), args.begin(), args.end());
  if (!Launch(argv)) {
    LOG_ERROR_LINE_AT(FormatString("启动升级包失败：%s", package.c_str()), kSource, "CUpdator::StartInstaller");
    return false;
  }
  LogTools::LogPrintf("已启动升级包：%s", package.c_str());
  return true;
}

// One argument of a desktop entry's Exec line: quoted, with the characters
// the entry format reserves inside quotes escaped, and the backslashes of
// that escaping doubled for the string value itself.
std::string DesktopExecArg(const std::string& arg) {
  std::string quoted = "\"";
  for (char c : arg) {
    // Two backslashes go before a reserved character: a$b becomes "a\\$b". Reading the entry's
    // string value turns the pair into one backslash, and the quoting rule then turns \$ into a
    // plain $.
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += "\\\\";
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

std::string UpdateUrlSetting() {
  std::string url = WideToUtf8(GetCommonValue(L"update_url"));
  // Only one separator goes: "a//" becomes "a/". A lone "/" becomes empty, which _onUpgrade treats
  // as no address.
  if (!url.empty() && (url.back() == '/' || url.back() == '\\')) url.pop_back();
  return url;
}

CUpdator& CUpdator::GetInstance() {
  static CUpdator* instance = new CUpdator();
  return *instance;
}

void CUpdator::SetLauncher(Launcher launcher) {
  std::lock_guard<std::mutex> lk(g_launcherLock);
  g_launcher = std::move(launcher);
}

// Joins the threads whose work is over, so the list does not grow with each check. They are moved
// out under the lock and joined after it is released; since done is set as a thread's last step,
// these joins are short.
void CUpdator::ReapFinished() {
  std::list<Worker> finished;
  {
    std::lock_guard<std::mutex> lk(m_workersLock);
    for (auto it = m_workers.begin(); it != m_workers.end();) {
      if (it->done->load())
        finished.splice(finished.end(), m_workers, it++);
      else
        ++it;
    }
  }
  for (auto& w : finished) w.thread.join();
}

bool CUpdator::Start() {
  ReapFinished();
  // The fields are copied one by one because the request holds an atomic and cannot be copied
  // whole. The cancelled flag is left out on purpose: a running check reads it from the shared
  // request, which is how Cancel reaches it.
  Inputs in;
  in.callback = m_request.callback;
  in.downloadFolder = m_request.downloadFolder;
  in.userName = m_request.userName;
  in.clientVersion = m_request.clientVersion;
  in.domainId = m_request.domainId;
  auto done = std::make_shared<std::atomic<bool>>(false);
  try {
    std::lock_guard<std::mutex> lk(m_workersLock);
    // done is stored only after ThreadBody returns, callback included. A callback that calls Start
    // therefore finds its own worker unfinished, and ReapFinished does not try to join the calling
    // thread. If the thread cannot be created, the exception comes before anything is added to the
    // list.
    m_workers.push_back(Worker{std::thread([this, in, done] {
                                 ThreadBody(in);
                                 done->store(true);
                               }),
                               done});
  } catch (const std::system_error&) {
    LOG_ERROR_LINE_AT("创建升级线程失败", kSource, "CUpdator::Start");
    return false;
  }
  return true;
}

bool CUpdator::CheckForUpdates(UpdateRequest::Callback callback) {
  const ClientContext& client = ClientContext::GetInstance();
  CUserContext& session = CUserContext::GetInstance();
  std::wstring home = client.modulePath();
  if (home.empty()) home = Utf8ToWide(win32::ProgramHome());
  if (!home.empty() && home.back() != L'/') home += L'/';
  m_request.downloadFolder = home + L"upgrade/";
  m_request.userName = session.getUsrName();
  m_request.domainId = static_cast<int64_t>(session.getUserInfo().domain_id);
  m_request.clientVersion = client.clientVersion();
  m_request.callback = std::move(callback);
  // Start does not touch this flag, so after a Cancel it must be cleared here, or the new check's
  // result would be dropped.
  m_request.cancelled = false;
  return Start();
}

// Takes the whole list and joins it without the lock, then looks again, because a check may have
// been started meanwhile; it returns only once the list is found empty. It must not be called from
// a check's callback: that runs on an updater thread, which cannot join itself.
void CUpdator::Join() {
  for (;;) {
    std::list<Worker> all;
    {
      std::lock_guard<std::mutex> lk(m_workersLock);
      all.swap(m_workers);
    }
    if (all.empty()) return;
    for (auto& w : all) w.thread.join();
  }
}

void CUpdator::Shutdown() {
  // Cancelling first lets the stop function end a download; joining first would wait for it to run
  // its course.
  Cancel();
  Join();
}

void CUpdator::ThreadBody(const Inputs& in) {
  // One check at a time: a second one waits briefly for the first to end,
  // then gives up. A flag under a plain mutex rather than a timed mutex, whose
  // timed lock the thread checker cannot follow.
  {
    std::unique_lock<std::mutex> lk(m_checkLock);
    // The wait releases the mutex, so the running check can clear the flag. That check counts as
    // running until its callback has returned, so a callback that takes longer than 100 ms makes a
    // check started meanwhile give up.
    if (!m_checkFree.wait_for(lk, std::chrono::milliseconds(100), [this] { return !m_checking; })) {
      LogTools::LogPrintf("已有升级检查在运行，本次检查不执行");
      return;
    }
    m_checking = true;
  }
  // Clears the flag when the function ends. It is declared after the early return above, so a
  // check that gave up does not clear the flag of the one still running.
  struct EndOfCheck {
    CUpdator* self;
    ~EndOfCheck() {
      {
        std::lock_guard<std::mutex> lk(self->m_checkLock);
        self->m_checking = false;
      }
      self->m_checkFree.notify_all();
    }
  } end{this};
  _onUpgrade(in);
}

void CUpdator::_onUpgrade(const Inputs& in) {
  const std::string url = UpdateUrlSetting();
  const std::string domainName = WideToUtf8(GetCommonValue(L"domain_name"));
  // Stays in force when no address is set, so the caller gets 9101 without any query.
  int result = kFailed;
  std::wstring package;
  std::string info, latest;
  if (url.empty()) {
    LOG_ERROR_LINE_AT("no update url", kSource, "CUpdator::_onUpgrade");
  } else {
    CUpLive live;
    live.SetSigningKey(upgrade::SigningKeyPem());
    live.SetStop([this] { return m_request.cancelled.load(); });
    result = live.Upgrade(std::to_string(in.domainId), domainName, url, in.downloadFolder, in.userName,
                          in.clientVersion, package, info, latest);
  }
  // Tested whatever Upgrade returned, so a Cancel that arrives after the download has finished
  // still suppresses the results and the callback.
  if (m_request.cancelled.load()) {
    LogTools::LogPrintf("升级检查已取消，结果%d不回调", result);
    return;
  }
  {
    // Each check's outcome replaces the last one's: after a failed, refused
    // or empty check no earlier package is offered any more.
    std::lock_guard<std::mutex> lk(m_resultLock);
    if (result == kOk) {
      ReplaceAll(info, "\\n", "\r\n");
      m_request.packagePath = package;
      m_request.latestVersion = latest;
      m_request.upgradeInfo = Utf8ToWide(info);
      // Kept with the results because the controller may refill the request's clientVersion before
      // the prompt is built.
      m_promptClientVersion = in.clientVersion;
    } else {
      m_request.packagePath.clear();
      m_request.latestVersion.clear();
      m_request.upgradeInfo.clear();
      m_promptClientVersion.clear();
    }
  }
  LogTools::LogPrintf("升级检查结果：%d", result);
  // Runs after m_resultLock is released, so the callback may call BuildPromptText or the result
  // getters without a deadlock.
  if (in.callback) in.callback(result, package);
}

std::string CUpdator::LatestVersion() const {
  std::lock_guard<std::mutex> lk(m_resultLock);
  return m_request.latestVersion;
}

std::wstring CUpdator::UpgradeInfo() const {
  std::lock_guard<std::mutex> lk(m_resultLock);
  return m_request.upgradeInfo;
}

std::wstring CUpdator::PackagePath() const {
  std::lock_guard<std::mutex> lk(m_resultLock);
  return m_request.packagePath;
}

std::wstring CUpdator::BuildPromptText() const {
  // Held for the whole build, so both versions and the information come from the same check. An
  // empty package path is the sign that nothing is on offer.
  std::lock_guard<std::mutex> lk(m_resultLock);
  if (m_request.packagePath.empty()) return std::wstring();
  using DuiLib::CStringResourceUI;
  const std::wstring start = CStringResourceUI::GetString(L"HTML_UPDATE_VERSION_COLOR_START_TAG");
  const std::wstring end = CStringResourceUI::GetString(L"HTML_UPDATE_VERSION_COLOR_END_TAG");
  // The versions and the information come from the server: they are shown
  // as text, never as markup.
  auto esc = [](const std::wstring& s) { return std::wstring(DuiLib::EscapeHtmlText(s)); };
  std::wstring text = CStringResourceUI::GetString(L"HTML_UPDATE_NEW_VERSION_QU_MSG");
  text += L"\r\n";
  text += CStringResourceUI::GetString(L"STR_CURRENT_VERSION") + L": " + start +
          esc(Utf8ToWide(m_promptClientVersion)) + end + L", ";
  text += CStringResourceUI::GetString(L"STR_LATEST_VERSION") + L": " + start +
          esc(Utf8ToWide(m_request.latestVersion)) + end;
  text += L"<r>\n\n" + esc(m_request.upgradeInfo) + L"\n\n</r>";
  return text;
}

// Blocks the caller while the whole package is read and hashed.
bool CUpdator::StartInstaller(const std::wstring& packagePath, bool silent) {
  std::vector<std::string> args;
  if (silent) args.emplace_back("/S");
  args.emplace_back("/update");
  return VerifyAndLaunch(WideToUtf8(packagePath), args);
}

// Only writes the entry; the package is not verified until the logon start. The command reads
// "<program>" -installUpdate "<package>", which gives the three arguments
// IsInstallAtLogonCommandLine expects; the quotes keep a path with spaces in one piece.
bool CUpdator::RegisterInstallAtLogon(const std::wstring& packagePath) {
  const std::string command =
      DesktopExecArg(win32::ExecutablePath()) + " " + kInstallSwitch + " " + DesktopExecArg(WideToUtf8(packagePath));
  if (!SysHelp::AddReg_RunWithSys(kRunValueName, Utf8ToWide(command))) return false;
  LogTools::LogPrintf("已登记下次登录时安装升级包：%s", WideToUtf8(packagePath).c_str());
  return true;
}

bool CUpdator::IsInstallAtLogonCommandLine(int argc, char** argv) {
  return argc == 3 && argv[1] != nullptr && std::string(argv[1]) == kInstallSwitch;
}

int CUpdator::RunInstallAtLogon(int argc, char** argv) {
  if (!IsInstallAtLogonCommandLine(argc, argv)) return 1;
  const std::string package = argv[2];
  CAppSettings& ini = GetIniAppSettings();
  // The settings must be open before VerifyAndLaunch, since the signing key may come from a file
  // named in config.ini.
  ini.Init(L"INISettingProvider", Utf8ToWide(win32::ProgramHome() + "config.ini"));
  LogTools::LogPrintf("登录时安装升级包：%s", package.c_str());
  const bool started = VerifyAndLaunch(package, {"/S", "/update"});
  // The entry serves one logon: it is gone whether the package ran or not.
  SysHelp::DelReg_RunWithSys(kRunValueName);
  ini.Close();
  return started ? 0 : 1;
}
