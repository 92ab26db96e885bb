#pragma once
// The program's desktop entry, as the desktop's launchers, menus and task
// bars know a program: "CorvantaApp.desktop" in the user's applications
// folder ($XDG_DATA_HOME/applications, else ~/.local/share/applications),
// with the skin's logo as its icon beside it in the user's icon theme
// folder (icons/hicolor/64x64/apps). A task bar shows the online edit's
// progress on the launcher of this entry (the launcher-entry signal names
// it), and groups the program's windows under it (their WM_CLASS).
//
// The program writes it at its first start and again whenever what it would
// write differs (the program moved, another language), never otherwise.
#include <string>

// The entry's file name, which the launcher-entry signal names too.
inline constexpr char kDesktopEntryId[] = "CorvantaApp.desktop";

// The entry's text: the program `executable` (started with CORVANTA_HOME =
// `home` when that is not empty), its `name`, and the icon file `icon`
// (none when empty). Empty when a path holds a line end (no entry can hold it).
std::string DesktopEntryText(const std::string& executable, const std::string& home, const std::string& name,
                             const std::string& icon);

// The user's data folder ($XDG_DATA_HOME when it is an absolute path, else
// ~/.local/share); empty when there is no home.
std::string UserDataFolder();

// Writes the entry and its icon (`iconPng`, the logo's bytes; none when
// empty) for this program under UserDataFolder() where they are missing
// or differ; false when a file could not be written.
bool InstallDesktopEntry(const std::string& name, const std::string& iconPng);
