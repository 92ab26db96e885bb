// The commit worker against the stand-in file service: answers written back
// in push order from several threads, the not-committed and committed forms
// of an answer, and a request without a file id refused instead of left
// waiting.
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <json/json.h>

#include "FileServiceProcess.h"
#include "StandInFixture.h"
#include "TempHome.h"
#include "context/GLobalData.h"
#include "transfer/legacy/UploadCommitOp.h"

namespace {

class LegacyCommit : public coretest::StandInFixture {
 protected:
  void SetUp() override { Start(0); }
  void Force(const std::string& body) {
    Json::Value hook;
    hook["action"] = "force_status";
    hook["path"] = "/v3/cairn/file/upload/commit";
    hook["status"] = 200;
    hook["body"] = body;
    ASSERT_EQ(fs_->Hook(hook)["code"].asInt(), 0);
  }
  static bool Wait(const commit_request& r) {
    for (int i = 0; i < 1000 && r.answered == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return r.answered != 0;
  }
  void Fill(commit_request& r, uint64_t xid) {
    r.token = token_;
    r.xid = xid;
    r.fileVersion = 1;
    r.sha1 = std::string(40, 'a');
  }
};

TEST_F(LegacyCommit, AnswersInOrderAndRefusesMissingId) {
  CUploadCommitOp op;
  Force(R"({"code":0,"data":{"not_committed":[3,7]}})");
  commit_request first, refused, second, third;
  Fill(first, 900001);
  Fill(refused, 0);
  Fill(second, 900002);
  Fill(third, 900003);
  std::thread a([&] {
    op.Push(&first);
    op.Push(&refused);
  });
  a.join();
  std::thread b([&] { op.Push(&second); });
  b.join();
  ASSERT_TRUE(Wait(second));
  Force(R"({"code":0,"data":{"committed":{"xid":900003,"file_version":2,"name":"f"}}})");
  op.Push(&third);
  ASSERT_TRUE(Wait(first));
  ASSERT_TRUE(Wait(refused));
  ASSERT_TRUE(Wait(third));

  // The forced answer went to the first request pushed.
  EXPECT_EQ(first.result, Err_None);
  EXPECT_EQ(first.answered, 900001u);
  EXPECT_EQ(first.notCommitted, (std::vector<int>{3, 7}));
  EXPECT_TRUE(first.committed.empty());

  EXPECT_EQ(refused.result, Err_ParamError);
  EXPECT_EQ(refused.answered, commit_request::kRefused);

  // No such upload: the service's failure is the result, the lists stay empty.
  EXPECT_NE(second.result, Err_None);
  EXPECT_EQ(second.answered, 900002u);
  EXPECT_TRUE(second.notCommitted.empty());

  EXPECT_EQ(third.result, Err_None);
  EXPECT_EQ(third.committed, "{\"file_version\":2,\"name\":\"f\",\"xid\":900003}\n");
  EXPECT_EQ(third.committedVersion, 2u);

  // A code-0 answer that neither lists blocks nor names the committed item
  // proves nothing: 13.
  for (const char* body : {R"({"code":0})", R"({"code":0,"data":null})", R"({"code":0,"data":{}})",
                           R"({"code":0,"data":{"committed":null}})", R"({"code":0,"data":{"not_committed":[]}})"}) {
    SCOPED_TRACE(body);
    Force(body);
    commit_request r;
    Fill(r, 900004);
    op.Push(&r);
    ASSERT_TRUE(Wait(r));
    EXPECT_EQ(r.result, Err_Server_Unknown);
    EXPECT_TRUE(r.committed.empty());
  }
}

}  // namespace
