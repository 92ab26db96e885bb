#include "win32/ProgramHome.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <link.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace win32 {

namespace {

std::string WithSlash(std::string p) {
  if (!p.empty() && p.back() != '/') p += '/';
  return p;
}

std::string PrivateDir(std::string path) {
  std::string collapsed;
  for (char c : path)
    if (c != '/' || collapsed.empty() || collapsed.back() != '/') collapsed += c;
  path = std::move(collapsed);
  if (!MakeDirs(path, 0700)) return {};
  // An existing folder keeps its owner's choice, except that nobody else may
  // enter ours.
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && st.st_uid == getuid() && (st.st_mode & 077) != 0) {
    chmod(path.c_str(), 0700);
  }
  return WithSlash(path);
}

std::string HomeDir() {
  const char* h = std::getenv("HOME");
  if (h && *h) return h;
  struct passwd* pw = getpwuid(getuid());
  return pw && pw->pw_dir ? pw->pw_dir : "/tmp";
}

}  // namespace

std::string ExecutablePath() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<size_t>(n));
}

std::string ProgramHome() {
  const char* env = std::getenv("CORVANTA_HOME");
  if (env && *env) return WithSlash(env);
  std::string exe = ExecutablePath();
  auto pos = exe.rfind('/');
  if (pos == std::string::npos) return "./";
  return exe.substr(0, pos + 1);
}

std::string LoadedModulePath(const std::string& name) {
  if (name.empty()) return {};
  struct Search {
    const std::string* name;
    std::string found;
  } search{&name, {}};
  dl_iterate_phdr(
      [](struct dl_phdr_info* info, size_t, void* data) -> int {
        auto* s = static_cast<Search*>(data);
        if (!info->dlpi_name || !*info->dlpi_name) return 0;
        std::string path = info->dlpi_name;
        auto slash = path.rfind('/');
        std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
        if (base == *s->name) {
          s->found = path;
          return 1;
        }
        return 0;
      },
      &search);
  return search.found;
}

bool MakeDirs(const std::string& path, unsigned mode) {
  if (path.empty()) return false;
  std::string cur;
  size_t i = 0;
  while (i <= path.size()) {
    size_t next = path.find('/', i);
    if (next == std::string::npos) next = path.size();
    cur = path.substr(0, next);
    if (!cur.empty() && cur != "/") {
      if (mkdir(cur.c_str(), mode) != 0 && errno != EEXIST) return false;
    }
    i = next + 1;
  }
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string RuntimeDir() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg && *xdg) {
    std::string dir = PrivateDir(std::string(xdg) + "/corvanta");
    if (!dir.empty()) return dir;
  }
  return PrivateDir("/tmp/corvanta-" + std::to_string(getuid()));
}

std::string ConfigDir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::string base = (xdg && *xdg) ? std::string(xdg) : HomeDir() + "/.config";
  return PrivateDir(base + "/corvanta");
}

}  // namespace win32
