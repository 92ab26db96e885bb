// The upgrade against the stand-in's upgrade files over HTTPS: a newer signed
// package is found, downloaded, verified and started (the start recorded), a
// tampered one is refused, an older or equal one is never offered; archives
// stay inside the download folder; the autostart entry verifies again before
// the installer runs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "AppTestSupport.h"
#include "ChildProcess.h"
#include "FileServiceProcess.h"
#include "RecordingServer.h"
#include "StringHelper.h"
#include "TestData.h"
#include "UpLive.h"
#include "Updator.h"
#include "UpgradeVerify.h"
#include "context/ClientContext.h"
#include "context/GLobalData.h"
#include "ui/UIResource.h"

namespace fs = std::filesystem;
using testsupport::FileServiceOptions;
using testsupport::FileServiceProcess;
using testsupport::ReadAll;

namespace {

FileServiceOptions UpgradeServer() {
  FileServiceOptions o;
  o.tls = true;
  o.seed_demo = false;
  o.extra_args = {"--seed-upgrade", "2.4.0"};
  return o;
}

struct CheckResult {
  int calls = 0;
  int code = -1;
  std::wstring package;
};

class UpgradeTest : public apptest::AppHomeTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs_.ok()) << fs_.error();
    GLobalData::GetInstance().SetCaFile(fs_.ca_file());
    ASSERT_EQ(SetCommonValue(L"upgrade_key_file", Utf8ToWide(PublicKeyFile())), 0);
    ASSERT_EQ(SetCommonValue(L"domain_name", L"demo"), 0);
    DuiLib::CStringResourceUI::Clear();
    DuiLib::CStringResourceUI::LoadFromString(
        ReadAll(std::string(CORVANTA_SOURCE_DIR) + "/client/skin/zh-cn/strings.xml"));
    CUpdator::SetLauncher([this](const std::vector<std::string>& argv) {
      std::lock_guard<std::mutex> lk(launchedLock_);
      launched_.push_back(argv);
      return true;
    });
  }
  void TearDown() override {
    CUpdator::GetInstance().Shutdown();
    CUpdator::SetLauncher(nullptr);
    GLobalData::GetInstance().SetCaFile("");
    ClientContext::GetInstance().set_clientVersion("");
  }

  std::string PublicKeyFile() const { return fs_.data_dir() + "/data/update/upgrade-signing.pub"; }
  std::string Folder() const { return home.file("upgrade/"); }

  // One check through the updator, as the controller starts it.
  CheckResult Check(const std::string& updateUrl, const std::string& clientVersion) {
    EXPECT_LE(SetCommonValue(L"update_url", Utf8ToWide(updateUrl)), 1);  // 1: unchanged
    auto result = std::make_shared<CheckResult>();
    UpdateRequest& r = CUpdator::GetInstance().Request();
    r.downloadFolder = Utf8ToWide(Folder());
    r.userName = "demo";
    r.clientVersion = clientVersion;
    r.domainId = 1;
    r.cancelled = false;
    r.callback = [result](int code, const std::wstring& package) {
      ++result->calls;
      result->code = code;
      result->package = package;
    };
    EXPECT_TRUE(CUpdator::GetInstance().Start());
    CUpdator::GetInstance().Join();
    return *result;
  }

  std::vector<std::vector<std::string>> Launched() {
    std::lock_guard<std::mutex> lk(launchedLock_);
    return launched_;
  }

  FileServiceProcess fs_{UpgradeServer()};
  std::mutex launchedLock_;
  std::vector<std::vector<std::string>> launched_;
};

