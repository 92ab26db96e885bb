/*
 * Keeps a service's port number in config.ini, under a "port" key in that service's own section,
 * and searches for a port the service can start on. PortFromText and SetPortInText work on plain
 * text: both split it into lines and let Locate find the section, so reading and writing agree on
 * which port line counts. ReadPort and WritePort add the file access and share one named lock.
 * WritePort takes its section from OwnSection, so a name other than the executable's has to be
 * given to SetOwnSection first.
 */
#include "ServicePortMgr.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstring>
#include <exception>
#include <mutex>
#include <vector>

#include "LogTools.h"
#include "win32/NamedLock.h"
#include "win32/ProgramHome.h"

namespace ServicePortMgr {

namespace {

const char kLockName[] = "service_port_mgr";
const char kPortKey[] = "port";

std::mutex g_section_mu;
// Guarded by g_section_mu. Empty means no name was set, and OwnSection then falls back to the
// executable's file name.
std::string g_own_section;

std::string Trim(const std::string& s) {
  const char* ws = " \t\r\n";
  auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

struct Line {
  std::string text;  // without its line end
  // False only for a last line that the text ends without a newline, so that writing the lines
  // back does not add one.
  bool has_end = false;
};

std::vector<Line> SplitLines(const std::string& text, std::string& eol) {
  // A single CRLF anywhere selects CRLF for the whole text, so a file with mixed line ends comes
  // back with one kind.
  eol = text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
  std::vector<Line> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    Line l;
    if (nl == std::string::npos) {
      l.text = text.substr(at);
      at = text.size();
    } else {
      l.text = text.substr(at, nl - at);
      if (!l.text.empty() && l.text.back() == '\r') l.text.pop_back();
      l.has_end = true;
      at = nl + 1;
    }
    lines.push_back(std::move(l));
  }
  return lines;
}

bool IsComment(const std::string& trimmed) { return !trimmed.empty() && (trimmed[0] == '#' || trimmed[0] == ';'); }

// The section a header line opens, or false when the line is no header.
bool SectionOf(const std::string& trimmed, std::string& name) {
  if (trimmed.empty() || trimmed[0] != '[') return false;
  auto close = trimmed.find(']');
  if (close == std::string::npos) return false;
  // Text after the bracket is ignored and the name is not trimmed: "[web] x" gives "web", but "[
  // web ]" gives " web ".
  name = trimmed.substr(1, close - 1);
  return true;
}

bool KeyOf(const std::string& trimmed, std::string& key, std::string& value) {
  if (trimmed.empty() || IsComment(trimmed)) return false;
  auto eq = trimmed.find('=');
  if (eq == std::string::npos) return false;
  key = Trim(trimmed.substr(0, eq));
  // The value is left raw, with its spaces and any trailing comment; ParsePort cleans it.
  value = trimmed.substr(eq + 1);
  return true;
}

// Where `section` starts and its port line is. The first section of that
// name counts. -1 when absent; `last_item` is the section's last key line
// (or its header).
struct Found {
  long header = -1;
  long port_line = -1;
  long last_item = -1;
};

Found Locate(const std::vector<Line>& lines, const std::string& section) {
  Found f;
  bool inside = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string t = Trim(lines[i].text);
    std::string name;
    if (SectionOf(t, name)) {
      // The next header of any name ends the section, so a later section of the same name is never
      // looked at.
      if (inside) break;
      if (name == section && f.header < 0) {
        inside = true;
        f.header = f.last_item = static_cast<long>(i);
      }
      continue;
    }
    if (!inside) continue;
    std::string key, value;
    if (KeyOf(t, key, value)) {
      // Blank lines and comments do not move last_item. For "[web]", "a=1", "", "[db]" it is 1, so
      // a new port line goes in at index 2, before the blank line.
      f.last_item = static_cast<long>(i);
      if (key == kPortKey && f.port_line < 0) f.port_line = static_cast<long>(i);
    }
  }
  return f;
}

// Takes plain decimal digits from 1 to INT_MAX, so a sign or an empty value fails and leaves port
// untouched. "8080 ; web" is cut to "8080 " and trimmed to 8080.
bool ParsePort(std::string value, int& port) {
  // A "#" or ";" starts a comment, as in the rest of the INI dialect.
  auto c = value.find_first_of("#;");
  if (c != std::string::npos) value.resize(c);
  value = Trim(value);
  // INT_MAX has ten digits, and any ten digits fit in a long long, so the loop below cannot
  // overflow.
  if (value.empty() || value.size() > 10) return false;
  long long v = 0;
  for (char ch : value) {
    if (ch < '0' || ch > '9') return false;
    v = v * 10 + (ch - '0');
  }
  if (v <= 0 || v > INT_MAX) return false;
  port = static_cast<int>(v);
  return true;
}

bool ReadFile(const std::string& path, std::string& out) {
  FILE* fp = std::fopen(path.c_str(), "rb");
  if (!fp) return false;
  char buf[8192];
  size_t n;
  out.clear();
  while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0) out.append(buf, n);
  // fread returns 0 both at the end and on an error; ferror tells them apart. After a failure out
  // may hold part of the file.
  bool ok = !std::ferror(fp);
  std::fclose(fp);
  return ok;
}

