#pragma once
// A test home for the interface program: program home, runtime folder and
// the per-user configuration folder (registry store, token key), all
// temporary; the process-wide settings point at them while the test runs.
#include <sys/stat.h>

#include <string>

#include "AppSettings.h"
#include "HomeTest.h"
#include "StringHelper.h"

namespace apptest {

class AppHomeTest : public testsupport::HomeTest {
 protected:
  AppHomeTest() {
    for (CAppSettings* s : {&GetIniAppSettings(), &GetRegAppSettings()}) {
      s->EnableCache(true);
      s->EnableNotify(true);
    }
    GetIniAppSettings().Init(L"INISettingProvider", Utf8ToWide(home.file("config.ini")));
    GetRegAppSettings().Init(L"RegKeySettingProvider", kAppRegistryRoot);
  }
  ~AppHomeTest() override {
    GetIniAppSettings().Close();
    GetRegAppSettings().Close();
  }
  // ConfigDir() of this test: the registry store and the token key live here.
  std::string ConfigFolder() const { return config.path() + "/corvanta/"; }
  static unsigned ModeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
  }

  testsupport::TempEnvDir config{"XDG_CONFIG_HOME", "corvanta-cfg-", false};
  // The user's data folder of the test: the program's desktop entry goes here.
  testsupport::TempEnvDir data{"XDG_DATA_HOME", "corvanta-data-", false};
};

}  // namespace apptest
