// Server and platform information, the transfer-key handshake and the account
// fetchers against the stand-in file service over real HTTP(S).
#include <sqlite3.h>

#include "Crypto.h"
#include "LogTools.h"
#include "SessionTestSupport.h"
#include "operations/ServerInfoFetch.h"
#include "session/AccountInfo.h"
#include "session/TransferKeyFetch.h"

namespace {

using namespace std::chrono_literals;

// Runs the information, key and account fetchers against a live service process and checks both
// what they return and what they leave in the shared GLobalData and CUserContext objects. Hooks on
// the service switch features on, or replace, delay or fail the answer for one path, and the next
// fetch then meets that answer. Requests for an account need a token first, either from LoginAs,
// which logs the session in, or from fs.Login, which just hands one back. Many tests preset the
// shared settings to a value that differs from the expected one, so that a fetch that changes
// nothing cannot pass.
std::string Port(const testsupport::FileServiceProcess& fs) { return std::to_string(fs.port()); }

// Makes the stand-in answer `path` once with HTTP 200 and `body`.
void ForceAnswer(testsupport::FileServiceProcess& fs, const std::string& path, const std::string& body) {
  Json::Value rule;
  rule["action"] = "force_status";
  rule["path"] = path;
  rule["status"] = 200;
  rule["body"] = body;
  // A failed ASSERT returns from this helper only, so the calling test goes on with the service's
  // normal answer.
  ASSERT_EQ(fs.Hook(rule)["code"].asInt(), 0);
}

class ServerInfo : public sessiontest::StandInTest {};

TEST_F(ServerInfo, FetchFillsApiHostBlockHostsCryptoAndPush) {
  GLobalData& g = GLobalData::GetInstance();
  // Emptied first, so the API host read back below can only come from this fetch.
  g.SetApiAddress("");
  CServerInfoFetch info;
  std::string host = "127.0.0.1:" + Port(fs) + "/api";  // no "//": normalised
  ASSERT_TRUE(info.Fetch(host));
  std::string hp = "//127.0.0.1:" + Port(fs);
  EXPECT_EQ(host, hp + "/api");
  EXPECT_EQ(g.GetApiHost(), hp + "/api");
  EXPECT_EQ(info.GetUploadBlockHost(), hp);
  EXPECT_EQ(info.GetDownloadBlockHost(), hp);
  EXPECT_EQ(info.GetPushServAddr(), hp + "/push");
  EXPECT_EQ(info.GetCryToType(), 0);
  EXPECT_EQ(g.GetPushTopicPrefix(), "corvanta/demo");
  EXPECT_EQ(g.GetPushStrategy(), "poll");

  // One object serves one fetch.
  int64_t asked = fs.Counter("/v2/server/info");
  // The second call fails without sending anything, which the unchanged request counter shows.
  EXPECT_FALSE(info.Fetch(host));
  EXPECT_EQ(fs.Counter("/v2/server/info"), asked);

  Json::Value crypto;
  crypto["action"] = "crypto";
  crypto["value"] = 1;
  ASSERT_EQ(fs.Hook(crypto)["code"].asInt(), 0);
  CServerInfoFetch encrypted;
  ASSERT_TRUE(encrypted.Fetch(host));
  EXPECT_EQ(encrypted.GetCryToType(), 1);
}

TEST_F(ServerInfo, HostFormsOfTheAnswer) {
  struct Case {
    const char* common;
    const char* api_host;
  } cases[] = {
      {R"({"host":"https://files.example","port":8443})", "//files.example:8443/api"},
      {R"({"host":"https://files.example","port":"8443"})", "//files.example:8443/api"},
      {R"({"host":"https://files.example"})", "//files.example/api"},
      {R"({"host":"files.example","port":[1]})", "//files.example/api"},
      // Integers beyond the signed range are still integers, not a crash.
      {R"({"host":"files.example","port":18446744073709551615})", "//files.example:18446744073709551615/api"},
  };
  for (const Case& c : cases) {
    // The forced answer serves one request and a fetch object one fetch, so both are set up anew
    // for each row. The block hosts are built from host, port and path without "/api", and the
    // absent download entry gives empty text.
    ForceAnswer(fs, "/v2/server/info",
                std::string(R"({"code":0,"data":{"crypto":"1","common":)") + c.common +
                    R"(,"block":{"upload":{"host":"//up.example","port":81,"path":"/u/x"}}}})");
    CServerInfoFetch info;
    std::string host = fs.api_host();
    ASSERT_TRUE(info.Fetch(host)) << c.common;
    EXPECT_EQ(host, c.api_host) << c.common;
    EXPECT_EQ(info.GetUploadBlockHost(), "//up.example:81/u/x");
    EXPECT_EQ(info.GetDownloadBlockHost(), "");
    EXPECT_EQ(info.GetCryToType(), 0);  // a text is no crypto type
  }
  // A failed request is false and leaves the API host alone.
  GLobalData::GetInstance().SetApiAddress("//kept/api");
  ASSERT_TRUE(fs.ForceStatus("/v2/server/info", 502));
  CServerInfoFetch failing;
  std::string host = fs.api_host();
  // After a failed request the caller has to rely on the return value, since the old API host
  // stays in force.
  EXPECT_FALSE(failing.Fetch(host));
  EXPECT_EQ(GLobalData::GetInstance().GetApiHost(), "//kept/api");
}

TEST_F(ServerInfo, PlatformConfigOverExplicitHttp) {
  GLobalData& g = GLobalData::GetInstance();
  // Starts switched on, so that the check for false below proves the fetch turned it off.
  g.SetUseHttps(true);
  PlatformFetch platform;
  ASSERT_EQ(platform.ExcuteGetInfo("http://127.0.0.1:" + Port(fs)), Err_None);
  EXPECT_EQ(platform.sitename, "Corvanta Demo");
  EXPECT_EQ(platform.api_server, "//127.0.0.1:" + Port(fs));
  EXPECT_TRUE(platform.has_default_domain);
  EXPECT_EQ(platform.default_domain_ident, "demo");
  EXPECT_EQ(platform.windows_updateurl, fs.base_url() + "/update/");
  EXPECT_FALSE(platform.answer.empty());
  // Reset, then off: plain HTTP was asked for and the answer says "0".
  EXPECT_FALSE(g.IsUseHttps());
  EXPECT_TRUE(g.GetApiHost().empty());
}

// Only the text "1" switches HTTPS on; the JSON value true does not. The first row leaves the flag
// on, so the second also shows that each successful fetch sets it afresh. A default domain counts
// with product_type 1 but not with 2, where the ident "x" is dropped as well. An update address
// that is a number is read as empty.
TEST_F(ServerInfo, PlatformConfigAnswerForms) {
  struct Case {
    const char* data;
    bool https;
    bool has_domain;
    const char* update;
  } cases[] = {
      {R"({"https":"1","product_type":2,"default_domain_ident":"x","windows_updateurl":7})", true, false, ""},
      {R"({"https":true,"product_type":1,"default_domain_ident":"d"})", false, true, ""},
      {R"({})", false, false, ""},
  };
  for (const Case& c : cases) {
    ForceAnswer(fs, "/platform/config", std::string(R"({"code":0,"data":)") + c.data + "}");
    PlatformFetch platform;
    ASSERT_EQ(platform.ExcuteGetInfo("http://127.0.0.1:" + Port(fs)), Err_None) << c.data;
    EXPECT_EQ(GLobalData::GetInstance().IsUseHttps(), c.https) << c.data;
    EXPECT_EQ(platform.has_default_domain, c.has_domain) << c.data;
    EXPECT_EQ(platform.windows_updateurl, c.update) << c.data;
    EXPECT_EQ(platform.default_domain_ident.empty(), !c.has_domain) << c.data;
  }
  // Not JSON: 14 and the settings stay as they were.
  GLobalData::GetInstance().SetApiAddress("//kept/api");
  ForceAnswer(fs, "/platform/config", "<html>");
  PlatformFetch broken;
  EXPECT_EQ(broken.ExcuteGetInfo("http://127.0.0.1:" + Port(fs)), Err_Parse_ServerResultError);
  EXPECT_EQ(GLobalData::GetInstance().GetApiHost(), "//kept/api");
  // Nested deeper than the JSON reader goes: refused the same way.
  ForceAnswer(fs, "/platform/config", std::string(5000, '[') + std::string(5000, ']'));
  PlatformFetch deep;
  EXPECT_EQ(deep.ExcuteGetInfo("http://127.0.0.1:" + Port(fs)), Err_Parse_ServerResultError);
  EXPECT_EQ(GLobalData::GetInstance().GetApiHost(), "//kept/api");
  // Without a scheme the address is asked over HTTPS, which this plain
  // server does not speak.
  PlatformFetch tls;
  // Only the fact of failure is checked here, not which error it is.
  EXPECT_NE(tls.ExcuteGetInfo("//127.0.0.1:" + Port(fs)), Err_None);
  EXPECT_EQ(GLobalData::GetInstance().GetApiHost(), "//kept/api");
  EXPECT_EQ(PlatformFetch().ExcuteGetInfo(""), Err_ParamError);
}

// An address as copied from a browser's address bar, ending in slashes or
// spaces, asks for the platform configuration at the server's root, not at
// "//platform/config", which a server that does not merge slashes answers
// with 404.
TEST_F(ServerInfo, AnAddressEndingInSlashesOrSpacesAsksAtTheServersRoot) {
  const std::string ends[] = {"/", "//", " ", "/ \t"};
  // The brackets in the failure message make an ending of blanks visible.
  for (const std::string& end : ends) {
    PlatformFetch platform;
    EXPECT_EQ(platform.ExcuteGetInfo("http://127.0.0.1:" + Port(fs) + end), Err_None) << "[" << end << "]";
  }
  // One request on exactly this path for each of the four endings.
  EXPECT_EQ(fs.Counter("/platform/config"), 4);
}

// Not based on the fixture, because TLS has to be chosen in the options before the service starts.
// The test therefore creates its own home folder and service, with the home declared first so that
// it outlives the service.
TEST(ServerInfoTls, PlatformConfigOverHttpsStaysOnHttps) {
  testsupport::TempHome home;
  testsupport::FileServiceOptions opts;
  opts.tls = true;
  testsupport::FileServiceProcess fs(opts);
  ASSERT_TRUE(fs.ok()) << fs.error();
  GLobalData& g = GLobalData::GetInstance();
  // The client checks the certificate against this file; without it the service's own authority
  // would be unknown and the requests would fail.
  g.SetCaFile(fs.ca_file());
  // Off at the start, so that HTTPS in use afterwards is the work of the fetch itself.
  g.SetUseHttps(false);
  std::string server = "127.0.0.1:" + std::to_string(fs.port());

  LogTools::ResetForTests();
  LogTools::InitLog(L"core.log", L"", COMMON_LOG);
  PlatformFetch platform;
  ASSERT_EQ(platform.ExcuteGetInfo("//" + server), Err_None);
  EXPECT_TRUE(g.IsUseHttps());
  // The log says what happens: the certificate is checked.
  const std::string log = testsupport::ReadAll(home.file("LogWrenkit/core.log"));
  LogTools::ResetForTests();
  // The expected line says that HTTPS is enabled and the server certificate is verified; the one
  // that must be absent says that the certificate is neither downloaded nor verified. Changing the
  // wording of either log message affects this test.
  EXPECT_NE(log.find("启用了HTTPS，验证服务器证书"), std::string::npos) << log;
  EXPECT_EQ(log.find("不下载和验证证书"), std::string::npos);
  // An answer fetched over HTTPS that says "0" does not turn HTTPS off.
  ForceAnswer(fs, "/platform/config", R"({"code":0,"data":{"https":"0"}})");
  PlatformFetch downgrade;
  // The address has neither a scheme nor "//" this time and is still asked over HTTPS.
  ASSERT_EQ(downgrade.ExcuteGetInfo(server), Err_None);
  EXPECT_TRUE(g.IsUseHttps());

  // Server information then goes over HTTPS as well.
  CServerInfoFetch info;
  std::string host = "//" + server + "/api";
  ASSERT_TRUE(info.Fetch(host));
  EXPECT_EQ(g.GetApiHost(), "//" + server + "/api");
}

// Adds a look into the service's own database, so that a key obtained by the handshake can be
// compared with the stored one without going through the client code under test.
class TransferKey : public sessiontest::StandInTest {
 protected:
  // Returns empty text when there is no row or the key is NULL. A database that cannot be opened
  // or queried is also reported as a test failure, through ADD_FAILURE because ASSERT cannot be
  // used in a function that returns a value.
  std::string StoredDynamicKey(int64_t xid) {
    sqlite3* db = nullptr;
    std::string key;
    // The harness gives the service the folder "data" inside its own.
    std::string path = fs.data_dir() + "/data/fileservice.db";
    if (!testsupport::FileExists(path)) path = fs.data_dir() + "/fileservice.db";
    // Opened without the create flag, so a wrong path is an error and not a new empty database.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT transfer_key FROM users WHERE xid = ?1", -1, &st, nullptr) == SQLITE_OK) {
        sqlite3_bind_int64(st, 1, xid);
        // The column is tested for null first, since a std::string must not be built from a null
        // pointer. The text belongs to the statement and has to be copied before the statement is
        // finalized.
        if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0))
          key = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        sqlite3_finalize(st);
      } else {
        ADD_FAILURE() << sqlite3_errmsg(db);
      }
    } else {
      ADD_FAILURE() << "cannot open " << fs.data_dir();
    }
    // Runs after a failed open as well, because SQLite may hand out a handle even then; closing a
    // null handle does nothing. The statement is already finalized here, otherwise the close would
    // be refused as busy.
    sqlite3_close(db);
    return key;
  }
};

TEST_F(TransferKey, HandshakeGivesTheDynamicKeyTheServiceHolds) {
  ASSERT_EQ(LoginAs("demo", "demo123"), Err_None);
  CUserContext& s = CUserContext::GetInstance();
  // Fills the session's user record; the handshake below needs the xid and domain id from it.
  ASSERT_EQ(UserInfoFetch().FetchSessionUser(), Err_None);
  const UserInfo user = s.getUserInfo();

  std::string dynamic;
  std::string firstClientKey;
  // Two handshakes in a row: the client key has to differ while the dynamic key wrapped with it
  // stays the same.
  for (int round = 0; round < 2; ++round) {
    int64_t before = static_cast<int64_t>(time(nullptr));
    // Going through int64_t keeps the sign of the domain id, so a negative id would become a very
    // large unsigned number. The demo user's id is 1 and arrives as 1.
    TransferKeyFetch fetch(user.xid, static_cast<uint64_t>(static_cast<int64_t>(user.domain_id)));
    ASSERT_EQ(fetch.FetAndSaveKey(s.getToken()), Err_None);
    const VAesFileVR3::UsrEncryptKeyInfo_t& k = GLobalData::GetInstance().GetEncryptKeyInfo();
    ASSERT_EQ(k.clientKey.size(), 32u);
    EXPECT_GE(static_cast<int64_t>(k.TIME), before);
    EXPECT_EQ(k.XID, user.xid);
    EXPECT_EQ(k.USER, user.xid);
    EXPECT_EQ(k.DOMAIN, 1u);
    // The service's own derivation turns the stored record back into its key.
    std::string stub = fileservice::crypto::KeyStub(k.clientKey, k.TIME, k.XID, k.DOMAIN, k.USER);
    std::string cipher, plain;
    // keyText is the encrypted dynamic key in hex. The stub derived from the other five fields
    // opens it, used once whole and once as its first 16 characters, so a record with one field
    // out of step with the service would not give the key back.
    ASSERT_TRUE(fileservice::crypto::HexDecode(k.keyText, cipher));
    ASSERT_TRUE(fileservice::crypto::AesDecrypt(stub, stub.substr(0, 16), cipher, plain));
    if (round == 0) {
      dynamic = plain;
      firstClientKey = k.clientKey;
    } else {
      EXPECT_EQ(plain, dynamic);
      // Same second or not, every handshake draws a new client key.
      EXPECT_NE(k.clientKey, firstClientKey);
    }
  }
  // Closes the circle: the key recovered from the client's record is the one in the service's
  // users table.
  EXPECT_EQ(dynamic, StoredDynamicKey(static_cast<int64_t>(user.xid)));
  EXPECT_EQ(dynamic.size(), 32u);

  // A refused handshake leaves the record as it was.
  VAesFileVR3::UsrEncryptKeyInfo_t kept = GLobalData::GetInstance().GetEncryptKeyInfo();
  // The token belongs to user.xid, so asking for the next xid is refused. The answer text stays
  // readable for the caller, while the shared key record is not touched.
  TransferKeyFetch wrong(user.xid + 1, 1);
  EXPECT_NE(wrong.FetAndSaveKey(s.getToken()), Err_None);
  EXPECT_FALSE(wrong.GetAnswer().empty());
  EXPECT_EQ(GLobalData::GetInstance().GetEncryptKeyInfo().clientKey, kept.clientKey);
  EXPECT_EQ(GLobalData::GetInstance().GetEncryptKeyInfo().keyText, kept.keyText);
}

TEST(TransferKeyUnit, RandomClientKeysUseTheKeyAlphabet) {
  // 12 signs, 10 digits and 52 letters make 74 possible characters for each of the 32 places, so
  // two equal draws are practically ruled out unless the generator repeats itself.
  const std::string alphabet = "!#$%&*+-=?@^0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string a = VAesFileVR3::make_random_string();
  std::string b = VAesFileVR3::make_random_string();
  ASSERT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);  // no time seed: calls in one second differ
  EXPECT_EQ(a.find_first_not_of(alphabet), std::string::npos);
  EXPECT_EQ(b.find_first_not_of(alphabet), std::string::npos);
}

