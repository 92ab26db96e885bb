#pragma once
// The shell's "open" verb: hands an address or a path to the desktop's
// opener (`xdg-open`, or the program named by $CORVANTA_OPENER, which tests
// use to see what would be opened) as one argument, never through a shell.
#include <string>

namespace win32 {

// True when the opener was started (it is not waited for).
bool ShellOpen(const std::string& target);

}  // namespace win32
