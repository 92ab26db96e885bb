#pragma once
// A program home pointed at the stand-in file service, with the language's
// string table loaded: what the login tasks and the login form need.
#include <filesystem>
#include <string>

#include "AppSettings.h"
#include "AppTestSupport.h"
#include "FileServiceProcess.h"
#include "StringHelper.h"
#include "TestData.h"
#include "context/ClientContext.h"
#include "context/GLobalData.h"
#include "session/NetCore.h"
#include "session/UserContext.h"
#include "ui/UIResource.h"

namespace logintest {

inline void LoadStrings(const std::string& language = "zh-cn") {
  // Clearing first keeps ids of the previous language from surviving a switch, where they could
  // hide a string missing from the new file.
  DuiLib::CStringResourceUI::Clear();
  DuiLib::CStringResourceUI::LoadFromString(
      testsupport::ReadAll(std::string(CORVANTA_SOURCE_DIR) + "/client/skin/" + language + "/strings.xml"));
}

inline std::string Text(const wchar_t* id) { return WideToUtf8(DuiLib::CStringResourceUI::GetString(id)); }

class StandInHomeTest : public apptest::AppHomeTest {
 protected:
  StandInHomeTest() {
    LoadStrings();
    ClientContext::GetInstance().set_modulePath(Utf8ToWide(home.path()));
    std::filesystem::create_directories(home.file("Data/QRCode"));
    GLobalData& g = GLobalData::GetInstance();
    g.Reset();
    g.SetUseHttps(false);
    g.SetUserAgent("login-test;1.0");
    if (fs.ok()) {
      SetCommonValue(L"ServerApiAddress", Utf8ToWide(fs.base_url() + "/api"));
      SetCommonValue(L"console_service", Utf8ToWide(fs.base_url()));
      NetCore::SetAccountServiceUrl(fs.base_url());
    }
  }
  ~StandInHomeTest() override {
    CUserContext::GetInstance().Clear();
    GLobalData::GetInstance().Reset();
    NetCore::SetAccountServiceUrl("");
  }
  // A fatal assertion cannot be used in a constructor, so a failed start is reported here, before
  // the test body runs.
  void SetUp() override { ASSERT_TRUE(fs.ok()) << fs.error(); }

  bool DualFactor(const std::string& login, bool on) {
    Json::Value body;
    body["action"] = "dual_factor";
    body["login"] = login;
    body["on"] = on ? 1 : 0;
    return fs.Hook(body)["code"].asInt() == 0;
  }
  bool ApproveScene(const std::string& scene) {
    Json::Value body;
    body["action"] = "approve_scene";
    body["scene_id"] = scene;
    return fs.Hook(body)["code"].asInt() == 0;
  }

  // Built before the constructor body, which already reads its URL, and destroyed after the
  // destructor body.
  testsupport::FileServiceProcess fs;
};

}  // namespace logintest