class Account : public sessiontest::StandInTest {};

TEST_F(Account, UserAndStaffInfoFillTheRecord) {
  ASSERT_EQ(LoginAs("demo", "demo123"), Err_None);
  CUserContext& s = CUserContext::GetInstance();
  UserInfo u = s.getUserInfo();
  // Fills the record passed in, using two requests: the account data first, then the staff data.
  ASSERT_EQ(UserInfoFetch().GetUserInfo(u, s.getToken(), ""), Err_None);
  EXPECT_EQ(u.email, "demo@example.test");
  EXPECT_EQ(u.user_name, "demo");
  EXPECT_EQ(u.token, s.getToken());
  EXPECT_NE(u.xid, 0u);
  // The same number is kept in two fields of different types, hence the cast.
  EXPECT_EQ(static_cast<uint64_t>(u.user_id), u.xid);
  EXPECT_NE(u.cage_home, 0u);
  EXPECT_NE(u.share_home, 0u);
  EXPECT_EQ(u.domain_id, 1);
  EXPECT_EQ(u.dept_id, 11);
  EXPECT_EQ(u.domain_name, L"Demo Company");
  EXPECT_EQ(u.domain_ident, L"demo");
  EXPECT_EQ(u.staff_name, L"Demo User");
  EXPECT_EQ(u.is_superuser, 1);
  EXPECT_TRUE(u.super_user);
  EXPECT_EQ(u.super_type, 1);
  EXPECT_EQ(u.phone, "13800000001");
  EXPECT_EQ(u.full_name, L"Demo User");

  // Alice is no super user.
  UserInfo alice;
  // Alice's token comes straight from the service, so the session stays logged in as demo.
  std::string aliceToken = fs.Login("alice", "alice123");
  ASSERT_EQ(UserInfoFetch().GetUserInfo(alice, aliceToken, ""), Err_None);
  EXPECT_EQ(alice.is_superuser, 0);
  EXPECT_FALSE(alice.super_user);

  // A failing staff request: its result, with the account fields filled.
  ASSERT_TRUE(fs.ForceCode("/v1/org/staff/info", 4003));
  // A fresh record, so that the filled name and the empty phone show where the sequence stopped:
  // the account answer was stored, the staff answer was not. Callers that get an error may
  // therefore hold a half-filled record.
  UserInfo partial;
  EXPECT_EQ(UserInfoFetch().GetUserInfo(partial, aliceToken, ""), static_cast<ErrorNo>(4003));
  EXPECT_EQ(partial.user_name, "alice");
  EXPECT_TRUE(partial.phone.empty());
}

