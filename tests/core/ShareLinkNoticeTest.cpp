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

// A plain TEST without the fixture, so the verdict comes from the text alone. A scheme in lower
// case and something after "://" are both needed, and words before or after the address, or a
// closing dot or comma, make the whole text fail.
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
  // The two kinds of link are verified on separate paths. Their counters are kept apart, so a
  // request that went to the wrong one would show.
  const std::string inside = "/v1/cairn/insidelink/verify", out = "/v1/cairn/link/verify";
  CVerifyFileLink verify(token);
  // Without the marker nothing is sent.
  int64_t insideBefore = fs.Counter(inside), outBefore = fs.Counter(out);
  // The first two texts carry the marker of the other kind of link: "/l/s/" is for out links,
  // "/l/i/" for inside links. The third has the right marker but fails the web address rule, which
  // holds for out links.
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
  // Both counts are measured from the values taken at the start. One accepted call of each kind
  // adds one to its own path, so an out link that also tried the inside path would make the first
  // count two.
  EXPECT_EQ(fs.Counter(inside), insideBefore + 1);
  EXPECT_EQ(fs.Counter(out), outBefore + 1);

  struct Case {
    const char* answer;
    bool ok;
    // A refused or absent answer leaves 42 in place, while an answer of the wrong type overwrites
    // it with 0. Success means that a number came back, whatever its sign, which is why -5 is
    // accepted.
    int64_t id;  // the stored id afterwards
  } cases[] = {
      {R"({"code":4003})", false, 42},         // refused: the id stays
      {R"({"code":0,"data":{}})", false, 42},  // absent
      {R"({"code":0,"data":{"inside_link_xid":null}})", false, 42},
      {R"({"code":0,"data":{"inside_link_xid":"42"}})", false, 0},  // no number: 0
      {R"({"code":0,"data":{"inside_link_xid":-5}})", true, -5},
  };
  for (const Case& c : cases) {
    // Each row first stores 42 again through a good answer. Without this the row after the string
    // answer would start from 0, and a kept id could not be told from an overwritten one.
    Answer(inside, R"({"code":0,"data":{"inside_link_xid":42}})");
    ASSERT_TRUE(verify.IsInnerLink("/l/i/x"));
    Answer(inside, c.answer);
    EXPECT_EQ(verify.IsInnerLink("/l/i/x"), c.ok) << c.answer;
    EXPECT_EQ(verify.GetInnerXid(), c.id) << c.answer;
  }
}

