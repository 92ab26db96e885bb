#include "PrivateXvfb.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <vector>

namespace testsupport {

std::string PrivateXvfb::Find() {
  for (const char* dir : {"/usr/bin/", "/usr/local/bin/", "/bin/"}) {
    std::string p = std::string(dir) + "Xvfb";
    if (access(p.c_str(), X_OK) == 0) return p;
  }
  return std::string();
}

std::string PrivateXvfb::Start(const std::string& screen) {
  std::string xvfb = Find();
  if (xvfb.empty()) return std::string();
  server_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{xvfb, "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"});
  std::string number;
  if (!server_->running() || !server_->ReadLine(number, std::chrono::seconds(10))) return std::string();
  std::string name = ":" + number;
  setenv("DISPLAY", name.c_str(), 1);
  unsetenv("CORVANTA_HEADLESS");
  return name;
}

void PrivateXvfb::Stop() {
  if (server_ != nullptr && server_->running()) {
    kill(server_->pid(), SIGTERM);
    if (server_->Wait(std::chrono::seconds(5)) == -1) server_->Kill();
  }
  server_.reset();
}

}  // namespace testsupport