TEST_F(Account, SpaceInfoAndTheSessionsSpaceQuery) {
  ASSERT_EQ(LoginAs("demo", "demo123"), Err_None);
  CUserContext& s = CUserContext::GetInstance();
  ASSERT_EQ(UserInfoFetch().FetchSessionUser(), Err_None);
  uint64_t quota = 0, used = 0;
  ASSERT_EQ(CUsrSpcaeInfo(s.getUserInfo().xid, s.getToken()).GetSpaceInfo(quota, used), Err_None);
  // 10 * 1024 * 1024 * 1024 bytes, that is 10 GiB. The used space must exceed three times 4 MiB,
  // or 12582912 bytes.
  EXPECT_EQ(quota, 10737418240ull);
  EXPECT_GT(used, 3ull * 4194304);
  uint64_t q2 = 0, u2 = 0;
  s.getUserSpace(q2, u2);
  EXPECT_EQ(q2, quota);
  EXPECT_EQ(u2, used);

  ASSERT_TRUE(fs.ForceStatus("/v1/org/staff/space/info", 502));
  // q2 and u2 still hold the numbers of the successful query, so the zeros prove that a failed one
  // clears them. The session's query has no result code checked here; zero for both is what a
  // caller sees.
  s.getUserSpace(q2, u2);
  EXPECT_EQ(q2, 0u);
  EXPECT_EQ(u2, 0u);
}

