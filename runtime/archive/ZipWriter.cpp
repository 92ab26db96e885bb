/*
 * Streams entries into a minizip archive whose handle sits in m_zip. Both add methods take one
 * path: check the handle, open an entry stamped with the current time, write it in pieces of at
 * most 1 MiB, then close it, keeping the first error. Close() clears the handle, so later adds
 * return ZIP_PARAMERROR.
 */
#include "ZipWriter.h"

#include <zip.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <limits>
#include <vector>

namespace archive {

namespace {

constexpr size_t kPiece = 1u << 20;

zip_fileinfo NowInfo() {
  zip_fileinfo info{};
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  info.tmz_date.tm_sec = static_cast<uInt>(tm.tm_sec);
  info.tmz_date.tm_min = static_cast<uInt>(tm.tm_min);
  info.tmz_date.tm_hour = static_cast<uInt>(tm.tm_hour);
  info.tmz_date.tm_mday = static_cast<uInt>(tm.tm_mday);
  info.tmz_date.tm_mon = static_cast<uInt>(tm.tm_mon);
  // minizip takes the full year while std::tm counts from 1900, so 124 becomes 2024; months are
  // zero-based in both.
  info.tmz_date.tm_year = static_cast<uInt>(tm.tm_year + 1900);
  return info;
}

// Opens an entry; `large` asks for the ZIP64 extra field (needed at 4 GiB).
int OpenEntry(zipFile zip, const std::string& name, bool large) {
  const zip_fileinfo info = NowInfo();
  return zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                               Z_DEFAULT_COMPRESSION, large ? 1 : 0);
}

int CloseEntry(zipFile zip, int err) {
  // Runs even after a failed write, so the entry does not stay open; the earlier error wins over
  // the close's own.
  const int closeErr = zipCloseFileInZip(zip);
  return err != ZIP_OK ? err : closeErr;
}

}  // namespace

ZipWriter::ZipWriter(const std::string& path) : m_zip(zipOpen64(path.c_str(), APPEND_STATUS_CREATE)) {}

ZipWriter::~ZipWriter() { Close(); }

int ZipWriter::AddBytes(const std::string& name, std::string_view bytes) {
  zipFile zip = static_cast<zipFile>(m_zip);
  if (zip == nullptr) return ZIP_PARAMERROR;
  int err = OpenEntry(zip, name, bytes.size() >= std::numeric_limits<uint32_t>::max());
  if (err != ZIP_OK) return err;
  for (size_t off = 0; err == ZIP_OK && off < bytes.size();) {
    // 2.5 MiB goes out as 1048576, 1048576 and 524288 bytes. An empty view skips the loop and
    // still gets its entry.
    const unsigned n = static_cast<unsigned>(std::min(bytes.size() - off, kPiece));
    err = zipWriteInFileInZip(zip, bytes.data() + off, n);
    off += n;
  }
  return CloseEntry(zip, err);
}

int ZipWriter::AddFile(const std::string& name, const std::string& source) {
  zipFile zip = static_cast<zipFile>(m_zip);
  if (zip == nullptr) return ZIP_PARAMERROR;
  std::ifstream in(source, std::ios::binary | std::ios::ate);
  // Checked before OpenEntry, so a source that cannot be opened leaves no empty entry behind.
  if (!in) return kUnreadable;
  const std::streamoff size = in.tellg();
  in.seekg(0);
  // The size at the open decides the ZIP64 field.
  int err = OpenEntry(zip, name, size < 0 || static_cast<uint64_t>(size) >= std::numeric_limits<uint32_t>::max());
  if (err != ZIP_OK) return err;
  std::vector<char> buf(kPiece);
  while (err == ZIP_OK) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    const std::streamsize got = in.gcount();
    if (got > 0) err = zipWriteInFileInZip(zip, buf.data(), static_cast<unsigned>(got));
    // A short read sets eof and fail together but may still have delivered the last bytes, so the
    // stream is tested only after they are written.
    if (!in) break;
  }
  if (err == ZIP_OK && in.bad()) err = kUnreadable;
  return CloseEntry(zip, err);
}

bool ZipWriter::Close() {
  zipFile zip = static_cast<zipFile>(m_zip);
  if (zip == nullptr) return false;
  // Cleared before zipClose, so the destructor cannot close the same handle again, even when this
  // close fails.
  m_zip = nullptr;
  return zipClose(zip, nullptr) == ZIP_OK;
}

}  // namespace archive