TEST_F(UpgradeTest, ANewerSignedPackageIsFoundVerifiedAndStartedOnlyWhileItStillVerifies) {
  // The platform's address ends with "/": the same query as without it.
  CheckResult got = Check(fs_.base_url() + "/update/", "2.3.9");
  ASSERT_EQ(got.calls, 1);
  ASSERT_EQ(got.code, 0) << AllLogs();
  const std::string package = Folder() + "CorvantaSetup-2.4.0.run";
  EXPECT_EQ(WideToUtf8(got.package), package);
  EXPECT_EQ(CUpdator::GetInstance().PackagePath(), got.package);
  EXPECT_EQ(CUpdator::GetInstance().LatestVersion(), "2.4.0");
  EXPECT_NE(CUpdator::GetInstance().UpgradeInfo().find(L"\r\n"), std::wstring::npos);
  EXPECT_EQ(CUpdator::GetInstance().UpgradeInfo().find(L"\\n"), std::wstring::npos);
  // The archives are gone; the installer and its manifest stay.
  EXPECT_TRUE(testsupport::FileExists(package + ".sig"));
  EXPECT_FALSE(testsupport::FileExists(package + ".zip"));
  EXPECT_FALSE(testsupport::FileExists(Folder() + "index2.zip"));
  EXPECT_TRUE(Launched().empty()) << "a check never starts anything";

  const std::wstring prompt = CUpdator::GetInstance().BuildPromptText();
  EXPECT_NE(prompt.find(L"2.3.9"), std::wstring::npos);
  EXPECT_NE(prompt.find(L"2.4.0"), std::wstring::npos);
  EXPECT_EQ(prompt.rfind(DuiLib::CStringResourceUI::GetString(L"HTML_UPDATE_NEW_VERSION_QU_MSG"), 0), 0u);

  // A second check finds the verified installer in place and fetches no
  // package again.
  const int64_t fetched = fs_.Counter("/update/files");
  got = Check(fs_.base_url() + "/update", "2.3.9");
  EXPECT_EQ(got.code, 0);
  EXPECT_EQ(fs_.Counter("/update/files"), fetched + 1) << "only the index is fetched";

  // "Update now": verified again, started with the path as it is.
  ASSERT_TRUE(CUpdator::GetInstance().StartInstaller(got.package));
  ASSERT_EQ(Launched().size(), 1u);
  EXPECT_EQ(Launched()[0], (std::vector<std::string>{package, "/update"}));
  struct stat st {};
  ASSERT_EQ(::stat(package.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Changed after the check: not started.
  { std::ofstream(package, std::ios::app) << "echo extra\n"; }
  EXPECT_FALSE(CUpdator::GetInstance().StartInstaller(got.package, true));
  EXPECT_EQ(Launched().size(), 1u);
}

TEST_F(UpgradeTest, ATamperedPackageIsRefusedAndNothingOfItStays) {
  CheckResult got = Check(fs_.base_url() + "/update/tampered", "2.3.9");
  ASSERT_EQ(got.calls, 1);
  EXPECT_EQ(got.code, CUpdator::kFailed);
  EXPECT_TRUE(got.package.empty());
  EXPECT_FALSE(testsupport::FileExists(Folder() + "CorvantaSetup-2.4.0.run"));
  EXPECT_FALSE(testsupport::FileExists(Folder() + "CorvantaSetup-2.4.0.run.sig"));
  EXPECT_NE(AllLogs().find("size or SHA-256 differ"), std::string::npos);
  EXPECT_TRUE(CUpdator::GetInstance().BuildPromptText().empty());
}

// Each check's outcome replaces the one before: a check that fails, is
// refused or finds nothing after one that found a package leaves no offer
// (no prompt, no package for "update now" or the next logon).
TEST_F(UpgradeTest, ACheckThatFindsNoPackageWithdrawsAnEarlierOffer) {
  struct Case {
    std::string url;
    const char* client;
    int code;
  } cases[] = {
      {fs_.base_url() + "/update/tampered", "2.3.9", CUpdator::kFailed},
      {fs_.base_url() + "/update", "2.4.0", CUpdator::kNoUpdate},
      {"", "2.3.9", CUpdator::kFailed},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Check(fs_.base_url() + "/update", "2.3.9").code, 0) << AllLogs();
    ASSERT_FALSE(CUpdator::GetInstance().PackagePath().empty());
    ASSERT_FALSE(CUpdator::GetInstance().BuildPromptText().empty());
    CheckResult got = Check(c.url, c.client);
    EXPECT_EQ(got.code, c.code) << c.url;
    EXPECT_TRUE(CUpdator::GetInstance().PackagePath().empty()) << c.url;
    EXPECT_TRUE(CUpdator::GetInstance().LatestVersion().empty()) << c.url;
    EXPECT_TRUE(CUpdator::GetInstance().BuildPromptText().empty()) << c.url;
  }
}

TEST_F(UpgradeTest, AnOlderOrEqualVersionIsNeverOffered) {
  struct Case {
    const char* channel;
    const char* client;
  } cases[] = {
      {"/update/older", "2.4.0"},   // the index names 2.3.0
      {"/update/older", "2.3.0"},   // equal
      {"/update/older", "2.10.0"},  // numerically, not as text
      {"/update", "2.4.0"},         // the server itself says noUpdate
  };
  for (const Case& c : cases) {
    const int64_t fetched = fs_.Counter("/update/files");
    CheckResult got = Check(fs_.base_url() + c.channel, c.client);
    EXPECT_LE(fs_.Counter("/update/files"), fetched + 1) << "no package is fetched for " << c.client;
    EXPECT_EQ(got.calls, 1) << c.channel << " " << c.client;
    EXPECT_EQ(got.code, CUpdator::kNoUpdate) << c.channel << " " << c.client;
    EXPECT_FALSE(testsupport::FileExists(Folder() + "CorvantaSetup-2.3.0.run"));
  }
  // A genuine older package already in the folder is not offered either.
  EXPECT_EQ(Check(fs_.base_url() + "/update/older", "2.2.0").code, 0);
  EXPECT_EQ(Check(fs_.base_url() + "/update/older", "2.3.0").code, CUpdator::kNoUpdate);
  // Nor started by a program that is already at that version.
  ClientContext::GetInstance().set_clientVersion("2.3.0");
  EXPECT_FALSE(CUpdator::GetInstance().StartInstaller(Utf8ToWide(Folder() + "CorvantaSetup-2.3.0.run")));
  EXPECT_TRUE(Launched().empty());
}

// The package comes from the address the query named, or through a redirect
// within that origin; a redirect to another host fetches nothing from there
// and the check fails.
TEST_F(UpgradeTest, APackageRedirectedToAnotherHostIsNotFetchedFromThere) {
  // With a certificate of the stand-in's CA: trusted, so that only the
  // redirect rule keeps the download from it.
  testsupport::RecordingServer other(fs::path(fs_.ca_file()).parent_path().string());
  ASSERT_TRUE(other.ok());
  ASSERT_TRUE(fs_.Redirect("/update/files", other.origin()));
  EXPECT_EQ(Check(fs_.base_url() + "/update", "2.3.9").code, CUpdator::kFailed);
  for (const auto& r : other.Requests()) ADD_FAILURE() << "the other host got " << r.method << " " << r.target;
  EXPECT_NE(AllLogs().find("下载失败，错误码47"), std::string::npos) << AllLogs();
  EXPECT_TRUE(CUpdator::GetInstance().PackagePath().empty());

  ASSERT_TRUE(fs_.Redirect("/update/files", ""));
  EXPECT_EQ(Check(fs_.base_url() + "/update", "2.3.9").code, 0) << AllLogs();
  EXPECT_FALSE(CUpdator::GetInstance().PackagePath().empty());
  EXPECT_TRUE(other.Requests().empty());
}

TEST_F(UpgradeTest, NoAddressOrPlainHttpFetchesNothing) {
  const int64_t queries = fs_.Counter("/update");
  EXPECT_EQ(Check("", "2.3.9").code, CUpdator::kFailed);
  std::string plain = fs_.base_url();
  plain.replace(0, 5, "http");
  EXPECT_EQ(Check(plain + "/update", "2.3.9").code, CUpdator::kFailed);
  EXPECT_EQ(fs_.Counter("/update"), queries);
  EXPECT_FALSE(testsupport::FileExists(Folder() + "index2.zip"));
}

TEST_F(UpgradeTest, ASecondCheckWhileOneRunsAndACancelledOneCallBackNothing) {
  ASSERT_EQ(SetCommonValue(L"update_url", Utf8ToWide(fs_.base_url() + "/update")), 0);
  std::atomic<int> calls{0};
  UpdateRequest& r = CUpdator::GetInstance().Request();
  r.downloadFolder = Utf8ToWide(Folder());
  r.clientVersion = "2.4.0";
  r.cancelled = false;
  r.callback = [&](int, const std::wstring&) { ++calls; };
  // Long enough that the second thread tries the lock while the first holds
  // it, even on a loaded machine.
  ASSERT_TRUE(fs_.Delay("/update", 3000));
  ASSERT_TRUE(CUpdator::GetInstance().Start());
  ASSERT_TRUE(CUpdator::GetInstance().Start());
  CUpdator::GetInstance().Join();
  EXPECT_EQ(calls.load(), 1);

  ASSERT_TRUE(fs_.Delay("/update", 1000));
  ASSERT_TRUE(CUpdator::GetInstance().Start());
  CUpdator::GetInstance().Cancel();
  CUpdator::GetInstance().Join();
  EXPECT_EQ(calls.load(), 1);
}

// The signed manifest decides; each way of breaking it is told apart.
TEST_F(UpgradeTest, TheSignedManifestDecidesWhatMayRun) {
  ASSERT_EQ(Check(fs_.base_url() + "/update", "2.3.9").code, 0);
  const std::string genuine = Folder() + "CorvantaSetup-2.4.0.run";
  const std::string key = ReadAll(PublicKeyFile());
  const std::string manifest = ReadAll(genuine + ".sig");
  const std::string dir = home.file("cases/");
  fs::create_directories(dir + "samesize");
  auto make = [&](const std::string& name, const std::string& installer, const std::string& sig) {
    testsupport::WriteAll(dir + name, installer);
    if (!sig.empty()) testsupport::WriteAll(dir + name + ".sig", sig);
    return dir + name;
  };
  std::string sameSize = ReadAll(genuine);
  sameSize.back() = sameSize.back() == 'x' ? 'y' : 'x';
  std::string forged = manifest;
  forged.replace(forged.find("version=2.4.0"), 13, "version=2.4.1");
  struct Case {
    std::string path;
    std::string key;
    std::string current;
    upgrade::Verdict want;
  } cases[] = {
      {genuine, key, "2.3.9", upgrade::Verdict::kOk},
      {genuine, key, "2.4.0", upgrade::Verdict::kNotNewer},
      {genuine, key, "2.10", upgrade::Verdict::kNotNewer},
      {genuine, upgrade::BuiltInSigningKey(), "2.3.9", upgrade::Verdict::kBadSignature},
      {genuine, "", "2.3.9", upgrade::Verdict::kBadSignature},
      {make("CorvantaSetup-2.4.0.run", ReadAll(genuine) + "x", manifest), key, "2.3.9", upgrade::Verdict::kBadContent},
      {make("samesize/CorvantaSetup-2.4.0.run", sameSize, manifest), key, "2.3.9", upgrade::Verdict::kBadContent},
      {make("renamed.run", ReadAll(genuine), manifest), key, "2.3.9", upgrade::Verdict::kWrongFile},
      {make("nosig.run", ReadAll(genuine), ""), key, "2.3.9", upgrade::Verdict::kNoManifest},
      {make("garbled.run", ReadAll(genuine), "version=2.4.0\nsignature=abc\n"), key, "2.3.9",
       upgrade::Verdict::kMalformed},
  };
  for (const Case& c : cases)
    EXPECT_EQ(upgrade::VerifyInstaller(c.path, c.key, c.current), c.want) << c.path << " " << c.current;
  // A version raised in the manifest breaks its signature.
  fs::create_directories(dir + "forged");
  const std::string forgedPath = make("forged/CorvantaSetup-2.4.0.run", ReadAll(genuine), forged);
  EXPECT_EQ(upgrade::VerifyInstaller(forgedPath, key, "2.3.9"), upgrade::Verdict::kBadSignature);
  // Without the test key the program trusts only its own.
  ASSERT_EQ(SetCommonValue(L"upgrade_key_file", L""), 0);
  EXPECT_EQ(upgrade::SigningKeyPem(), upgrade::BuiltInSigningKey());
  EXPECT_FALSE(CUpdator::GetInstance().StartInstaller(Utf8ToWide(genuine)));
  EXPECT_TRUE(Launched().empty());
}

// The autostart entry runs the program itself, which verifies the package
// once more before the installer runs, and removes the entry.
TEST_F(UpgradeTest, TheAutostartEntryVerifiesAgainBeforeTheInstallerRuns) {
  ASSERT_EQ(Check(fs_.base_url() + "/update", "0.9").code, 0);
  const std::string package = Folder() + "CorvantaSetup-2.4.0.run";
  ASSERT_TRUE(CUpdator::GetInstance().RegisterInstallAtLogon(Utf8ToWide(package)));
  const std::string entry = config.path() + "/autostart/CorvantaApp.exe.desktop";
  const std::string text = ReadAll(entry);
  EXPECT_NE(text.find(" -installUpdate \"" + package + "\""), std::string::npos) << text;

  const std::string recorder = home.file("recorder.sh");
  const std::string record = home.file("launched.txt");
  testsupport::WriteAll(recorder, "#!/bin/sh\necho \"$@\" >> '" + record + "'\n");
  ::chmod(recorder.c_str(), 0700);
  ::setenv("CORVANTA_INSTALLER_LAUNCHER", recorder.c_str(), 1);
  auto runEntry = [&] {
    testsupport::ChildProcess app({testsupport::BinPath("corvanta-app-testbuild"), "-installUpdate", package});
    return app.Wait(std::chrono::seconds(20));
  };
  // The installer is started and left running: the program may end before
  // the launcher has written its line.
  auto recorded = [&] {
    for (int i = 0; i < 500 && ReadAll(record).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return ReadAll(record);
  };
  // The program's own version (1.0.0.0) is below the package's.
  EXPECT_EQ(runEntry(), 0);
  EXPECT_EQ(recorded(), package + " /S /update\n");
  EXPECT_FALSE(testsupport::FileExists(entry));

  // Changed since it was downloaded: refused, and the entry is gone too.
  ASSERT_TRUE(CUpdator::GetInstance().RegisterInstallAtLogon(Utf8ToWide(package)));
  { std::ofstream(package, std::ios::app) << "rm -rf ~\n"; }
  EXPECT_EQ(runEntry(), 1);
  EXPECT_EQ(ReadAll(record), package + " /S /update\n");
  EXPECT_FALSE(testsupport::FileExists(entry));
  ::unsetenv("CORVANTA_INSTALLER_LAUNCHER");
}

// ---------------------------------------------------------------- archives

void WriteZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries,
              bool asLinks = false) {
  zipFile z = zipOpen64(path.c_str(), 0);
  ASSERT_NE(z, nullptr);
  for (const auto& [name, data] : entries) {
    zip_fileinfo info{};
    if (asLinks) info.external_fa = static_cast<unsigned long>(S_IFLNK | 0777) << 16;
    ASSERT_EQ(zipOpenNewFileInZip4(z, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6, 0,
                                   -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, 3 << 8, 0),
              ZIP_OK);
    ASSERT_EQ(zipWriteInFileInZip(z, data.data(), static_cast<unsigned>(data.size())), ZIP_OK);
    zipCloseFileInZip(z);
  }
  zipClose(z, nullptr);
}

TEST(UpgradeArchive, EntriesStayInsideTheTargetFolder) {
  testsupport::TempHome home;
  const std::string target = home.file("upgrade/");
  fs::create_directories(target);
  struct Case {
    std::vector<std::pair<std::string, std::string>> entries;
    bool links;
    int want;
  } cases[] = {
      {{{"setup.run", "a"}, {"setup.run.sig", "b"}}, false, 0},
      {{{"sub/inner.txt", "c"}}, false, 0},
      {{{"../escaped.txt", "x"}}, false, 10},
      {{{"sub/../../escaped.txt", "x"}}, false, 10},
      {{{"/tmp/escaped-abs.txt", "x"}}, false, 10},
      {{{"..\\escaped.txt", "x"}}, false, 10},
      {{{"C:escaped.txt", "x"}}, false, 10},
      {{{"folder/", ""}}, false, 10},
      {{{"link.txt", "/etc/passwd"}}, true, 10},
      {{{"a", "1"}, {"b", "2"}, {"c", "3"}}, false, 10},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string zip = home.file("case" + std::to_string(n++) + ".zip");
    WriteZip(zip, c.entries, c.links);
    EXPECT_EQ(CUpLive::UnpackArchive(zip, target), c.want) << c.entries.front().first;
  }
  EXPECT_EQ(ReadAll(target + "setup.run.sig"), "b");
  EXPECT_EQ(ReadAll(target + "sub/inner.txt"), "c");
  EXPECT_FALSE(testsupport::FileExists(home.file("escaped.txt")));
  EXPECT_FALSE(testsupport::FileExists("/tmp/escaped-abs.txt"));
  struct stat st {};
  EXPECT_NE(::lstat((target + "link.txt").c_str(), &st) == 0 && S_ISLNK(st.st_mode), true);
  EXPECT_EQ(CUpLive::UnpackArchive(home.file("missing.zip"), target), 10);
  testsupport::WriteAll(home.file("notzip.zip"), "PK not really");
  EXPECT_EQ(CUpLive::UnpackArchive(home.file("notzip.zip"), target), 10);
}

TEST(UpgradeVersions, DottedNumbersCompareNumerically) {
  struct Case {
    const char* a;
    const char* b;
    bool valid;
    int want;
  } cases[] = {
      {"2.4.0", "2.3.9", true, 1},    {"2.10", "2.9.9", true, 1}, {"2.4", "2.4.0.0", true, 0},
      {"1.0.0.0", "2.4.0", true, -1}, {"2..4", "1", false, 0},    {"", "1", false, 0},
      {"2.4a", "1", false, 0},        {"1", "-1", false, 0},      {"1234567890", "1", false, 0},
  };
  for (const Case& c : cases) {
    int got = 99;
    EXPECT_EQ(upgrade::CompareVersions(c.a, c.b, got), c.valid) << c.a << " " << c.b;
    if (c.valid) {
      EXPECT_EQ(got, c.want) << c.a << " " << c.b;
    }
  }
  EXPECT_FALSE(upgrade::IsNewerVersion("abc", "1.0"));
}

}  // namespace