TEST_F(Account, RootCreatePermissionFailsClosed) {
  std::string token = fs.Login("demo", "demo123");
  UserInfo demo;
  ASSERT_EQ(UserInfoFetch().GetUserInfo(demo, token, ""), Err_None);
  RootCreatePermissionFetch allowed;
  ASSERT_EQ(allowed.FetchPermisson(demo.xid, token), Err_None);
  EXPECT_TRUE(allowed.EnableCreateRoot());

  Json::Value ban;
  ban["action"] = "root_blacklist";
  ban["login"] = "demo";
  ban["on"] = 1;
  ASSERT_EQ(fs.Hook(ban)["code"].asInt(), 0);
  RootCreatePermissionFetch banned;
  // Being banned is not an error: the fetch succeeds, and only EnableCreateRoot tells the
  // difference. Callers need to look at both.
  ASSERT_EQ(banned.FetchPermisson(demo.xid, token), Err_None);
  EXPECT_FALSE(banned.EnableCreateRoot());
  RootCreatePermissionFetch other;  // someone else's ban does not matter
  ASSERT_EQ(other.FetchPermisson(demo.xid + 1000, token), Err_None);
  EXPECT_TRUE(other.EnableCreateRoot());

  // No answer within 3 s, or a failed answer: a failure, and no permission.
  ASSERT_TRUE(fs.Delay("/v1/org/domain/share/root/xstaff/restriction/detail", 3500));
  RootCreatePermissionFetch slow;
  // The xid is one that is not banned, as the fetch just above showed, so the missing permission
  // can only come from the failure. The delay of 3500 ms lies just beyond the 3 s limit.
  EXPECT_EQ(slow.FetchPermisson(demo.xid + 1000, token), Err_Curl_Operation_Timedout);
  EXPECT_FALSE(slow.EnableCreateRoot());
  ASSERT_TRUE(fs.ForceStatus("/v1/org/domain/share/root/xstaff/restriction/detail", 500));
  RootCreatePermissionFetch failed;
  EXPECT_NE(failed.FetchPermisson(demo.xid + 1000, token), Err_None);
  EXPECT_FALSE(failed.EnableCreateRoot());
}

