#pragma once
// The switches of the interface program's command line. They are looked for
// as plain substrings anywhere in the whole command line, case-sensitively.
#include <string>
#include <vector>

struct StartupSwitches {
  bool runAsDesktop = false;     // "-run_as_desktop"
  bool fromDesktop = false;      // "-fromDesktop"
  bool runAfterInstall = false;  // "-runAfterInstall"
  bool restart = false;          // "-Restart"
  bool hasWebRequest = false;    // "-web_large:" present
  std::string webRequest;        // the rest of the command line after it
};

// The whole command line: the arguments joined with single blanks.
std::string JoinCommandLine(int argc, char** argv);
StartupSwitches ParseStartupSwitches(const std::string& commandLine);
