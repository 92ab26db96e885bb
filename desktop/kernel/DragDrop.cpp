/*
 * Keeps a process-wide table from window to drop target and turns the text of a URI list into
 * local paths. Registering, revoking and looking up share one map under one mutex, and a lookup
 * hands out a shared pointer, so a target already fetched stays alive while another thread revokes
 * it. The path parser does not touch that table.
 */
#include "kernel/DragDrop.h"

#include <map>
#include <mutex>

#include "StringHelper.h"

namespace {

std::mutex g_targetsMu;
std::map<HWND, std::shared_ptr<IDropTarget>>& Targets() {
  static std::map<HWND, std::shared_ptr<IDropTarget>> targets;
  return targets;
}

}  // namespace

bool DragData::HasType(const std::string& type) const {
  for (const std::string& t : types)
    if (t == type) return true;
  return false;
}

bool RegisterDragDrop(HWND hwnd, std::shared_ptr<IDropTarget> target) {
  if (hwnd == nullptr || !target) return false;
  std::lock_guard<std::mutex> lock(g_targetsMu);
  Targets()[hwnd] = std::move(target);
  return true;
}

void RevokeDragDrop(HWND hwnd) {
  // Declared before the lock guard and so destroyed after it: a target's destructor can call back
  // into these functions without blocking on the mutex.
  std::shared_ptr<IDropTarget> gone;  // released outside the lock
  std::lock_guard<std::mutex> lock(g_targetsMu);
  auto it = Targets().find(hwnd);
  if (it == Targets().end()) return;
  gone = std::move(it->second);
  Targets().erase(it);
}

std::shared_ptr<IDropTarget> DropTargetOf(HWND hwnd) {
  std::lock_guard<std::mutex> lock(g_targetsMu);
  auto it = Targets().find(hwnd);
  return it == Targets().end() ? nullptr : it->second;
}

std::vector<std::string> LocalPathsFromUriList(const std::string& text) {
  std::vector<std::string> paths;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    static const std::string kScheme = "file://";
    if (line.compare(0, kScheme.size(), kScheme) != 0) continue;
    std::string rest = line.substr(kScheme.size());
    const size_t slash = rest.find('/');
    if (slash == std::string::npos) continue;
    const std::string host = rest.substr(0, slash);
    if (!host.empty() && host != "localhost") continue;  // another machine's file
    std::string path;
    bool bad = false;
    for (size_t i = slash; i < rest.size(); ++i) {
      if (rest[i] == '%') {
        // Both digits must exist: "%41" at the very end still passes, while a trailing "%4" drops
        // the whole entry.
        const int hi = i + 2 < rest.size() ? HexDigitValue(rest[i + 1]) : -1;
        const int lo = i + 2 < rest.size() ? HexDigitValue(rest[i + 2]) : -1;
        if (hi < 0 || lo < 0) {
          bad = true;
          break;
        }
        const char c = static_cast<char>(hi * 16 + lo);
        // An encoded zero byte would cut the path short wherever it is used as a C string.
        if (c == '\0') {
          bad = true;
          break;
        }
        path += c;
        i += 2;
      } else {
        path += rest[i];
      }
    }
    if (!bad && !path.empty()) paths.push_back(std::move(path));
  }
  return paths;
}
