#include "PrivateSway.h"

#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "PrivateWayland.h"
#include "TempHome.h"

namespace testsupport {

namespace {

using namespace std::chrono_literals;

// The last lines of sway's log, for a failure's message.
std::string LogTail(const std::string& path) {
  const std::string text = ReadAll(path);
  return text.size() > 1500 ? text.substr(text.size() - 1500) : text;
}

// Two wlroots protocols of virtual input devices, described here for
// libwayland as its scanner would: each request's name, argument signature
// and the interfaces of its object arguments, in the protocol's order (the
// order is the opcode). zwlr_virtual_pointer_manager_v1 makes a pointer
// device, zwp_virtual_keyboard_manager_v1 a keyboard.
extern const wl_interface kVirtualPointer;
extern const wl_interface kVirtualKeyboard;
const wl_interface* kPlain[] = {nullptr, nullptr, nullptr, nullptr, nullptr};
const wl_interface* kPointerArgs[] = {&wl_seat_interface, &kVirtualPointer};
const wl_interface* kPointerWithOutputArgs[] = {&wl_seat_interface, &wl_output_interface, &kVirtualPointer};
const wl_interface* kKeyboardArgs[] = {&wl_seat_interface, &kVirtualKeyboard};
const wl_message kPointerRequests[] = {
    {"motion", "uff", kPlain},   {"motion_absolute", "uuuuu", kPlain},
    {"button", "uuu", kPlain},   {"axis", "uuf", kPlain},
    {"frame", "", kPlain},       {"axis_source", "u", kPlain},
    {"axis_stop", "uu", kPlain}, {"axis_discrete", "uufi", kPlain},
    {"destroy", "", kPlain},
};
const wl_interface kVirtualPointer = {"zwlr_virtual_pointer_v1", 1, 9, kPointerRequests, 0, nullptr};
const wl_message kPointerManagerRequests[] = {
    {"create_virtual_pointer", "?on", kPointerArgs},
    {"destroy", "", kPlain},
    {"create_virtual_pointer_with_output", "2?o?on", kPointerWithOutputArgs},
};
const wl_interface kVirtualPointerManager = {"zwlr_virtual_pointer_manager_v1", 1, 3,
                                             kPointerManagerRequests,           0, nullptr};
const wl_message kKeyboardRequests[] = {
    {"keymap", "uhu", kPlain},
    {"key", "uuu", kPlain},
    {"modifiers", "uuuu", kPlain},
    {"destroy", "", kPlain},
};
const wl_interface kVirtualKeyboard = {"zwp_virtual_keyboard_v1", 1, 4, kKeyboardRequests, 0, nullptr};
const wl_message kKeyboardManagerRequests[] = {{"create_virtual_keyboard", "on", kKeyboardArgs}};
const wl_interface kVirtualKeyboardManager = {"zwp_virtual_keyboard_manager_v1", 1, 1,
                                              kKeyboardManagerRequests,          0, nullptr};
enum : uint32_t {
  kMotionAbsolute = 1,
  kButton = 2,
  kFrame = 4,
  kPointerDestroy = 8,
  kPointerManagerDestroy = 1,
  kKeymap = 0,
  kKey = 1,
  kModifiers = 2,
  kKeyboardDestroy = 3,
};
// Linux input codes of the buttons; XKB's keycodes are these plus 8.
constexpr uint32_t kLeftButton = 0x110, kRightButton = 0x111, kXkbOffset = 8;

uint32_t NowMillis() {
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

}  // namespace

// A mouse and a keyboard on sway's seat, virtual devices held by this
// process's own Wayland connection: sway takes them as its seat's devices
// (and XWayland gets a pointer and a keyboard of its own), and what they
// send reaches the window under the pointer, or the one with the keyboard,
// as a real mouse's and keyboard's input does. The keyboard is one for the
// whole run, with one keymap (US): a keyboard made anew for every key, as a
// tool that types once makes, has XWayland take its keymap anew each time,
// and the first keys after that are lost.
struct PrivateSway::Seat {
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  wl_seat* seat = nullptr;
  wl_proxy* pointerManager = nullptr;
  wl_proxy* keyboardManager = nullptr;
  wl_proxy* pointer = nullptr;
  wl_proxy* keyboard = nullptr;
  xkb_context* xkb = nullptr;
  xkb_keymap* keymap = nullptr;
  uint32_t shiftMask = 0, controlMask = 0;

