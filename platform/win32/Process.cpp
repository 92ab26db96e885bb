#include "win32/Process.h"

#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sys/syscall.h>
#include <unistd.h>

namespace win32 {

int SystemThreadId() { return static_cast<int>(::syscall(SYS_gettid)); }

std::string ProcessExePath(pid_t pid) {
  char buf[PATH_MAX];
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  ssize_t n = readlink(link.c_str(), buf, sizeof(buf) - 1);
  if (n <= 0) return {};
  std::string path(buf, static_cast<size_t>(n));
  // A replaced executable reads as "path (deleted)"; the path is still the one.
  const std::string deleted = " (deleted)";
  if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
    path.resize(path.size() - deleted.size());
  return path;
}

std::vector<ProcessEntry> ListProcesses() {
  std::vector<ProcessEntry> out;
  DIR* d = opendir("/proc");
  if (!d) return out;
  while (struct dirent* e = readdir(d)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (!end || *end != '\0' || pid <= 0) continue;
    ProcessEntry pe;
    pe.pid = static_cast<pid_t>(pid);
    pe.exe_path = ProcessExePath(pe.pid);
    if (!pe.exe_path.empty()) {
      auto slash = pe.exe_path.rfind('/');
      pe.name = slash == std::string::npos ? pe.exe_path : pe.exe_path.substr(slash + 1);
    } else {
      std::ifstream comm("/proc/" + std::string(e->d_name) + "/comm");
      std::getline(comm, pe.name);
    }
    out.push_back(std::move(pe));
  }
  closedir(d);
  return out;
}

}  // namespace win32
