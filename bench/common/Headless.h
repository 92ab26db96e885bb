#pragma once
// The start of the benchmarks of windows without a screen: headless windows
// that take their skins and texts from the built Chinese language package,
// as the program does.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ui/UIlib.h"

namespace benchheadless {

// Headless mode and the default resources from build/bin/locales/zh-cn.zip;
// false (and why, on stderr) when the package is missing.
inline bool LoadLanguagePackage() {
  setenv("CORVANTA_HEADLESS", "1", 1);
  DuiLib::CResourceUI& res = DuiLib::CResourceUI::Default();
  if (!res.SetResourceZipFile(std::string(CORVANTA_BIN_DIR) + "/locales/zh-cn.zip", true) ||
      !DuiLib::CStringResourceUI::Load(res, L"strings.xml")) {
    std::fprintf(stderr, "no language package under %s/locales\n", CORVANTA_BIN_DIR);
    return false;
  }
  return true;
}

}  // namespace benchheadless
