/*
 * Free helpers for module paths, file contents and digests, GUIDs, display text and path handling.
 * Paths arrive mostly as wide strings and are converted to UTF-8 where the file system is called.
 * The path queries normalise separators first, so Windows-style paths work too.
 */
#include "Tools.h"

#include <sys/stat.h>
#include <ctime>
#include <fstream>

#include <openssl/evp.h>

#include "LogTools.h"
#include "StringHelper.h"
#include "win32/Guid.h"
#include "win32/ProgramHome.h"
#include "win32/Win32Error.h"

namespace Tools {

// An empty name, or a module whose path is not found, yields the path of the executable.
std::wstring GetModuleFilePath(const std::wstring& module_name) {
  std::string path;
  if (!module_name.empty()) path = win32::LoadedModulePath(WideToUtf8(module_name));
  if (path.empty()) path = win32::ExecutablePath();
  return Utf8ToWide(path);
}

// Keeps the trailing slash so a file name can be appended directly: "/opt/app/run" gives
// "/opt/app/".
std::wstring GetModuleDirectory(const std::wstring& module_name) {
  std::wstring path = GetModuleFilePath(module_name);
  auto slash = path.rfind(L'/');
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

// When the file cannot be opened, out keeps its old contents.
bool ReadFileToString(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.clear();
  char buf[65536];
  while (in.read(buf, sizeof(buf)) || in.gcount() > 0) out.append(buf, static_cast<size_t>(in.gcount()));
  return true;
}

bool ReadFileToString(const std::wstring& path, std::string& out) { return ReadFileToString(WideToUtf8(path), out); }

bool GetFileMd5(const std::wstring& path, std::string& md5) {
  std::ifstream in(WideToUtf8(path), std::ios::binary);
  if (!in) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (!ctx) return false;
  bool ok = EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) == 1;
  char buf[65536];
  while (ok && (in.read(buf, sizeof(buf)) || in.gcount() > 0))
    ok = EVP_DigestUpdate(ctx, buf, static_cast<size_t>(in.gcount())) == 1;
  // The loop ends alike at end of file and on a read error; bad() tells them apart, so a partial
  // digest is not returned.
  if (ok && in.bad()) ok = false;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  if (ok) ok = EVP_DigestFinal_ex(ctx, digest, &len) == 1;
  EVP_MD_CTX_free(ctx);
  if (ok) md5 = BytesToHex(digest, len);
  return ok;
}

// Gives 36 characters without braces, or an empty string on failure. The third group is in
// lower-case hex and the others in upper case, so a text comparison depends on case.
std::wstring CreateGuidStringW() {
  win32::Guid g;
  if (!win32::CreateGuid(g)) return {};
  return FormatStringW(L"%08X-%04X-%04x-%02X%02X-%02X%02X%02X%02X%02X%02X", g.data1, g.data2, g.data3, g.data4[0],
                       g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
}

// Takes seconds since the Unix epoch and shows them in the local time zone.
std::string FormatTime(int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return {};
  char buf[64];
  std::strftime(buf, sizeof(buf), "%Y/%m/%d %H:%M", &tm);
  return buf;
}

// Units are powers of 1024 and the unit is chosen before rounding: 1536 gives "1.50KB", 1048575
// gives "1024.00KB" and 1048576 gives "1.00MB". A single byte shows as "0.00KB"; just zero gives
// "0KB".
std::string FormatSize(uint64_t bytes) {
  const double b = static_cast<double>(bytes);
  if (bytes >= (1ull << 40)) return FormatString("%.2fT", b / double(1ull << 40));
  if (bytes >= (1ull << 30)) return FormatString("%.2fGB", b / double(1ull << 30));
  if (bytes >= (1ull << 20)) return FormatString("%.2fMB", b / double(1ull << 20));
  if (bytes >= 1) return FormatString("%.2fKB", b / 1024.0);
  return "0KB";
}

std::wstring FormatSizeW(uint64_t bytes) { return Utf8ToWide(FormatSize(bytes)); }

std::wstring NormalizePathW(const std::wstring& path) {
  // Case is kept: this file system tells "A" from "a".
  std::wstring p = path;
  // Backslashes go first so that mixed runs collapse as well: "a\/b\" becomes "a//b/" and ends as
  // "a/b".
  ReplaceAllW(p, L"\\", L"/");
  while (p.find(L"//") != std::wstring::npos) ReplaceAllW(p, L"//", L"/");
  // The length test keeps the root "/" from becoming an empty path.
  if (p.size() > 1 && p.back() == L'/') p.pop_back();
  return p;
}

bool PathIsDirectoryW(const std::wstring& path) {
  std::wstring p = NormalizePathW(path);
  struct stat st {};
  if (stat(WideToUtf8(p).c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  // Runs right after stat, before the conversions and logging below can change errno.
  win32::SetLastErrorFromErrno();
  LOG_ERROR_LINE_AT(WideToUtf8(LogTools::GetLastErrorText() + L"failed to get path stat information of file:" + p),
                    "runtime/Tools", "Tools::PathIsDirectoryW");
  return false;
}

// Unlike PathIsDirectoryW, logs nothing when the path is missing. stat follows symbolic links, so
// a dangling link counts as absent.
bool PathExistsW(const std::wstring& path) {
  struct stat st {};
  return stat(WideToUtf8(NormalizePathW(path)).c_str(), &st) == 0;
}

// Accepts both separators. "a/b/" succeeds with an empty name, while an empty path fails and
// leaves name as it was.
bool GetFileNameW(const std::wstring& path, std::wstring& name) {
  if (path.empty()) return false;
  auto slash = path.find_last_of(L"/\\");
  name = slash == std::wstring::npos ? path : path.substr(slash + 1);
  return true;
}

}  // namespace Tools
