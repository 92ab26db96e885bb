// Sharing in the stand-in over plain HTTP: member lists, grants on one folder
// and deep grants, public roots created with members, out links (password,
// lifetime, use count) and inside links resolving to their item.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

#include "FileServiceProcess.h"

using testsupport::FileServiceProcess;

namespace {

using J = Json::Value;

J U(uint64_t v) { return static_cast<Json::UInt64>(v); }
J Perm(std::initializer_list<std::pair<int64_t, uint64_t>> entries) {
  J p(Json::arrayValue);
  for (const auto& [role, xid] : entries) {
    J e;
    e["role"] = static_cast<Json::Int64>(role);
    e["user_xid"] = U(xid);
    p.append(e);
  }
  return p;
}

constexpr int64_t kViewer = 0x11, kEditor = 0x111, kOperator = 0x1111, kOwner = 0x11111111;
constexpr uint64_t kSales = 12;  // alice's department

class Shares : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs_.ok()) << fs_.error();
    demo_ = fs_.Login("demo", "demo123");
    alice_ = fs_.Login("alice", "alice123");
    ASSERT_FALSE(demo_.empty());
    ASSERT_FALSE(alice_.empty());
    J info = Call("/v1/account/info", J(Json::objectValue), demo_)["data"];
    share_ = info["share_home"].asUInt64();
    alice_xid_ = Call("/v1/account/info", J(Json::objectValue), alice_)["data"]["xid"].asUInt64();
    demo_xid_ = info["xid"].asUInt64();
  }
  J Call(const std::string& path, J body, const std::string& token) {
    body["token"] = token;
    return fs_.Api(path, body);
  }
  uint64_t Folder(uint64_t parent, const std::string& name) {
    J b;
    b["xid"] = U(parent);
    b["name"] = name;
    return Call("/v1/cairn/dir/share/create", b, demo_)["data"]["xid"].asUInt64();
  }
  // The role mask a user sees on an item (-1 when he cannot reach it).
  int64_t RoleOf(uint64_t xid, const std::string& token) {
    J b;
    b["xid"] = U(xid);
    J a = Call("/v1/cairn/info", b, token);
    return a["code"].asInt() == 0 ? a["data"]["role"].asInt64() : -1;
  }
  // The root list as a user sees it: name -> role mask.
  std::map<std::string, int64_t> Roots(const std::string& token) {
    J b;
    b["xid"] = U(share_);
    std::map<std::string, int64_t> out;
    J a = Call("/v2/cairn/dir/share/root/list", b, token);
    for (const auto& e : a["data"]["result"]) out[e["name"].asString()] = e["role"].asInt64();
    return out;
  }
  int Grant(uint64_t xid, const J& perm, bool deep = false, const std::string& token = "") {
    J b;
    b["xid"] = U(xid);
    b["perm"] = perm;
    return Call(deep ? "/v1/cairn/dir/share/role/deep/grant" : "/v1/cairn/dir/share/role/grant", b,
                token.empty() ? demo_ : token)["code"]
        .asInt();
  }

  FileServiceProcess fs_;
  std::string demo_, alice_;
  uint64_t share_ = 0, alice_xid_ = 0, demo_xid_ = 0;
};

