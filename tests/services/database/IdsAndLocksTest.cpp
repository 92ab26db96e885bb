// Keys that never go back, and callers on several threads at once.
#include <atomic>
#include <functional>
#include <future>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "LedgerFixture.h"

namespace {

using Ids = LedgerFixture;
using Locks = LedgerFixture;

TEST_F(Ids, FirstKeysAreOneAndKeysContinueAfterReopenWithDeletedRows) {
  DownloadFileTableOperator download(*db);
  ASSERT_EQ(0, download.insertItems("[{},{},{}]")["code"].asInt());
  ASSERT_EQ(0, download.deleteItems(R"([{"taskid":2},{"taskid":3}])")["code"].asInt());
  FileChangeMessageTableOperator messages(*db);
  ASSERT_EQ(0, messages.insertItems("[{},{}]")["code"].asInt());
  ASSERT_EQ(0, messages.deleteAll()["code"].asInt());
  DownloadFolderParseTableOperator parse(*db);
  ASSERT_EQ(0, parse.insertItems("[{}]")["code"].asInt());
  ASSERT_EQ(0, parse.deleteItems(R"([{"ID":1}])")["code"].asInt());
  std::string answer;
  ItemDownloadCompleteOperator(*db).DoHandle(R"({"ID":1})", answer);  // complete_file key 1, download 1 gone
  ASSERT_EQ(0, CompleteFileTableOperator(*db).deleteItem(R"({"taskid":1})")["code"].asInt());

  ASSERT_EQ(0, Open()) << openMsg;  // a restart of the service

  DownloadFileTableOperator download2(*db);
  ASSERT_EQ(0, download2.insertItems("[{}]")["code"].asInt());
  EXPECT_EQ("4\n", Raw("select TASKID from download_file"));
  FileChangeMessageTableOperator messages2(*db);
  EXPECT_EQ(3u, messages2.insertItems("[{}]")["data"][0]["ID"].asUInt64());
  EXPECT_EQ(2u, DownloadFolderParseTableOperator(*db).insertItems("[{}]")["data"][0]["ID"].asUInt64());
  ItemUploadCompleteOperator(*db).DoHandle(R"({"ID":9})", answer);
  EXPECT_EQ(2u, ledger_json::ParseLenient(answer)["data"]["ID"].asUInt64()) << answer;
}

TEST_F(Ids, KeysSentByTheCallerAreReplaced) {
  ASSERT_EQ(0, UploadFileTableOperator(*db).insertItems(R"([{"ID":500},{"ID":500}])")["code"].asInt());
  EXPECT_EQ("1\n2\n", Raw("select TASKID from upload_file order by TASKID"));
}

// Each database draws its keys from its own counters: a second file opened
// beside the first (another user's) neither resets nor shares them.
TEST_F(Ids, EachOpenDatabaseKeepsItsOwnCounters) {
  ASSERT_EQ(0, UploadFileTableOperator(*db).insertItems("[{},{}]")["code"].asInt());
  UseDBImplV0 other;
  std::string msg;
  ASSERT_EQ(0, other.initializeDb(home.file("demo_bob.db"), msg)) << msg;
  other.ids().init(other);
  ASSERT_EQ(0, UploadFileTableOperator(other).insertItems("[{}]")["code"].asInt());
  ASSERT_EQ(0, UploadFileTableOperator(*db).insertItems("[{}]")["code"].asInt());
  EXPECT_EQ("1\n2\n3\n", Raw("select TASKID from upload_file order by TASKID"));
}

// Whether another thread can take the transaction lock at this moment; when
// it can, it also runs a transaction of its own, which must begin and commit.
bool AnotherTransactionRuns(user_db& db) {
  return std::async(std::launch::async,
                    [&db] {
                      {
                        std::unique_lock<std::mutex> probe(TransactionLock(), std::try_to_lock);
                        if (!probe.owns_lock()) return false;
                      }
                      Transaction txn(db.connection());
                      return txn.begin_result() == 0 && txn.commit() == 0;
                    })
      .get();
}

TEST_F(Locks, ATransactionEndsAndLetsTheLockGoOnEveryWayOut) {
  auto table = db->getTable(dbtables::upload_file);
  struct Case {
    const char* name;
    std::function<void(Transaction&)> end;  // what the scope does after its insert
    int rowsAfter;
  };
  const Case cases[] = {
      {"commit",
       [&](Transaction& t) {
         EXPECT_EQ(0, t.commit());
         EXPECT_TRUE(AnotherTransactionRuns(*db));
       },
       1},
      {"rollback",
       [&](Transaction& t) {
         EXPECT_EQ(0, t.rollback());
         EXPECT_TRUE(AnotherTransactionRuns(*db));
       },
       1},
      {"early return", [](Transaction&) {}, 1},
      {"exception", [](Transaction&) { throw std::runtime_error("midway"); }, 1},
  };
  uint64_t key = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      Transaction txn(db->connection());
      ASSERT_EQ(0, txn.begin_result());
      upload_file_table_data row;
      row.ID = ++key;
      std::string msg;
      ASSERT_EQ(0, table->_insert(boost::any(row), msg)) << msg;
      c.end(txn);
    } catch (const std::runtime_error&) {
    }
    ASSERT_TRUE(AnotherTransactionRuns(*db));
    // Counted on the same connection, which would still see the rows of a transaction left open.
    int count = -1;
    std::string msg;
    ASSERT_EQ(0, table->query_count(count, msg)) << msg;
    EXPECT_EQ(c.rowsAfter, count);
  }
  EXPECT_EQ("1\n", Raw("select TASKID from upload_file"));

  // A failed begin holds nothing, and there is nothing to end.
  UseDBImplV0 closed;
  Transaction failed(closed.connection());
  EXPECT_EQ(SQLITE_MISUSE, failed.begin_result());
  EXPECT_TRUE(AnotherTransactionRuns(*db));
  EXPECT_EQ(SQLITE_MISUSE, failed.commit());
}

