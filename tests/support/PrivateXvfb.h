#pragma once
// A private X server for the display tests: Xvfb picks a free display number
// itself and reports it, so tests running side by side never share one.
#include <memory>
#include <string>

#include "ChildProcess.h"

namespace testsupport {

class PrivateXvfb {
 public:
  // Path of the installed Xvfb; empty when it is not installed.
  static std::string Find();
  // Starts Xvfb with one screen of `screen` ("1024x768x24") and points this
  // process's DISPLAY at it (and off the headless mode). The display name
  // (":N"), or empty when the server did not start.
  std::string Start(const std::string& screen);
  // Starts a small window manager (openbox, with a configuration of its
  // own) on the server and waits until it manages the screen. False when it
  // is not installed or did not come up. StopWindowManager ends it (the
  // windows it managed stay, on the bare server); Stop ends it first.
  static bool HasWindowManager();
  bool StartWindowManager();
  void StopWindowManager();
  // SIGTERM, then SIGKILL after 5 s.
  void Stop();
  ~PrivateXvfb() { Stop(); }

 private:
  std::unique_ptr<ChildProcess> server_;
  std::unique_ptr<ChildProcess> manager_;
  std::string managerConfig_;
};

}  // namespace testsupport
