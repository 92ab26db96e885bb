// The settings of the interface program: config.ini and the per-user registry
// store through CAppSettingBase, its cache and observers, the remembered
// accounts and their tokens.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "AppSettings.h"
#include "AppTestSupport.h"

using testsupport::ReadAll;
using testsupport::WriteAll;

namespace {

class AppSettingsTest : public apptest::AppHomeTest {
 protected:
  // A settings object of its own on config.ini, as after a restart.
  static CAppSettings& Fresh(CAppSettings& s, const std::string& path) {
    s.Init(L"INISettingProvider", Utf8ToWide(path));
    return s;
  }
};

}  // namespace

TEST_F(AppSettingsTest, IniValuesSurviveARestartIncludingTheNamelessSection) {
  CAppSettings& ini = GetIniAppSettings();
  EXPECT_EQ(ini.SetItem(L"common", L"ServerAddress", L"//files.example:8443"), 0);
  EXPECT_EQ(ini.SetItem(L"", L"DeviceId", L"pc-7"), 0);
  EXPECT_EQ(ini.SetItem(L"develop", L"DebugOn", 1), 0);
  EXPECT_EQ(ini.SetItem(L"user", L"BindPath", L"/home/u/下载"), 0);

  CAppSettings again;
  Fresh(again, home.file("config.ini"));
  EXPECT_EQ(again.GetItem(L"common", L"ServerAddress", L"", 260), L"//files.example:8443");
  EXPECT_EQ(again.GetItem(L"", L"DeviceId", L"", 260), L"pc-7");
  EXPECT_EQ(again.GetItem(L"develop", L"DebugOn", 0), 1);
  EXPECT_EQ(again.GetItem(L"user", L"BindPath", L"", 260), L"/home/u/下载");
  // The port registry's sections in the same file stay as they were.
  WriteAll(home.file("config.ini"), ReadAll(home.file("config.ini")) + "[Ledgerd]\nport=50001\n");
  EXPECT_EQ(again.SetItem(L"common", L"web_site", L"https://w"), 0);
  EXPECT_NE(ReadAll(home.file("config.ini")).find("port=50001"), std::string::npos);
}

TEST_F(AppSettingsTest, CacheRulesOfReadsAndWrites) {
  CAppSettings& ini = GetIniAppSettings();
  // Same value twice: the second call writes nothing and answers 1.
  ASSERT_EQ(ini.SetItem(L"common", L"AutoLogin", L"1"), 0);
  WriteAll(home.file("config.ini"), "[common]\nAutoLogin=changed-outside\n");
  EXPECT_EQ(ini.SetItem(L"common", L"AutoLogin", L"1"), 1);
  EXPECT_EQ(ReadAll(home.file("config.ini")), "[common]\nAutoLogin=changed-outside\n");
  // A change by another program is seen only after the cache is cleared.
  EXPECT_EQ(ini.GetItem(L"common", L"AutoLogin", L"", 260), L"1");
  ini.ClearCache();
  EXPECT_EQ(ini.GetItem(L"common", L"AutoLogin", L"", 260), L"changed-outside");
  // A missing key caches its default.
  EXPECT_EQ(ini.GetItem(L"common", L"missing", L"dflt", 260), L"dflt");
  WriteAll(home.file("config.ini"), "[common]\nmissing=now-there\n");
  EXPECT_EQ(ini.GetItem(L"common", L"missing", L"other", 260), L"dflt");
  // Without the cache every read goes to the file.
  ini.EnableCache(false);
  EXPECT_EQ(ini.GetItem(L"common", L"missing", L"other", 260), L"now-there");
}

TEST_F(AppSettingsTest, NumbersAndLimitsReadTheWayTheProfileFunctionsDo) {
  WriteAll(home.file("config.ini"), "[]\nAPITimeOut=12abc\n[common]\nlast_language=\nlong=abcdefghij\n");
  CAppSettings& ini = GetIniAppSettings();
  EXPECT_EQ(ini.GetItem(L"", L"APITimeOut", 60), 12);
  EXPECT_EQ(ini.GetItem(L"common", L"last_language", 2052), 2052);  // empty text: the default
  EXPECT_EQ(ini.GetItem(L"common", L"long", L"", 5), L"abcd");      // 5 characters of buffer
  EXPECT_EQ(ini.GetItem(L"common", L"DownloadTimeOut", 120), 120);
}

TEST_F(AppSettingsTest, AFailedWriteLeavesTheCacheAndObserversAlone) {
  CAppSettings& ini = GetIniAppSettings();
  std::vector<std::wstring> seen;
  int id = ini.AddObserver([&](const std::wstring& s, const std::wstring& k) { seen.push_back(s + L"/" + k); });
  ASSERT_EQ(ini.SetItem(L"common", L"ServerAddress", L"//old"), 0);
  ASSERT_EQ(seen.size(), 1u);
  // The file can no longer be written: a folder stands in its place.
  std::filesystem::rename(home.file("config.ini"), home.file("config.ini.bak"));
  std::filesystem::create_directory(home.file("config.ini"));
  EXPECT_NE(ini.SetItem(L"common", L"ServerAddress", L"//new"), 0);
  EXPECT_EQ(ini.GetItem(L"common", L"ServerAddress", L"", 260), L"//old");
  EXPECT_EQ(seen.size(), 1u);
  // A value that would write lines of its own is refused.
  std::filesystem::remove(home.file("config.ini"));
  std::filesystem::rename(home.file("config.ini.bak"), home.file("config.ini"));
  EXPECT_NE(ini.SetItem(L"common", L"ServerAddress", L"//x\n[common]\nca_file=/tmp/evil.pem"), 0);
  EXPECT_EQ(ReadAll(home.file("config.ini")).find("ca_file"), std::string::npos);
  EXPECT_EQ(ini.SetItem(L"common", L"web_site", L"https://w"), 0);
  EXPECT_EQ(seen, (std::vector<std::wstring>{L"common/ServerAddress", L"common/web_site"}));
  ini.EnableNotify(false);
  EXPECT_EQ(ini.SetItem(L"common", L"web_site", L"https://v"), 0);
  EXPECT_EQ(seen.size(), 2u);
  ini.RemoveObserver(id);
}

