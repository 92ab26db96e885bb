/*
 * Flattens the arguments into one string and reads the switches from it, so argument boundaries no
 * longer count.
 */
#include "StartupSwitches.h"

std::string JoinCommandLine(int argc, char** argv) {
  std::string line;
  for (int i = 0; i < argc; ++i) {
    if (i) line += ' ';
    line += argv[i] ? argv[i] : "";
  }
  return line;
}

StartupSwitches ParseStartupSwitches(const std::string& commandLine) {
  StartupSwitches s;
  auto has = [&](const char* sw) { return commandLine.find(sw) != std::string::npos; };
  s.runAsDesktop = has("-run_as_desktop");
  s.fromDesktop = has("-fromDesktop");
  s.runAfterInstall = has("-runAfterInstall");
  s.restart = has("-Restart");
  const std::string web = "-web_large:";
  auto pos = commandLine.find(web);
  if (pos != std::string::npos) {
    s.hasWebRequest = true;
    // Later switches are taken in too: "-web_large:abc -Restart" gives "abc -Restart" and also
    // sets restart.
    s.webRequest = commandLine.substr(pos + web.size());
  }
  return s;
}
