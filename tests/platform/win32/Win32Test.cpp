#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "TempHome.h"
#include "win32/Guid.h"
#include "win32/NamedLock.h"
#include "win32/Process.h"
#include "win32/ProgramHome.h"
#include "win32/Registry.h"
#include "win32/Win32Error.h"

using testsupport::TempHome;

TEST(Win32Test, ProgramHomeFollowsEnvironment) {
  TempHome home;
  EXPECT_EQ(win32::ProgramHome(), home.path());
  unsetenv("CORVANTA_HOME");
  std::string exe = win32::ExecutablePath();
  EXPECT_EQ(win32::ProgramHome(), exe.substr(0, exe.rfind('/') + 1));
}

namespace {
void MakeDirWithMode(const std::string& path, mode_t mode) {
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}
struct stat StatOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) st.st_mode = 0;
  return st;
}
}  // namespace

// Where the runtime folder is: under $XDG_RUNTIME_DIR, else under the user's
// cache folder (never a folder all users share), made 0700 with its parents.
TEST(Win32Test, RuntimeDirFollowsTheSessionAndNeverTheSharedTemp) {
  TempHome base;
  const std::string b = base.path();
  testsupport::TempEnvDir unset_runtime("XDG_RUNTIME_DIR", "corvanta-unused-", false);
  testsupport::TempEnvDir unset_cache("XDG_CACHE_HOME", "corvanta-unused-", false);
  testsupport::TempEnvDir home_var("HOME", "corvanta-unused-", false);
  using Value = std::optional<std::string>;  // nullopt: unset
  struct Case {
    Value runtime, cache, home;
    std::string want;
  } cases[] = {
      {b + "rt", b + "cache", b + "home", b + "rt/corvanta/"},
      {std::nullopt, b + "cache", b + "home", b + "cache/corvanta/run/"},
      {std::nullopt, std::nullopt, b + "home", b + "home/.cache/corvanta/run/"},
      {"", "", b + "home", b + "home/.cache/corvanta/run/"},
      // Relative values are not the session's folders.
      {"./rt", b + "cache", b + "home", b + "cache/corvanta/run/"},
      {std::nullopt, "relative/cache", b + "home", b + "home/.cache/corvanta/run/"},
  };
  auto set = [](const char* var, const Value& value) {
    if (value)
      ::setenv(var, value->c_str(), 1);
    else
      ::unsetenv(var);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    set("XDG_RUNTIME_DIR", c.runtime);
    set("XDG_CACHE_HOME", c.cache);
    set("HOME", c.home);
    const win32::RuntimeFolder got = win32::CheckRuntimeDir();
    EXPECT_EQ(got.problem, "");
    EXPECT_EQ(got.path, c.want);
    EXPECT_EQ(win32::RuntimeDir(), c.want);
    const struct stat st = StatOf(c.want.substr(0, c.want.size() - 1));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
  }
}