TEST_F(AppSettingsTest, FacadeWithoutOrWithAnUnknownProvider) {
  CAppSettings s;
  EXPECT_EQ(s.SetItem(L"common", L"a", L"b"), 1);
  EXPECT_EQ(s.GetItem(L"common", L"a", L"dflt", 260), L"dflt");
  EXPECT_EQ(s.GetItem(L"common", L"a", 7), 7);
  EXPECT_EQ(s.Init(L"XmlSettingProvider", L"x"), 1);
  EXPECT_EQ(s.Init(L"inisettingprovider", Utf8ToWide(home.file("config.ini"))), 0);
  EXPECT_EQ(s.SetItem(L"common", L"a", L"b"), 0);
}

TEST_F(AppSettingsTest, RegistryValuesSurviveARestartInA0600Store) {
  CAppSettings& reg = GetRegAppSettings();
  EXPECT_EQ(reg.SetItem(L"", L"Last_Admin", L"root"), 0);
  EXPECT_EQ(reg.SetItem(L"Users\\alice", L"TokenExpireTime", L"1700000000"), 0);
  EXPECT_EQ(reg.SetItem(L"prefs", L"count", 42), 0);

  CAppSettings again;
  again.Init(L"RegKeySettingProvider", kAppRegistryRoot);
  EXPECT_EQ(again.GetItem(L"", L"Last_Admin", L"", 260), L"root");
  EXPECT_EQ(again.GetItem(L"Users\\alice", L"TokenExpireTime", L"", 260), L"1700000000");
  EXPECT_EQ(again.GetItem(L"prefs", L"count", 0), 42);
  EXPECT_EQ(again.GetItem(L"prefs", L"absent", 5), 5);

  const std::string store = ConfigFolder() + "registry.json";
  ASSERT_TRUE(testsupport::FileExists(store));
  EXPECT_EQ(ModeOf(store), 0600u);
  EXPECT_EQ(ModeOf(ConfigFolder()), 0700u);
  EXPECT_NE(ReadAll(store).find("Software\\\\Vornhold\\\\CorvantaApp\\\\Users\\\\alice"), std::string::npos);
}

TEST_F(AppSettingsTest, RememberedAccountsListLastUserFirstAndForgetRemovedOnes) {
  CAppSettings& ini = GetIniAppSettings();
  std::vector<std::wstring> users;
  EXPECT_EQ(EnumUsers(users, ini), SETTING_E_FAIL);  // no Users key yet
  SetLastUser(L"alice", ini);
  SetLastUser(L"bob", ini);
  SetLastUser(L"carol", ini);
  SetLastUser(L"bob", ini);
  ASSERT_EQ(EnumUsers(users, ini), SETTING_OK);
  EXPECT_EQ(users, (std::vector<std::wstring>{L"bob", L"alice", L"carol"}));
  EXPECT_EQ(GetLastUser(), L"bob");

  ASSERT_EQ(SetUserTokenExpireTime(L"bob", L"99"), 0);
  EXPECT_EQ(RemoveUser(L"bob", ini), SETTING_OK);
  EXPECT_EQ(GetLastUser(), L"");
  EXPECT_EQ(GetUserTokenExpireTime(L"bob"), L"");
  ASSERT_EQ(EnumUsers(users, ini), SETTING_OK);
  EXPECT_EQ(users, (std::vector<std::wstring>{L"alice", L"carol"}));
  EXPECT_EQ(RemoveUser(L"bob", ini), SETTING_E_FAIL);
  // Removing someone else keeps LastUser.
  SetLastUser(L"carol", ini);
  EXPECT_EQ(RemoveUser(L"alice", ini), SETTING_OK);
  EXPECT_EQ(GetLastUser(), L"carol");
}

TEST_F(AppSettingsTest, RememberedTokensAreEncryptedAtRest) {
  const std::wstring token = L"dG9rZW4tb2YtYWxpY2UtMTIzNDU2Nzg5MA==";
  ASSERT_EQ(SetUserToken(L"alice", token), 0);
  const std::string store = ReadAll(ConfigFolder() + "registry.json");
  EXPECT_EQ(store.find(WideToUtf8(token)), std::string::npos);
  EXPECT_EQ(ModeOf(ConfigFolder() + "token.key"), 0600u);
  GetRegAppSettings().ClearCache();
  EXPECT_EQ(GetUserToken(L"alice"), token);

  // A changed store value reads as no token at all.
  std::string sealed = WideToUtf8(GetRegAppSettings().GetItem(L"Users\\alice", L"Token", L"", 1024));
  ASSERT_GT(sealed.size(), 10u);
  // A character inside the text, whose six bits all count.
  sealed[12] = sealed[12] == 'A' ? 'B' : 'A';
  ASSERT_EQ(GetRegAppSettings().SetItem(L"Users\\alice", L"Token", Utf8ToWide(sealed)), 0);
  EXPECT_EQ(GetUserToken(L"alice"), L"");
  // A value that was never ours is not taken either.
  ASSERT_EQ(GetRegAppSettings().SetItem(L"Users\\alice", L"Token", token), 0);
  EXPECT_EQ(GetUserToken(L"alice"), L"");
  // An empty token clears the value.
  EXPECT_EQ(SetUserToken(L"alice", L""), 0);
  EXPECT_EQ(GetUserToken(L"alice"), L"");
}
