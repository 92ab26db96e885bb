// Single-item operations, batch jobs, locks and subscriptions against the
// stand-in file service, in the personal and the company space.
#include <chrono>

#include "OperationsTestSupport.h"
#include "operations/BatchOperations.h"
#include "operations/FileLock.h"
#include "operations/FolderInfo.h"
#include "operations/ItemOperations.h"

namespace {

using namespace std::chrono_literals;
using opstest::Operations;
using opstest::SpaceOperations;
// Every TEST_P of this suite runs twice, with false and with true, through the instantiation at
// the end. Bodies therefore take the space flag, the parent folder and the path segment from
// Share(), Root() and Sp(); a fixed folder or path would fit only one of the two runs.
class ItemSpace : public SpaceOperations {};

// The parse is checked with EXPECT because ASSERT needs a function returning void. A bad answer
// fails the test but the caller still goes on with whatever value the parse left.
Json::Value ParseAnswer(const std::string& text) {
  Json::Value v;
  EXPECT_TRUE(request_support::Parse(text, v)) << text;
  return v;
}

// ---- single-item operations ----

TEST_P(ItemSpace, CreateRenameMoveCopyDelete) {
  const bool sp = Share();
  const uint64_t root = Root();

  CreateFolderItem mk(L"报告 ops", root, token);
  ASSERT_EQ(mk.Excute(sp), Err_None) << mk.answer;
  EXPECT_NE(mk.xid, 0u);
  EXPECT_NE(mk.mtime, 0u);
  EXPECT_EQ(mk.GetParentId(), root);
  // The lookup asks for a folder with 1 and for a file with 0, and yields 0 when the parent has no
  // such child, so it serves for both presence and absence checks.
  EXPECT_EQ(Child(root, "报告 ops", 1), mk.xid);
  const uint64_t folder = mk.xid;

  // The name exists as a folder: 4043, and the answer describes that folder.
  CreateFolderItem again(L"报告 ops", root, token);
  EXPECT_EQ(again.Excute(sp), Err_File_Name_Exists);
  // This is a fresh object, so the matching id can only come from the refusal's own answer.
  EXPECT_EQ(again.xid, folder);
  EXPECT_EQ(again.mtime, mk.mtime);

  // A file holds the name: 11 with the file's id; mtime is left alone.
  const uint64_t file = Import(root, "clash.txt", "clash");
  CreateFolderItem clash(L"clash.txt", root, token);
  // A marker value: if the call cleared or overwrote mtime, the check for 77 below would notice,
  // which a start value of 0 could not show.
  clash.mtime = 77;
  EXPECT_EQ(clash.Excute(sp), 11);
  EXPECT_EQ(clash.xid, file);
  EXPECT_EQ(clash.mtime, 77u);

  // The other space does not hold the parent.
  CreateFolderItem elsewhere(L"x", root, token);
  // The negated flag sends the same parent id to the other space, where it is unknown; the id
  // member then stays 0.
  EXPECT_EQ(elsewhere.Excute(!sp), Err_File_Not_Exists_Server);
  EXPECT_EQ(elsewhere.xid, 0u);

  CReNameNetDiskItem rename("renamed.txt", file, token);
  // There is no op version before the first call. Afterwards value_or(0) turns a missing version
  // into a failed comparison instead of an exception.
  EXPECT_FALSE(rename.GetOpVer().has_value());
  ASSERT_EQ(rename.Excute(sp), Err_None) << rename.answer;
  EXPECT_GT(rename.GetOpVer().value_or(0), 0u);
  EXPECT_EQ(Child(root, "renamed.txt", 0), file);

  // A move keeps the item's id: the same id must turn up under the new folder and the name must be
  // gone from the old one.
  MoveNetDiskItem move(file, folder, token);
  ASSERT_EQ(move.Excute(sp), Err_None) << move.answer;
  EXPECT_EQ(Child(folder, "renamed.txt", 0), file);
  EXPECT_EQ(Child(root, "renamed.txt", 0), 0u);

  // This step relies on the move before it, which freed the name in the root. The copy gets an id
  // of its own, and it is also what the second copy collides with.
  CopyNetDiskItem copy(file, root, token);
  ASSERT_EQ(copy.Excute(sp), Err_None) << copy.answer;
  const uint64_t copied = Child(root, "renamed.txt", 0);
  EXPECT_NE(copied, 0u);
  EXPECT_NE(copied, file);
  // A refusal keeps the server's envelope for the caller.
  CopyNetDiskItem copyAgain(file, root, token);
  EXPECT_EQ(copyAgain.Excute(sp), Err_Already_Exist);
  // The return value is the client's error constant, while the answer keeps the server's own
  // number, so callers can look at either.
  EXPECT_EQ(ParseAnswer(copyAgain.answer)["code"].asInt(), 4010);

  // Op version 0 is sent (the item changed since), none sends none.
  CDeleteNetDiskItem stale(copied, token, 0);
  // The refused delete must leave the copy in place, since the next delete works on the same item.
  EXPECT_EQ(stale.Excute(sp), 4011);
  EXPECT_NE(Child(root, "renamed.txt", 0), 0u);
  CDeleteNetDiskItem del(copied, token, std::nullopt);
  ASSERT_EQ(del.Excute(sp), Err_None) << del.answer;
  EXPECT_EQ(Child(root, "renamed.txt", 0), 0u);
  EXPECT_EQ(ParseAnswer(del.answer)["code"].asInt(), 0);
}

TEST_F(Operations, PublicRootFolder) {
  Json::Value perm;
  perm["role"] = 3;
  CreatePulbicRootItem root(L"项目 Root", L"描述", perm, token);
  // No space flag is passed here: the new folder's parent is read back from the object and has to
  // be the shared root.
  ASSERT_EQ(root.Excute(), Err_None) << root.answer;
  EXPECT_NE(root.xid, 0u);
  EXPECT_EQ(root.parent_xid, share);
  EXPECT_NE(root.ctime, 0u);
  EXPECT_NE(root.mtime, 0u);
  EXPECT_EQ(Child(share, "项目 Root", 1), root.xid);

  // A refusal leaves the members of the last success.
  const uint64_t xid = root.xid, ctime = root.ctime;
  // The same object is run again, so the name is now taken. A caller that reuses it must go by the
  // return code, because the old id and times still look valid.
  EXPECT_EQ(root.Excute(), Err_File_Name_Exists);
  EXPECT_EQ(root.xid, xid);
  EXPECT_EQ(root.ctime, ctime);
  EXPECT_FALSE(root.answer.empty());
}

TEST_F(Operations, TransportFailureLeavesAnEmptyAnswer) {
  // Nothing is expected to listen on this port, so the request fails before any server answer
  // exists. Two codes are accepted below, as either can report that.
  GLobalData::GetInstance().SetApiAddress("//127.0.0.1:1/api");
  CReNameNetDiskItem rename("x", cage, token);
  ErrorNo r = rename.Excute(false);
  EXPECT_TRUE(r == Err_Curl_CouldntConnect || r == Err_Http_No_return) << r;
  EXPECT_TRUE(rename.answer.empty());
  // An empty answer reads as code 0 with no op version.
  EXPECT_EQ(rename.GetOpVer(), std::optional<uint64_t>(0));
}

TEST_F(Operations, LogLinesWithoutSecrets) {
  uint64_t file = Import(cage, "logged.txt", "x");
  CReNameNetDiskItem rename("logged-2.txt", file, token);
  ASSERT_EQ(rename.Excute(false), Err_None);
  CreateFolderItem quiet(L"quiet", cage, token);
  ASSERT_EQ(quiet.Excute(false), Err_None);
  std::string log = CoreLog();
  // In the rename line pid carries the id of the renamed item itself, whereas in the folder
  // creation line below it carries the parent's id.
  EXPECT_NE(log.find("CReNameNetDiskItem::Excuted开始调用:newname=logged-2.txt,pid=" + std::to_string(file)),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("CReNameNetDiskItem::Excute返回json=【{\"code\":0"), std::string::npos) << log;
  // Folder creation logs only with the debug-log flag.
  EXPECT_EQ(log.find("CreatePrivateFolder"), std::string::npos) << log;
  // The flag is raised only after the quiet creation has been checked; with the loud one already
  // logged, the search for its absence would fail.
  GLobalData::GetInstance().SetEnableDebugLog(true);
  CreateFolderItem loud(L"loud", cage, token);
  ASSERT_EQ(loud.Excute(false), Err_None);
  log = CoreLog();
  EXPECT_NE(log.find("CreatePrivateFolder::Excuted开始调用:name=loud,pid=" + std::to_string(cage)), std::string::npos);
  EXPECT_NE(log.find("CreatePrivateFolder::Excute返回json=【"), std::string::npos);
  // The token is searched for last, in the log read after the debug output was switched on, so the
  // more talkative lines are covered as well.
  EXPECT_EQ(log.find(token), std::string::npos);
}

// ---- batch jobs ----

class CopyJob : public BatchCopyNetDiskItem {
 public:
  using BatchCopyNetDiskItem::BatchCopyNetDiskItem;
  using BatchCopyNetDiskItem::CheckOperation;
};
// Makes CheckOperation callable from the tests, as CopyJob does, so that a poll loop can be run
// with a made-up job answer and a chosen deadline without starting a job.
class MoveJob : public BatchMoveNetDiskItem {
 public:
  using BatchMoveNetDiskItem::BatchMoveNetDiskItem;
  using BatchMoveNetDiskItem::CheckOperation;
};

TEST_P(ItemSpace, BatchJobsPolledThroughProgressToCompletion) {
  const bool sp = Share();
  const uint64_t root = Root();
  // The three check paths are not built alike: only the copy path has the "file" segment. They
  // must match exactly, as the request counters are looked up by them.
  const std::string copyCheck = "/v2/cairn/" + Sp() + "/file/batch/copy/check";
  const std::string moveCheck = "/v2/cairn/" + Sp() + "/batch/move/check";
  const std::string deleteCheck = "/v2/cairn/" + Sp() + "/batch/archive/check";
  SetJobPolls(3);
  const uint64_t a = Import(root, "job-a.txt", "a"), b = Import(root, "job-b.txt", "bb");
  const uint64_t copies = Folder(root, "job-copies", sp), moved = Folder(root, "job-moved", sp);

  // Counters keep growing over the test, so each job is measured as a difference from a value
  // taken just before it starts.
  int64_t polls = fs.Counter(copyCheck);
  BatchCopyNetDiskItem copy({a, b}, copies, token);
  ASSERT_EQ(copy.Excute(sp), Err_None) << copy.answer;
  EXPECT_EQ(fs.Counter(copyCheck) - polls, 4);  // three "in_progress", then "completed"
  // The answer is rewritten to the job's result.
  ASSERT_FALSE(copy.answer.empty());
  EXPECT_EQ(copy.answer.back(), '\n');
  Json::Value result = ParseAnswer(copy.answer);
  EXPECT_EQ(result["code"].asInt(), 0);
  ASSERT_TRUE(result["data"].isArray());
  EXPECT_EQ(result["data"].size(), 2u);
  const uint64_t ca = Child(copies, "job-a.txt", 0), cb = Child(copies, "job-b.txt", 0);
  EXPECT_NE(ca, 0u);
  EXPECT_NE(cb, 0u);

  polls = fs.Counter(moveCheck);
  // The originals are moved, not the copies, so the ids a and b must be found again in the target
  // folder.
  BatchMoveNetDiskItem move({a, b}, moved, token);
  ASSERT_EQ(move.Excute(sp), Err_None) << move.answer;
  EXPECT_EQ(fs.Counter(moveCheck) - polls, 4);
  EXPECT_FALSE(ParseAnswer(move.answer)["data"]["job"].asString().empty());  // the job answer stays
  EXPECT_EQ(Child(moved, "job-a.txt", 0), a);
  EXPECT_EQ(Child(root, "job-b.txt", 0), 0u);

  // The delete job is polled on its own check path.
  int64_t copyPolls = fs.Counter(copyCheck);
  polls = fs.Counter(deleteCheck);
  // The second list needs one entry for each id; lists of unequal length are refused before
  // anything is sent.
  CBatchDeleteNetDiskItem del(token, {ca, cb}, {-1, -1});
  ASSERT_EQ(del.Excute(sp), Err_None) << del.answer;
  EXPECT_EQ(fs.Counter(deleteCheck) - polls, 4);
  EXPECT_EQ(fs.Counter(copyCheck), copyPolls);
  EXPECT_EQ(Child(copies, "job-a.txt", 0), 0u);
  EXPECT_EQ(Child(copies, "job-b.txt", 0), 0u);

  // Batch folder creation appends every successful call's folders.
  BatchCreateFolderItem folders({"批量一", "batch-2"}, root, token);
  ASSERT_EQ(folders.Excute(sp), Err_None) << folders.answer;
  ASSERT_EQ(folders.GetResult().size(), 2u);
  EXPECT_EQ(folders.GetResult()[0].name, "批量一");
  EXPECT_EQ(folders.GetResult()[0].parent_xid, root);
  EXPECT_EQ(folders.GetResult()[1].xid, Child(root, "batch-2", 1));
  // Running the same object again succeeds although the folders exist, and appends their ids once
  // more: two results become four, with entry 2 repeating entry 0. A caller that reuses the object
  // must expect such duplicates.
  ASSERT_EQ(folders.Excute(sp), Err_None);
  ASSERT_EQ(folders.GetResult().size(), 4u);
  EXPECT_EQ(folders.GetResult()[2].xid, folders.GetResult()[0].xid);
}

TEST_F(Operations, JobStillRunningAtTheDeadlineIsATimeOut) {
  const std::string check = "/v2/cairn/cage/batch/move/check";
  Answer(check, R"({"code":0,"data":{"status":"in_progress"}})", -1);
  // The item list can be empty because CheckOperation takes the job id from the answer it is
  // handed, not from the items.
  MoveJob job({}, cage, token);
  int64_t before = fs.Counter(check);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(job.CheckOperation(false, R"({"code":0,"data":{"job":"job-1"}})", 400), Err_Curl_Operation_Timedout);
  auto took = std::chrono::steady_clock::now() - start;
  // The deadline is 400 ms; the lower bound leaves 100 ms of slack but still proves waiting, and
  // the wide upper bound tolerates a slow machine. At least two polls show that the loop asked
  // again.
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 5s);
  EXPECT_GE(fs.Counter(check) - before, 2);

