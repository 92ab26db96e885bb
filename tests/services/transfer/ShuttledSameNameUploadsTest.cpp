// Shuttled as a process between the stand-in, Ledgerd and a listener: two
// uploads of different files under one name into one folder, whose creates
// both went out before either commit (in one call, or the second started
// once the first's create was there), end as one after the other would: both
// done, the server holding both byte for byte as versions 1 and 2 of one
// item, each row naming that item and the version that holds its own bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "ProcessFixture.h"

using namespace shuttledtest;

namespace {

class ShuttledSameNameUploads : public ShuttledProcess {
 protected:
  struct Engine {
    const char* what;
    const char* create;  // the create path of that engine
    const char* commit;  // its commit path
    size_t sizes[2];
  };

  // The one-block engine and the block engine.
  static constexpr Engine kEngines[] = {
      {"one block", "/v1/cairn/file/tiny/upload/create", "/v1/cairn/file/tiny/upload/commit", {3000, 70000}},
      {"blocks", "/v3/cairn/file/upload/create", "/v3/cairn/file/upload/commit", {5 * kMiB + 3, 6 * kMiB}},
  };

  struct Twin {
    std::string name, bytes, path;
  };
  // Two local files of `name`, in folders of their own, with different bytes.
  std::vector<Twin> Twins(const std::string& name, const Engine& e, uint32_t seed) {
    std::vector<Twin> twins;
    for (int i = 0; i < 2; ++i) {
      const std::string dir = uploadDir + "/" + std::to_string(seed + i);
      std::filesystem::create_directories(dir);
      Twin t{name, testsupport::Bytes(e.sizes[i], seed + i), dir + "/" + name};
      testsupport::WriteAll(t.path, t.bytes);
      twins.push_back(std::move(t));
    }
    return twins;
  }
  Json::Value Rows(std::initializer_list<const Twin*> twins) {
    Json::Value rows(Json::arrayValue);
    for (const Twin* t : twins) {
      Json::Value r;
      r["NAME"] = t->name;
      r["PATH"] = t->path;
      r["P_XID"] = Json::UInt64(home_);
      r["FILE_SIZE"] = Json::UInt64(t->bytes.size());
      r["SPACE_TYPE"] = 0;
      r["FILE_TYPE"] = 0;
      r["STATUS"] = 0;
      rows.append(r);
    }
    return rows;
  }

  // The bytes of version `ver` of file `xid`, read through the block protocol.
  std::string VersionBytes(uint64_t xid, uint64_t ver) {
    Json::Value body;
    body["token"] = token;
    body["xid"] = Json::UInt64(xid);
    body["fileVer"] = Json::UInt64(ver);
    const Json::Value answer = fs->Api("/v3/cairn/file/download/prepare", body);
    EXPECT_EQ(answer["code"].asInt(), 0) << ledger_json::WriteCompact(answer);
    std::string bytes;
    for (const auto& b : answer["data"]["bundle"]) {
      std::string block;
      EXPECT_EQ(
          fs->Request("GET", b["t"].asString(), "", &block, {"x-block-auth: " + b["m"]["x-block-auth"].asString()}),
          200);
      bytes += block;
    }
    return bytes;
  }