// An existing folder is used only when it is a real folder of this user: a
// link (even to a folder of this user) or a file is refused, as is a folder
// of another user, which keeps its mode; a folder of this user open to others
// is closed to them. Each refusal names the folder.
TEST(Win32Test, RuntimeDirIsUsedOnlyWhenItIsTheUsersOwn) {
  TempHome base;
  testsupport::TempEnvDir runtime("XDG_RUNTIME_DIR", "corvanta-rt-", false);
  const std::string dir = runtime.path() + "/corvanta";
  const std::string target = base.path() + "target";
  ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
  auto clear = [&] {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  };
  struct Case {
    const char* name;
    std::function<void()> make;
    const char* refusal;  // nullptr: usable
  } cases[] = {
      {"ours, open to all", [&] { MakeDirWithMode(dir, 0777); }, nullptr},
      {"ours, group may read", [&] { MakeDirWithMode(dir, 0750); }, nullptr},
      {"ours, sticky and set-group-id", [&] { MakeDirWithMode(dir, 03770); }, nullptr},
      {"a link to a folder of ours", [&] { ASSERT_EQ(::symlink(target.c_str(), dir.c_str()), 0); }, "a link or a file"},
      {"a dangling link", [&] { ASSERT_EQ(::symlink((target + "x").c_str(), dir.c_str()), 0); }, "a link or a file"},
      {"a file", [&] { testsupport::WriteAll(dir, "x"); }, "a link or a file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clear();
    c.make();
    const win32::RuntimeFolder got = win32::CheckRuntimeDir();
    if (!c.refusal) {
      EXPECT_EQ(got.problem, "");
      EXPECT_EQ(got.path, dir + "/");
      EXPECT_EQ(StatOf(dir).st_mode & 07777, 0700u);
    } else {
      EXPECT_EQ(got.path, "");
      EXPECT_EQ(win32::RuntimeDir(), "");
      EXPECT_NE(got.problem.find(dir), std::string::npos) << got.problem;
      EXPECT_NE(got.problem.find(c.refusal), std::string::npos) << got.problem;
      EXPECT_EQ(StatOf(target).st_mode & 07777, 0700u);  // the link's target is not touched
    }
  }
  clear();

  // Another user's folder: by an owner given to the check, and for real when
  // this test may give the folder away.
  MakeDirWithMode(dir, 0777);
  const std::string other = win32::MakeOwnFolder(dir, ::getuid() + 1);
  EXPECT_NE(other.find(dir), std::string::npos) << other;
  EXPECT_NE(other.find("belongs to another user"), std::string::npos) << other;
  EXPECT_EQ(StatOf(dir).st_mode & 07777, 0777u);
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root; checked by owner only";
  // The owner is the user, whatever the group: a folder of another user in
  // this user's own group is refused, one of this user in another group is
  // used.
  struct Owner {
    const char* name;
    uid_t uid;
    gid_t gid;
    bool usable;
  } owners[] = {
      {"another user and group", 65534, 65534, false},
      {"another user in this user's group", 65534, ::getgid(), false},
      {"this user in another group", ::getuid(), 65534, true},
  };
  for (const Owner& o : owners) {
    SCOPED_TRACE(o.name);
    clear();
    MakeDirWithMode(dir, 0777);
    ASSERT_EQ(::chown(dir.c_str(), o.uid, o.gid), 0);
    const win32::RuntimeFolder got = win32::CheckRuntimeDir();
    if (o.usable) {
      EXPECT_EQ(got.problem, "");
      EXPECT_EQ(got.path, dir + "/");
      EXPECT_EQ(StatOf(dir).st_mode & 07777, 0700u);
      continue;
    }
    EXPECT_EQ(got.path, "");
    EXPECT_NE(got.problem.find(dir + " belongs to another user (uid 65534)"), std::string::npos) << got.problem;
    EXPECT_EQ(StatOf(dir).st_mode & 07777, 0777u);
    EXPECT_EQ(StatOf(dir).st_uid, 65534u);
    // Nothing of ours goes in: no lock file, no key.
    win32::NamedLock lock("rpc.key");
    EXPECT_FALSE(lock.try_lock());
    EXPECT_TRUE(std::filesystem::is_empty(dir));
  }
}

namespace {
int ModeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}
}  // namespace

