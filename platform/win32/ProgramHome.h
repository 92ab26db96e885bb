#pragma once
// Where a program keeps its files, and where the user's runtime objects live.
#include <string>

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

}  // namespace win32
