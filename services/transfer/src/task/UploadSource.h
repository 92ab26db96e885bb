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
#include <string>

namespace upload_source {

// 0 when `path` may be uploaded as a file (`folder` false) or as a folder;
// otherwise the error code the row fails with: Err_File_Not_Exist,
// Err_FileAccessDenied, Err_Local_Open, Err_Local_Link (a symbolic link) or
// Err_Local_Not_Regular (anything else).
int Check(const std::string& path, bool folder);

}  // namespace upload_source
