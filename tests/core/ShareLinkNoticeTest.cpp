// Share members and roles, out and inside links, notices and the paged
// listing requests: how they read the service's answers and which paths they
// reach, against the stand-in file service.
#include "OperationsTestSupport.h"
#include "http/PageRequests.h"
#include "http/ServerApi.h"
#include "operations/Notices.h"
#include "operations/ShareLinks.h"

namespace {

using namespace std::chrono_literals;
using opstest::Operations;

TEST(WebLink, WholeTextMustBeOneAddress) {
  struct Case {
    const char* text;
    bool web;
  } cases[] = {
      {"https://disk.example/l/s/AbC123", true},
      {"http://disk.example:8080/path?a=1&b=2#x", true},
      {"ftp://files.example/pub/a.txt", true},
      {"file:///home/user/doc.txt", true},
      {"https://disk.example/l/s/AbC123 please open", false},
      {"see https://disk.example/l/s/AbC123", false},
      {"https://disk.example/a.", false},
      {"https://disk.example/a,", false},
      {"HTTPS://disk.example/a", false},
      {"https://", false},
      {"", false},
  };
  CVerifyFileLink verify("t");
  for (const Case& c : cases) EXPECT_EQ(verify.IsWebLink(c.text), c.web) << c.text;
}

TEST_F(Operations, LinkVerificationReachesItsOwnPath) {
  const std::string inside = "/v1/cairn/insidelink/verify", out = "/v1/cairn/link/verify";
  CVerifyFileLink verify(token);
  // Without the marker nothing is sent.
  int64_t insideBefore = fs.Counter(inside), outBefore = fs.Counter(out);
  EXPECT_FALSE(verify.IsInnerLink("https://disk.example/l/s/abc"));
  EXPECT_FALSE(verify.IsOutLink("https://disk.example/l/i/abc", "pw"));
  EXPECT_FALSE(verify.IsOutLink("see /l/s/abc", "pw"));  // no web address as a whole
  EXPECT_EQ(fs.Counter(inside), insideBefore);
  EXPECT_EQ(fs.Counter(out), outBefore);

  Answer(inside, R"({"code":0,"data":{"inside_link_xid":42}})");
  EXPECT_TRUE(verify.IsInnerLink("open /l/i/code/with/more"));  // no web address needed
  EXPECT_EQ(verify.GetInnerXid(), 42);
  // The out-link password goes to the out-link path only.
  Answer(out, R"({"code":0,"data":{"link":77}})");
  EXPECT_TRUE(verify.IsOutLink("https://disk.example/l/s/Code9", "secret"));
  EXPECT_EQ(verify.GetOutXid(), 77);
  EXPECT_EQ(fs.Counter(inside), insideBefore + 1);
  EXPECT_EQ(fs.Counter(out), outBefore + 1);

  struct Case {
    const char* answer;
    bool ok;
    int64_t id;  // the stored id afterwards
  } cases[] = {
      {R"({"code":4003})", false, 42},                            // refused: the id stays
      {R"({"code":0,"data":{}})", false, 42},                     // absent
      {R"({"code":0,"data":{"inside_link_xid":null}})", false, 42},
      {R"({"code":0,"data":{"inside_link_xid":"42"}})", false, 0},  // no number: 0
      {R"({"code":0,"data":{"inside_link_xid":-5}})", true, -5},
  };
  for (const Case& c : cases) {
    Answer(inside, R"({"code":0,"data":{"inside_link_xid":42}})");
    ASSERT_TRUE(verify.IsInnerLink("/l/i/x"));
    Answer(inside, c.answer);
    EXPECT_EQ(verify.IsInnerLink("/l/i/x"), c.ok) << c.answer;
    EXPECT_EQ(verify.GetInnerXid(), c.id) << c.answer;
  }
}

TEST_F(Operations, LinkCreationKeepsTheLastLink) {
  GLobalData::GetInstance().SetEnableDebugLog(true);  // every request and answer is logged
  CPublishFileLink links;
  Answer("/v1/cairn/link/create", R"({"code":0,"data":{"link":"https://disk.example/l/s/first"}})");
  ASSERT_EQ(links.MakeFileOutLink(token, cage, "pw", 7, -1), Err_None);
  EXPECT_EQ(links.link, "https://disk.example/l/s/first");
  ASSERT_TRUE(fs.ForceCode("/v1/cairn/link/create", 4002));
  EXPECT_EQ(links.MakeFileOutLink(token, cage, "pw", 7, 0), 4002);
  EXPECT_EQ(links.link, "https://disk.example/l/s/first");
  Answer("/v1/cairn/insidelink/create", R"({"code":0,"data":{"inside_link":"https://disk.example/l/i/in"}})");
  ASSERT_EQ(links.MakeFileInnerLink(token, cage), Err_None);
  EXPECT_EQ(links.inside_link, "https://disk.example/l/i/in");
  CVerifyFileLink verify(token);
  Answer("/v1/cairn/link/verify", R"({"code":0,"data":{"link":5}})");
  EXPECT_TRUE(verify.IsOutLink("https://disk.example/l/s/first", "pw-secret"));
  const std::string log = CoreLog();
  EXPECT_NE(log.find("/v1/cairn/link/create"), std::string::npos) << log;
  EXPECT_EQ(log.find("\"pw\""), std::string::npos) << log;
  EXPECT_EQ(log.find("pw-secret"), std::string::npos) << log;
  EXPECT_EQ(log.find(token), std::string::npos);
}

TEST_F(Operations, RoleListAnswers) {
  const std::string path = "/v1/cairn/dir/share/role/list";
  ShareDirMemberInfo members;
  ShareMemberFetch text;
  Answer(path, R"({"code":0,"data":[{"xid":3,"role":5,"name":"A"}]})", 2);
  ASSERT_EQ(members.GetDirShareMemberListInfo(token, pub), Err_None);
  ASSERT_EQ(text.GetDirShareRoleListInfo(pub, token), Err_None);
  ASSERT_TRUE(members.m_memberList.isArray());
  EXPECT_EQ(members.m_memberList[0]["role"].asInt(), 5);
  // Indented by three spaces, one member per line.
  EXPECT_EQ(text.m_roleListText, "[\n   {\n      \"name\" : \"A\",\n      \"role\" : 5,\n      \"xid\" : 3\n   }\n]\n");

  // A failure keeps the earlier member list but empties the text.
  ASSERT_TRUE(fs.ForceCode(path, 4003, 2));
  EXPECT_EQ(members.GetDirShareMemberListInfo(token, pub), Err_File_Not_Exists_Server);
  EXPECT_EQ(text.GetDirShareRoleListInfo(pub, token), Err_File_Not_Exists_Server);
  EXPECT_EQ(members.m_memberList[0]["xid"].asInt(), 3);
  EXPECT_TRUE(text.m_roleListText.empty());
}

TEST_F(Operations, NoticeFailuresKeepTheAnswerAndLogOnce) {
  CSystemNotice notices(token);
  ASSERT_TRUE(fs.ForceCode("/v1/announce/read", 4003));
  EXPECT_EQ(notices.GetRead(-3), Err_File_Not_Exists_Server);
  Json::Value v;
  ASSERT_TRUE(session_support::Parse(notices.GetResult(), v));
  EXPECT_EQ(v["code"].asInt(), 4003);
  std::string log = CoreLog();
  const std::string line = "CSystemNotice::GetRead返回json=【";
  size_t at = log.find(line);
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.find(line, at + 1), std::string::npos);

  Answer("/v1/broadcast/id/list", R"({"code":0,"data":[1,2]})");
  CCompanyNotice company(token);
  ASSERT_EQ(company.GetIdList(), Err_None);
  EXPECT_EQ(company.GetResult(), R"({"code":0,"data":[1,2]})");
  EXPECT_EQ(CoreLog().find("CCompanyNotice::GetIdList返回json"), std::string::npos);

  // GetFragment logs its start line whatever the result.
  Answer("/v1/announce/list", R"({"code":0,"data":[]})");
  ASSERT_EQ(notices.GetFragment(5, 20), Err_None);
  EXPECT_NE(CoreLog().find("CSystemNotice::GetAll开始调用"), std::string::npos);
  EXPECT_EQ(CoreLog().find("CSystemNotice::GetAll返回json"), std::string::npos);
}

TEST(PageRecords, BodiesAndHeaders) {
  CUserContext::GetInstance().setToken("session-token");
  remote_api::snapshot_page page;
  page.set_token("ignored");
  page.xid = 18446744073709551615ull;
  page.opVer = 9;
  page.pageMax = 100;
  page.pageIdx = 2;
  EXPECT_EQ(page.to_json_string(),
            R"({"opVer":9,"pageIdx":2,"pageMax":100,"token":"session-token","xid":18446744073709551615})"
            "\n");
  EXPECT_NE(page.headers().str().find("v:4"), std::string::npos);
  remote_api::share_root_page root;
  root.xid = 5;
  root.sortBy = 1;
  root.order = -1;
  Json::Value body = root.to_json();
  EXPECT_EQ(body["token"].asString(), "session-token");
  EXPECT_EQ(body["order"].asInt(), -1);
  EXPECT_EQ(body.size(), 6u);
  CUserContext::GetInstance().Clear();
}

TEST_F(Operations, PageRequestsKeepTheAnswerOnlyOnSuccess) {
  remote_api::snapshot_page page;
  page.set_url(session_support::ApiUrl(server_api::snapshot_page_list));
  Answer(server_api::snapshot_page_list, R"({"code":0,"data":{"items":[]}})");
  remote_api::snapshot_page_request request(page);
  ASSERT_EQ(request.perform(), Err_None);
  EXPECT_EQ(request.result(), R"({"code":0,"data":{"items":[]}})");

  // The request's checker stops it; the record's own delegate is not asked.
  ASSERT_TRUE(fs.Delay(server_api::snapshot_page_list, 3000));
  page.cancel = [] { return false; };
  remote_api::snapshot_page_request cancelled(page);
  cancelled.set_cancle_checker([] { return true; });
  EXPECT_EQ(cancelled.perform(), Err_UserCancel);
  EXPECT_TRUE(cancelled.result().empty());

  remote_api::share_root_page root;
  root.set_url(session_support::ApiUrl(server_api::info_cairn_share_root_list_api));
  root.cancel = [] { return true; };
  ASSERT_TRUE(fs.Delay(server_api::info_cairn_share_root_list_api, 3000));
  remote_api::share_root_page_request rootRequest(root);
  EXPECT_EQ(rootRequest.perform(), Err_UserCancel);
  EXPECT_TRUE(rootRequest.result().empty());
}

}  // namespace
