#pragma once
// System facts and process helpers.
#include <sys/types.h>
#include <cstdint>
#include <string>
#include <vector>

namespace SysHelp {

// Kernel major and minor version as "%u.%u"; "unknow" when unknown.
std::string GetOSVersion();
// Version of one of our modules (by file name) as "%i.%i.%i.%i".
bool GetModuleVersion(const std::wstring& module_name, std::wstring& version);
bool GetFileVersion(const std::wstring& path, uint16_t parts[4]);

std::wstring GetProcessPath(pid_t pid);
// First process whose full executable path contains `text` (lower case);
// 0 when none.
pid_t FindProcessId(const std::wstring& text, bool skip_self);
// Whether a process runs whose executable name equals `exe_name` (no case).
bool IsProcessRunning(const std::wstring& exe_name);

// Starts the program with the session: an XDG autostart entry named after
// `value_name` whose command is `command_line` (an argument vector, space
// separated, quoted where needed).
bool AddReg_RunWithSys(const std::wstring& value_name, const std::wstring& command_line);
// Removes that entry; true when it is gone (also when there was none).
bool DelReg_RunWithSys(const std::wstring& value_name);

std::string FormatErrorMessage(unsigned code);

// Appends the user's temporary folder (with a trailing "/") to `path`.
bool GetTempPath(std::wstring& path);

// Starts a program as the session's user. argv[0] is the program path.
// Returns the child's id, or -1 when it could not be started.
pid_t RunAsDesktopUser(const std::vector<std::string>& argv);

// Window-message filter: nothing to allow on this platform.
bool AllowWindowMessages(unsigned message);

int GetMacByIp(const std::string& ip, std::string& mac);
std::string GetMacAddress();
std::wstring GetDesktopPath();

// A folder of the user's XDG user directories (`name` as xdg-user-dir
// takes it: "DOWNLOAD", "DESKTOP" ...): XDG_<name>_DIR of
// $XDG_CONFIG_HOME/user-dirs.dirs (else ~/.config/user-dirs.dirs), with
// "$HOME" expanded; empty when the file does not name it.
std::string XdgUserDir(const std::string& name);
// Where downloads go unless the user chose a folder: the XDG download
// folder, else ~/Downloads. No trailing "/".
std::string DefaultDownloadFolder();

}  // namespace SysHelp
