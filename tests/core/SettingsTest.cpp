// Process settings, client identity and the library's own helpers.
#include <chrono>

#include <gtest/gtest.h>

#include "Drivehub.h"
#include "SecretRedact.h"
#include "TempHome.h"
#include "context/ClientContext.h"
#include "context/GLobalData.h"

namespace {

using Clock = std::chrono::steady_clock;

// The object is process-wide, so what Reset leaves in place here carries into later tests.
TEST(GLobalData, InitOnceUntilReset) {
  GLobalData& g = GLobalData::GetInstance();
  g.SetUserAgent("UA");
  g.SetMediaHost("//media");
  // After Reset below, the getters give 30 for download, 45 for upload and 30 for API calls: 45 is
  // kept as given, while 10 and 0 both read back as 30.
  g.SetDefaultTimeOut(10, 45, 0);
  // The API address ends in a newline on purpose: GetApiHost must return it without one.
  g.InitGlobalData(true, "//api:1/api\n", "//up", "//down");
  EXPECT_EQ(g.GetApiHost(), "//api:1/api");
  EXPECT_EQ(g.GetUploadHost(), "//up");
  EXPECT_EQ(g.GetDownloadHost(), "//down");
  // A second call before Reset changes nothing, neither the hosts nor the HTTPS flag, which stays
  // true although false is passed.
  g.InitGlobalData(false, "//other", "", "");
  EXPECT_EQ(g.GetApiHost(), "//api:1/api");
  EXPECT_TRUE(g.IsUseHttps());

  g.SetCertPath("PEM");
  g.SetEncryptKeyInfo(7, "ck", 42, 9, "hex");
  // Reset empties the hosts, the certificate and the key text and turns HTTPS off, but the client
  // key, user agent, media host and timeouts stay.
  g.Reset();
  EXPECT_EQ(g.GetApiHost(), "");
  EXPECT_FALSE(g.IsUseHttps());
  EXPECT_EQ(g.GetCertFile(), "");
  EXPECT_EQ(g.GetEncryptKeyInfo().keyText, "");
  EXPECT_EQ(g.GetEncryptKeyInfo().clientKey, "ck");
  EXPECT_EQ(g.GetUserAgent(), "UA");
  EXPECT_EQ(g.GetMediaHost(), "//media");
  EXPECT_EQ(g.GetDefaultDownloadTimeOut(), 30u);
  EXPECT_EQ(g.GetDefaultUploadTimeOut(), 45u);
  EXPECT_EQ(g.GetDefaultAPITimeOut(), 30u);
  // Reset also lifts the once-only guard, so this call takes effect.
  g.InitGlobalData(false, "//again", "", "");
  EXPECT_EQ(g.GetApiHost(), "//again");
}

TEST(GLobalData, KeyRecordAndCounts) {
  GLobalData& g = GLobalData::GetInstance();
  // The third argument fills two fields: 77 comes back as both XID and USER.
  g.SetEncryptKeyInfo(1, "client", 77, 5, "text");
  const auto& k = g.GetEncryptKeyInfo();
  EXPECT_EQ(k.TIME, 1u);
  EXPECT_EQ(k.XID, 77u);
  EXPECT_EQ(k.DOMAIN, 5u);
  EXPECT_EQ(k.USER, 77u);
  g.SetUploadBlockThreadCount(4);
  EXPECT_EQ(g.GetUploadBlockThreadCount(), 4);
  // Setting the upload count to 4 leaves the download count at 2; the two are held apart.
  EXPECT_EQ(g.GetDowndloadBlockThreadCount(), 2);
  EXPECT_EQ(g.GetUploadBandWidth(), 4294967295u);
  GLobalData copy(g);
  EXPECT_EQ(copy.GetEncryptKeyInfo().USER, 77u);
}

TEST(GLobalData, SleepHonoursBreakTryAfterASlice) {
  GLobalData& g = GLobalData::GetInstance();
  g.SetBreakTry(true);
  // Even with the flag set, a wait this short runs out and returns true; the long one below is cut
  // off early and returns false.
  EXPECT_TRUE(g.sleep(3));
  auto t0 = Clock::now();
  EXPECT_FALSE(g.sleep(2000));
  EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(500));
  // Left on, the flag would cut short long sleeps in later tests.
  g.SetBreakTry(false);
  EXPECT_TRUE(g.sleep(12));
}

