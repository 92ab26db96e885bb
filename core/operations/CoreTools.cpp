/*
 * Reads files whole or in chunks for a SHA-1, and makes text from GUIDs and times. Both file
 * readers open the file with SH_DENYNO and report failure as false, while timeToString always
 * yields a date.
 */
#include "operations/CoreTools.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <thread>
#include <vector>

#include "LogTools.h"
#include "StringHelper.h"
#include "operations/FileOp.h"
#include "transfer/Digests.h"

namespace Tools {

bool ReadWholeFile(std::string& out, const std::wstring& path) {
  vrfileop::CStdFile* raw = new vrfileop::CStdFile;
  vrfileop::CSmartFile file(raw);
  if (raw->Open(path, L"rb", vrfileop::SH_DENYNO) != 0) return false;
  // Room is added to what `out` already holds, as the bytes are appended; longer files simply grow
  // the string further.
  out.reserve(out.size() + 4194314);
  char chunk[65536];
  size_t n = 0;
  while ((n = raw->Read(chunk, 1, sizeof chunk)) > 0) out.append(chunk, n);
  // Read gives 0 at the end and on an error alike; only HasError tells them apart. After false,
  // `out` may hold the part already read.
  return !raw->HasError();
}

bool GetFileSha1(std::string& out, VRFILE_UPDOWN::CancelDelegate cancel, VRFILE_UPDOWN::ProgressDelegate progress,
                 const std::wstring& path) {
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(std::filesystem::path(WideToUtf8(path)), ec);
  if (ec) {
    LOG_ERROR_LINE_AT(ec.message(), "..\\include\\Tools", "Tools::GetFileSha1");
    return false;
  }
  // The text is the SHA-1 of no bytes. The file is not opened and no progress is reported.
  if (size == 0) {
    out = "da39a3ee5e6b4b0d3255bfef95601890afd80709";
    return true;
  }
  vrfileop::CStdFile* raw = new vrfileop::CStdFile;
  vrfileop::CSmartFile file(raw);
  if (raw->Open(path, L"rb", vrfileop::SH_DENYNO) != 0) return false;
  if (progress) progress(VRFILE_UPDOWN::PT_HASH, static_cast<double>(size), 0, 0);
  SHA1 sha;
  sha.Reset();
  std::vector<unsigned char> chunk(65536);
  uintmax_t done = 0;
  while (done < size) {
    // Stays within the size taken at the start: 100000 bytes are read as 65536 and 34464, and
    // bytes added later are not digested.
    const size_t want = static_cast<size_t>(std::min<uintmax_t>(chunk.size(), size - done));
    const size_t got = raw->Read(chunk.data(), 1, want);
    if (got == 0) return false;
    // Only the bytes read: a file that shrank must not be digested with
    // stale buffer contents.
    sha.Input(chunk.data(), got);
    done += got;
    if (progress) progress(VRFILE_UPDOWN::PT_HASH, static_cast<double>(size), static_cast<double>(done), 0);
    // Also asked after the last chunk, so a late stop still gives false.
    if (cancel && cancel()) return false;
    // For 1 GiB, 16384 chunks add about 82 seconds of pauses.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  uint32_t words[5];
  if (!sha.Result(words)) return false;
  out = BytesToHex(reinterpret_cast<const unsigned char*>(words), sizeof words);
  return true;
}

std::string CreateGuidString() { return WideToUtf8(CreateGuidStringW()); }

std::string timeToString(int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (seconds < 0 || !localtime_r(&t, &tm)) {
    LOG_ERROR_LINE_AT(FormatString("时间参数错误异常:%lld不是有效的时间值", static_cast<long long>(seconds)), "Tools",
                      "Tools::timeToString");
    t = std::time(nullptr);
    localtime_r(&t, &tm);
  }
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 print as 2024-01.
  return FormatString("%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                      tm.tm_min, tm.tm_sec);
}

}  // namespace Tools
