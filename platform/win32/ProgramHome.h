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
// $XDG_RUNTIME_DIR/corvanta/ when that variable holds an absolute path, else
// $XDG_CACHE_HOME/corvanta/run/ (~/.cache/corvanta/run/ without it), never a
// folder that all users share. Created 0700 (missing parents too); an
// existing one is used only when it is a real folder, not a link, owned by
// this user, and its mode is then made 0700. Every program of a session
// finds the same folder by this rule. Ends with "/". Empty when the folder
// cannot be made or trusted; CheckRuntimeDir says why.
std::string RuntimeDir();

struct RuntimeFolder {
  std::string path;     // ends with "/"; empty when `problem` is set
  std::string problem;  // a message that names the folder, empty when usable
  std::string folder;   // the folder the rule names, usable or not (no "/" at the end)
};
// RuntimeDir with the reason when there is none. A program that gets a
// problem says so and stops: nothing of it (locks, key, sockets) may go
// into a folder that someone else can change.
RuntimeFolder CheckRuntimeDir();

// Makes `path` (without a trailing "/") a folder of the user `owner` that
// nobody else can use, as RuntimeDir does with its folder: created 0700 with
// its missing parents, or, when there, opened without following a link and
// looked at through that descriptor, so that what is checked is what gets
// its mode. Empty when usable, else a message that names the folder.
std::string MakeOwnFolder(const std::string& path, unsigned owner);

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