// The program home's LogWrenkit/ and Data/ are the user's alone whatever the
// umask and whoever writes there: what any writer creates below them later is
// 0600 or 0700, and what an older version left open is closed once.
TEST(Win32Test, PrivateTreesStayPrivateForEveryWriter) {
  TempHome home;
  const mode_t old_mask = ::umask(022);
  // Left behind open by an older version.
  std::filesystem::create_directories(home.file("Data/download/old"));
  testsupport::WriteAll(home.file("Data/download/old/a.txt"), "a");
  ::chmod(home.file("Data/download/old/a.txt").c_str(), 0644);
  ASSERT_EQ(ModeOf(home.file("Data")), 0755);

  win32::SecureProgramFolders();
  EXPECT_EQ(ModeOf(home.file("LogWrenkit")), 0700);
  EXPECT_EQ(ModeOf(home.file("Data")), 0700);
  EXPECT_EQ(ModeOf(home.file("Data/download/old")), 0700);
  EXPECT_EQ(ModeOf(home.file("Data/download/old/a.txt")), 0600);

  // Writers that ask for open modes, as the download engines and the
  // libraries below them do.
  std::filesystem::create_directories(home.file("Data/edit/1/2"));
  int fd = ::open(home.file("Data/edit/1/2/doc.txt").c_str(), O_WRONLY | O_CREAT, 0666);
  ASSERT_GE(fd, 0);
  ::close(fd);
  ::mkdir(home.file("LogWrenkit/sub").c_str(), 0777);
  ::umask(old_mask);
  const bool acl = ModeOf(home.file("Data/edit")) == 0700;
  if (!acl) GTEST_SKIP() << "the file system keeps no default ACLs: the closed folders alone keep others out";
  for (const char* dir : {"Data/edit", "Data/edit/1", "Data/edit/1/2", "LogWrenkit/sub"})
    EXPECT_EQ(ModeOf(home.file(dir)), 0700) << dir;
  EXPECT_EQ(ModeOf(home.file("Data/edit/1/2/doc.txt")), 0600);

  // Private files: created 0600, or closed when open.
  const std::string db = home.file("hash.db");
  EXPECT_TRUE(win32::MakePrivateFile(db));
  EXPECT_EQ(ModeOf(db), 0600);
  ::chmod(db.c_str(), 0644);
  EXPECT_TRUE(win32::MakePrivateFile(db));
  EXPECT_EQ(ModeOf(db), 0600);
  EXPECT_FALSE(win32::MakePrivateFile(home.file("Data")));
}

// A whole-file replacement leaves the new bytes with the asked mode and no
// temporary file; one that cannot be made leaves the old file as it was.
TEST(Win32Test, ReplaceFileWholeSwapsTheWholeFile) {
  testsupport::TempHome home;
  const std::string path = home.file("state.json");
  testsupport::WriteAll(path, "old");
  ASSERT_EQ(win32::ReplaceFileWhole(path, "new bytes", 0640), 0);
  EXPECT_EQ(testsupport::ReadAll(path), "new bytes");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  for (const auto& e : std::filesystem::directory_iterator(home.path()))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
  EXPECT_EQ(win32::ReplaceFileWhole(home.file("no-such-folder/state.json"), "x"), ENOENT);
  EXPECT_EQ(testsupport::ReadAll(path), "new bytes");
}