// The department asked for comes first in the list, followed by what lies below it. Results pile
// up in the object, so a caller who wants one department's list alone needs a new object.
TEST_F(Account, DepartmentListAppends) {
  std::string token = fs.Login("demo", "demo123");
  GetDeptInfo depts;
  ASSERT_EQ(depts.GetDeptInfoListRecursively(token, 10), Err_None);
  ASSERT_EQ(depts.m_deptList.size(), 5u);  // three departments, two staff
  EXPECT_EQ(depts.m_deptList[0].xid, 10u);
  EXPECT_EQ(depts.m_deptList[0].parent_xid, 0u);
  EXPECT_EQ(depts.m_deptList[0].name, "Demo Company");
  EXPECT_EQ(depts.m_deptList[0].xtype, 1);
  ASSERT_EQ(depts.GetDeptInfoListRecursively(token, 11), Err_None);
  EXPECT_EQ(depts.m_deptList.size(), 7u);  // Research and its member, appended
  // Index 5 is the first entry after the five from the first call.
  EXPECT_EQ(depts.m_deptList[5].name, "Research");
  // An unknown department gives the service's code and adds nothing to the list.
  EXPECT_EQ(depts.GetDeptInfoListRecursively(token, 999), static_cast<ErrorNo>(4003));
  EXPECT_EQ(depts.m_deptList.size(), 7u);
}

TEST_F(Account, PasswordChange) {
  std::string token = fs.Login("alice", "alice123");
  SetPassWord set;
  // The arguments are the old password, the new one and its repetition. The two refused calls come
  // first, and the successful one with the old password then shows that neither of them changed
  // it.
  EXPECT_EQ(set.Set(token, "alice123", "n3w-pass", "other"), static_cast<ErrorNo>(4001));
  EXPECT_EQ(set.Set(token, "wrong", "n3w-pass", "n3w-pass"), static_cast<ErrorNo>(2003));
  ASSERT_EQ(set.Set(token, "alice123", "n3w-pass", "n3w-pass"), Err_None);
  // The harness returns an empty token for a refused login, so the old password no longer works
  // and the new one does.
  EXPECT_TRUE(fs.Login("alice", "alice123").empty());
  EXPECT_FALSE(fs.Login("alice", "n3w-pass").empty());
}

}  // namespace
