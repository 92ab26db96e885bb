#pragma once
// A small file-stream abstraction over the C runtime's FILE: IFileOp, its
// implementation CStdFile, and CSmartFile, which owns one stream and closes it.
// Share flags are accepted for the callers' sake; this platform opens files
// without share modes, so every flag behaves as "deny none".
#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

namespace vrfileop {

// The runtime library's share flags.
enum : int { SH_DENYRW = 0x10, SH_DENYWR = 0x20, SH_DENYRD = 0x30, SH_DENYNO = 0x40 };

class IFileOp {
 public:
  virtual ~IFileOp() = default;
  // 0, or the system error code of a failed open.
  virtual int Open(const std::wstring& path, const std::wstring& mode, int shareFlag) = 0;
  // Items read or written.
  virtual size_t Read(void* buffer, size_t itemSize, size_t count) = 0;
  virtual size_t Write(const void* buffer, size_t itemSize, size_t count) = 0;
  // 0 when nothing is open.
  virtual int Close() = 0;
  virtual int Flush() = 0;
  virtual bool IsEof() = 0;
};

class CStdFile : public IFileOp {
 public:
  CStdFile() = default;
  ~CStdFile() override;
  CStdFile(const CStdFile&) = delete;
  CStdFile& operator=(const CStdFile&) = delete;

  // Closes a file that is open first.
  int Open(const std::wstring& path, const std::wstring& mode, int shareFlag) override;
  size_t Read(void* buffer, size_t itemSize, size_t count) override;
  size_t Write(const void* buffer, size_t itemSize, size_t count) override;
  int Close() override;
  int Flush() override;
  bool IsEof() override;
  // Whether the last read or write failed (as opposed to reaching the end).
  bool HasError() const;

 private:
  FILE* m_file = nullptr;
};

// Owns the stream given to it; destroying it closes and releases the stream.
class CSmartFile {
 public:
  explicit CSmartFile(IFileOp* file) : m_file(file) {}
  virtual ~CSmartFile() {
    if (m_file) m_file->Close();
  }
  CSmartFile(const CSmartFile&) = delete;
  CSmartFile& operator=(const CSmartFile&) = delete;

  IFileOp* operator->() const { return m_file.get(); }
  IFileOp* get() const { return m_file.get(); }

 private:
  std::unique_ptr<IFileOp> m_file;
};

}  // namespace vrfileop
