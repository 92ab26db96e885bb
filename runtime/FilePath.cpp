/*
 * Splits paths into their parts and lists the entries of one folder, through Boost.Filesystem.
 * Exceptions end here: they are logged and turned into an empty string or false. So an empty part
 * can mean a failure as well as a path that lacks it.
 */
#include "FilePath.h"

#include <algorithm>
#include <boost/filesystem.hpp>
#include <cctype>

#include "LogTools.h"
#include "StringHelper.h"

namespace fs = boost::filesystem;

namespace FilePath {

namespace {
template <typename Fn>
std::wstring Guarded(const char* method, Fn fn) {
  try {
    return fn();
  } catch (const std::exception& e) {
    LOG_ERROR_LINE_AT(e.what(), "runtime/FilePath", method);
    return {};
  }
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// The size test comes first, as the subtraction would wrap for a tail longer than `s`. An empty
// tail matches.
bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}
}  // namespace

std::wstring GetFileName(const std::wstring& path) {
  return Guarded("FilePath::GetFileName", [&] { return fs::path(path).filename().wstring(); });
}

std::wstring GetExtension(const std::wstring& path) {
  return Guarded("FilePath::GetExtension", [&] { return fs::path(path).extension().wstring(); });
}

std::wstring GetParentPath(const std::wstring& path) {
  return Guarded("FilePath::GetParentPath", [&] { return fs::path(path).parent_path().wstring(); });
}

// Looks at one level, without descending. False covers a bad folder, an error and no match alike;
// a bad folder leaves `out` as it was.
bool FindAllFiles(const std::wstring& folder, std::vector<std::wstring>& out, const std::vector<std::string>& filters,
                  bool with_folders) {
  try {
    if (folder.empty() || !fs::is_directory(fs::path(folder))) return false;
    out.clear();
    std::vector<std::string> lowered;
    for (const auto& f : filters) lowered.push_back(Lower(f));
    for (const auto& entry : fs::directory_iterator(fs::path(folder))) {
      const fs::path& p = entry.path();
      if (fs::is_directory(entry.status())) {
        if (with_folders) out.push_back(p.wstring());
        continue;
      }
      if (lowered.empty()) {
        out.push_back(p.wstring());
        continue;
      }
      std::string ext = Lower(p.extension().string());
      std::string name = Lower(p.filename().string());
      for (const auto& f : lowered) {
        // The tail test lets a filter span several dots: "a.tar.gz" has the extension ".gz", yet
        // ".tar.gz" matches it. Leaving the loop lists a file once however many filters fit.
        if (ext == f || EndsWith(name, f)) {
          out.push_back(p.wstring());
          break;
        }
      }
    }
    return !out.empty();
  } catch (const std::exception& e) {
    LOG_ERROR_LINE_AT(e.what(), "runtime/FilePath", "FilePath::FindAllFiles");
    return false;
  }
}

}  // namespace FilePath
