#include "OpenGuard.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string_view>

namespace win32 {

bool IsRefusedOpenType(const std::string& name) {
  // Executables, scripts, installers and launchers of every desktop this
  // client may meet; a document type never appears here.
  static constexpr std::array<std::string_view, 48> kRefused = {
      "exe", "com",  "bat", "cmd", "msi",     "msp",      "scr", "pif",  "cpl", "msc",     "hta", "jar",
      "js",  "jse",  "vbs", "vbe", "wsf",     "wsh",      "ps1", "psm1", "reg", "lnk",     "url", "inf",
      "sh",  "bash", "zsh", "csh", "ksh",     "fish",     "py",  "pyw",  "pl",  "rb",      "php", "run",
      "bin", "elf",  "so",  "dll", "desktop", "appimage", "deb", "rpm",  "apk", "command", "app", "out"};
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot + 1 >= name.size()) return false;
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return std::find(kRefused.begin(), kRefused.end(), ext) != kRefused.end();
}

bool MayOpenDownloaded(const std::string& path, std::string& reason) {
  std::string name = std::filesystem::path(path).filename().string();
  if (IsRefusedOpenType(name)) {
    reason = "executable, script or launcher type";
    return false;
  }
  // The desktop picks the program by content as well as by name.
  std::ifstream in(path, std::ios::binary);
  char head[4] = {0, 0, 0, 0};
  in.read(head, sizeof head);
  std::streamsize got = in.gcount();
  if (got >= 2 && head[0] == '#' && head[1] == '!') {
    reason = "script content";
    return false;
  }
  if (got == 4 && head[0] == 0x7F && head[1] == 'E' && head[2] == 'L' && head[3] == 'F') {
    reason = "executable content";
    return false;
  }
  return true;
}

}  // namespace win32