  ~Seat() {
    if (pointer != nullptr)
      wl_proxy_marshal_flags(pointer, kPointerDestroy, nullptr, wl_proxy_get_version(pointer), WL_MARSHAL_FLAG_DESTROY);
    if (keyboard != nullptr)
      wl_proxy_marshal_flags(keyboard, kKeyboardDestroy, nullptr, wl_proxy_get_version(keyboard),
                             WL_MARSHAL_FLAG_DESTROY);
    if (pointerManager != nullptr)
      wl_proxy_marshal_flags(pointerManager, kPointerManagerDestroy, nullptr, wl_proxy_get_version(pointerManager),
                             WL_MARSHAL_FLAG_DESTROY);
    if (keyboardManager != nullptr) wl_proxy_destroy(keyboardManager);
    if (seat != nullptr) wl_seat_destroy(seat);
    if (registry != nullptr) wl_registry_destroy(registry);
    if (display != nullptr) {
      wl_display_flush(display);
      wl_display_disconnect(display);
    }
    if (keymap != nullptr) xkb_keymap_unref(keymap);
    if (xkb != nullptr) xkb_context_unref(xkb);
  }

  static void Global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
    auto* self = static_cast<Seat*>(data);
    const std::string offered = interface;
    if (offered == kVirtualPointerManager.name && self->pointerManager == nullptr)
      self->pointerManager = static_cast<wl_proxy*>(wl_registry_bind(registry, name, &kVirtualPointerManager, 1));
    else if (offered == kVirtualKeyboardManager.name && self->keyboardManager == nullptr)
      self->keyboardManager = static_cast<wl_proxy*>(wl_registry_bind(registry, name, &kVirtualKeyboardManager, 1));
    else if (offered == wl_seat_interface.name && self->seat == nullptr)
      self->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  }
  static void GlobalRemove(void*, wl_registry*, uint32_t) {}

