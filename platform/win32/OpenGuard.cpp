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
  // client may meet; a document type never appears here. ".bin" and ".out"
  // name data (firmware images, dumps, program output) as often as programs:
  // they are left to the content check below, which refuses a program or a
  // script whatever its name, and a data file has no desktop program that
  // would run it.
  static constexpr std::array<std::string_view, 46> kRefused = {
      "exe", "com",  "bat", "cmd", "msi", "msp",     "scr",      "pif",  "cpl",     "msc", "hta", "jar",
      "js",  "jse",  "vbs", "vbe", "wsf", "wsh",     "ps1",      "psm1", "reg",     "lnk", "url", "inf",
      "sh",  "bash", "zsh", "csh", "ksh", "fish",    "py",       "pyw",  "pl",      "rb",  "php", "run",
      "elf", "so",   "dll", "deb", "rpm", "desktop", "appimage", "apk",  "command", "app"};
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
  char head[64] = {};
  in.read(head, sizeof head);
  const std::string_view got(head, static_cast<size_t>(in.gcount()));
  if (got.starts_with("#!")) {
    reason = "script content";
    return false;
  }
  // ELF (Linux) and MZ (DOS and Windows, which a desktop may hand to an
  // emulator) programs.
  constexpr std::string_view kElf =
      "\x7f"
      "ELF";
  if (got.starts_with(kElf) || got.starts_with("MZ")) {
    reason = "executable content";
    return false;
  }
  // A Java archive is a ZIP whose first entry lies under META-INF/; an
  // office document's first entry never does.
  constexpr size_t kZipName = 30;
  if (got.starts_with("PK\x03\x04") && got.substr(std::min(got.size(), kZipName)).starts_with("META-INF/")) {
    reason = "Java archive content";
    return false;
  }
  return true;
}

}  // namespace win32
