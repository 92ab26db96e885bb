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
  // SIGTERM, then SIGKILL after 5 s.
  void Stop();
  ~PrivateXvfb() { Stop(); }

 private:
  std::unique_ptr<ChildProcess> server_;
};

}  // namespace testsupport
