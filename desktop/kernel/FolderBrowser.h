#pragma once
// The desktop's folder chooser ("browse for folder"): only file-system
// folders, a title, a start folder. The chooser is a program of its own
// (its window belongs to the desktop's toolkit, not to our message kernel):
// $CORVANTA_FOLDER_CHOOSER when set, else "corvanta-folder-chooser" beside
// the executable. It is started with the arguments TITLE START_FOLDER, never
// through a shell, and prints the chosen folder on its standard output (and
// nothing when the user cancels). Before them come the program's language
// (--lang, SetDesktopDialogLanguage), so the chooser speaks it whatever the
// environment says, and the owner's X window (--transient-for), so it comes
// up over its owner. A start folder that does not exist gives way to its
// nearest folder that does, else to the home folder.
//
// Like the system's modal chooser, BrowseForFolder disables the owner and
// keeps dispatching the calling thread's messages until the chooser ends; a
// WM_QUIT ends the wait and is posted again.
//
// Tests (and a program without a display) replace the chooser with
// SetFolderBrowser: it is then called instead, on the calling thread.
//
// BrowseForSaveFile runs the same program as the toolkit's save dialog
// (arguments --save TITLE START_FOLDER PROPOSED_NAME; it asks before
// replacing a file) and tells a cancel from a dialog that could not be shown
// (no program, no display), so that callers can fall back.
#include <functional>
#include <string>
#include <vector>

#include "kernel/Message.h"

namespace win32 {

struct BrowseFolderRequest {
  HWND owner = nullptr;
  std::string title;        // UTF-8
  std::string startFolder;  // UTF-8
};

// True with the chosen folder (UTF-8) in `chosen`; false when cancelled or when no
// chooser could be started.
bool BrowseForFolder(const BrowseFolderRequest& request, std::string& chosen);

struct SaveFileRequest {
  HWND owner = nullptr;
  std::string title;         // UTF-8
  std::string startFolder;   // UTF-8
  std::string proposedName;  // UTF-8, a file name
};

enum class ChooserAnswer { kChosen, kCancelled, kUnavailable };

// kChosen with the chosen path (UTF-8) in `chosen`.
ChooserAnswer BrowseForSaveFile(const SaveFileRequest& request, std::string& chosen);

using FolderBrowser = std::function<bool(const BrowseFolderRequest&, std::string&)>;
void SetFolderBrowser(FolderBrowser browser);

// The language the desktop's dialogs speak: a locale name such as "zh_CN"
// or "en_US" (the program's own language, set once it is known); empty
// leaves the environment's.
void SetDesktopDialogLanguage(const std::string& locale);
std::string DesktopDialogLanguage();

// The window property under which the display layer keeps a top-level
// window's X window id (the chooser's owner).
inline constexpr const char* kNativeWindowProp = "Corvanta.NativeWindow";

// The chooser program's arguments after its own name, for a request: the
// language and owner options, then `rest`.
std::vector<std::string> ChooserArguments(HWND owner, std::vector<std::string> rest);

}  // namespace win32