TEST(GLobalData, CaFileFromConfigIni) {
  testsupport::TempHome home;
  GLobalData& g = GLobalData::GetInstance();
  // Asked before config.ini exists, so the next lookup also shows that an empty answer is not
  // remembered.
  EXPECT_EQ(g.GetCaFile(), "");
  testsupport::WriteAll(home.file("config.ini"), "[common]\nca_file=certs/ca.pem\n");
  // A relative ca_file is resolved against the home directory, whose path already ends in a
  // separator.
  EXPECT_EQ(g.GetCaFile(), home.path() + "certs/ca.pem");
  // A path set in code wins over the one in config.ini.
  g.SetCaFile("/etc/x.pem");
  EXPECT_EQ(g.GetCaFile(), "/etc/x.pem");
  g.SetCaFile("");
}

TEST(ClientContext, StartsEmptyAndCopiesAllFields) {
  // A context of its own: the process's one may be filled by another test.
  struct Fresh : ClientContext {};
  Fresh fresh;
  ClientContext& c = fresh;
  EXPECT_EQ(c.deviceId(), "");
  EXPECT_EQ(c.channel(), "");
  EXPECT_EQ(c.sync_dir_cache(), L"");
  c.set_modulePath(L"/opt/corvanta/");
  c.set_clientName("CorvantaApp");
  c.set_downloaddir(L"/home/u/Data/download");
  ClientContext copy(c);
  EXPECT_EQ(copy.modulePath(), L"/opt/corvanta/");
  EXPECT_EQ(copy.clientName(), "CorvantaApp");
  EXPECT_EQ(copy.download_dir(), L"/home/u/Data/download");
}

TEST(Library, TransferServiceNameAndParentPath) {
  // Only the file name counts, in either letter case and with or without .exe.
  EXPECT_TRUE(drivehub::IsTransferServiceExecutable("/opt/x/SHUTTLED"));
  EXPECT_TRUE(drivehub::IsTransferServiceExecutable("/opt/x/Shuttled.exe"));
  EXPECT_FALSE(drivehub::IsTransferServiceExecutable("/opt/x/CorvantaApp"));
  // A bare name has no parent and gives an empty string; otherwise the result carries no trailing
  // separator.
  EXPECT_EQ(Tools::GetParentPath(L"name.txt"), L"");
  EXPECT_EQ(Tools::GetParentPath(L"/a/b/c.txt"), L"/a/b");
}

// The request log lines carry bodies, header lists and form posts; every
// secret name the requests send is masked on its way into the log.
TEST(Library, RequestLogTextsAreRedacted) {
  std::string body =
      R"({"confirmPwd":"c1","domainIdent":"demo","mfa_code":"123456","newPwd":"n1","oldPwd":"o1","token":"T0K","userPwd":"p1"})";
  std::string out = secret::Redact(body);
  for (const char* s : {"c1", "123456", "n1", "o1", "T0K", "p1"}) EXPECT_EQ(out.find(s), std::string::npos) << s;
  // An ordinary value must survive, or blanking the whole text would pass too.
  EXPECT_NE(out.find("demo"), std::string::npos);
  // The same masking has to work on header lines, form posts and nested JSON.
  EXPECT_EQ(secret::Redact("Connection:Keep-Alive\nX-Auth-Token:abc\nUser-Agent:ua").find("abc"), std::string::npos);
  EXPECT_EQ(secret::Redact("token=abc&agent=ua").find("abc"), std::string::npos);
  EXPECT_EQ(secret::Redact(R"({"data":{"key":"00ff"}})").find("00ff"), std::string::npos);
  EXPECT_EQ(secret::Redact(R"({"capcode":"x9y8"})").find("x9y8"), std::string::npos);
  // An odd number of escaped quotes in an earlier value (a file name with a
  // quote in it) does not hide the token that follows.
  for (const char* text : {R"({"name":"a\"b","token":"T0K"})", R"({"msg":"x \" \" \" y","xid":1,"token":"T0K"})",
                           R"({"name":"end\\","token":"T0K"})"})
    EXPECT_EQ(secret::Redact(text).find("T0K"), std::string::npos) << text;
}

}  // namespace
