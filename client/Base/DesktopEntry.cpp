/*
 * Builds the launcher entry and its icon and puts both in the user's data folder.
 * InstallDesktopEntry finds the folder, writes the icon first so that the entry names only an icon
 * that is in place, then writes the text from DesktopEntryText. A failed icon costs just the Icon
 * line, while a failed entry makes the result false. Both files go through WriteIfChanged.
 */
#include "DesktopEntry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "LogTools.h"
#include "win32/ProgramHome.h"

namespace {

// One argument of Exec as freedesktop.org desktop entries want it: quoted
// when it holds a reserved character, with ", `, $ and \ escaped inside the
// quotes; then, as every string value, each \ doubled; and % doubled.
std::string ExecArgument(const std::string& arg) {
  static const std::string reserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string quoted;
  if (arg.find_first_of(reserved) == std::string::npos) {
    quoted = arg;
  } else {
    quoted = "\"";
    for (char c : arg) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
      quoted += c;
    }
    quoted += '"';
  }
  // This pass must follow the quoting, since a reader undoes the string escapes first and the
  // quoting second. So a$b becomes "a\$b" above and "a\\$b" here, and one backslash in a path ends
  // up as four.
  std::string out;
  for (char c : quoted) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '%')
      out += "%%";
    else
      out += c;
  }
  return out;
}

// A plain string value: \ doubled (line ends are refused before).
std::string Value(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\')
      out += "\\\\";
    else
      out += c;
  }
  return out;
}

bool HasLineEnd(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

// A file that cannot be opened reads as empty, just like an empty one; WriteIfChanged therefore
// checks access before comparing.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Writes `bytes` to `path` unless it already holds them; through a
// temporary file renamed into place, so a reader never sees half of it.
bool WriteIfChanged(const std::string& path, const std::string& bytes) {
  if (::access(path.c_str(), R_OK) == 0 && ReadFile(path) == bytes) return true;
  // The temporary file sits in the target's own folder because rename cannot cross file systems.
  const std::string temp = path + ".new";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    // Flushing here brings out a write error, such as a full disk, before the old file is
    // replaced. The enclosing block closes the stream before the rename.
    if (!out || !(out << bytes) || !out.flush()) {
      ::unlink(temp.c_str());
      return false;
    }
  }
  ::chmod(temp.c_str(), 0644);
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace

std::string DesktopEntryText(const std::string& executable, const std::string& home, const std::string& name,
                             const std::string& icon) {
  if (executable.empty() || HasLineEnd(executable) || HasLineEnd(home) || HasLineEnd(name) || HasLineEnd(icon))
    return std::string();
  std::string exec;
  // The whole assignment is escaped as one argument: home "/a b" gives env "CORVANTA_HOME=/a b"
  // before the program.
  if (!home.empty()) exec = "env " + ExecArgument("CORVANTA_HOME=" + home) + " ";
  exec += ExecArgument(executable);
  std::string text = "[Desktop Entry]\nType=Application\nName=" + Value(name) + "\nExec=" + exec + "\n";
  if (!icon.empty()) text += "Icon=" + Value(icon) + "\n";
  text += "Terminal=false\nCategories=Network;FileTransfer;\nStartupWMClass=CorvantaApp\n";
  return text;
}

std::string UserDataFolder() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') return std::string();
  return std::string(home) + "/.local/share";
}

bool InstallDesktopEntry(const std::string& name, const std::string& iconPng) {
  const std::string data = UserDataFolder();
  if (data.empty()) {
    LogTools::LogPrintf("桌面入口: 没有用户数据目录，不安装");
    return false;
  }
  std::string icon;
  if (!iconPng.empty()) {
    const std::string folder = data + "/icons/hicolor/64x64/apps";
    icon = folder + "/CorvantaApp.png";
    if (!win32::MakeDirs(folder, 0755) || !WriteIfChanged(icon, iconPng)) {
      LogTools::LogPrintf("桌面入口: 图标无法写入 %s", icon.c_str());
      // An empty path makes DesktopEntryText leave out the Icon line, and the installation goes
      // on.
      icon.clear();
    }
  }
  // The running process's CORVANTA_HOME is carried into the entry, so a start from the launcher
  // uses the same home.
  const char* home = std::getenv("CORVANTA_HOME");
  const std::string text = DesktopEntryText(win32::ExecutablePath(), home != nullptr ? home : "", name, icon);
  const std::string folder = data + "/applications";
  const std::string entry = folder + "/" + kDesktopEntryId;
  if (text.empty() || !win32::MakeDirs(folder, 0755) || !WriteIfChanged(entry, text)) {
    LogTools::LogPrintf("桌面入口: 无法写入 %s", entry.c_str());
    return false;
  }
  return true;
}
