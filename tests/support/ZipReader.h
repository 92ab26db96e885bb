#pragma once
// The entries of a ZIP archive, read with minizip (tests only).
#include <minizip/unzip.h>

#include <map>
#include <string>

namespace testsupport {

// Entry name -> bytes; empty when the archive cannot be read.
inline std::multimap<std::string, std::string> ReadZip(const std::string& path) {
  std::multimap<std::string, std::string> out;
  unzFile zf = unzOpen64(path.c_str());
  if (!zf) return out;
  for (int r = unzGoToFirstFile(zf); r == UNZ_OK; r = unzGoToNextFile(zf)) {
    char name[1024];
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(zf, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK) break;
    if (unzOpenCurrentFile(zf) != UNZ_OK) break;
    std::string bytes(static_cast<size_t>(info.uncompressed_size), '\0');
    int got = bytes.empty() ? 0 : unzReadCurrentFile(zf, bytes.data(), static_cast<unsigned>(bytes.size()));
    unzCloseCurrentFile(zf);
    if (got < 0) break;
    bytes.resize(static_cast<size_t>(got));
    out.emplace(name, std::move(bytes));
  }
  unzClose(zf);
  return out;
}

}  // namespace testsupport
