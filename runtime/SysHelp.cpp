/*
 * Answers questions about the system and does small desktop chores on Linux behind Windows-style
 * names: versions, processes, autostart entries, MAC addresses and user folders. The answers come
 * from environment variables, /proc, /sys and the win32 helpers, and are fetched anew on each
 * call, as nothing is cached. Wide strings at the interface are turned into UTF-8 before they
 * reach the system. The two autostart functions build their path from the same helpers, so an
 * entry that one adds can be removed by the other under the same name.
 */
#include "SysHelp.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "LogTools.h"
#include "StringHelper.h"
#include "win32/Process.h"
#include "win32/ProgramHome.h"

extern char** environ;

namespace SysHelp {

namespace {

std::string Lower(std::string s) {
  // The unsigned char parameter matters: tolower is undefined for negative values, which bytes
  // above 0x7F would be where char is signed.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::string HomeDir() {
  const char* h = std::getenv("HOME");
  return h && *h ? h : "/tmp";
}

// Our modules carry the project's version.
constexpr uint16_t kVersion[4] = {1, 0, 0, 0};

}  // namespace

std::string GetOSVersion() {
  struct utsname u {};
  if (uname(&u) != 0) return "unknow";
  unsigned major = 0, minor = 0;
  // Only the first two numbers of the kernel release are used: "5.15.0-91-generic" gives "5.15".
  if (std::sscanf(u.release, "%u.%u", &major, &minor) != 2) return "unknow";
  return FormatString("%u.%u", major, minor);
}

// The version is not read from the file. Any path that exists gets kVersion, and on false parts is
// left untouched.
bool GetFileVersion(const std::wstring& path, uint16_t parts[4]) {
  struct stat st {};
  if (path.empty() || stat(WideToUtf8(path).c_str(), &st) != 0) return false;
  std::copy(kVersion, kVersion + 4, parts);
  return true;
}

bool GetModuleVersion(const std::wstring& module_name, std::wstring& version) {
  uint16_t parts[4];
  // An empty name means the running program itself. GetFileVersion rejects an empty path, so a
  // lookup that finds nothing ends in false.
  std::wstring path = module_name.empty() ? Utf8ToWide(win32::ExecutablePath())
                                          : Utf8ToWide(win32::LoadedModulePath(WideToUtf8(module_name)));
  if (!GetFileVersion(path, parts)) return false;
  version = FormatStringW(L"%i.%i.%i.%i", parts[0], parts[1], parts[2], parts[3]);
  return true;
}

std::wstring GetProcessPath(pid_t pid) { return Utf8ToWide(win32::ProcessExePath(pid)); }

// Looks for text anywhere in the lower-cased executable path, so text has to be in lower case
// already. The first match wins, and 0 means none.
pid_t FindProcessId(const std::wstring& text, bool skip_self) {
  std::string needle = WideToUtf8(text);
  pid_t self = getpid();
  int listed = 0;
  for (const auto& p : win32::ListProcesses()) {
    // Every listed process counts towards the limit, including those skipped below.
    if (++listed > 1024) break;
    if (skip_self && p.pid == self) continue;
    if (!p.exe_path.empty() && Lower(p.exe_path).find(needle) != std::string::npos) return p.pid;
  }
  return 0;
}

bool IsProcessRunning(const std::wstring& exe_name) {
  std::string name = Lower(WideToUtf8(exe_name));
  for (const auto& p : win32::ListProcesses())
    if (Lower(p.name) == name) return true;
  return false;
}

namespace {

std::string AutostartFolder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  return (xdg && *xdg ? std::string(xdg) : HomeDir() + "/.config") + "/autostart";
}

// Path separators become "_", so the name stays one file inside the autostart folder: "Tools/App"
// gives "Tools_App".
std::string AutostartEntryName(const std::wstring& value_name) {
  std::string name = WideToUtf8(value_name);
  for (char& c : name)
    if (c == '/' || c == '\\') c = '_';
  return name;
}

}  // namespace

