// x-drive: drives windows on the X server of $DISPLAY from a script, as a
// user would, and saves screenshots.
//
//   x-drive windows [CLASS]             the shown top-level windows: "ID X Y W H TITLE"
//   x-drive wait CLASS SIZE SECONDS     waits for a shown window of CLASS with a title
//                                       (not a shadow or a menu) whose size is SIZE
//                                       ("600x400"), at least SIZE ("600x400+"), or
//                                       any ("any"); prints it like "windows"
//   x-drive click X Y                   a left click at a point of the screen
//   x-drive type TEXT                   key presses of printable ASCII text
//   x-drive key NAME [ctrl] [shift]     one key by keysym name ("Return", "Tab")
//   x-drive shot FILE.png [ID]          the screen, or one window of it, as a PNG
//   x-drive clip-own SECONDS TARGET BYTES [TARGET BYTES...]
//                                       holds the CLIPBOARD with exactly these
//                                       targets, as another program that copied
//                                       something; prints "owned" once it holds
//                                       it, ends when another client takes it or
//                                       after SECONDS
//   x-drive clip-read TARGET            the bytes the CLIPBOARD's owner hands out
//                                       for TARGET ("TARGETS": the names)
//
// Exit code 0 on success, 1 when the wait ran out or the action failed, 2 on
// a usage error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "XDriver.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: x-drive windows [CLASS] | wait CLASS SIZE SECONDS | click X Y | type TEXT |\n"
               "               key NAME [ctrl] [shift] | shot FILE.png [ID] |\n"
               "               clip-own SECONDS TARGET BYTES [TARGET BYTES...] | clip-read TARGET\n");
  return 2;
}

void Print(const testsupport::XWindowInfo& w) {
  std::printf("%lu %d %d %d %d %s\n", w.id, w.x, w.y, w.width, w.height, w.title.c_str());
}

bool ParseSize(const std::string& text, int& w, int& h, bool& atLeast) {
  atLeast = !text.empty() && text.back() == '+';
  return std::sscanf(text.c_str(), "%dx%d", &w, &h) == 2 && w > 0 && h > 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string cmd = argv[1];
  testsupport::XDriver x;
  if (!x.ok()) {
    std::fprintf(stderr, "x-drive: no X server with XTest at DISPLAY=%s\n",
                 std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "");
    return 1;
  }
  if (cmd == "windows" && argc <= 3) {
    for (const auto& w : x.Windows(argc == 3 ? argv[2] : "")) Print(w);
    return 0;
  }
  if (cmd == "wait" && argc == 5) {
    int w = 0, h = 0;
    bool atLeast = false;
    const bool any = std::strcmp(argv[3], "any") == 0;
    if (!any && !ParseSize(argv[3], w, h, atLeast)) return Usage();
    const auto found = x.WaitForWindow(
        argv[2],
        [&](const testsupport::XWindowInfo& win) {
          if (win.title.empty()) return false;
          if (any) return true;
          return atLeast ? (win.width >= w && win.height >= h) : (win.width == w && win.height == h);
        },
        std::chrono::milliseconds(static_cast<long>(std::atof(argv[4]) * 1000)));
    if (!found) return 1;
    Print(*found);
    return 0;
  }
  if (cmd == "click" && argc == 4) {
    x.Click(std::atoi(argv[2]), std::atoi(argv[3]));
    return 0;
  }
  if (cmd == "type" && argc == 3) {
    x.Type(argv[2]);
    return 0;
  }
  if (cmd == "key" && argc >= 3 && argc <= 5) {
    bool ctrl = false, shift = false;
    for (int i = 3; i < argc; ++i) {
      if (std::strcmp(argv[i], "ctrl") == 0)
        ctrl = true;
      else if (std::strcmp(argv[i], "shift") == 0)
        shift = true;
      else
        return Usage();
    }
    x.Key(argv[2], ctrl, shift);
    return 0;
  }
  if (cmd == "clip-own" && argc >= 5 && argc % 2 == 1) {
    std::vector<std::pair<std::string, std::string>> formats;
    for (int i = 3; i + 1 < argc; i += 2) formats.emplace_back(argv[i], argv[i + 1]);
    const auto limit = std::chrono::milliseconds(static_cast<long>(std::atof(argv[2]) * 1000));
    return x.ServeClipboard(formats, limit,
                            [] {
                              std::printf("owned\n");
                              std::fflush(stdout);
                            })
               ? 0
               : 1;
  }
  if (cmd == "clip-read" && argc == 3) {
    std::string bytes;
    if (!x.ReadClipboard(argv[2], bytes)) return 1;
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    return 0;
  }
  if (cmd == "shot" && (argc == 3 || argc == 4)) {
    if (argc == 3) return x.SaveScreen(argv[2]) ? 0 : 1;
    const unsigned long id = std::strtoul(argv[3], nullptr, 0);
    for (const auto& w : x.Windows())
      if (w.id == id) return x.SaveWindow(w, argv[2]) ? 0 : 1;
    std::fprintf(stderr, "x-drive: no shown window %lu\n", id);
    return 1;
  }
  return Usage();
}
