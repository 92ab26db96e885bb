#pragma once
// Local paths of any length. Linux takes a folder tree deeper than any one
// path may name (PATH_MAX, 4096 bytes): open(2) and stat(2) refuse such a
// path with ENAMETOOLONG though every name in it is short. These open it
// folder by folder instead: the longest head that fits as a whole, then each
// folder below it through the one above (openat), never following a link
// there (a folder walk follows none). A path that fits is opened as open(2)
// opens it.
#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace long_path {

// open(2) for an absolute path of any length; O_CLOEXEC is always added.
// -1 with errno set on failure.
int Open(const std::string& path, int flags, mode_t mode = 0);
// lstat(2) for an absolute path of any length.
int Lstat(const std::string& path, struct stat* st);
// Whether the path names a folder (a link to one is not).
bool IsFolder(const std::string& path);

}  // namespace long_path