TEST_F(Shares, MembersGrantsAndDeepGrants) {
  J root;
  root["name"] = "Team";
  root["desc"] = "the team";
  root["perm"] = Perm({{kViewer, alice_xid_}});
  J made = Call("/v1/cairn/dir/share/root/create", root, demo_);
  ASSERT_EQ(made["code"].asInt(), 0) << made;
  uint64_t team = made["data"]["xid"].asUInt64();
  EXPECT_EQ(made["data"]["parent_xid"].asUInt64(), share_);
  uint64_t sub = Folder(team, "Sub");
  uint64_t deeper = Folder(sub, "Deeper");

  EXPECT_EQ(Roots(alice_)["Team"], kViewer);
  EXPECT_EQ(Roots(demo_)["Team"], kOwner);
  EXPECT_EQ(RoleOf(deeper, alice_), kViewer);  // inherited

  // The member list: the owner first, then the members.
  J b;
  b["xid"] = U(team);
  J list = Call("/v1/cairn/dir/share/role/list", b, alice_);
  ASSERT_EQ(list["code"].asInt(), 0) << list;
  ASSERT_EQ(list["data"].size(), 2u) << list;
  EXPECT_EQ(list["data"][0]["user_xid"].asUInt64(), demo_xid_);
  EXPECT_EQ(list["data"][0]["role"].asInt64(), kOwner);
  EXPECT_EQ(list["data"][1]["user_xid"].asUInt64(), alice_xid_);
  EXPECT_EQ(list["data"][1]["name"].asString(), "Alice");
  EXPECT_EQ(list["data"][1]["xtype"].asInt(), 0);
  EXPECT_EQ(list["data"][1]["role"].asInt64(), kViewer);

  // A grant on the sub-folder alone: the folder and what is below change.
  ASSERT_EQ(Grant(sub, Perm({{kEditor, alice_xid_}})), 0);
  EXPECT_EQ(RoleOf(team, alice_), kViewer);
  EXPECT_EQ(RoleOf(sub, alice_), kEditor);
  EXPECT_EQ(RoleOf(deeper, alice_), kEditor);
  // Removed from the sub-folder's own list, she does not fall back to the
  // list of the root.
  ASSERT_EQ(Grant(sub, Perm({{-1, alice_xid_}})), 0);
  EXPECT_EQ(RoleOf(sub, alice_), -1);
  EXPECT_EQ(RoleOf(team, alice_), kViewer);

  // A deep grant on the root reaches the sub-folder's own list too.
  ASSERT_EQ(Grant(team, Perm({{-1, alice_xid_}}), true), 0);
  EXPECT_EQ(Roots(alice_)["Team"], 0);  // still listed, with role 0
  EXPECT_EQ(RoleOf(sub, alice_), -1);
  // A department grant reaches its staff.
  ASSERT_EQ(Grant(team, Perm({{kOperator, kSales}}), true), 0);
  EXPECT_EQ(RoleOf(deeper, alice_), kOperator);
  list = Call("/v1/cairn/dir/share/role/list", b, demo_);
  ASSERT_EQ(list["data"].size(), 2u);
  EXPECT_EQ(list["data"][1]["xtype"].asInt(), 1);
  EXPECT_EQ(list["data"][1]["name"].asString(), "Sales");

  // An operator may not change members; refused grants change nothing.
  EXPECT_EQ(Grant(team, Perm({{kViewer, kSales}}), false, alice_), 4002);
  EXPECT_EQ(Grant(share_, Perm({{kViewer, kSales}})), 4002);  // the company root
  J not_array;
  not_array["role"] = 17;
  for (const J& bad : {Perm({{2, alice_xid_}}), Perm({{kOwner, alice_xid_}}), Perm({{kViewer, 999999}}),
                       Perm({{kViewer, demo_xid_}}), Perm({{kViewer, alice_xid_}, {5, kSales}}), not_array})
    EXPECT_EQ(Grant(team, bad), 4001) << bad;
  EXPECT_EQ(RoleOf(team, alice_), kOperator);
  J none;
  none["xid"] = U(123456789);
  none["perm"] = Perm({});
  EXPECT_EQ(Call("/v1/cairn/dir/share/role/grant", none, demo_)["code"].asInt(), 4003);
  EXPECT_EQ(Call("/v1/cairn/dir/share/role/list", none, demo_)["code"].asInt(), 4003);
}

