/*
 * Gives a test its own folder through an environment variable and takes both away again when the
 * object dies, with small helpers that read, write and look for files.
 */
#include "TempHome.h"

#include <sys/stat.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testsupport {

std::string TempRoot() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? tmp : "/tmp";
}

TempEnvDir::TempEnvDir(const char* var, const char* prefix, bool trailing_slash) : var_(var) {
  std::string tmpl = TempRoot() + "/" + prefix + "XXXXXX";
  // mkdtemp fills in the six X's inside tmpl itself, so path_ can only be built after this call.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = trailing_slash ? tmpl + "/" : tmpl;
  if (const char* old = std::getenv(var)) {
    had_old_ = true;
    old_ = old;
  }
  setenv(var, path_.c_str(), 1);
}

TempEnvDir::~TempEnvDir() {
  // A variable that was set but empty is restored as empty, not removed.
  if (had_old_)
    setenv(var_.c_str(), old_.c_str(), 1);
  else
    unsetenv(var_.c_str());
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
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