  // No time at all: no poll, and a job not known to be done is no success.
  before = fs.Counter(check);
  EXPECT_EQ(job.CheckOperation(false, R"({"code":0,"data":{"job":"job-1"}})", -1), Err_Curl_Operation_Timedout);
  EXPECT_EQ(fs.Counter(check), before);
}

TEST_F(Operations, JobPollAnswers) {
  const std::string check = "/v2/cairn/cage/file/batch/copy/check";
  // One valid job answer serves all cases, so only the poll's answer decides the outcome.
  const std::string job = R"({"code":0,"data":{"job":"job-1"}})";
  struct Case {
    const char* what;
    const char* poll;  // nullptr: a 4003 code
    ErrorNo want;
  } cases[] = {
      {"unknown status", R"({"code":0,"data":{"status":"failed"}})", Err_Failded},
      {"no status", R"({"code":0,"data":{}})", Err_Failded},
      {"not JSON", "<html>busy</html>", Err_Failded},
      {"server code wins over status", nullptr, Err_File_Not_Exists_Server},
      {"completed without a result", R"({"code":0,"data":{"status":"completed"}})", Err_Failded},
      {"result that is no JSON", R"({"code":0,"data":{"status":"completed","result":"[1,"}})", Err_Failded},
      {"completed", R"({"code":0,"data":{"status":"completed","result":"[{\"xid\":5,\"code\":0}]"}})", Err_None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.poll)
      Answer(check, c.poll);
    else
      ASSERT_TRUE(fs.ForceCode(check, 4003));
    CopyJob copy({1}, cage, token);
    // A marker that must survive every failing case: the answer is replaced only once a completed
    // job's result has been parsed.
    copy.answer = "kept";
    EXPECT_EQ(copy.CheckOperation(false, job, 5000), c.want);
    // The result arrives as JSON text inside a JSON string and is parsed a second time. Its object
    // has xid before code, but the expected text has code first, because the JSON library writes
    // object members in key order.
    if (c.want == Err_None)
      EXPECT_EQ(copy.answer, "{\"code\":0,\"data\":[{\"code\":0,\"xid\":5}]}\n");
    else
      EXPECT_EQ(copy.answer, "kept");
  }
  // A job answer that is no JSON sends no poll.
  int64_t before = fs.Counter(check);
  CopyJob copy({1}, cage, token);
  // An empty string is not JSON, so there is no job to ask about and the call fails at once
  // instead of waiting for the deadline.
  EXPECT_EQ(copy.CheckOperation(false, "", 5000), Err_Failded);
  EXPECT_EQ(fs.Counter(check), before);
}

TEST_F(Operations, BatchDeleteRefusesMismatchedLists) {
  const std::string start = "/v2/cairn/cage/batch/archive";
  uint64_t a = Import(cage, "keep-a.txt", "a"), b = Import(cage, "keep-b.txt", "b");
  int64_t before = fs.Counter(start);
  // Two ids against one version: the whole call is refused, and no part of it is carried out for
  // the ids that do have a partner.
  CBatchDeleteNetDiskItem mismatched(token, {a, b}, {-1});
  EXPECT_EQ(mismatched.Excute(false), Err_ParamError);
  CBatchDeleteNetDiskItem empty(token, {}, {});
  // Two empty lists do match, and having nothing to delete counts as success without a request.
  EXPECT_EQ(empty.Excute(false), Err_None);
  EXPECT_EQ(fs.Counter(start), before);
  EXPECT_EQ(Child(cage, "keep-a.txt", 0), a);
  EXPECT_EQ(Child(cage, "keep-b.txt", 0), b);
}

TEST_F(Operations, FailedJobStartIsReturnedWithoutPolls) {
  int64_t before = fs.Counter("/v2/cairn/cage/batch/move/check");
  BatchMoveNetDiskItem move({cage}, cage, token);
  // The code is forced on the start path, not on the check path, and has to be set before the
  // call. The items do not matter, since the job never starts.
  ASSERT_TRUE(fs.ForceCode("/v2/cairn/cage/batch/move", 4002));
  EXPECT_EQ(move.Excute(false), 4002);
  EXPECT_EQ(ParseAnswer(move.answer)["code"].asInt(), 4002);
  EXPECT_EQ(fs.Counter("/v2/cairn/cage/batch/move/check"), before);
}

// ---- locks and subscriptions ----

TEST_P(ItemSpace, LockUnlockAndStatus) {
  const uint64_t file = Import(Root(), "locked.txt", "x");
  CFileLock lock(file, token);
  // False alone is ambiguous, as a failed query also gives false. The query code tells them apart:
  // 4004 means the server said that the file is not locked.
  EXPECT_FALSE(lock.IsFileLocked());
  EXPECT_EQ(lock.GetQueryReturnCode(), 4004);

  ASSERT_TRUE(lock.ExcuteLock(CFileLock::LOCK)) << lock.GetStdResult();
  // The lock or unlock request and the status query keep separate codes, so a query does not stand
  // in for the result of the last request.
  EXPECT_EQ(lock.GetReturnCode(), Err_None);
  ASSERT_TRUE(lock.IsFileLocked());
  EXPECT_EQ(lock.GetQueryReturnCode(), Err_None);
  EXPECT_EQ(lock.GetLockUsrName(), L"Demo User");
  uint64_t holder = 0, at = 0;
  ASSERT_TRUE(lock.GetLockInfo(holder, at));
  EXPECT_EQ(holder, me);
  EXPECT_NE(at, 0u);

  ASSERT_TRUE(lock.ExcuteLock(CFileLock::UNLOCK));
  EXPECT_FALSE(lock.IsFileLocked());
  EXPECT_EQ(lock.GetQueryReturnCode(), 4004);
  EXPECT_FALSE(lock.GetLockInfo(holder, at));
  // The name is therefore meaningful only while the latest query reports a lock.
  EXPECT_EQ(lock.GetLockUsrName(), L"Demo User");  // the earlier holder's name stays
  // Unlocking what nobody locked.
  EXPECT_FALSE(lock.ExcuteLock(CFileLock::UNLOCK));
  EXPECT_EQ(lock.GetReturnCode(), 4004);

  std::string log = CoreLog();
  EXPECT_NE(log.find("锁定文件" + std::to_string(file) + " 成功"), std::string::npos) << log;
  EXPECT_NE(log.find("解锁文件" + std::to_string(file) + " 成功"), std::string::npos) << log;
  EXPECT_NE(log.find("CFileLock::ExcuteLock调用,url=【http://127.0.0.1:"), std::string::npos);
  // "Not locked" is the status's ordinary answer, no error; the refused
  // unlock still is one.
  EXPECT_EQ(log.find("/v1/cairn/lock/status  接口返回数据错误"), std::string::npos) << log;
  // The two spaces after the path matter: they keep this search from matching a line about the
  // status path, which begins with the same text.
  EXPECT_NE(log.find("/v1/cairn/lock  接口返回数据错误"), std::string::npos) << log;
}

TEST_F(Operations, LockHeldByAnotherUser) {
  const uint64_t file = Import(pub, "shared-lock.txt", "x");
  // The temporary object is gone after this statement, yet the lock is still held below: only an
  // explicit unlock releases it.
  ASSERT_TRUE(CFileLock(file, token).ExcuteLock(CFileLock::LOCK));
  const std::string alice = fs.Login("alice", "alice123");
  CFileLock theirs(file, alice);
  EXPECT_FALSE(theirs.ExcuteLock(CFileLock::LOCK));
  EXPECT_EQ(theirs.GetReturnCode(), 4058);
  EXPECT_EQ(ParseAnswer(theirs.GetStdResult())["code"].asInt(), 4058);
  // Being refused because someone else holds the lock writes no failure line to the log.
  EXPECT_EQ(CoreLog().find("文件" + std::to_string(file) + " 失败"), std::string::npos);
  // Alice sees who holds it.
  ASSERT_TRUE(theirs.IsFileLocked());
  EXPECT_EQ(theirs.GetLockUsrName(), L"Demo User");

  // A question the server did not answer is no "not locked".
  ASSERT_TRUE(fs.ForceStatus("/v1/cairn/lock/status", 502));
  EXPECT_FALSE(theirs.IsFileLocked());
  EXPECT_NE(theirs.GetQueryReturnCode(), Err_None);
  EXPECT_NE(theirs.GetQueryReturnCode(), 4004);
  // A lock-status answer with ctime 0 is "locked" without lock information.
  Answer("/v1/cairn/lock/status", R"({"code":0,"data":{"ctime":0,"user_xid":7,"staff_name":"Ghost"}})");
  // The code 0 alone decides that the file is locked. The lock information additionally needs a
  // nonzero time, so it is refused here even though the answer names a user.
  EXPECT_TRUE(theirs.IsFileLocked());
  // Both start at 1, so the check on holder shows that a refused call leaves it untouched.
  uint64_t holder = 1, at = 1;
  EXPECT_FALSE(theirs.GetLockInfo(holder, at));
  EXPECT_EQ(holder, 1u);
  EXPECT_EQ(theirs.GetLockUsrName(), L"Ghost");
}

TEST_P(ItemSpace, FolderSubscription) {
  const uint64_t folder = Folder(Root(), "watched", Share());
  // Reads the flag from the server on each call, so the test does not rely on what the message
  // object believes.
  auto subscribed = [&] {
    Json::Value body;
    body["xid"] = static_cast<Json::UInt64>(folder);
    return Api("/v1/cairn/info", body)["data"]["subscribed"].asInt();
  };
  CFolderMessage msg;
  // Neither a token nor a space flag is passed; the folder id is enough in both spaces.
  ASSERT_EQ(msg.Sub(folder), Err_None) << msg.answer;
  EXPECT_EQ(subscribed(), 1);
  ASSERT_EQ(msg.UnSub(folder), Err_None);
  EXPECT_EQ(subscribed(), 0);
  EXPECT_EQ(ParseAnswer(msg.answer)["code"].asInt(), 0);
}

TEST_F(Operations, SubscriptionUsesTheSessionToken) {
  // The token is cleared before the call, and the login error that follows shows that it is taken
  // from the user context.
  CUserContext::GetInstance().setToken("");
  CFolderMessage msg;
  EXPECT_EQ(msg.Sub(cage), Err_Login_Required);
  EXPECT_EQ(ParseAnswer(msg.answer)["code"].asInt(), 2001);
}

// Bool() supplies false and true, and SpaceName turns each into the readable part of the test's
// name. Without this line the TEST_P bodies would not run.
INSTANTIATE_TEST_SUITE_P(Spaces, ItemSpace, ::testing::Bool(), opstest::SpaceName);

}  // namespace