  // Connects to the compositor's socket and makes both devices; what is
  // missing when it could not.
  std::string Open(const std::string& socket) {
    display = wl_display_connect(socket.c_str());
    if (display == nullptr) return "no connection to " + socket;
    static const wl_registry_listener listener = {&Global, &GlobalRemove};
    registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &listener, this);
    if (wl_display_roundtrip(display) < 0) return "the compositor did not answer";
    if (pointerManager == nullptr || keyboardManager == nullptr || seat == nullptr)
      return "the compositor offers no virtual pointer or keyboard";
    // No seat named: the compositor's default seat.
    pointer = wl_proxy_marshal_flags(pointerManager, 0, &kVirtualPointer, wl_proxy_get_version(pointerManager), 0,
                                     nullptr, nullptr);
    keyboard = wl_proxy_marshal_flags(keyboardManager, 0, &kVirtualKeyboard, wl_proxy_get_version(keyboardManager), 0,
                                      seat, nullptr);
    // The keyboard's keymap, handed over in a file of its own.
    xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    const xkb_rule_names names{"evdev", "pc105", "us", "", ""};
    keymap = xkb != nullptr ? xkb_keymap_new_from_names(xkb, &names, XKB_KEYMAP_COMPILE_NO_FLAGS) : nullptr;
    char* text = keymap != nullptr ? xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1) : nullptr;
    if (text == nullptr) return "no US keymap (xkb-data)";
    const size_t size = std::strlen(text) + 1;
    const int fd = memfd_create("corvanta-keymap", MFD_CLOEXEC);
    const bool written = fd >= 0 && write(fd, text, size) == static_cast<ssize_t>(size);
    std::free(text);
    if (!written) {
      if (fd >= 0) close(fd);
      return "the keymap could not be written";
    }
    wl_proxy_marshal_flags(keyboard, kKeymap, nullptr, wl_proxy_get_version(keyboard), 0,
                           static_cast<uint32_t>(WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1), fd, static_cast<uint32_t>(size));
    close(fd);  // libwayland sent its own copy
    shiftMask = 1u << xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_SHIFT);
    controlMask = 1u << xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_CTRL);
    return wl_display_roundtrip(display) >= 0 ? std::string() : "the compositor refused the devices";
  }

  // Each request is taken by the compositor before this returns.
  bool Sent() { return wl_display_roundtrip(display) >= 0; }
  bool MoveTo(int x, int y, int width, int height) {
    // A place on the whole screen, as a tablet gives it: exactly the pixel
    // asked for, wherever the pointer was.
    wl_proxy_marshal_flags(pointer, kMotionAbsolute, nullptr, wl_proxy_get_version(pointer), 0, NowMillis(),
                           static_cast<uint32_t>(x), static_cast<uint32_t>(y), static_cast<uint32_t>(width),
                           static_cast<uint32_t>(height));
    wl_proxy_marshal_flags(pointer, kFrame, nullptr, wl_proxy_get_version(pointer), 0);
    return Sent();
  }
  bool Button(uint32_t button, bool press) {
    wl_proxy_marshal_flags(pointer, kButton, nullptr, wl_proxy_get_version(pointer), 0, NowMillis(), button,
                           press ? 1u : 0u);
    wl_proxy_marshal_flags(pointer, kFrame, nullptr, wl_proxy_get_version(pointer), 0);
    return Sent();
  }

  // The key that gives `sym` (on its first or, with Shift, second level);
  // 0 when the keymap has none.
  xkb_keycode_t KeyOf(xkb_keysym_t sym, bool& shifted) const {
    for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap); code <= xkb_keymap_max_keycode(keymap); ++code) {
      for (xkb_level_index_t level = 0; level < 2; ++level) {
        const xkb_keysym_t* syms = nullptr;
        const int n = xkb_keymap_key_get_syms_by_level(keymap, code, 0, level, &syms);
        for (int i = 0; i < n; ++i)
          if (syms[i] == sym) {
            shifted = level == 1;
            return code;
          }
      }
    }
    return 0;
  }
  void SendKey(xkb_keycode_t code, bool press) {
    wl_proxy_marshal_flags(keyboard, kKey, nullptr, wl_proxy_get_version(keyboard), 0, NowMillis(), code - kXkbOffset,
                           press ? 1u : 0u);
  }
  void SendModifiers(uint32_t mask) {
    wl_proxy_marshal_flags(keyboard, kModifiers, nullptr, wl_proxy_get_version(keyboard), 0, mask, 0u, 0u, 0u);
  }
  // One key pressed and let go, with Shift or Control held as a user holds
  // them (the modifier's own key down first, up last).
  bool Press(xkb_keysym_t sym, bool control) {
    bool shifted = false;
    const xkb_keycode_t code = KeyOf(sym, shifted);
    if (code == 0) return false;
    uint32_t mask = 0;
    std::vector<xkb_keycode_t> held;
    if (shifted) {
      bool unused = false;
      held.push_back(KeyOf(XKB_KEY_Shift_L, unused));
      mask |= shiftMask;
    }
    if (control) {
      bool unused = false;
      held.push_back(KeyOf(XKB_KEY_Control_L, unused));
      mask |= controlMask;
    }
    for (xkb_keycode_t h : held) SendKey(h, true);
    if (mask != 0) SendModifiers(mask);
    SendKey(code, true);
    SendKey(code, false);
    for (xkb_keycode_t h : held) SendKey(h, false);
    if (mask != 0) SendModifiers(0);
    return Sent();
  }
};

bool PrivateSway::Installed() {
  if (InstalledProgram("sway").empty() || InstalledProgram("swaymsg").empty() || InstalledProgram("Xwayland").empty())
    return false;
  return getuid() != 0 || !InstalledProgram("unshare").empty();
}

