#pragma once
// Temporary folders that an environment variable points at while the object
// lives, removed afterwards: the program home (CORVANTA_HOME) and the runtime
// folder (XDG_RUNTIME_DIR: rpc.key, named locks, events) of one test.
#include <string>

namespace testsupport {

// Where tests make their temporary folders: TMPDIR when set, else /tmp. The
// uploads and the stand-in's stored blocks take a few GiB there at a time.
std::string TempRoot();

class TempEnvDir {
 public:
  // Makes <TMPDIR or /tmp>/<prefix>XXXXXX and points `var` at it (with a
  // trailing "/" when `trailing_slash`); the old value comes back afterwards.
  TempEnvDir(const char* var, const char* prefix, bool trailing_slash);
  ~TempEnvDir();
  TempEnvDir(const TempEnvDir&) = delete;
  TempEnvDir& operator=(const TempEnvDir&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string var_;
  std::string path_;
  std::string old_;
  bool had_old_ = false;
};

// A fresh program home for one test.
class TempHome : public TempEnvDir {
 public:
  TempHome() : TempEnvDir("CORVANTA_HOME", "corvanta-test-", true) {}

  // path() ends with "/".
  std::string file(const std::string& name) const { return path() + name; }
};

// A fresh runtime folder, so that a test never shares a secret, a port file or
// a lock with another test or a real session.
class RuntimeDir : public TempEnvDir {
 public:
  RuntimeDir() : TempEnvDir("XDG_RUNTIME_DIR", "corvanta-rt-", false) {}
};

std::string ReadAll(const std::string& path);
void WriteAll(const std::string& path, const std::string& text);
bool FileExists(const std::string& path);

}  // namespace testsupport