  // Both uploads of `twins` ended done; the name is one item whose versions
  // 1 and 2 hold the two files; each row names the item and its own version.
  // `commits` is the commit counter before the two uploads.
  void ExpectBothVersions(const std::vector<Twin>& twins, const Engine& e, int64_t commits) {
    ASSERT_TRUE(ui->WaitFor([&](auto&) { return ui->Ends().size() >= 2; }, seconds(120))) << RunLog().substr(0, 4000);
    // The two commits met: one found the name taken and its upload went
    // again (a third commit). Without it the race was not run.
    EXPECT_GT(fs->Counter(e.commit) - commits, 2) << "no upload went again after a commit found its name taken";
    auto items = RootItems();
    ASSERT_TRUE(items.count(twins[0].name));
    EXPECT_FALSE(items.count(twins[0].name + "#dup")) << "a second item of the name";
    const uint64_t xid = items[twins[0].name]["xid"].asUInt64();
    for (auto& end : ui->Ends()) {
      EXPECT_EQ(end["status"].asInt(), 3) << ledger_json::WriteCompact(end);
      EXPECT_EQ(end["code"].asInt(), 0) << ledger_json::WriteCompact(end);
      EXPECT_EQ(end["xid"].asUInt64(), xid) << ledger_json::WriteCompact(end);
    }
    EXPECT_EQ(items[twins[0].name]["file_version"].asUInt64(), 2u);
    std::multiset<std::string> want, got;
    for (const Twin& t : twins) want.insert(Sha1Hex(t.bytes));
    for (uint64_t ver : {1, 2}) got.insert(Sha1Hex(VersionBytes(xid, ver)));
    EXPECT_EQ(got, want) << "versions 1 and 2 are not the two files";

    const Json::Value done = Db("getFromCompleteFile", R"({"taskid":100000000,"count":200})");
    std::set<uint64_t> versions;
    for (auto& r : done["data"]) {
      if (r["NAME"].asString() != twins[0].name) continue;
      SCOPED_TRACE(ledger_json::WriteCompact(r));
      EXPECT_EQ(r["XID"].asUInt64(), xid) << "the row names another item";
      EXPECT_EQ(Sha1Hex(VersionBytes(xid, r["VERSION"].asUInt64())), Sha1Hex(ReadAll(r["PATH"].asString())))
          << "the row's version holds other bytes";
      versions.insert(r["VERSION"].asUInt64());
    }
    EXPECT_EQ(versions, (std::set<uint64_t>{1, 2}));
  }
};

// Both rows in one call: each create finds the name free, and the first
// commit is held until the other has arrived, so one of them finds the name
// taken at its commit.
TEST_F(ShuttledSameNameUploads, TwoInOneCallBothEndDone) {
  StartShuttled();
  HandOverAndStart();
  uint32_t seed = 100;
  for (const Engine& e : kEngines) {
    SCOPED_TRACE(e.what);
    const std::string name = std::string("twin-") + (e.sizes[0] > 4 * kMiB ? "big" : "small") + ".bin";
    auto twins = Twins(name, e, seed += 10);
    ui->Clear();
    const int64_t commits = fs->Counter(e.commit);
    ASSERT_TRUE(fs->HoldUntil(e.commit, e.commit, commits + 2, 60000));
    EXPECT_EQ(Invoke("uploadFiles", Rows({&twins[0], &twins[1]}))["code"].asInt(), 0);
    ExpectBothVersions(twins, e, commits);
  }
}

// The second row started while the first runs, once the first's create has
// arrived: the first commit waits for the second's.
TEST_F(ShuttledSameNameUploads, OneStartedWhileTheOtherRunsBothEndDone) {
  StartShuttled();
  HandOverAndStart();
  uint32_t seed = 200;
  for (const Engine& e : kEngines) {
    SCOPED_TRACE(e.what);
    const std::string name = std::string("later-") + (e.sizes[0] > 4 * kMiB ? "big" : "small") + ".bin";
    auto twins = Twins(name, e, seed += 10);
    ui->Clear();
    const int64_t commits = fs->Counter(e.commit);
    ASSERT_TRUE(fs->HoldUntil(e.commit, e.commit, commits + 2, 60000));
    const int64_t created = fs->Counter(e.create);
    EXPECT_EQ(Invoke("uploadFiles", Rows({&twins[0]}))["code"].asInt(), 0);
    ASSERT_TRUE(ui->WaitFor([&](auto&) { return fs->Counter(e.create) > created; }, seconds(60)));
    EXPECT_EQ(Invoke("uploadFiles", Rows({&twins[1]}))["code"].asInt(), 0);
    ExpectBothVersions(twins, e, commits);
  }
}

}  // namespace