TEST_F(Operations, LinkCreationKeepsTheLastLink) {
  // The searches at the end look for texts that must be absent from the log, so they mean
  // something only while requests are being logged.
  GLobalData::GetInstance().SetEnableDebugLog(true);  // every request and answer is logged
  CPublishFileLink links;
  Answer("/v1/cairn/link/create", R"({"code":0,"data":{"link":"https://disk.example/l/s/first"}})");
  ASSERT_EQ(links.MakeFileOutLink(token, cage, "pw", 7, -1), Err_None);
  EXPECT_EQ(links.link, "https://disk.example/l/s/first");
  // The refusal code comes back to the caller as the return value, and the link text from the
  // earlier success stays. A caller must therefore look at the code, not at whether the link is
  // filled.
  ASSERT_TRUE(fs.ForceCode("/v1/cairn/link/create", 4002));
  EXPECT_EQ(links.MakeFileOutLink(token, cage, "pw", 7, 0), 4002);
  EXPECT_EQ(links.link, "https://disk.example/l/s/first");
  // The inside link has a field of its own, so making one does not touch the out link made before.
  Answer("/v1/cairn/insidelink/create", R"({"code":0,"data":{"inside_link":"https://disk.example/l/i/in"}})");
  ASSERT_EQ(links.MakeFileInnerLink(token, cage), Err_None);
  EXPECT_EQ(links.inside_link, "https://disk.example/l/i/in");
  CVerifyFileLink verify(token);
  Answer("/v1/cairn/link/verify", R"({"code":0,"data":{"link":5}})");
  // This password differs from the "pw" used at creation, so the two log searches below each point
  // at one kind of request.
  EXPECT_TRUE(verify.IsOutLink("https://disk.example/l/s/first", "pw-secret"));
  const std::string log = CoreLog();
  // Finding the path proves that the create request reached the log. Only then do the missing
  // passwords and token say anything. The short password is searched with its quotes, so that
  // other words holding the same letters do not match.
  EXPECT_NE(log.find("/v1/cairn/link/create"), std::string::npos) << log;
  EXPECT_EQ(log.find("\"pw\""), std::string::npos) << log;
  EXPECT_EQ(log.find("pw-secret"), std::string::npos) << log;
  EXPECT_EQ(log.find(token), std::string::npos);
}

TEST_F(Operations, RoleListAnswers) {
  const std::string path = "/v1/cairn/dir/share/role/list";
  ShareDirMemberInfo members;
  ShareMemberFetch text;
  // The count of 2 covers the two readers that follow: both ask the same path, one keeping parsed
  // JSON and the other formatted text. Note that they take the token and the folder in opposite
  // order.
  Answer(path, R"({"code":0,"data":[{"xid":3,"role":5,"name":"A"}]})", 2);
  ASSERT_EQ(members.GetDirShareMemberListInfo(token, pub), Err_None);
  // The text is the member array written out again, not the answer as it came: the keys sent as
  // xid, role, name come back sorted as name, role, xid.
  ASSERT_EQ(text.GetDirShareRoleListInfo(pub, token), Err_None);
  // This must hold before the index below is used, because JsonCpp does not allow an array index
  // on a value of another type such as an object.
  ASSERT_TRUE(members.m_memberList.isArray());
  EXPECT_EQ(members.m_memberList[0]["role"].asInt(), 5);
  // Indented by three spaces, one member per line.
  EXPECT_EQ(text.m_roleListText, "[\n   {\n      \"name\" : \"A\",\n      \"role\" : 5,\n      \"xid\" : 3\n   }\n]\n");

  // A failure keeps the earlier member list but empties the text.
  ASSERT_TRUE(fs.ForceCode(path, 4003, 2));
  EXPECT_EQ(members.GetDirShareMemberListInfo(token, pub), Err_File_Not_Exists_Server);
  EXPECT_EQ(text.GetDirShareRoleListInfo(pub, token), Err_File_Not_Exists_Server);
  // The 3 is from the first, good answer. The list is replaced only by a successful fetch, so
  // after a failure it may be out of date.
  EXPECT_EQ(members.m_memberList[0]["xid"].asInt(), 3);
  EXPECT_TRUE(text.m_roleListText.empty());
}

TEST_F(Operations, NoticeFailuresKeepTheAnswerAndLogOnce) {
  CSystemNotice notices(token);
  ASSERT_TRUE(fs.ForceCode("/v1/announce/read", 4003));
  EXPECT_EQ(notices.GetRead(-3), Err_File_Not_Exists_Server);
  Json::Value v;
  // A notice object keeps the service's answer even when the call fails, so the caller can still
  // read the code out of it. The page requests further down behave differently and leave their
  // result empty.
  ASSERT_TRUE(request_support::Parse(notices.GetResult(), v));
  EXPECT_EQ(v["code"].asInt(), 4003);
  std::string log = CoreLog();
  const std::string line = "CSystemNotice::GetRead返回json=【";
  size_t at = log.find(line);
  // It has to stop here when the line is missing: npos + 1 wraps round to 0, and the search for a
  // second line would start again from the beginning.
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.find(line, at + 1), std::string::npos);

  Answer("/v1/broadcast/id/list", R"({"code":0,"data":[1,2]})");
  CCompanyNotice company(token);
  ASSERT_EQ(company.GetIdList(), Err_None);
  EXPECT_EQ(company.GetResult(), R"({"code":0,"data":[1,2]})");
  // An answer line is logged for a refusal only, so a successful call leaves none.
  EXPECT_EQ(CoreLog().find("CCompanyNotice::GetIdList返回json"), std::string::npos);

  // GetFragment logs its start line whatever the result.
  Answer("/v1/announce/list", R"({"code":0,"data":[]})");
  ASSERT_EQ(notices.GetFragment(5, 20), Err_None);
  // GetFragment writes its log lines under the name GetAll, so that is the text to search for.
  EXPECT_NE(CoreLog().find("CSystemNotice::GetAll开始调用"), std::string::npos);
  EXPECT_EQ(CoreLog().find("CSystemNotice::GetAll返回json"), std::string::npos);
}

TEST(PageRecords, BodiesAndHeaders) {
  // The context is shared by the whole process. The records take their token from it when they
  // build a body, which is why the value given to set_token below does not appear.
  CUserContext::GetInstance().setToken("session-token");
  remote_api::snapshot_page page;
  page.set_token("ignored");
  // This is 2^64 - 1, the largest id. It must be written as an unsigned integer: a signed one
  // would come out as -1, and a double would lose the last digits.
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
  // Only xid, sortBy and order were set here, and the token makes four. The count of six shows
  // that fields left at their defaults are sent as well.
  EXPECT_EQ(body.size(), 6u);
  // Clearing the shared token keeps it from reaching later tests. The checks above are all
  // EXPECTs, so a failed one still gets here.
  CUserContext::GetInstance().Clear();
}

TEST_F(Operations, PageRequestsKeepTheAnswerOnlyOnSuccess) {
  remote_api::snapshot_page page;
  page.set_url(request_support::ApiUrl(server_api::snapshot_page_list));
  Answer(server_api::snapshot_page_list, R"({"code":0,"data":{"items":[]}})");
  remote_api::snapshot_page_request request(page);
  ASSERT_EQ(request.perform(), Err_None);
  EXPECT_EQ(request.result(), R"({"code":0,"data":{"items":[]}})");

  // The request's checker stops it; the record's own delegate is not asked.
  ASSERT_TRUE(fs.Delay(server_api::snapshot_page_list, 3000));
  // The two delegates disagree on purpose: the record's says go on, the request's checker says
  // stop. The result shows which one counts. The delayed answer leaves time for the question to be
  // asked.
  page.cancel = [] { return false; };
  remote_api::snapshot_page_request cancelled(page);
  cancelled.set_cancle_checker([] { return true; });
  EXPECT_EQ(cancelled.perform(), Err_UserCancel);
  EXPECT_TRUE(cancelled.result().empty());

  remote_api::share_root_page root;
  root.set_url(request_support::ApiUrl(server_api::info_cairn_share_root_list_api));
  // No checker is set on this request, so the record's own delegate decides and its cancel takes
  // effect.
  root.cancel = [] { return true; };
  ASSERT_TRUE(fs.Delay(server_api::info_cairn_share_root_list_api, 3000));
  remote_api::share_root_page_request rootRequest(root);
  EXPECT_EQ(rootRequest.perform(), Err_UserCancel);
  EXPECT_TRUE(rootRequest.result().empty());
}

// ---- against the stand-in's own share, link, notice and listing endpoints ----

Json::Value Parsed(const std::string& text) {
  Json::Value v;
  // ASSERT macros need a function that returns void, so this one can only record the failure. The
  // caller then goes on with whatever value is left.
  EXPECT_TRUE(request_support::Parse(text, v)) << text;
  return v;
}

TEST_F(Operations, OutAndInsideLinksRoundTrip) {
  const uint64_t file = Import(pub, "linked.txt", "link me");
  const std::string insideVerify = "/v1/cairn/insidelink/verify";
  CPublishFileLink links;
  ASSERT_EQ(links.MakeFileOutLink(token, file, "pw", 7, -1), Err_None);
  ASSERT_FALSE(links.link.empty());
  // The service hands out a bare code here, so the address around it is built by the test.
  const std::string out = "https://disk.example/l/s/" + links.link;

  CVerifyFileLink verify(token);
  int64_t insideBefore = fs.Counter(insideVerify);
  EXPECT_FALSE(verify.IsOutLink(out, "wrong"));
  // The wrong password is the first verification of this object, so the id is still at its
  // starting 0.
  EXPECT_EQ(verify.GetOutXid(), 0);
  ASSERT_TRUE(verify.IsOutLink(out, "pw"));
  EXPECT_EQ(verify.GetOutXid(), static_cast<int64_t>(file));
  EXPECT_EQ(fs.Counter(insideVerify), insideBefore);
  // The inside-link verification takes no out links.
  EXPECT_FALSE(verify.IsInnerLink("https://disk.example/l/i/" + links.link));

  // The lifetime goes out in seconds: 3650 days is the service's limit.
  EXPECT_EQ(links.MakeFileOutLink(token, file, "", 3650, -1), Err_None);
  // 3650 days are 315,360,000 seconds. One more day adds 86,400 and is refused with 4001.
  EXPECT_EQ(links.MakeFileOutLink(token, file, "", 3651, -1), 4001);
  // A use count of 0 is sent and allows no use.
  ASSERT_EQ(links.MakeFileOutLink(token, file, "", 1, 0), Err_None);
  EXPECT_FALSE(verify.IsOutLink("https://disk.example/l/s/" + links.link, ""));
  // Use count 1: one verification.
  ASSERT_EQ(links.MakeFileOutLink(token, file, "", 1, 1), Err_None);
  EXPECT_TRUE(verify.IsOutLink("https://disk.example/l/s/" + links.link, ""));
  // The same link and password as the line above: the first verification used up the single use.
  EXPECT_FALSE(verify.IsOutLink("https://disk.example/l/s/" + links.link, ""));

  ASSERT_EQ(links.MakeFileInnerLink(token, file), Err_None);
  ASSERT_FALSE(links.inside_link.empty());
  ASSERT_TRUE(verify.IsInnerLink("https://disk.example/l/i/" + links.inside_link));
  EXPECT_EQ(verify.GetInnerXid(), static_cast<int64_t>(file));
  // A personal file's inside link means nothing to another user.
  const uint64_t mine = Import(cage, "private.txt", "mine");
  ASSERT_EQ(links.MakeFileInnerLink(token, mine), Err_None);
  // Alice gets a verifier of her own. A refusal keeps the stored id, so reusing the earlier object
  // would still show the shared file's id instead of 0.
  CVerifyFileLink alice(fs.Login("alice", "alice123"));
  EXPECT_FALSE(alice.IsInnerLink("/l/i/" + links.inside_link));
  EXPECT_EQ(alice.GetInnerXid(), 0);
}

TEST_F(Operations, MembersAndRoleGrants) {
  const std::string aliceToken = fs.Login("alice", "alice123");
  const uint64_t alice = Api("/v1/account/info", Json::Value(Json::objectValue), aliceToken)["data"]["xid"].asUInt64();
  const uint64_t top = Folder(pub, "team", true), below = Folder(top, "inner", true);
  // Builds a permission list with a single entry for Alice; indexing the empty array at 0 creates
  // that entry.
  auto grant = [&](int mask) {
    Json::Value perm(Json::arrayValue);
    perm[0]["role"] = mask;
    perm[0]["user_xid"] = static_cast<Json::UInt64>(alice);
    return perm;
  };
  auto aliceRole = [&](uint64_t folder) {
    // A fresh object for every question, since a failed fetch would leave an older list in a
    // reused one. The answer is -1 when Alice is not in the list.
    ShareDirMemberInfo members;
    EXPECT_EQ(members.GetDirShareMemberListInfo(token, folder), Err_None);
    for (const Json::Value& m : members.m_memberList)
      if (m["user_xid"].asUInt64() == alice) return m["role"].asInt();
    return -1;
  };

  ShareDirMemberInfo members;
  ASSERT_EQ(members.GetDirShareMemberListInfo(token, top), Err_None);
  ASSERT_TRUE(members.m_memberList.isArray());
  ASSERT_FALSE(members.m_memberList.empty());
  EXPECT_EQ(members.m_memberList[0]["user_xid"].asUInt64(), me);  // the owner first

  // "inner" gets a list of its own; a grant on "team" alone leaves it, a
  // deep grant reaches it.
  ASSERT_EQ(members.SetShareDirMembersRole(token, below, grant(0x111)), Err_None);
  // The two folders get different masks, so each reading below shows which grant it came from. The
  // deep grant then uses a third value, 0x1, which must replace both.
  ASSERT_EQ(members.SetShareDirMembersRole(token, top, grant(0x1111)), Err_None);
  EXPECT_EQ(aliceRole(top), 0x1111);
  EXPECT_EQ(aliceRole(below), 0x111);
  ASSERT_EQ(members.SetDirShareMembersRoleDeep(token, top, grant(0x1)), Err_None);
  EXPECT_EQ(aliceRole(top), 0x1);
  EXPECT_EQ(aliceRole(below), 0x1);

  ShareMemberFetch text;
  ASSERT_EQ(text.GetDirShareRoleListInfo(below, token), Err_None);
  // Roles are written in decimal. The comma belongs to the search, as without it a role such as 17
  // would match too.
  EXPECT_NE(text.m_roleListText.find("\"role\" : 1,"), std::string::npos) << text.m_roleListText;
  // Position 1 means that only the opening bracket stands before the first member.
  EXPECT_EQ(text.m_roleListText.find("\n   {\n"), 1u) << text.m_roleListText;

  // Alice is no manager of the folder.
  EXPECT_EQ(members.SetShareDirMembersRole(aliceToken, top, grant(0x11111)), 4002);
  // The owner reads the role back: the refused grant changed nothing.
  EXPECT_EQ(aliceRole(top), 0x1);
}

TEST_F(Operations, NoticesOfBothKinds) {
  CSystemNotice notices(token);
  ASSERT_EQ(notices.GetFragment(0, 20), Err_None);
  Json::Value all = Parsed(notices.GetResult())["data"];
  ASSERT_EQ(all.size(), 2u);
  const int first = all[0]["announce_id"].asInt(), second = all[1]["announce_id"].asInt();
  // Starting from the first id leaves out that notice itself, so one of the two remains.
  ASSERT_EQ(notices.GetFragment(first, 20), Err_None);  // above the hint
  EXPECT_EQ(Parsed(notices.GetResult())["data"].size(), 1u);

  ASSERT_EQ(notices.GetUnRead(0), Err_None);
  EXPECT_EQ(Parsed(notices.GetResult())["data"].size(), 2u);
  // Reading a notice also marks it as read. With the second one marked directly, the unread list
  // goes from two entries to none.
  ASSERT_EQ(notices.GetRead(first), Err_None);
  EXPECT_TRUE(Parsed(notices.GetResult())["data"].isMember("content"));
  ASSERT_EQ(notices.MarkNotice(second), Err_None);
  ASSERT_EQ(notices.GetUnRead(0), Err_None);
  EXPECT_EQ(Parsed(notices.GetResult())["data"].size(), 0u);
  ASSERT_EQ(notices.DeleteNotice(first), Err_None);
  ASSERT_EQ(notices.GetIdList(), Err_None);
  // GetIdList returns the ids of deleted notices, not of those that remain, so after one delete it
  // holds just that id.
  Json::Value gone = Parsed(notices.GetResult())["data"];
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(gone[0].asInt(), first);
  EXPECT_EQ(notices.GetRead(first), Err_File_Not_Exists_Server);
  EXPECT_EQ(notices.GetRead(-1), Err_File_Not_Exists_Server);  // sent as a negative number

  CCompanyNotice company(token);
  ASSERT_EQ(company.GetUnRead(0), Err_None);
  Json::Value unread = Parsed(company.GetResult())["data"];
  ASSERT_EQ(unread.size(), 1u);
  // Company notices carry their id under broadcast_id, where system notices use announce_id.
  const int broadcast = unread[0]["broadcast_id"].asInt();
  ASSERT_EQ(company.GetRead(broadcast), Err_None);
  ASSERT_EQ(company.GetUnRead(0), Err_None);
  EXPECT_EQ(Parsed(company.GetResult())["data"].size(), 0u);
  ASSERT_EQ(company.DeleteNotice(broadcast), Err_None);
  ASSERT_EQ(company.GetIdList(), Err_None);
  EXPECT_EQ(Parsed(company.GetResult())["data"][0].asInt(), broadcast);
  EXPECT_EQ(CoreLog().find(token), std::string::npos);
}

TEST_F(Operations, SnapshotAndRootPages) {
  const uint64_t folder = Folder(cage, "snap", false);
  Import(folder, "s1.txt", "1");
  remote_api::snapshot_page page;
  page.set_url(request_support::ApiUrl(server_api::snapshot_page_list));
  page.xid = folder;
  page.pageMax = 10;
  remote_api::snapshot_page_request request(page);
  ASSERT_EQ(request.perform(), Err_None);
  Json::Value items = Parsed(request.result())["data"];
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["name"].asString(), "s1.txt");

  remote_api::share_root_page roots;
  // This is the v1 listing path, not the one used in the cancel test above. The record does not
  // choose its path, so the caller must set it.
  roots.set_url(request_support::ApiUrl(server_api::info_cairn_share_root_list_api_v1));
  roots.xid = share;
  roots.sortBy = 1;  // by name
  roots.order = 1;
  roots.pageMax = 10;
  remote_api::share_root_page_request rootRequest(roots);
  ASSERT_EQ(rootRequest.perform(), Err_None);
  std::vector<std::string> names;
  // The array is copied into a variable before the loop. Looping straight over the expression
  // would leave a reference into the temporary value that Parsed returns, which is gone by the
  // first pass.
  const Json::Value page1 = Parsed(rootRequest.result())["data"];
  for (const Json::Value& r : page1) names.push_back(r["name"].asString());
  // With sortBy 1 and order 1 the names come in ascending order, and the comparison of whole
  // vectors checks order and number together.
  EXPECT_EQ(names, (std::vector<std::string>{"Board", "Public"}));

  // A failure leaves the result text empty.
  roots.pageMax = 5000;
  // A new request object is made for the larger page, so its empty result cannot be confused with
  // the good answer the earlier request still holds.
  remote_api::share_root_page_request tooLarge(roots);
  EXPECT_EQ(tooLarge.perform(), 4001);
  EXPECT_TRUE(tooLarge.result().empty());
}

}  // namespace
