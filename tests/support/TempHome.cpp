#include "TempHome.h"

#include <boost/filesystem.hpp>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>

namespace testsupport {

TempHome::TempHome() {
  std::string tmpl = (std::getenv("TMPDIR") ? std::string(std::getenv("TMPDIR")) : "/tmp") + "/corvanta-test-XXXXXX";
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl + "/";
  if (const char* old = std::getenv("CORVANTA_HOME")) {
    had_old_ = true;
    old_home_ = old;
  }
  setenv("CORVANTA_HOME", path_.c_str(), 1);
}

TempHome::~TempHome() {
  if (had_old_) setenv("CORVANTA_HOME", old_home_.c_str(), 1);
  else unsetenv("CORVANTA_HOME");
  boost::system::error_code ec;
  boost::filesystem::remove_all(path_, ec);
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteAll(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

}  // namespace testsupport
