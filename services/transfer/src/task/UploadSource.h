#pragma once
// What may be uploaded from the local disk: a regular file or a folder of
// the user's, named directly (not through a symbolic link, as the folder
// walk skips links too), on a disk file system. Devices, pipes, sockets and
// the kernel's own files (/proc, /sys and their kin, whose sizes say 0 while
// they hold data or never end) are refused, and so is a file this service
// cannot open: such a row fails with its reason and is never uploaded as an
// empty file.
//
// Every upload row passes here before anything is sent, whichever way it
// came (dropped or pasted files, folder roots, rows of a folder walk, rows
// resumed from the task database).
//
// A path may be longer than the system lets a path be (PATH_MAX): a folder
// tree may be deeper than that. Such an entry is opened folder by folder
// (LongPath.h) and read through the descriptor opened here.
#include <string>

namespace upload_source {

// An entry opened for upload and checked; it stays open while this lives.
class Source {
 public:
  Source() = default;
  ~Source();
  Source(Source&& other) noexcept;
  Source& operator=(Source&& other) noexcept;
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  // 0 when the entry may be uploaded; otherwise the error code the row fails
  // with: Err_File_Not_Exist, Err_FileAccessDenied, Err_Local_Open,
  // Err_Local_Link (a symbolic link) or Err_Local_Not_Regular (anything
  // else).
  int code() const { return m_code; }
  // The path the upload engine reads the file by: the entry's own path where
  // it fits a path, else the name of the descriptor held here
  // (/proc/self/fd/N), which reaches the opened file however deep it lies.
  std::string enginePath() const;

 private:
  friend Source Open(const std::string& path, bool folder);
  int m_fd = -1;
  int m_code = 0;
  std::string m_path;
};

// Opens `path` to be uploaded as a file (`folder` false) or as a folder.
Source Open(const std::string& path, bool folder);
// Open(path, folder).code(), the entry closed again.
int Check(const std::string& path, bool folder);

}  // namespace upload_source
