#pragma once
// A fresh program home for one test: a temporary folder that CORVANTA_HOME
// points at while the object lives, removed afterwards.
#include <string>

namespace testsupport {

class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  // With a trailing "/".
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + name; }

 private:
  std::string path_;
  std::string old_home_;
  bool had_old_ = false;
};

std::string ReadAll(const std::string& path);
void WriteAll(const std::string& path, const std::string& text);
bool FileExists(const std::string& path);

}  // namespace testsupport