// A folder everyone in the company holds by its default role lists the
// company (its top department) as a member with that role, so the sharing
// dialogs can offer the whole company below it; a folder below lists it
// too, and taking the company away leaves it with no role.
TEST_F(Shares, TheCompanyIsAMemberWhereItsDefaultRoleGivesItOne) {
  constexpr uint64_t kCompany = 10;  // the top department
  auto list = [&](uint64_t xid) {
    J b;
    b["xid"] = U(xid);
    std::map<uint64_t, std::pair<int64_t, int>> out;  // member -> (role, xtype)
    J a = Call("/v1/cairn/dir/share/role/list", b, demo_);
    EXPECT_EQ(a["code"].asInt(), 0) << a;
    for (const auto& e : a["data"]) out[e["user_xid"].asUInt64()] = {e["role"].asInt64(), e["xtype"].asInt()};
    return out;
  };
  J root;
  root["name"] = "Projects";
  J everyone;
  everyone["role"] = 2;  // viewer
  root["perm"] = everyone;
  J made = Call("/v1/cairn/dir/share/root/create", root, demo_);
  ASSERT_EQ(made["code"].asInt(), 0) << made;
  const uint64_t projects = made["data"]["xid"].asUInt64();
  const uint64_t q3 = Folder(projects, "Q3");
  using Members = std::map<uint64_t, std::pair<int64_t, int>>;
  EXPECT_EQ(list(projects), (Members{{demo_xid_, {kOwner, 0}}, {kCompany, {kViewer, 1}}}));
  EXPECT_EQ(list(q3), (Members{{demo_xid_, {kOwner, 0}}, {kCompany, {kViewer, 1}}}));
  J pub;
  pub["xid"] = U(share_);
  pub["name"] = "Public";
  pub["xtype"] = 1;
  const uint64_t publicRoot = Call("/v1/cairn/level/match", pub, demo_)["data"]["xid"].asUInt64();
  EXPECT_EQ(list(publicRoot)[kCompany], std::make_pair(kOwner, 1));
  // Only a folder without one: Board's default role is none.
  pub["name"] = "Board";
  EXPECT_EQ(list(Call("/v1/cairn/level/match", pub, demo_)["data"]["xid"].asUInt64()).count(kCompany), 0u);

  // alice made an editor of Q3 alone.
  ASSERT_EQ(Grant(q3, Perm({{kEditor, alice_xid_}})), 0);
  EXPECT_EQ(RoleOf(q3, alice_), kEditor);
  EXPECT_EQ(RoleOf(projects, alice_), kViewer);
  EXPECT_EQ(list(q3), (Members{{demo_xid_, {kOwner, 0}}, {alice_xid_, {kEditor, 0}}, {kCompany, {kViewer, 1}}}));
  // The company taken away from Projects: alice no longer reaches it, and
  // the list says so.
  ASSERT_EQ(Grant(projects, Perm({{-1, kCompany}})), 0);
  EXPECT_EQ(RoleOf(projects, alice_), -1);
  EXPECT_EQ(list(projects)[kCompany], std::make_pair(int64_t{0}, 1));
  EXPECT_EQ(RoleOf(q3, alice_), kEditor);  // her own entry there stays
}