TEST_F(Locks, ConcurrentTransactionsAreSerialised) {
  constexpr int kThreads = 8;
  constexpr int kBatches = 15;
  constexpr int kRows = 5;
  std::atomic<int> failures{0};
  std::vector<std::vector<uint64_t>> batches(kThreads * kBatches);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      DownloadFolderParseTableOperator parse(*db);
      UploadFileTableOperator upload(*db);
      for (int b = 0; b < kBatches; ++b) {
        Json::Value v = parse.insertItems("[{},{},{},{},{}]");
        if (v["code"].asInt() != 0) ++failures;
        for (const auto& row : v["data"]) batches[t * kBatches + b].push_back(row["ID"].asUInt64());
        if (upload.insertItems("[{},{}]")["code"].asInt() != 0) ++failures;
        std::string answer;
        ItemUploadCompleteOperator(*db).DoHandle(R"({"ID":1})", answer);
        if (ledger_json::ParseLenient(answer)["code"].asInt() != 0) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(0, failures.load());

  // Each batch holds the lock from its first key to its commit, so its keys are consecutive.
  std::set<uint64_t> all;
  for (const auto& batch : batches) {
    ASSERT_EQ(static_cast<size_t>(kRows), batch.size());
    for (size_t i = 1; i < batch.size(); ++i) EXPECT_EQ(batch[i - 1] + 1, batch[i]);
    all.insert(batch.begin(), batch.end());
  }
  EXPECT_EQ(static_cast<size_t>(kThreads * kBatches * kRows), all.size());
  EXPECT_EQ(std::to_string(kThreads * kBatches * kRows) + "\n", Raw("select count(*) from download_folder_parse"));
  EXPECT_EQ(std::to_string(kThreads * kBatches) + "\n", Raw("select count(*) from complete_file"));
}

TEST_F(Locks, ASecondTransactionWaitsForTheFirst) {
  ASSERT_EQ(0, db->begin_transaction());
  std::atomic<bool> secondBegan{false};
  std::thread second([&] {
    ASSERT_EQ(0, db->begin_transaction());
    secondBegan = true;
    db->rollback_transaction();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(secondBegan.load());
  EXPECT_EQ(0, db->commit_transaction());
  second.join();
  EXPECT_TRUE(secondBegan.load());
}

// A commit that fails: a row of upload_file adds, by a trigger, a row whose
// deferred foreign key is checked only at the commit, and fails there.
TEST_F(Locks, AFailedCommitIsRolledBackAndLeavesNoTransactionOpen) {
  std::string msg;
  ASSERT_EQ(0, db->execSql("CREATE TABLE fails_at_commit (x INTEGER REFERENCES upload_file(TASKID) DEFERRABLE "
                           "INITIALLY DEFERRED)",
                           msg));
  ASSERT_EQ(0, db->execSql("CREATE TRIGGER fail_commit AFTER INSERT ON upload_file WHEN new.NAME = 'fails' BEGIN "
                           "INSERT INTO fails_at_commit VALUES (-1); END",
                           msg));
  ASSERT_EQ(0, db->execSql("PRAGMA foreign_keys = ON", msg));
  UploadFileTableOperator upload(*db);
  Json::Value v = upload.insertItems(R"([{},{"NAME":"fails"}])");
  EXPECT_EQ(SQLITE_CONSTRAINT, v["code"].asInt()) << v;
  EXPECT_EQ("FOREIGN KEY constraint failed", v["msg"].asString());
  EXPECT_EQ("0|0\n", Raw("select (select count(*) from upload_file), (select count(*) from fails_at_commit)"));
  ASSERT_TRUE(AnotherTransactionRuns(*db));
  EXPECT_EQ(R"({"code":0,"msg":""})"
            "\n",
            W(upload.insertItems("[{}]")));
  EXPECT_EQ("3\n", Raw("select TASKID from upload_file"));
}

TEST_F(Locks, ItemCompleteAnswersTheRealResultAfterItsTransaction) {
  ASSERT_EQ(0, DownloadFileTableOperator(*db).insertItems(R"([{"NAME":"d"}])")["code"].asInt());
  // complete_file already holds the key the counter hands out next.
  ASSERT_EQ(0, CompleteFileTableOperator(*db).insertItem(R"({"ID":1})")["code"].asInt());
  std::string answer;
  ItemDownloadCompleteOperator(*db).DoHandle(R"({"ID":1,"NAME":"d"})", answer);
  Json::Value v = ledger_json::ParseLenient(answer);
  EXPECT_EQ(SQLITE_CONSTRAINT, v["code"].asInt()) << answer;
  EXPECT_FALSE(v.isMember("data"));
  EXPECT_EQ("1|d\n", Raw("select TASKID, NAME from download_file"));  // the task row stays

  // A row that is not in its task table still completes.
  ItemUploadCompleteOperator(*db).DoHandle(R"({"ID":77,"NAME":"gone"})", answer);
  v = ledger_json::ParseLenient(answer);
  EXPECT_EQ(0, v["code"].asInt());
  EXPECT_EQ(2u, v["data"]["ID"].asUInt64());
}

}  // namespace