bool PrivateSway::Fail(const std::string& why) {
  why_ = why;
  return false;
}

std::string PrivateSway::Start(int width, int height) {
  Stop();
  why_.clear();
  width_ = width;
  height_ = height;
  auto failed = [&](const std::string& why) {
    why_ = why;
    return std::string();
  };
  char dir[] = "/tmp/corvanta-sway-XXXXXX";
  if (mkdtemp(dir) == nullptr) return failed("no temporary folder");
  dir_ = dir;
  const std::string runtime = dir_ + "/runtime", home = dir_ + "/home";
  mkdir(runtime.c_str(), 0700);
  mkdir(home.c_str(), 0700);
  // XWayland's sockets go where every X server's do; made by sway in its
  // namespace the folder would be closed to other servers.
  if (mkdir("/tmp/.X11-unix", 01777) == 0) chmod("/tmp/.X11-unix", 01777);
  // sway's defaults, with its one output sized and XWayland on. sway names
  // its X display only in its environment: the first command it runs
  // writes it down.
  std::ofstream(dir_ + "/config") << "xwayland enable\n"
                                  << "output HEADLESS-1 resolution " << width << "x" << height << " position 0 0\n"
                                  << "exec /bin/sh -c 'echo \"$DISPLAY\" >" << dir_ << "/display.new && mv " << dir_
                                  << "/display.new " << dir_ << "/display'\n";

  const std::string log = dir_ + "/sway.log";
  std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$@\" >\"$0\" 2>&1", log};
  // sway will not run as root: a user namespace of its own makes it user
  // 1000 there, and its files are still root's outside.
  if (getuid() == 0)
    argv.insert(argv.end(), {InstalledProgram("unshare"), "--user", "--map-user=1000", "--map-group=1000"});
  argv.insert(argv.end(), {"/usr/bin/env", "-i", "PATH=/usr/bin:/bin", "HOME=" + home, "XDG_RUNTIME_DIR=" + runtime,
                           "XDG_CONFIG_HOME=" + home + "/.config",
                           // No screen and no input devices: the headless
                           // back-end, drawn in memory (screenshots can read it).
                           "WLR_BACKENDS=headless", "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman",
                           InstalledProgram("sway"), "--config", dir_ + "/config", "--debug"});
  server_ = std::make_unique<ChildProcess>(argv);
  if (!server_->running()) return failed("sway did not start");

  std::string display;
  const auto until = std::chrono::steady_clock::now() + 30s * kStartSlowdown;
  while (std::chrono::steady_clock::now() < until) {
    server_->Wait(0ms);
    if (!server_->running()) return failed("sway ended:\n" + LogTail(log));
    display = ReadAll(dir_ + "/display");
    while (!display.empty() && (display.back() == '\n' || display.back() == ' ')) display.pop_back();
    if (!display.empty()) break;
    std::this_thread::sleep_for(50ms);
  }
  if (display.empty()) return failed("sway started no XWayland:\n" + LogTail(log));
  for (const auto& entry : std::filesystem::directory_iterator(runtime)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("wayland-", 0) == 0 && name.find('.') == std::string::npos) waylandName_ = name;
    if (name.rfind("sway-ipc.", 0) == 0) ipc_ = entry.path().string();
  }
  if (waylandName_.empty() || ipc_.empty()) return failed("sway made no Wayland or IPC socket:\n" + LogTail(log));
  // The first X client starts XWayland; sway's window manager comes up on it.
  while (!ManagerAnswersOn(display) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(100ms);
  if (!ManagerAnswersOn(display))
    return failed("no window manager came up on XWayland " + display + ":\n" + LogTail(log));
  seat_ = std::make_unique<Seat>();
  if (const std::string missing = seat_->Open(runtime + "/" + waylandName_); !missing.empty()) {
    seat_.reset();
    return failed("no input devices on sway's seat: " + missing);
  }
  // The pointer starts in the middle of the screen.
  pointerX_ = width / 2;
  pointerY_ = height / 2;
  if (!seat_->MoveTo(pointerX_, pointerY_, width_, height_)) return failed("sway's connection broke");
  setenv("DISPLAY", display.c_str(), 1);
  unsetenv("XAUTHORITY");
  unsetenv("CORVANTA_HEADLESS");
  return display;
}