// The web page an out link opens: the item's name and a download, or a
// password form first; the file comes with the download (and uses one of
// the link's downloads); a link with none left is not found.
TEST_F(Shares, AnOutLinkOpensAsAWebPageThatHandsOutTheFile) {
  J b;
  b["xid"] = U(share_);
  b["name"] = "Public";
  b["xtype"] = 1;
  J h;
  h["action"] = "import";
  h["parent"] = U(Call("/v1/cairn/level/match", b, demo_)["data"]["xid"].asUInt64());
  h["name"] = "plan <v2>.txt";
  h["content"] = "the plan";
  const uint64_t file = fs_.Hook(h)["data"]["xid"].asUInt64();
  ASSERT_GT(file, 0u);
  auto make = [&](const std::string& password, int count) {
    J mk;
    mk["xid"] = U(file);
    mk["password"] = password;
    mk["age"] = 86400;
    mk["maxCount"] = count;
    return Call("/v1/cairn/link/create", mk, demo_)["data"]["link"].asString();
  };
  const std::vector<std::string> form = {"Content-Type: application/x-www-form-urlencoded"};
  std::string body;

  const std::string open = make("", 1);
  ASSERT_EQ(fs_.Request("GET", "/l/s/" + open, "", &body), 200);
  EXPECT_NE(body.find("plan &lt;v2&gt;.txt"), std::string::npos) << body;
  EXPECT_NE(body.find("?download=1"), std::string::npos) << body;
  ASSERT_EQ(fs_.Request("GET", "/l/s/" + open + "?download=1", "", &body), 200);
  EXPECT_EQ(body, "the plan");
  EXPECT_EQ(fs_.Request("GET", "/l/s/" + open, "", &body), 404);  // its one download is used

  const std::string guarded = make("s3cret!", 2);
  ASSERT_EQ(fs_.Request("GET", "/l/s/" + guarded, "", &body), 200);
  EXPECT_NE(body.find("type=\"password\""), std::string::npos) << body;
  EXPECT_EQ(fs_.Request("GET", "/l/s/" + guarded + "?download=1", "", &body), 200);
  EXPECT_NE(body, "the plan") << "no file without the password";
  EXPECT_EQ(fs_.Request("POST", "/l/s/" + guarded, "password=wrong", &body, form), 403);
  ASSERT_EQ(fs_.Request("POST", "/l/s/" + guarded, "password=s3cret%21", &body, form), 200);
  EXPECT_EQ(body, "the plan");
  EXPECT_EQ(fs_.Request("GET", "/l/s/0123abcd", "", &body), 404);
}

TEST_F(Shares, OutLinkPasswordLifetimeAndCount) {
  J h;
  h["action"] = "import";
  h["parent"] = U(share_);
  // A file in the seeded public root.
  J b;
  b["xid"] = U(share_);
  b["name"] = "Public";
  b["xtype"] = 1;
  uint64_t pub = Call("/v1/cairn/level/match", b, demo_)["data"]["xid"].asUInt64();
  h["parent"] = U(pub);
  h["name"] = "shared.txt";
  h["content"] = "shared";
  uint64_t file = fs_.Hook(h)["data"]["xid"].asUInt64();
  ASSERT_GT(file, 0u);

  J mk;
  mk["xid"] = U(file);
  mk["password"] = "s3cret!";
  mk["age"] = 7 * 86400;
  mk["maxCount"] = 2;
  J made = Call("/v1/cairn/link/create", mk, demo_);
  ASSERT_EQ(made["code"].asInt(), 0) << made;
  std::string code = made["data"]["link"].asString();
  ASSERT_FALSE(code.empty());

  auto verify = [&](const std::string& link, const std::string& password) {
    J v;
    v["link"] = link;
    v["password"] = password;
    return Call("/v1/cairn/link/verify", v, alice_);
  };
  EXPECT_EQ(verify(code, "wrong")["code"].asInt(), 4002);
  EXPECT_EQ(verify(code, "")["code"].asInt(), 4002);
  J ok = verify("https://disk.example.test/l/s/" + code, "s3cret!");
  ASSERT_EQ(ok["code"].asInt(), 0) << ok;
  EXPECT_EQ(ok["data"]["link"].asUInt64(), file);
  EXPECT_EQ(verify(code, "s3cret!")["code"].asInt(), 0);
  EXPECT_EQ(verify(code, "s3cret!")["code"].asInt(), 4068);  // two uses, both taken
  EXPECT_EQ(verify("unknown", "")["code"].asInt(), 4003);
  // The inside-link path does not take out links.
  J in;
  in["insidelink"] = code;
  EXPECT_EQ(Call("/v1/cairn/insidelink/verify", in, alice_)["code"].asInt(), 4003);

  // No password and no count: any number of uses; maxCount 0: none.
  mk["password"] = "";
  mk.removeMember("maxCount");
  std::string open = Call("/v1/cairn/link/create", mk, demo_)["data"]["link"].asString();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(verify(open, "anything")["code"].asInt(), 0);
  mk["maxCount"] = 0;
  std::string zero = Call("/v1/cairn/link/create", mk, demo_)["data"]["link"].asString();
  EXPECT_EQ(verify(zero, "")["code"].asInt(), 4068);

  // Lifetime: a link of one second is gone after it.
  mk.removeMember("maxCount");
  mk["age"] = 1;
  std::string brief = Call("/v1/cairn/link/create", mk, demo_)["data"]["link"].asString();
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  EXPECT_EQ(verify(brief, "")["code"].asInt(), 4003);

  // Bad requests.
  for (const char* key : {"age", "maxCount"}) {
    J bad = mk;
    bad[key] = key[0] == 'a' ? J(0) : J(-1);
    EXPECT_EQ(Call("/v1/cairn/link/create", bad, demo_)["code"].asInt(), 4001) << key;
  }
  J hidden;  // alice cannot see the Board's minutes
  hidden["xid"] = U(share_);
  hidden["name"] = "Board";
  hidden["xtype"] = 1;
  mk["xid"] = Call("/v1/cairn/level/match", hidden, demo_)["data"]["xid"];
  mk["age"] = 86400;
  EXPECT_EQ(Call("/v1/cairn/link/create", mk, alice_)["code"].asInt(), 4003);
}

