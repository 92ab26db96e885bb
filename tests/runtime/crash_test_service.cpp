// A service for the crash tests: installs the crash handler the way the
// services do, says "READY", then follows commands on its standard input:
//   identity USER DEVICE   the user and device the report names
//   device DEVICE          the device alone
//   segv                   writes through a null pointer
//   segv2                  two threads write through null pointers at once
//   abort | throw          abort(), an exception nobody catches
//   hold TEXT              holds log lines (as the busy services do) and
//                          writes TEXT to the common log at info level
#include <atomic>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>

#include "CrashHandler.h"
#include "LogTools.h"

namespace {

// Addresses in the unmapped first page: one per faulting thread, so that two
// threads faulting at once are not also a race on one address for the race
// checker of a sanitizer build.
volatile int* g_null[2] = {nullptr, reinterpret_cast<volatile int*>(sizeof(int))};

// A real fault for the crash handler to meet: the undefined-behaviour checker
// of a sanitizer build would stop the process before it faults.
[[gnu::noinline, gnu::no_sanitize("null")]] void WriteThroughNull(int thread = 0) { *g_null[thread] = 42; }

}  // namespace

int main() {
  CCrashHandler crash;
  crash.SetProcessExceptionHandlers();
  crash.SetThreadExceptionHandlers();
  std::cout << "READY" << std::endl;
  std::string cmd;
  while (std::cin >> cmd) {
    if (cmd == "identity") {
      std::string user, device;
      std::cin >> user >> device;
      for (std::string* s : {&user, &device})
        for (char& c : *s)
          if (c == '+') c = ' ';  // blanks travel as "+"
      CCrashHandler::SetReportIdentity(user, device);
      std::cout << "OK" << std::endl;
    } else if (cmd == "device") {
      std::string device;
      std::cin >> device;
      CCrashHandler::SetReportDevice(device);
      std::cout << "OK" << std::endl;
    } else if (cmd == "hold") {
      std::string text;
      std::cin >> text;
      LogTools::SetLineHolding(true);
      LogTools::WriteWrenkitLog(text, LogTools::LOG_INFO, COMMON_LOG);
      std::cout << "OK" << std::endl;
    } else if (cmd == "segv") {
      WriteThroughNull();
    } else if (cmd == "segv2") {
      std::atomic<int> ready{0};
      auto crasher = [&] {
        const int me = ready++;
        while (ready.load() < 2) {
        }
        WriteThroughNull(me);
      };
      std::thread a(crasher), b(crasher);
      a.join();
      b.join();
    } else if (cmd == "abort") {
      std::abort();
    } else if (cmd == "throw") {
      std::thread([] { throw std::runtime_error("nobody catches this"); }).join();
    }
  }
  return 0;
}
