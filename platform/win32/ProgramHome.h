#pragma once
// Where a program keeps its files, and where the user's runtime objects live.
#include <string>
#include <string_view>

namespace win32 {

// The program home: $CORVANTA_HOME when set, else the folder of the running
// executable. Always ends with "/". config.ini, logs and data live here.
std::string ProgramHome();

// Full path of the running executable (from /proc/self/exe).
std::string ExecutablePath();

// Full path of a loaded shared object whose file name is `name`
// ("libDrivehub.so"); empty when no such module is loaded.
std::string LoadedModulePath(const std::string& name);

// The per-user runtime folder for locks, events and the RPC key:
// $XDG_RUNTIME_DIR/corvanta/, else /tmp/corvanta-<uid>/, created 0700.
// Ends with "/". Empty when it cannot be created.
std::string RuntimeDir();

// The per-user configuration folder: $XDG_CONFIG_HOME/corvanta/, else
// ~/.config/corvanta/, created 0700. Ends with "/".
std::string ConfigDir();

// Creates `path` and its missing parents with the given mode. True when the
// folder exists afterwards.
bool MakeDirs(const std::string& path, unsigned mode = 0755);

// Makes `path` (created with its missing parents when needed) a folder that
// only this user can use, down to everything written in it later: the
// folder is 0700 and, where the file system keeps ACLs, carries a default
// ACL under which every file and folder created below it is 0600 or 0700,
// whatever the umask and whatever mode its writer asked for. The first time
// (the folder was open to others, or had no such ACL yet), what is already
// below it is made private too. True when the folder exists afterwards.
bool MakePrivateTree(const std::string& path);

// The program home's LogWrenkit/ and Data/ as private trees (MakePrivateTree).
// Programs call it at start, before they write there.
void SecureProgramFolders();

// Creates `path` as an empty file with mode 0600 when missing, else takes
// every right of group and others off it. True when it is a private regular
// file afterwards.
bool MakePrivateFile(const std::string& path);

// Writes `bytes` as the whole of `path`: into a new temporary file beside it
// (never through a link), synced, given `mode` and renamed over `path`, so
// that a reader sees the old file or the new one, never half of one. 0, or
// the errno of the step that failed (the temporary file is then gone).
int ReplaceFileWhole(const std::string& path, std::string_view bytes, unsigned mode = 0600);

}  // namespace win32