TEST(Win32Test, NamedLockExcludesOtherProcesses) {
  win32::NamedLock lock("service_port_mgr_test");
  ASSERT_TRUE(lock.lock());
  pid_t child = fork();
  if (child == 0) {
    win32::NamedLock other("service_port_mgr_test");
    _exit(other.try_lock() ? 1 : 0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  lock.unlock();
  // Another holder in this process sees the lock free again.
  win32::NamedLock again("service_port_mgr_test");
  EXPECT_TRUE(again.try_lock());
  win32::NamedLock third("service_port_mgr_test");
  EXPECT_FALSE(third.try_lock_for(20));
}

TEST(Win32Test, ErrorsAndGuids) {
  EXPECT_EQ(win32::Win32ErrorFromErrno(ENOENT), win32::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(win32::Win32ErrorFromErrno(EACCES), win32::ERROR_ACCESS_DENIED);
  EXPECT_EQ(win32::Win32ErrorFromErrno(ENOSPC), win32::ERROR_DISK_FULL);
  EXPECT_EQ(win32::Win32ErrorFromErrno(EEXIST), win32::ERROR_ALREADY_EXISTS);
  errno = ENOENT;
  win32::SetLastErrorFromErrno();
  std::thread([] { EXPECT_EQ(win32::GetLastError(), 0u); }).join();
  EXPECT_EQ(win32::GetLastError(), win32::ERROR_FILE_NOT_FOUND);
  win32::Guid a, b;
  ASSERT_TRUE(win32::CreateGuid(a));
  ASSERT_TRUE(win32::CreateGuid(b));
  EXPECT_NE(a.data1 ^ b.data1 ^ a.data2 ^ b.data2, 0u);
  EXPECT_EQ(a.data3 >> 12, 4);
}

TEST(Win32Test, ProcessListingFindsSelf) {
  bool found = false;
  for (const auto& p : win32::ListProcesses())
    if (p.pid == getpid()) found = p.exe_path == win32::ExecutablePath();
  EXPECT_TRUE(found);
}

TEST(Win32Test, RegistryStore) {
  TempHome home;
  win32::Registry reg(home.file("registry.json"));
  const std::string key = "Software\\Vornhold\\CorvantaApp";
  ASSERT_TRUE(reg.SetString(key + "\\Users\\demo", "name", "Demo 用户"));
  ASSERT_TRUE(reg.SetDword(key, "AutoLogin", 1));
  EXPECT_EQ(reg.GetString(key + "\\Users\\demo", "name").value_or(""), "Demo 用户");
  EXPECT_EQ(reg.GetDword(key, "AutoLogin").value_or(0), 1u);
  EXPECT_FALSE(reg.GetDword(key + "\\Users\\demo", "name").has_value());
  EXPECT_EQ(reg.SubKeys(key), std::vector<std::string>{"Users"});
  struct stat st {};
  ASSERT_EQ(stat(reg.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(reg.DeleteKey(key + "\\Users"));
  EXPECT_FALSE(reg.GetString(key + "\\Users\\demo", "name").has_value());
  EXPECT_TRUE(reg.DeleteValue(key, "AutoLogin"));
  EXPECT_FALSE(reg.DeleteValue(key, "AutoLogin"));
}

// A store that cannot be read (broken text, a root that is no object, text
// nested deeper than the JSON reader allows, on which it throws) is moved
// aside under a name of its own, reported, and the registry goes on empty.
TEST(Win32Test, DamagedRegistryStoreIsKeptAsideAndReported) {
  TempHome home;
  win32::Registry reg(home.file("registry.json"));
  std::vector<std::pair<std::string, std::string>> reports;
  win32::SetRegistryDamageReporter(
      [&](const std::string& store, const std::string& moved_to) { reports.emplace_back(store, moved_to); });
  const std::string key = "Software\\Vornhold\\CorvantaApp";
  const std::string deep = "{\"k\":" + std::string(5000, '[') + std::string(5000, ']') + "}";
  const std::string damaged[] = {"{not json", "[1, 2]", deep};
  for (const std::string& text : damaged) {
    SCOPED_TRACE(text.substr(0, 20));
    reports.clear();
    testsupport::WriteAll(reg.path(), text);
    EXPECT_FALSE(reg.GetString(key, "x").has_value());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].first, reg.path());
    EXPECT_EQ(testsupport::ReadAll(reports[0].second), text);
    EXPECT_FALSE(testsupport::FileExists(reg.path()));
    EXPECT_TRUE(reg.SetString(key, "x", "y"));
    EXPECT_EQ(reg.GetString(key, "x").value_or(""), "y");
    EXPECT_EQ(reports.size(), 1u);
  }
  // Each damaged copy kept its own name.
  size_t aside = 0;
  for (const auto& e : std::filesystem::directory_iterator(home.path()))
    if (e.path().filename().string().rfind("registry.json.corrupt-", 0) == 0) ++aside;
  EXPECT_EQ(aside, std::size(damaged));
  win32::SetRegistryDamageReporter(nullptr);
}
