// Shuttled as a process between the stand-in, Ledgerd and a listener: an
// upload whose commit answer does not name the committed item is a failure
// that can be started again, never a completed row.
#include <gtest/gtest.h>

#include "ProcessFixture.h"

using namespace shuttledtest;

namespace {

using ShuttledAnswers = ShuttledProcess;

TEST_F(ShuttledAnswers, AnUploadWhoseCommitIsNotProvenFailsAndCanBeStartedAgain) {
  // One file for the one-block engine, one for the block engine.
  auto ups = LocalFiles("up-", 2, {3000, 4 * kMiB + 5});
  ASSERT_TRUE(fs->ForceStatusBody("/v1/cairn/file/tiny/upload/commit", 200, R"({"code":0,"data":{}})", 1));
  ASSERT_TRUE(fs->ForceStatusBody("/v3/cairn/file/upload/commit", 200, R"({"code":0,"data":{"committed":null}})", 1));
  StartShuttled();
  HandOverAndStart();
  EXPECT_EQ(Invoke("uploadFiles", UploadRows(ups))["code"].asInt(), 0);
  ASSERT_TRUE(ui->WaitFor([&](auto&) { return ui->Calls("complete_tf_item").size() >= 2; }, seconds(60)))
      << RunLog().substr(0, 3000);
  for (auto& c : ui->Calls("complete_tf_item")) {
    EXPECT_EQ(c.data["status"].asInt(), 5) << ledger_json::WriteCompact(c.data);
    EXPECT_EQ(c.data["code"].asInt(), 13) << ledger_json::WriteCompact(c.data);
  }
  auto items = RootItems();
  for (auto& f : ups) EXPECT_FALSE(items.count(f.name)) << f.name;
  // The rows stay in the task table, failed; nothing reached the completed one.
  Json::Value rows = Db("getFromUploadFile", R"({"id":0,"count":50})");
  ASSERT_EQ(rows["data"].size(), 2u) << ledger_json::WriteCompact(rows);
  for (auto& r : rows["data"]) EXPECT_EQ(r["STATUS"].asInt(), 5);
  EXPECT_TRUE(Db("getFromCompleteFile", R"({"taskid":100000000,"count":200})")["data"].empty());

  // Started again (the service now answers as it should), both complete.
  Json::Value ids(Json::arrayValue);
  for (auto& r : rows["data"]) {
    Json::Value o(Json::objectValue);
    o["taskid"] = r["ID"];
    ids.append(o);
  }
  EXPECT_EQ(Invoke("startUploadFiles", ids)["code"].asInt(), 0);
  ASSERT_TRUE(WaitDone(1, 2, seconds(60))) << RunLog().substr(0, 3000);
  ExpectUploaded(ups);
}

}  // namespace
