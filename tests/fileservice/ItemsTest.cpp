// The item tree of the stand-in over plain HTTP: listings, single-item
// operations, batch jobs, locks, subscriptions, lookups, versions, and the
// account side (dual factor, space, departments, public roots, password).
#include <gtest/gtest.h>

#include "DemoUserTest.h"
#include "FileServiceProcess.h"
#include "win32/JsonText.h"

using testsupport::FileServiceProcess;

namespace {

using J = Json::Value;

// Ids go into requests as unsigned 64-bit numbers, the way the service reads them.
J U(uint64_t v) { return static_cast<Json::UInt64>(v); }

// The helpers reduce an answer to what a test compares, an id or a list of names. Tests that care
// about the answer code use Call directly.
class Items : public fileservicetest::DemoUserTest {
 protected:
  // Any error code gives 0, which no item has as its id, so a test can state that an item is gone
  // with an expected 0. `xtype` is 1 for a folder and 0 for a file.
  uint64_t Find(uint64_t parent, const std::string& name, int xtype) {
    J m;
    m["xid"] = U(parent);
    m["name"] = name;
    m["xtype"] = xtype;
    m["isShare"] = false;
    J a = Call("/v1/cairn/level/match", m);
    return a["code"].asInt() == 0 ? a["data"]["xid"].asUInt64() : 0;
  }
  uint64_t Folder(uint64_t parent, const std::string& name, const std::string& sp = "cage") {
    J b;
    b["xid"] = U(parent);
    b["name"] = name;
    return Call("/v1/cairn/dir/" + sp + "/create", b)["data"]["xid"].asUInt64();
  }
  std::vector<std::string> ListNames(uint64_t xid, const std::string& sp = "cage", const std::string& token = "") {
    J b;
    b["xid"] = U(xid);
    std::vector<std::string> out;
    // Held in a variable because the loop below runs over a reference into it; a temporary answer
    // would be destroyed before the first pass.
    J answer = Call("/v1/cairn/dir/" + sp + "/dir/list", b, token);
    for (const auto& e : answer["data"])
      if (e["role"].asInt() != 0) out.push_back(e["name"].asString());
    return out;
  }
};

TEST_F(Items, ListingAndFolderCreationWithExistingNames) {
  // readme.txt lies in the same folder but is missing here, because the listing returns folders
  // only.
  EXPECT_EQ(ListNames(home_), (std::vector<std::string>{"Documents", "Photos"}));
  J b;
  b["xid"] = U(home_);
  b["name"] = "Projects";
  J a = Call("/v1/cairn/dir/cage/create", b);
  ASSERT_EQ(a["code"].asInt(), 0);
  uint64_t xid = a["data"]["xid"].asUInt64();
  EXPECT_GT(a["data"]["mtime"].asUInt64(), 0u);
  // The same request again fails, but the answer carries the folder that exists, with the id from
  // the first call.
  J again = Call("/v1/cairn/dir/cage/create", b);
  EXPECT_EQ(again["code"].asInt(), 4043);
  EXPECT_EQ(again["data"]["xid"].asUInt64(), xid);
  b["name"] = "readme.txt";
  J file = Call("/v1/cairn/dir/cage/create", b);
  // A file in the way has a code of its own, and its id comes as "fileId" instead of a full item.
  EXPECT_EQ(file["code"].asInt(), 11);
  EXPECT_EQ(file["data"]["fileId"].asUInt64(), Find(home_, "readme.txt", 0));
  b["name"] = "a/b";
  // The slash is caught by the general name check, which runs before the item-name rule; hence
  // 4001 and not the 4002 of the next test.
  EXPECT_EQ(Call("/v1/cairn/dir/cage/create", b)["code"].asInt(), 4001);
  // The personal path does not reach company items and the reverse.
  b["xid"] = U(share_);
  b["name"] = "x";
  EXPECT_EQ(Call("/v1/cairn/dir/cage/create", b)["code"].asInt(), 4003);

  J batch;
  batch["xid"] = U(xid);
  batch["names"].append("one");
  batch["names"].append("two");
  J ba = Call("/v1/cairn/dir/cage/create/batch", batch);
  ASSERT_EQ(ba["code"].asInt(), 0);
  ASSERT_EQ(ba["data"].size(), 2u);
  EXPECT_EQ(ba["data"][1]["name"].asString(), "two");
  // The batch answers one entry for each name in the order sent, and both folders lie in the new
  // one and not beside it.
  EXPECT_EQ(ba["data"][1]["parent_xid"].asUInt64(), xid);
}

// The names the real service refuses by its item-name rule (a character of
// \ / : * ? " < > |, or a reserved word as the whole name, case aside) are
// refused with 4002 wherever a new item is named: a folder, a rename, a
// file's upload. Names that only hold such a word are taken.
TEST_F(Items, NamesTheItemRuleRefusesAre4002) {
  // The refused names cover characters, reserved words in mixed case and both ends of the numbered
  // devices. The accepted ones come close: "con.txt" and "console" only begin with a reserved
  // word, and "com10" has one digit too many. A slash is not among them, since it gets another
  // code.
  struct Case {
    const char* name;
    bool refused;
  } cases[] = {{"a\\b", true},         {"a:b", true},     {"what?", true},    {"star*", true},    {"say \"hi\"", true},
               {"<b>", true},          {"pipe|d", true},  {"CON", true},      {"nul", true},      {"Pooldeck", true},
               {"com1", true},         {"LPT9", true},    {"con.txt", false}, {"console", false}, {"com10", false},
               {"my pooldeck", false}, {" dots. ", false}};
  // One file serves for all the renames: each of them is refused, so it keeps its name throughout.
  const uint64_t doc = Find(home_, "readme.txt", 0);
  ASSERT_NE(doc, 0u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    J b;
    b["xid"] = U(home_);
    b["name"] = c.name;
    EXPECT_EQ(Call("/v1/cairn/dir/cage/create", b)["code"].asInt(), c.refused ? 4002 : 0);
    // An accepted name now belongs to the folder just created, so renaming the file to it would
    // fail with 4010 and say nothing about the rule.
    if (!c.refused) continue;
    J r;
    r["xid"] = U(doc);
    r["name"] = c.name;
    EXPECT_EQ(Call("/v1/cairn/cage/rename", r)["code"].asInt(), 4002);
  }
  // The upload is tried with two names that differ only in the question mark, so the second shows
  // that nothing else in the request was refused.
  J empty;
  empty["xid"] = U(home_);
  empty["name"] = "what?.txt";
  empty["size"] = 0;
  EXPECT_EQ(Call("/v1/cairn/file/tiny/upload/create", empty)["code"].asInt(), 4002);
  empty["name"] = "what.txt";
  EXPECT_EQ(Call("/v1/cairn/file/tiny/upload/create", empty)["code"].asInt(), 0);
}

TEST_F(Items, RenameMoveCopyDeleteAndAncestors) {
  // The ids are looked up once, before anything changes. They stay valid through renames and
  // moves, unlike the names.
  uint64_t docs = Find(home_, "Documents", 1), photos = Find(home_, "Photos", 1);
  uint64_t readme = Find(home_, "readme.txt", 0);
  J r;
  r["xid"] = U(readme);
  r["name"] = "README.md";
  J ra = Call("/v1/cairn/cage/rename", r);
  ASSERT_EQ(ra["code"].asInt(), 0);
  // A new item starts at 1, and the rename is its first change.
  EXPECT_EQ(ra["data"]["op_version"].asInt(), 2);
  r["xid"] = U(docs);
  r["name"] = "Photos";
  EXPECT_EQ(Call("/v1/cairn/cage/rename", r)["code"].asInt(), 4010);

  J m;
  m["xid"] = U(readme);
  m["dstXid"] = U(docs);
  ASSERT_EQ(Call("/v1/cairn/cage/move", m)["code"].asInt(), 0);
  EXPECT_EQ(Find(docs, "README.md", 0), readme);
  m["xid"] = U(docs);
  m["dstXid"] = U(docs);
  // A folder counts as lying inside itself, so this is a bad target and not a name clash.
  EXPECT_EQ(Call("/v1/cairn/cage/move", m)["code"].asInt(), 4001);

  J c;
  c["xid"] = U(docs);
  c["dstXid"] = U(photos);
  ASSERT_EQ(Call("/v1/cairn/cage/file/copy", c)["code"].asInt(), 0);
  uint64_t copy = Find(photos, "Documents", 1);
  ASSERT_NE(copy, 0u);
  // Found below the copied folder, which shows that the copy took the contents along and not just
  // the folder.
  uint64_t copied = Find(copy, "report.bin", 0);
  ASSERT_NE(copied, 0u);
  J anc;
  anc["xid"] = U(copied);
  J chain = Call("/v1/cairn/ancestor/list", anc)["data"];
  // The four entries run from the copied file through the new "Documents" and "Photos" to the home
  // folder, whose parent is 0.
  ASSERT_EQ(chain.size(), 4u);
  EXPECT_EQ(chain[0]["xid"].asUInt64(), copied);
  EXPECT_EQ(chain[1]["xid"].asUInt64(), copy);
  EXPECT_EQ(chain[2]["xid"].asUInt64(), photos);
  EXPECT_EQ(chain[3]["xid"].asUInt64(), home_);

  // The rename and the move have brought the op version to 3, so a request that still names 1 is
  // out of date. Without opVer the same request goes through.
  J d;
  d["xid"] = U(readme);
  d["opVer"] = 1;  // stale
  EXPECT_EQ(Call("/v1/cairn/cage/archive", d)["code"].asInt(), 4011);
  d.removeMember("opVer");
  ASSERT_EQ(Call("/v1/cairn/cage/archive", d)["code"].asInt(), 0);
  EXPECT_EQ(Find(docs, "README.md", 0), 0u);
  J info;
  info["xid"] = U(readme);
  // An archived item is gone for direct access by id as well, not only for lookups by name.
  EXPECT_EQ(Call("/v1/cairn/info", info)["code"].asInt(), 4003);
}

TEST_F(Items, BatchJobsStayInProgressForTheConfiguredPolls) {
  uint64_t docs = Find(home_, "Documents", 1), photos = Find(home_, "Photos", 1);
  J polls;
  polls["action"] = "job_polls";
  // Set once and valid for all three jobs below: each answers "in_progress" three times and
  // "completed" on the fourth check.
  polls["polls"] = 3;
  ASSERT_EQ(fs_.Hook(polls)["code"].asInt(), 0);
  J b;
  b["xids"].append(U(Find(docs, "report.bin", 0)));
  b["xids"].append(U(Find(docs, "one-block.bin", 0)));
  b["dstXid"] = U(photos);
  J start = Call("/v2/cairn/cage/file/batch/copy", b);
  ASSERT_EQ(start["code"].asInt(), 0);
  J check;
  check["jobId"] = start["data"]["job"];
  std::vector<std::string> statuses;
  J last;
  // The limit of ten checks makes a job that never completes fail the comparison below instead of
  // hanging the test.
  for (int i = 0; i < 10; ++i) {
    last = Call("/v2/cairn/cage/file/batch/copy/check", check);
    ASSERT_EQ(last["code"].asInt(), 0);
    statuses.push_back(last["data"]["status"].asString());
    if (statuses.back() == "completed") break;
  }
  EXPECT_EQ(statuses, (std::vector<std::string>{"in_progress", "in_progress", "in_progress", "completed"}));
  J result;
  // The result is JSON text inside a JSON string, so it is parsed a second time. It holds one
  // entry with its own code for each item of the job.
  ASSERT_TRUE(jsontext::ParseLenient(last["data"]["result"].asString(), result));
  ASSERT_EQ(result.size(), 2u);
  EXPECT_EQ(result[0]["code"].asInt(), 0);
  EXPECT_NE(Find(photos, "report.bin", 0), 0u);

  // Batch delete: the job is polled on the copy check path.
  J del;
  del["xids"].append(U(Find(photos, "report.bin", 0)));
  J ds = Call("/v2/cairn/cage/batch/archive", del);
  ASSERT_EQ(ds["code"].asInt(), 0);
  check["jobId"] = ds["data"]["job"];
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(Call("/v2/cairn/cage/file/batch/copy/check", check)["data"]["status"].asString(), "in_progress");
  EXPECT_EQ(Call("/v2/cairn/cage/file/batch/copy/check", check)["data"]["status"].asString(), "completed");
  EXPECT_EQ(Find(photos, "report.bin", 0), 0u);

  J mv;
  mv["xids"].append(U(Find(photos, "one-block.bin", 0)));
  mv["dstXid"] = U(home_);
  J ms = Call("/v2/cairn/cage/batch/move", mv);
  check["jobId"] = ms["data"]["job"];
  // Three checks in progress and the one that completes; only the last answer is kept.
  for (int i = 0; i < 4; ++i) last = Call("/v2/cairn/cage/batch/move/check", check);
  EXPECT_EQ(last["data"]["status"].asString(), "completed");
  EXPECT_NE(Find(home_, "one-block.bin", 0), 0u);
  check["jobId"] = "job-unknown";
  // An unknown job is answered like an unknown item.
  EXPECT_EQ(Call("/v2/cairn/cage/batch/move/check", check)["code"].asInt(), 4003);
}

TEST_F(Items, LocksSubscriptionsLookupsAndRemarks) {
  uint64_t readme = Find(home_, "readme.txt", 0);
  J l;
  // One request body serves all the lock calls; lock/status reads only the id and ignores the
  // "status" added later.
  l["xid"] = U(readme);
  EXPECT_EQ(Call("/v1/cairn/lock/status", l)["code"].asInt(), 4004);
  l["status"] = 1;
  ASSERT_EQ(Call("/v1/cairn/lock", l)["code"].asInt(), 0);
  J st = Call("/v1/cairn/lock/status", l);
  ASSERT_EQ(st["code"].asInt(), 0);
  EXPECT_EQ(st["data"]["staff_name"].asString(), "Demo User");
  EXPECT_GT(st["data"]["ctime"].asUInt64(), 0u);
  l["status"] = 0;
  ASSERT_EQ(Call("/v1/cairn/lock", l)["code"].asInt(), 0);
  // The same code as before the lock was taken, so unlocking leaves no trace behind.
  EXPECT_EQ(Call("/v1/cairn/lock/status", l)["code"].asInt(), 4004);

  J s;
  s["xid"] = U(home_);
  EXPECT_EQ(Call("/v1/cairn/subscribe", s)["code"].asInt(), 0);
  // Read back through the item information, since the subscribe answer itself carries no data.
  EXPECT_EQ(Call("/v1/cairn/info", s)["data"]["subscribed"].asInt(), 1);
  EXPECT_EQ(Call("/v1/cairn/unsubscribe", s)["code"].asInt(), 0);
  EXPECT_EQ(Call("/v1/cairn/info", s)["data"]["subscribed"].asInt(), 0);

  J q;
  q["xid"] = U(home_);
  // Part of the name in another case, so the search has to match a substring and ignore case.
  q["name"] = "DOCU";
  J found = Call("/v1/cairn/level/search", q);
  ASSERT_EQ(found["data"].size(), 1u);
  EXPECT_EQ(found["data"][0]["name"].asString(), "Documents");
  EXPECT_EQ(found["data"][0]["xtype"].asInt(), 1);
  EXPECT_EQ(Find(home_, "nothing", 0), 0u);

  J rem;
  rem["xid"] = U(readme);
  rem["fileVer"] = 1;
  rem["remark"] = "first draft";
  ASSERT_EQ(Call("/v1/cairn/file/history/remark", rem)["code"].asInt(), 0);
  // The body of the remark call is reused; the history looks only at the item's id.
  J h = Call("/v1/cairn/file/history/list", rem);
  // A remark changes an existing version and does not add one, so there is still a single entry.
  ASSERT_EQ(h["data"].size(), 1u);
  EXPECT_EQ(h["data"][0]["remark"].asString(), "first draft");
  EXPECT_EQ(h["data"][0]["who"].asString(), "Demo User");
  J dl;
  dl["xid"] = U(readme);
  dl["fileVer"] = 1;
  EXPECT_EQ(Call("/v1/logger/collect/download", dl)["code"].asInt(), 0);
}

TEST_F(Items, CompanySpaceRolesAndPublicRoots) {
  std::string alice = fs_.Login("alice", "alice123");
  ASSERT_FALSE(alice.empty());
  EXPECT_EQ(ListNames(share_, "share"), (std::vector<std::string>{"Public", "Board"}));
  // The service leaves "Board" out for this user, who has no role on it, while the demo user above
  // sees both folders.
  EXPECT_EQ(ListNames(share_, "share", alice), (std::vector<std::string>{"Public"}));

  J root;
  root["name"] = "Projects";
  root["desc"] = "All projects";
  root["perm"]["role"] = 4;
  J a = Call("/v1/cairn/dir/share/root/create", root);
  ASSERT_EQ(a["code"].asInt(), 0) << a;
  // A root folder of the company space hangs directly below the space itself.
  EXPECT_EQ(a["data"]["parent_xid"].asUInt64(), share_);
  for (const char* k : {"ctime", "op_version", "xid", "mtime"}) EXPECT_TRUE(a["data"].isMember(k));

  J ban;
  ban["action"] = "root_blacklist";
  ban["login"] = "alice";
  ASSERT_EQ(fs_.Hook(ban)["code"].asInt(), 0);
  // Checks that the hook took effect before the refusal below is blamed on the blacklist.
  J bl = Call("/v1/org/domain/share/root/xstaff/restriction/detail", J(Json::objectValue));
  ASSERT_EQ(bl["data"]["blacklist"].size(), 1u);
  root["name"] = "Mine";
  // A new name, so that the refusal cannot come from the "Projects" folder made above.
  EXPECT_EQ(Call("/v1/cairn/dir/share/root/create", root, alice)["code"].asInt(), 4002);
  // Another user's personal space is out of reach.
  J b;
  b["xid"] = U(home_);
  // Answered as not found and not as denied, so the caller does not learn that the folder exists.
  EXPECT_EQ(Call("/v1/cairn/dir/cage/dir/list", b, alice)["code"].asInt(), 4003);
}

TEST_F(Items, AccountSpaceDepartmentsPasswordAndDualFactor) {
  J sp = Call("/v1/org/staff/space/info", J(Json::objectValue));
  // 10737418240 bytes are 10 * 2^30, that is 10 GiB.
  EXPECT_EQ(sp["data"]["quota"].asInt64(), 10737418240LL);
  // 8 << 20 is 8388608, so the seeded files take up more than 8 MiB.
  EXPECT_GT(sp["data"]["used"].asInt64(), 8 << 20);
  J staff;
  staff["xid"] = 101;
  EXPECT_EQ(Call("/v1/org/staff/info", staff)["data"]["phone"].asString(), "13800000001");
  J dept;
  dept["xid"] = 12;
  J d = Call("/v1/org/dept/all", dept)["data"];
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0]["name"].asString(), "Sales");
  EXPECT_EQ(d[1]["xtype"].asInt(), 0);

  J pw;
  pw["oldPwd"] = "demo123";
  pw["newPwd"] = "n3w";
  pw["confirmPwd"] = "other";
  // The two new passwords differ, so nothing may change. The next call proves it by giving the old
  // password again with success.
  EXPECT_EQ(Call("/v1/account/password/set", pw)["code"].asInt(), 4001);
  pw["confirmPwd"] = "n3w";
  ASSERT_EQ(Call("/v1/account/password/set", pw)["code"].asInt(), 0);
  // Login returns an empty token when it fails, so these two lines show that the old password is
  // dead and the new one works.
  EXPECT_TRUE(fs_.Login("demo", "demo123").empty());
  EXPECT_FALSE(fs_.Login("demo", "n3w").empty());

  J on;
  on["action"] = "dual_factor";
  on["login"] = "alice";
  ASSERT_EQ(fs_.Hook(on)["code"].asInt(), 0);
  J lb;
  lb["loginType"] = 0;
  lb["loginTag"] = "alice";
  lb["userPwd"] = "alice123";
  lb["domainIdent"] = "demo";
  // Sent as a raw login request because the test needs the token type, which the Login helper does
  // not return.
  J login = fs_.Api("/v1/account/login", lb);
  ASSERT_EQ(login["data"]["token_type"].asString(), "DualFactor");
  std::string pending = login["data"]["token"].asString();
  // The token of a half-finished login opens no account route; it only serves the second factor.
  EXPECT_EQ(Call("/v1/account/info", J(Json::objectValue), pending)["code"].asInt(), 2001);
  J scene = Call("/v1/account/dual/factor/auth/qrcode/scene/id", J(Json::objectValue), pending);
  ASSERT_EQ(scene["code"].asInt(), 0);
  // Has to run before the approval: the check must fail while nobody has confirmed the scene.
  // Which code it gives is left open.
  EXPECT_NE(Call("/v1/account/dual/factor/polling/auth/check", J(Json::objectValue), pending)["code"].asInt(), 0);
  J approve;
  approve["action"] = "approve_scene";
  // Ties the approval to the scene that was opened with the pending token.
  approve["scene_id"] = scene["data"]["scene_id"];
  ASSERT_EQ(fs_.Hook(approve)["code"].asInt(), 0);
  J ok = Call("/v1/account/dual/factor/polling/auth/check", J(Json::objectValue), pending);
  ASSERT_EQ(ok["code"].asInt(), 0);
  EXPECT_GT(ok["data"]["expires_in"].asInt64(), 0);
  // The final proof is the new token itself: it is accepted where the pending one was refused, and
  // it belongs to the user who logged in.
  EXPECT_EQ(
      Call("/v1/account/info", J(Json::objectValue), ok["data"]["token"].asString())["data"]["user_name"].asString(),
      "alice");
}

}  // namespace
