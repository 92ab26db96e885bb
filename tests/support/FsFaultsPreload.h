#pragma once
// The processes a test starts while one of these lives get the file system
// faults of FsFaults.h: libcorvanta-fs-faults.so in LD_PRELOAD and `settings`
// in CORVANTA_FS_FAULTS. The environment is put back as it was afterwards.
#include <cstdlib>
#include <optional>
#include <string>

#include "ChildProcess.h"

namespace testsupport {

class FsFaultsPreload {
 public:
  explicit FsFaultsPreload(const std::string& settings)
      : preload_(Get("LD_PRELOAD")), faults_(Get("CORVANTA_FS_FAULTS")), asan_(Get("ASAN_OPTIONS")) {
    ::setenv("LD_PRELOAD", BinPath("libcorvanta-fs-faults.so").c_str(), 1);
    ::setenv("CORVANTA_FS_FAULTS", settings.c_str(), 1);
#if defined(__SANITIZE_ADDRESS__)
    // The library is loaded ahead of the sanitizer's runtime, which would
    // otherwise refuse to start the process.
    ::setenv("ASAN_OPTIONS", (asan_.value_or("") + ":verify_asan_link_order=0").c_str(), 1);
#endif
  }
  ~FsFaultsPreload() {
    Put("LD_PRELOAD", preload_);
    Put("CORVANTA_FS_FAULTS", faults_);
    Put("ASAN_OPTIONS", asan_);
  }
  FsFaultsPreload(const FsFaultsPreload&) = delete;
  FsFaultsPreload& operator=(const FsFaultsPreload&) = delete;

 private:
  static std::optional<std::string> Get(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? std::optional<std::string>(v) : std::nullopt;
  }
  static void Put(const char* name, const std::optional<std::string>& v) {
    if (v)
      ::setenv(name, v->c_str(), 1);
    else
      ::unsetenv(name);
  }

  std::optional<std::string> preload_, faults_, asan_;
};

}  // namespace testsupport