// Replaces the file as a whole, keeping its mode, so that a reader that does
// not take the lock never sees half a file.
bool ReplaceFile(const std::string& path, const std::string& text) {
  struct stat st {};
  mode_t mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
  return win32::ReplaceFileWhole(path, text, mode) == 0;
}

}  // namespace

std::string ConfigPath() { return win32::ProgramHome() + "config.ini"; }

void SetOwnSection(const std::string& section) {
  std::lock_guard<std::mutex> lock(g_section_mu);
  g_own_section = section;
}

// The lock is released before the executable's path is looked up, as it only protects the stored
// name.
std::string OwnSection() {
  {
    std::lock_guard<std::mutex> lock(g_section_mu);
    if (!g_own_section.empty()) return g_own_section;
  }
  std::string exe = win32::ExecutablePath();
  auto slash = exe.rfind('/');
  return slash == std::string::npos ? exe : exe.substr(slash + 1);
}

// A missing section, a missing key and an unusable value all give default_port.
int PortFromText(const std::string& config, const std::string& section, int default_port) {
  std::string eol;
  std::vector<Line> lines = SplitLines(config, eol);
  Found f = Locate(lines, section);
  if (f.port_line < 0) return default_port;
  std::string key, value;
  // The result needs no check, because Locate only records lines that KeyOf accepts.
  KeyOf(Trim(lines[f.port_line].text), key, value);
  int port = 0;
  return ParsePort(value, port) ? port : default_port;
}

std::string SetPortInText(const std::string& config, const std::string& section, int port) {
  std::string eol;
  std::vector<Line> lines = SplitLines(config, eol);
  Found f = Locate(lines, section);
  std::string port_line = std::string(kPortKey) + "=" + std::to_string(port);
  if (f.port_line >= 0) {
    // The whole line is replaced, so a comment after the old value goes too: "port=80 # web"
    // becomes "port=8080". Its line end stays as it was.
    lines[f.port_line].text = port_line;
  } else if (f.header >= 0) {
    // Inserting after last_item leaves that index valid for the line below.
    lines.insert(lines.begin() + f.last_item + 1, Line{port_line, true});
    // A section that ended the file without a line end gets one now.
    lines[f.last_item].has_end = true;
  } else {
    if (!lines.empty()) lines.back().has_end = true;
    lines.push_back(Line{"[" + section + "]", true});
    lines.push_back(Line{port_line, true});
  }
  std::string out;
  for (const Line& l : lines) {
    out += l.text;
    if (l.has_end) out += eol;
  }
  return out;
}

int ReadPort(const std::string& section, int default_port) {
  win32::NamedLock lock(kLockName);
  win32::NamedLockGuard hold(lock);
  // A failed lock is only logged and the read goes on, since ReplaceFile swaps the file whole.
  if (!hold.locked()) LOG_ERROR_LINE("ServicePortMgr: cannot take the lock service_port_mgr");
  std::string text;
  if (!ReadFile(ConfigPath(), text)) return default_port;
  int port = PortFromText(text, section, default_port);
  return port;
}

bool WritePort(int port) {
  std::string section = OwnSection();
  // Held from the read to the replacement, so that two writers changing different sections do not
  // undo each other's work.
  win32::NamedLock lock(kLockName);
  win32::NamedLockGuard hold(lock);
  if (!hold.locked()) LOG_ERROR_LINE("ServicePortMgr: cannot take the lock service_port_mgr");
  std::string path = ConfigPath();
  std::string text;
  if (!ReadFile(path, text)) return false;  // no config.ini: ports are not published
  if (!ReplaceFile(path, SetPortInText(text, section, port))) {
    LOG_ERROR_LINE("ServicePortMgr: cannot write " + path + ": " + std::strerror(errno));
    return false;
  }
  return true;
}

// start reports a busy port by throwing a std::exception; anything else it throws passes through
// to the caller. If 8080 and 8081 throw and 8082 does not, failed is called twice and 8082 is
// returned. 0 means that kPortSearchLimit ports in a row failed.
int StartOnFreePort(int first, const std::function<void(int)>& start, const std::function<void(int)>& failed) {
  int port = first;
  for (int tries = 0; tries < kPortSearchLimit; ++tries, ++port) {
    try {
      start(port);
      return port;
    } catch (const std::exception&) {
      if (failed) failed(port);
    }
  }
  return 0;
}

}  // namespace ServicePortMgr