TEST_F(Shares, InsideLinkResolvesToItsItemForReaders) {
  J b;
  b["xid"] = U(share_);
  b["name"] = "Public";
  b["xtype"] = 1;
  uint64_t pub = Call("/v1/cairn/level/match", b, demo_)["data"]["xid"].asUInt64();
  b["name"] = "Board";
  uint64_t board = Call("/v1/cairn/level/match", b, demo_)["data"]["xid"].asUInt64();
  uint64_t folder = Folder(pub, "Linked");

  J mk;
  mk["xid"] = U(folder);
  J made = Call("/v1/cairn/insidelink/create", mk, alice_);
  ASSERT_EQ(made["code"].asInt(), 0) << made;
  std::string code = made["data"]["inside_link"].asString();
  EXPECT_EQ(Call("/v1/cairn/insidelink/create", mk, demo_)["data"]["inside_link"].asString(), code);

  auto verify = [&](const std::string& text, const std::string& token) {
    J v;
    v["insidelink"] = text;
    return Call("/v1/cairn/insidelink/verify", v, token);
  };
  J ok = verify(code, demo_);
  ASSERT_EQ(ok["code"].asInt(), 0) << ok;
  EXPECT_EQ(ok["data"]["inside_link_xid"].asUInt64(), folder);
  EXPECT_EQ(verify("http://disk/l/i/" + code, alice_)["data"]["inside_link_xid"].asUInt64(), folder);

  // A link to the Board resolves for its members only.
  mk["xid"] = U(board);
  std::string board_code = Call("/v1/cairn/insidelink/create", mk, demo_)["data"]["inside_link"].asString();
  EXPECT_EQ(verify(board_code, demo_)["code"].asInt(), 0);
  EXPECT_EQ(verify(board_code, alice_)["code"].asInt(), 4003);
  EXPECT_EQ(verify("nope", alice_)["code"].asInt(), 4003);
  EXPECT_EQ(verify("", alice_)["code"].asInt(), 4001);

  // Deleting the item's parent ends the link.
  J del;
  del["xid"] = U(pub);
  ASSERT_EQ(Call("/v1/cairn/share/archive", del, demo_)["code"].asInt(), 0);
  EXPECT_EQ(verify(code, demo_)["code"].asInt(), 4003);
}

}  // namespace