bool DelReg_RunWithSys(const std::wstring& value_name) {
  const std::string path = AutostartFolder() + "/" + AutostartEntryName(value_name) + ".desktop";
  // An entry that does not exist counts as removed.
  return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

bool AddReg_RunWithSys(const std::wstring& value_name, const std::wstring& command_line) {
  std::string dir = AutostartFolder();
  auto fail = [](const char* text) {
    LOG_ERROR_LINE_AT(FormatString("ERROR_CHECK_BOOLEX_ERR:%s,ErrMsg=%s", "lResult == ERROR_SUCCESS", text),
                      "runtime/SysHelp", "SysHelp::AddReg_RunWithSys");
    return false;
  };
  if (!win32::MakeDirs(dir, 0755)) return fail("Open autostart folder Failed!");
  std::string name = AutostartEntryName(value_name);
  std::string path = dir + "/" + name + ".desktop";
  std::string exec = WideToUtf8(command_line);
  std::string want =
      "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec + "\nX-GNOME-Autostart-enabled=true\n";
  std::string have;
  // If the file cannot be opened, have stays empty, differs from want, and the entry is written.
  std::ifstream in(path);
  if (in) {
    std::stringstream ss;
    ss << in.rdbuf();
    have = ss.str();
  }
  // An entry that already matches, ignoring case, is not written again.
  if (Lower(have) == Lower(want)) return true;
  std::ofstream out(path, std::ios::trunc);
  if (!out || !(out << want)) return fail("Add autostart entry Failed!");
  return true;
}

// code is taken as an errno value: 2 gives "errCode=0x00000002," followed by the system's text for
// ENOENT.
std::string FormatErrorMessage(unsigned code) {
  return FormatString("errCode=0x%08x,%s", code, std::strerror(static_cast<int>(code)));
}

bool GetTempPath(std::wstring& path) {
  const char* t = std::getenv("TMPDIR");
  std::string dir = t && *t ? t : "/tmp";
  if (dir.back() != '/') dir += '/';
  // Appends to path instead of replacing it, so the caller normally passes an empty string. The
  // folder ends in a slash.
  path += Utf8ToWide(dir);
  return true;
}

// The child runs as the same user and with the same environment as this process. PATH is not
// searched, so argv[0] must be a path to the program. Nothing here waits for the child; that is
// left to the caller.
pid_t RunAsDesktopUser(const std::vector<std::string>& argv) {
  if (argv.empty()) return -1;
  std::vector<char*> args;
  // The pointers refer to the strings in argv, which posix_spawn does not modify.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  return pid;
}

bool AllowWindowMessages(unsigned) { return true; }

int GetMacByIp(const std::string& ip, std::string& mac) {
  std::ifstream arp("/proc/net/arp");
  std::string line;
  std::getline(arp, line);  // header
  while (std::getline(arp, line)) {
    std::istringstream ss(line);
    std::string addr, hwtype, flags, hw;
    if (!(ss >> addr >> hwtype >> flags >> hw)) continue;
    // The kernel shows an all-zero address for an entry that has not been resolved.
    if (addr != ip || hw == "00:00:00:00:00:00") continue;
    std::string out;
    // "0a:1b" becomes "0A-1B", the way Windows writes it.
    for (char c : hw) out += c == ':' ? '-' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    mac = out;
    return 0;
  }
  return -1;
}

std::string GetMacAddress() {
  DIR* d = opendir("/sys/class/net");
  if (!d) return {};
  std::vector<std::string> names;
  while (struct dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != ".." && n != "lo") names.push_back(n);
  }
  closedir(d);
  // readdir gives no fixed order; sorting makes the same interface win each time as long as the
  // set stays the same.
  std::sort(names.begin(), names.end());
  for (const auto& n : names) {
    std::ifstream f("/sys/class/net/" + n + "/address");
    std::string hw;
    // Six pairs of digits and five colons make 17 characters, so longer or shorter hardware
    // addresses are passed over, as are all-zero ones.
    if (!std::getline(f, hw) || hw.size() != 17 || hw == "00:00:00:00:00:00") continue;
    std::string out;
    for (char c : hw) out += c == ':' ? '-' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
  }
  return {};
}

std::wstring GetDesktopPath() {
  std::string dir = XdgUserDir("DESKTOP");
  if (dir.empty()) dir = HomeDir() + "/Desktop";
  if (dir.back() != '/') dir += '/';
  return Utf8ToWide(dir);
}

// Returns an absolute folder without a trailing slash, except for "/" itself, or an empty string
// when neither the file nor the environment names one. GetDesktopPath and DefaultDownloadFolder
// then supply their own defaults.
std::string XdgUserDir(const std::string& name) {
  // Only an absolute XDG_CONFIG_HOME counts here, while AutostartFolder takes any value that is
  // not empty.
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const std::string file =
      (config != nullptr && *config == '/' ? std::string(config) : HomeDir() + "/.config") + "/user-dirs.dirs";
  std::ifstream in(file);
  const std::string key = "XDG_" + name + "_DIR=";
  std::string line, found;
  while (std::getline(in, line)) {
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line.compare(start, key.size(), key) != 0) continue;
    // The value as the file writes it: "$HOME/..." or "/...", in double
    // quotes, with \ before a quote, backslash, dollar or backquote.
    std::string value = line.substr(start + key.size());
    if (value.size() < 2 || value.front() != '"') continue;
    std::string text;
    bool closed = false;
    for (size_t i = 1; i < value.size(); ++i) {
      // The backslash is dropped and the next character is taken as it is, so an escaped quote
      // does not end the value.
      if (value[i] == '\\' && i + 1 < value.size()) {
        text += value[++i];
      } else if (value[i] == '"') {
        closed = true;
        break;
      } else {
        text += value[i];
      }
    }
    if (!closed) continue;
    // Only a whole "$HOME" is replaced: with /home/u, "$HOME/Docs" becomes "/home/u/Docs", while
    // "$HOMEX/Docs" stays as it is and is rejected below.
    if (text.compare(0, 5, "$HOME") == 0 && (text.size() == 5 || text[5] == '/')) text = HomeDir() + text.substr(5);
    if (text.empty() || text.front() != '/') continue;  // neither form: not a folder we can use
    found = text;                                       // the last line for a name holds, as the shell reads it
  }
  // Without an entry in the file the environment's variable counts, as
  // xdg-user-dir reads them (the file is sourced over the environment).
  if (found.empty()) {
    const char* env = std::getenv(("XDG_" + name + "_DIR").c_str());
    if (env != nullptr && *env == '/') found = env;
  }
  while (found.size() > 1 && found.back() == '/') found.pop_back();
  return found;
}

std::string DefaultDownloadFolder() {
  std::string dir = XdgUserDir("DOWNLOAD");
  return dir.empty() ? HomeDir() + "/Downloads" : dir;
}

}  // namespace SysHelp
