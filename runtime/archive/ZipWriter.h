#pragma once
// The one ZIP archive writer of the programs: a new archive, entries added
// one after another (each deflated, ZIP64 where its size needs it, stamped
// with the local time of the add), closed once. minizip does the format.
//
// Not thread-safe: one thread writes one archive.
#include <string>
#include <string_view>

namespace archive {

class ZipWriter {
 public:
  // Creates `path`, replacing a file of that name. IsOpen() tells whether
  // it could be created.
  explicit ZipWriter(const std::string& path);
  // Closes the archive when Close() was not called.
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  bool IsOpen() const { return m_zip != nullptr; }

  // Adds an entry `name` holding `bytes`. 0, or minizip's error code
  // (negative) when the entry could not be written; the archive stays
  // usable for the next entry either way.
  int AddBytes(const std::string& name, std::string_view bytes);
  // Adds an entry `name` with the contents of the file at `source`, read in
  // pieces (a large log is never held whole). kUnreadable when the file
  // cannot be opened or read, else as AddBytes.
  int AddFile(const std::string& name, const std::string& source);

  // Writes the central directory and closes the file. True when the archive
  // is complete; false when it was never open or the close failed. Later
  // adds fail.
  bool Close();

  static constexpr int kUnreadable = -1;

 private:
  void* m_zip = nullptr;
};

}  // namespace archive
