/*
 * Wraps one C runtime stream so that a call made while no file is open returns a fixed value
 * instead of handing the runtime a null pointer.
 */
#include "operations/FileOp.h"

#include <cerrno>

#include "StringHelper.h"

namespace vrfileop {

CStdFile::~CStdFile() { Close(); }

int CStdFile::Open(const std::wstring& path, const std::wstring& mode, int) {
  Close();
  // Cleared first so that an older error is not returned as the reason; EINVAL covers a failed
  // open that set no errno, which keeps 0 for success alone.
  errno = 0;
  m_file = std::fopen(WideToUtf8(path).c_str(), WideToUtf8(mode).c_str());
  if (m_file) return 0;
  return errno != 0 ? errno : EINVAL;
}

size_t CStdFile::Read(void* buffer, size_t itemSize, size_t count) {
  return m_file ? std::fread(buffer, itemSize, count, m_file) : 0;
}

size_t CStdFile::Write(const void* buffer, size_t itemSize, size_t count) {
  return m_file ? std::fwrite(buffer, itemSize, count, m_file) : 0;
}

int CStdFile::Close() {
  if (!m_file) return 0;
  int r = std::fclose(m_file);
  // Reset even when fclose fails: the stream is gone either way, and closing it again would be
  // undefined.
  m_file = nullptr;
  return r;
}

int CStdFile::Flush() { return m_file ? std::fflush(m_file) : EOF; }

bool CStdFile::IsEof() { return m_file ? std::feof(m_file) != 0 : true; }

bool CStdFile::HasError() const { return m_file && std::ferror(m_file) != 0; }

}  // namespace vrfileop
