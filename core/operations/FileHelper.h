#pragma once
// Local file-system helpers of the core library and of every program that
// links it. Paths are wide texts; "\" counts as a separator, as "/" does.
// File-system errors come back as ErrorNo: 12 (no such file or folder), 9111
// (access denied), 9110 (the file is busy), 9112 (path too long), 15 (no
// room left: a full disk or quota), 10 (any other), each logged with the
// system's message. The helpers keep no state
// and may run on any thread.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "http/ErrorNo.h"

namespace FileHelper {

// The code the helpers give for the system error `err` (above).
ErrorNo ErrorOf(int err);

enum FileAttribute_e : int {
  FA_NORMAL = 0,    // write permission back, hidden mark cleared
  FA_READONLY = 1,  // no write permission for anyone
  FA_HIDDEN = 2,    // this platform has no hidden flag: accepted, no change
};

// Last-write time in seconds since 1970; the text form is Tools::timeToString
// of it (a negative time counts as 0).
ErrorNo getFileTime(const std::wstring& path, std::string& time);
ErrorNo getFileTime(const std::wstring& path, uint64_t& time);      // 0 first
ErrorNo getFileLastMTime(const std::wstring& path, int64_t& time);  // written only on success
ErrorNo getFileSize(const std::wstring& path, uint64_t& size);      // 0 first

// The path followed directly by a new GUID text ("temp.tmp" when none can be
// made); the file system is not asked.
std::wstring uniquePathAt(const std::wstring& path);
// Whether another holder locks the file (a lock probe; folders and missing
// paths are not taken up).
bool IsFileTakenUp(const std::wstring& path);
bool fileIsReadable(const std::wstring& path);

// A missing path is removed already (0). A folder is removed only when empty.
ErrorNo remove(const std::wstring& path);
// The product version of our module `module` (the executable when none of
// that name is loaded), cut to `size` - 1 characters. Nothing for a null
// buffer.
void GetCurrentFileVersion(char* buffer, size_t size, const std::string& module);
// The whole tree; gives up after a few rounds of clearing by hand.
ErrorNo removeFolder(const std::wstring& path);
ErrorNo createFolder(const std::wstring& path);
// The whole chain; 0 when the path exists; 10 when it cannot be made.
ErrorNo createFolders(const std::wstring& path);
ErrorNo modifyFileLastModTime(const std::wstring& path, int64_t time);
ErrorNo setAttribute(const std::wstring& path, FileAttribute_e attribute);
// Access denied is tried again up to three times (200, 400, 600 ms apart).
ErrorNo rename(const std::wstring& from, const std::wstring& to, int attempt = 0);
// A rename that never replaces: when `to` names anything already, nothing
// changes and `taken` is set (the result is then Err_Already_Exist). Where
// the file system has no such rename (FUSE mounts), a hard link and the
// removal of the old name do the same; where it has no hard links either
// (exFAT, cloud and network mounts), an empty file created exclusively under
// `to` reserves the name and the rename replaces just that file. A refusal
// (no access, a read-only or full file system) fails at whichever step meets
// it, and nothing is left under `to`.
//
// The placeholder is the one moment a landing leaves a file that is not the
// download's under the final name: `note`, when given, is told of it after
// it is made and before the rename replaces it, so that a caller that may
// end in between (a process killed) can remember it and finish the landing
// later (renameOverOwnPlaceholder).
struct Placeholder {
  std::wstring path;
  // What tells the placeholder from any other file of its name, as a lookup
  // of the path finds it once made: the same file (device and inode) with
  // the same modification time.
  uint64_t device = 0, inode = 0;
  int64_t mtimeSec = 0, mtimeNsec = 0;
};
using PlaceholderNote = std::function<void(const Placeholder&)>;
ErrorNo renameNoReplace(const std::wstring& from, const std::wstring& to, bool& taken,
                        const PlaceholderNote& note = {});
// Whether `mine` is still there as it was made: a regular file (not a link)
// at its path, the same file, and still empty.
bool IsOwnPlaceholder(const Placeholder& mine);
// Renames `from` over the placeholder `mine` when it is still the caller's
// own (IsOwnPlaceholder; `own` tells). Err_None; the rename's failure, the
// placeholder then left as it is (9110 where a share will not replace it
// while another program holds it open); or, when it is not the caller's any
// more, Err_Already_Exist with nothing changed.
ErrorNo renameOverOwnPlaceholder(const std::wstring& from, const Placeholder& mine, bool& own);
// Removes the placeholder `mine` when it is still the caller's own; anything
// else under its name stays.
void removeOwnPlaceholder(const Placeholder& mine);
// Whether renameNoReplace into the folder of `file` keeps a name only
// through a placeholder (neither a no-replace rename nor hard links there),
// as the file system itself answers. `file` is an existing file of the
// caller's own there (it may be open), `probe` and `moved` free names of the
// caller's own beside it: `file` is linked at `probe` and the link removed;
// where that finds no hard links, an empty folder is made at `probe`,
// renamed to `moved` and removed. `file` never moves, and no file is made.
// Any other answer (a refusal, a probe that cannot be made) says no: the
// landing meets it itself.
bool KeepsNamesOnlyByPlaceholder(const std::wstring& file, const std::wstring& probe, const std::wstring& moved);
// Reserves `path` for a later renameOverOwnPlaceholder: an empty file made
// exclusively, `mine` telling it. Err_Already_Exist, with nothing made, when
// the name is taken (also when another program's file took its place at
// once); else the create's failure.
ErrorNo makePlaceholder(const std::wstring& path, Placeholder& mine);
bool exists(const std::wstring& path);
// Copies and overwrites; the target is replaced only by a complete copy.
ErrorNo copy_file(const std::wstring& from, const std::wstring& to);
// Copies a tree into `to`, merging into an existing target: a missing target
// is built in a temporary folder beside it and renamed into place; files of
// an existing target are replaced only by complete copies. 12 for a missing
// source; the first failure otherwise.
ErrorNo copy_dir(const std::wstring& from, const std::wstring& to);
bool is_directory(const std::wstring& path);
// Bytes free to the caller on the file system that holds the path (its
// nearest existing folder); 0 for an empty path or a failed query. A file
// system that reports no size at all (0 blocks, as some FUSE drivers do)
// gives UINT64_MAX: not known is not full, and a write that runs out of
// room fails on its own.
uint64_t getfile_diskAvailSpace(const std::wstring& path);
// Whether files can be made in the folder that holds `path` (its nearest
// existing folder): Err_FileAccessDenied when its file system is read-only
// (a squashfs, a read-only snapshot) or this process may not write there,
// as the system answers for the process's effective identity; Err_None
// otherwise, also when the folder cannot be asked (the step that writes
// then meets what it is).
ErrorNo folderWritable(const std::wstring& path);
// SHA-1 of the file as 40 lower-case hexadecimal characters, read in 640 KiB
// chunks by one task per processor and digested in file order. 0, or the
// system error code of a failed open or read.
int32_t GetFileSha1(const std::wstring& path, std::string& sha1);

}  // namespace FileHelper