bool PrivateSway::MoveTo(int x, int y) {
  if (seat_ == nullptr) return Fail("no sway runs");
  // In steps, as a mouse moves: the windows on the way see the pointer pass.
  const int steps = std::max(1, std::max(std::abs(x - pointerX_), std::abs(y - pointerY_)) / 16);
  for (int i = 1; i <= steps; ++i) {
    const int sx = pointerX_ + (x - pointerX_) * i / steps, sy = pointerY_ + (y - pointerY_) * i / steps;
    if (!seat_->MoveTo(sx, sy, width_, height_)) return Fail("sway's connection broke");
  }
  pointerX_ = x;
  pointerY_ = y;
  return true;
}

bool PrivateSway::Button(bool press, bool right) {
  if (seat_ == nullptr) return Fail("no sway runs");
  return seat_->Button(right ? kRightButton : kLeftButton, press) || Fail("sway's connection broke");
}

bool PrivateSway::Click(int x, int y) { return MoveTo(x, y) && Button(true) && Button(false); }

bool PrivateSway::RightClick(int x, int y) { return MoveTo(x, y) && Button(true, true) && Button(false, true); }

bool PrivateSway::RunTool(const std::vector<std::string>& args) {
  if (server_ == nullptr || !server_->running()) return Fail("no sway runs");
  std::vector<std::string> argv{"/usr/bin/env", "XDG_RUNTIME_DIR=" + dir_ + "/runtime",
                                "WAYLAND_DISPLAY=" + waylandName_};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildProcess tool(argv);
  const int code = tool.Wait(20s);
  if (code != 0) return Fail(args.front() + " failed (" + std::to_string(code) + ")");
  return true;
}

bool PrivateSway::Type(const std::string& text) {
  if (seat_ == nullptr) return Fail("no sway runs");
  for (unsigned char c : text)
    if (!seat_->Press(xkb_utf32_to_keysym(c), false))
      return Fail(std::string("no key types '") + static_cast<char>(c) + "'");
  return true;
}

bool PrivateSway::Key(const std::string& keysym, bool control) {
  if (seat_ == nullptr) return Fail("no sway runs");
  const xkb_keysym_t sym = xkb_keysym_from_name(keysym.c_str(), XKB_KEYSYM_NO_FLAGS);
  return (sym != XKB_KEY_NoSymbol && seat_->Press(sym, control)) || Fail("no key " + keysym);
}

std::optional<TiledWindow> PrivateSway::TiledWindowOf(unsigned long xid) const {
  return FindTiledWindow(ReadTilingTree("swaymsg", ipc_), xid);
}

bool PrivateSway::Command(const std::string& command) {
  if (ipc_.empty()) return Fail("no sway runs");
  ChildProcess msg({InstalledProgram("swaymsg"), "-s", ipc_, command});
  std::string answer, line;
  while (msg.ReadLine(line, 10s)) answer += line;
  if (msg.Wait(10s) != 0) return Fail("sway refused \"" + command + "\": " + answer);
  return true;
}

bool PrivateSway::Screenshot(const std::string& path) {
  if (InstalledProgram("grim").empty()) return Fail("grim is not installed");
  std::filesystem::remove(path);
  return RunTool({InstalledProgram("grim"), path}) && (std::filesystem::exists(path) || Fail("grim saved no PNG"));
}

void PrivateSway::Stop() {
  seat_.reset();
  if (server_ != nullptr && server_->running()) {
    kill(server_->pid(), SIGTERM);
    if (server_->Wait(5s) == -1) server_->Kill();
  }
  server_.reset();
  if (!dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
    dir_.clear();
  }
  waylandName_.clear();
  ipc_.clear();
}

PrivateSway::PrivateSway() = default;

PrivateSway::~PrivateSway() { Stop(); }

}  // namespace testsupport
