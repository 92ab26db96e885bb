// RemoteFolderLister against the stand-in: paging by the page size, the
// path of each space, a failing page, and a listing with the session token.
#include <gtest/gtest.h>

#include "FileServiceProcess.h"
#include "HomeTest.h"
#include "ServiceSession.h"
#include "context/GLobalData.h"
#include "download_folder_parser/RemoteFolderLister.h"

namespace {

using J = Json::Value;
constexpr char kPersonalList[] = "/v1/cairn/dir/cage/page/list";

class Lister : public testsupport::HomeTest {
 protected:
  static testsupport::FileServiceOptions Options() {
    testsupport::FileServiceOptions o;
    o.extra_args = {"--seed-tree", "1:600"};
    return o;
  }
  // One stand-in for the suite: the core library keeps the first API host
  // of a process.
  static void SetUpTestSuite() { fsp = new testsupport::FileServiceProcess(Options()); }
  static void TearDownTestSuite() {
    delete fsp;
    fsp = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(fs.ok()) << fs.error();
    token = fs.Login("demo", "demo123");
    ASSERT_FALSE(token.empty());
    J body(Json::objectValue);
    body["token"] = token;
    J info = fs.Api("/v1/account/info", body)["data"];
    GLobalData::GetInstance().InitGlobalData(false, fs.api_host(), fs.host_slashes(), fs.host_slashes());
    SessionSnapshot s;
    s.token = token;
    s.privateHome = info["cage_home"].asUInt64();
    s.shareHome = info["share_home"].asUInt64();
    ServiceSession::Publish(s);
    body["xid"] = J(Json::UInt64(s.privateHome));
    body["pageMax"] = 1000;
    const J list = fs.Api(kPersonalList, body)["data"];
    for (const J& item : list)
      if (item["name"].asString() == "Tree") tree = item["xid"].asUInt64();
    ASSERT_NE(tree, 0u);
    fs.ResetHooks();
  }

  std::shared_ptr<folder> Folder(int space, uint64_t xid) {
    auto f = std::make_shared<folder>();
    f->space_type = space;
    f->xid = xid;
    return f;
  }

  static testsupport::FileServiceProcess* fsp;
  testsupport::FileServiceProcess& fs = *fsp;
  std::string token;
  uint64_t tree = 0;
};

testsupport::FileServiceProcess* Lister::fsp = nullptr;

TEST_F(Lister, ListsEveryPageUntilAShortOne) {
  // Tree holds its two sub-folders and a third of the 600 files.
  RemoteFolderLister lister;
  lister.setPageMax(50);
  CairnList items;
  ASSERT_EQ(lister.list("", Folder(0, tree), items), Err_None);
  EXPECT_EQ(items.size(), 202u);
  EXPECT_EQ(fs.Counter(kPersonalList), 5);  // 50, 50, 50, 50, 2
  int folders = 0;
  for (auto& c : items) {
    if (c->xtype == 1) ++folders;
    EXPECT_EQ(c->parent_xid, tree);
    EXPECT_FALSE(c->name.empty());
  }
  EXPECT_EQ(folders, 2);

  // A page count that divides the items costs one more, empty page.
  fs.ResetHooks();
  lister.setPageMax(101);
  items.clear();
  ASSERT_EQ(lister.list(token, Folder(0, tree), items), Err_None);
  EXPECT_EQ(items.size(), 202u);
  EXPECT_EQ(fs.Counter(kPersonalList), 3);
}

TEST_F(Lister, FailuresKeepEarlierPages) {
  RemoteFolderLister lister;
  lister.setPageMax(100);
  CairnList items;
  // A failing page ends the listing with its code.
  ASSERT_TRUE(fs.ForceCode(kPersonalList, 4003, 1));
  EXPECT_EQ(lister.list("", Folder(0, tree), items), 4003);
  EXPECT_TRUE(items.empty());
  fs.ResetHooks();
  // An unknown space type sends nothing.
  EXPECT_NE(lister.list("", Folder(2, tree), items), Err_None);
  EXPECT_EQ(fs.Counter(kPersonalList), 0);
  // A personal folder asked on the company path is not found there.
  EXPECT_EQ(lister.list("", Folder(1, tree), items), 4003);
  // A wrong token is the server's refusal.
  EXPECT_EQ(lister.list("not-a-token", Folder(0, tree), items), 2001);
}

// A page of one item more than asked for is refused whole (13), none of
// its items taken, and the listing ends there.
TEST_F(Lister, APageLongerThanAskedForIsRefused) {
  const std::string item = R"({"xid":7001,"parent_xid":1,"name":"n.txt","xtype":0,"xsize":1,"is_share":0})";
  RemoteFolderLister lister;
  lister.setPageMax(10);
  CairnList items;
  ASSERT_TRUE(fs.Bulk(kPersonalList, R"({"code":0,"msg":"ok","data":[)", item, 11, "]}"));
  EXPECT_EQ(lister.list("", Folder(0, tree), items), Err_Server_Unknown);
  EXPECT_TRUE(items.empty());
  EXPECT_EQ(fs.Counter(kPersonalList), 1);
}

TEST_F(Lister, CompanyRootUsesTheRootList) {
  std::string alice = fs.Login("alice", "alice123");
  ASSERT_FALSE(alice.empty());
  RemoteFolderLister lister;
  CairnList items;
  // A server that lists a folder with access level 0 (a hidden one above a
  // folder the user may read): the lister leaves it out.
  ASSERT_TRUE(fs.ForceStatusBody("/v1/cairn/dir/share/root/list", 200,
                                 R"({"code":0,"data":[{"xid":7001,"parent_xid":1,"name":"Board","xtype":1,"role":0,)"
                                 R"("is_share":1},{"xid":7002,"parent_xid":1,"name":"Public","xtype":1,)"
                                 R"("role":286331153,"is_share":1}]})"));
  ASSERT_EQ(lister.list(alice, Folder(1, ServiceSession::Current()->shareHome), items), Err_None);
  EXPECT_EQ(fs.Counter("/v1/cairn/dir/share/root/list"), 1);
  EXPECT_EQ(fs.Counter("/v1/cairn/dir/share/page/list"), 0);
  bool sawPublic = false;
  for (auto& c : items) {
    EXPECT_NE(c->name, "Board");
    sawPublic = sawPublic || c->name == "Public";
  }
  EXPECT_TRUE(sawPublic);
}

}  // namespace
