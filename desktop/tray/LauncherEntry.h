#pragma once
// The program's entry in the desktop's launcher (its task-bar button, its
// dock icon) as far as a progress bar goes: the launcher-entry signal
// "com.canonical.Unity.LauncherEntry.Update" on the session bus, with the
// program's desktop entry ("application://<desktop id>") and the properties
// "progress" (0 to 1) and "progress-visible". The task bars and docks of
// KDE and GNOME (and others) listen for it and draw the bar on the launcher
// whose desktop entry it names, so the entry must be installed.
//
// Without a session bus nothing is sent. The connection is made and the
// signals are sent on a thread of this object, never on the caller's: a
// caller (the window thread) only hands over the newest state; states not
// sent yet are replaced by newer ones, and what is pending when the object
// goes is sent first.
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tray {

class LauncherEntry {
 public:
  // `desktopId`: the file name of the program's desktop entry
  // ("CorvantaApp.desktop"); `busAddress`: the session bus (a D-Bus
  // address; empty: none).
  LauncherEntry(std::string desktopId, std::string busAddress);
  ~LauncherEntry();
  LauncherEntry(const LauncherEntry&) = delete;
  LauncherEntry& operator=(const LauncherEntry&) = delete;

  // Whether there is a bus to send to.
  bool HasBus() const { return !m_address.empty(); }
  // The bar shows `fraction` (clamped to 0..1).
  void SetProgress(double fraction);
  // No bar any more.
  void ClearProgress();

  // The object path the signals are sent from.
  static constexpr const char* kObjectPath = "/com/corvanta/LauncherEntry";

 private:
  struct State {
    double progress = 0;
    bool visible = false;
  };
  void Post(State state);
  void Run();

  const std::string m_appUri;
  const std::string m_address;
  std::mutex m_lock;
  std::condition_variable m_wake;
  std::optional<State> m_pending;
  bool m_stopping = false;
  std::thread m_thread;
};

// The session bus the desktop gives the program: DBUS_SESSION_BUS_ADDRESS,
// else the user's bus at $XDG_RUNTIME_DIR/bus when that socket is there;
// empty when there is none. Read anew at every call: the environment is the
// program's to change.
std::string SessionBusAddress();

}  // namespace tray
