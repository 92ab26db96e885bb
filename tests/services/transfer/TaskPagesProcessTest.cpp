// Pages of task rows between a real Ledgerd and the transfer service's
// client: rows with awkward values, some written through the service and
// some planted in its file as no writer of the system would store them, come
// back in records holding exactly what the file stores, as a reader of the
// answer's parsed JSON would have read it.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "HomeTest.h"
#include "LedgerJson.h"
#include "RpcClient/DataBaseRpcClient.h"
#include "rpc/rpc.h"

using namespace std::chrono;
using testsupport::BinPath;
using testsupport::ChildProcess;

namespace {

class TaskPages : public testsupport::HomeTest {
 protected:
  rpc::rpc_init init;
  int port = 0;

  void SetUp() override {
    port = testsupport::FreeLoopbackPort();
    ASSERT_GT(port, 0);
    testsupport::WriteAll(home.file("config.ini"), "[Ledgerd]\nport=" + std::to_string(port) + "\n");
    ChildProcess mk({BinPath("make-system-context"), home.file("SystemContext.dat"), "account=alice", "domain_id=demo",
                     "token=t", "device_id=d"});
    ASSERT_EQ(mk.Wait(seconds(10)), 0);
  }

  std::string DbPath() const { return home.file("demo_alice.db"); }

  // Starts Ledgerd and a client of it; false when it never answered.
  bool Start() {
    ledgerd = std::make_unique<ChildProcess>(std::vector<std::string>{BinPath("Ledgerd")});
    client = std::make_unique<DataBaseRpcClient>(port);
    client->setRetryPause(milliseconds(1));
    for (auto end = steady_clock::now() + seconds(60); steady_clock::now() < end;) {
      if (client->answers()) return true;
      std::this_thread::sleep_for(milliseconds(10));
    }
    return false;
  }

  // Ends Ledgerd as its supervisor does (the end of its input).
  void Stop() {
    client.reset();
    ledgerd->CloseStdin();
    ASSERT_EQ(ledgerd->Wait(seconds(60)), 0);
    ledgerd.reset();
  }

  // Runs `sql` on the file with Ledgerd stopped; `bind` binds its values.
  void Plant(const std::string& sql, const std::function<void(sqlite3_stmt*)>& bind) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(DbPath().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    bind(stmt);
    EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE) << sqlite3_errmsg(db);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
  }

  std::unique_ptr<ChildProcess> ledgerd;
  std::unique_ptr<DataBaseRpcClient> client;
};

// A stored text as it reaches a reader of the compact writer's text: the
// same bytes, except that bytes which are not UTF-8 come back as U+FFFD.
std::string ThroughTheWriter(const std::string& stored) {
  return ledger_json::ParseLenient(ledger_json::WriteCompact(Json::Value(stored))).asString();
}

// Every field of a download row as it is stored in the file, read by
// SQLite's own conversions: integers as the 64-bit value (the int fields as
// its low 32 bits), texts as their bytes (NULL as the empty text).
struct StoredRow {
  uint64_t ID, CTIME, XID, P_XID, FILE_SIZE, TRANSFER_SIZE;
  int64_t VERSION;
  int32_t SPACE_TYPE, FILE_TYPE, STATUS, ERROR_CODE;
  std::string PATH, NAME, token, TEMP_MERGE_FILE;
};

std::vector<StoredRow> StoredDownloadRows(const std::string& path) {
  std::vector<StoredRow> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return rows;
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db,
                     "select TASKID, TASK_CTIME, FILE_XID, PARENT_XID, FILE_VER, LOCAL_PATH, NAME, SPACE_TYPE, "
                     "FILE_TYPE, STATUS, FILE_SIZE, TRANSFER_SIZE, ERROR_CODE, TOKEN, TEMP_MERGE_FILE "
                     "from download_file order by TASKID",
                     -1, &s, nullptr);
  auto u64 = [&](int c) { return static_cast<uint64_t>(sqlite3_column_int64(s, c)); };
  auto i32 = [&](int c) { return static_cast<int32_t>(static_cast<uint32_t>(u64(c))); };
  auto text = [&](int c) {
    const unsigned char* t = sqlite3_column_text(s, c);
    return t ? std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_column_bytes(s, c)))
             : std::string();
  };
  while (sqlite3_step(s) == SQLITE_ROW)
    rows.push_back({u64(0), u64(1), u64(2), u64(3), u64(10), u64(11), sqlite3_column_int64(s, 4), i32(7), i32(8),
                    i32(9), i32(12), text(5), text(6), text(13), text(14)});
  sqlite3_finalize(s);
  sqlite3_close(db);
  return rows;
}

// Texts written through the service: quotes, backslashes, every kind of
// control character, non-ASCII text, bytes that are not UTF-8, a NUL, and
// numbers at the ends of their ranges.
TEST_F(TaskPages, AwkwardValuesComeBackAsStoredFieldByField) {
  ASSERT_TRUE(Start());
  // The request as text: the invalid bytes and the NUL escape go in as they are.
  const std::string rows =
      R"([{"NAME":"say \"hi\"","PATH":"C:\\dir\\sub","token":"a/b","XID":18446744073709551615,"CTIME":0,)"
      R"("FILE_SIZE":9223372036854775808,"VERSION":-9223372036854775807,"STATUS":-2147483648,)"
      R"("ERROR_CODE":2147483647,"SPACE_TYPE":1,"FILE_TYPE":-1,"TRANSFER_SIZE":4294967296},)"
      R"({"NAME":"\u0001\b\f\n\r\t\u001f\u007f end","PATH":"/tab\there","TEMP_MERGE_FILE":"nul\u0000inside"},)"
      R"({"NAME":"报告 – ünïcödé 😀.xlsx","PATH":"/数据/€","token":"</script>&'"},)"
      "{\"NAME\":\"bad \xff\xfe utf8 \xc3\x28 \xe2\x82\",\"PATH\":\"\xc0\xaf\xed\xa0\x80\"},"
      R"({"NAME":"","PATH":""}])";
  std::string msg;
  ASSERT_EQ(client->_invoke("insertToDownloadFile", rows, msg), 0) << msg;
  Stop();
  // Rows no writer of the system stores: NULL columns, a text in an integer
  // column and a number in a text one, numbers beyond the fields' ranges.
  Plant("insert into download_file(TASKID) values(100)", [](sqlite3_stmt*) {});
  Plant(
      "insert into download_file(TASKID, TASK_CTIME, FILE_XID, PARENT_XID, FILE_VER, LOCAL_PATH, NAME, SPACE_TYPE, "
      "FILE_TYPE, STATUS, FILE_SIZE, TRANSFER_SIZE, ERROR_CODE, TOKEN, TEMP_MERGE_FILE) "
      "values(101, 'abc', -1, '12', 1.5, 42, ?, 4294967301, -4294967297, '7', x'00ff', NULL, 1099511627781, 3.25, ?)",
      [](sqlite3_stmt* s) {
        sqlite3_bind_text(s, 1, "a\0b\"", 4, SQLITE_TRANSIENT);
        sqlite3_bind_blob(s, 2, "\x01\x02\"\\", 4, SQLITE_TRANSIENT);
      });
  // Read while Ledgerd is stopped: it keeps the file to itself.
  const std::vector<StoredRow> stored = StoredDownloadRows(DbPath());
  ASSERT_EQ(stored.size(), 7u);
  ASSERT_TRUE(Start());

  // Pages of two, as the transfer manager asks for them.
  std::vector<download_file_table_data> got;
  for (uint64_t last = 0;;) {
    TaskPageRequest page;
    page.id = last;
    page.count = 2;
    std::vector<download_file_table_data> part;
    ASSERT_EQ(client->getFromDownloadFile(page, part, msg), 0) << msg;
    if (part.empty()) break;
    last = part.back().ID;
    got.insert(got.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
  }
  ASSERT_EQ(got.size(), stored.size());
  for (size_t i = 0; i < got.size(); ++i) {
    const StoredRow& s = stored[i];
    const download_file_table_data& g = got[i];
    SCOPED_TRACE("row " + std::to_string(s.ID));
    EXPECT_EQ(g.ID, s.ID);
    EXPECT_EQ(g.CTIME, s.CTIME);
    EXPECT_EQ(g.XID, s.XID);
    EXPECT_EQ(g.P_XID, s.P_XID);
    EXPECT_EQ(g.VERSION, s.VERSION);
    EXPECT_EQ(g.FILE_SIZE, s.FILE_SIZE);
    EXPECT_EQ(g.TRANSFER_SIZE, s.TRANSFER_SIZE);
    EXPECT_EQ(g.SPACE_TYPE, s.SPACE_TYPE);
    EXPECT_EQ(g.FILE_TYPE, s.FILE_TYPE);
    EXPECT_EQ(g.STATUS, s.STATUS);
    EXPECT_EQ(g.ERROR_CODE, s.ERROR_CODE);
    EXPECT_EQ(g.PATH, ThroughTheWriter(s.PATH));
    EXPECT_EQ(g.NAME, ThroughTheWriter(s.NAME));
    EXPECT_EQ(g.token, ThroughTheWriter(s.token));
    EXPECT_EQ(g.TEMP_MERGE_FILE, ThroughTheWriter(s.TEMP_MERGE_FILE));
    EXPECT_EQ(g.SHA1, "");  // no column holds it
    EXPECT_EQ(g.MTIME, 0u);
  }
  // What went in as UTF-8 comes back byte for byte.
  EXPECT_EQ(got[0].NAME, "say \"hi\"");
  EXPECT_EQ(got[0].PATH, "C:\\dir\\sub");
  EXPECT_EQ(got[0].XID, std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(got[0].FILE_SIZE, uint64_t{1} << 63);
  EXPECT_EQ(got[0].STATUS, std::numeric_limits<int32_t>::min());
  EXPECT_EQ(got[1].NAME, "\x01\b\f\n\r\t\x1f\x7f end");
  EXPECT_EQ(got[1].TEMP_MERGE_FILE, std::string("nul\0inside", 10));
  EXPECT_EQ(got[2].NAME, "报告 – ünïcödé 😀.xlsx");
  EXPECT_EQ(got[4].NAME, "");
  EXPECT_EQ(got[5].NAME, "");  // a row of NULLs
  EXPECT_EQ(got[5].FILE_SIZE, 0u);
  EXPECT_EQ(got[6].NAME, std::string("a\0b\"", 4));
  EXPECT_EQ(got[6].XID, std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(got[6].ERROR_CODE, 5);

  // The answer's text read as a tree and each row through fromJson: the
  // records the client reads straight from the text are the same.
  rpc::rpc_client raw("127.0.0.1", port);
  rpc::rpc_response resp;
  ASSERT_TRUE(raw.invoke("getFromDownloadFile", rpc::rpc_request(std::string(R"({"id":0,"count":10})")), resp, 30));
  const Json::Value tree = ledger_json::ParseLenient(resp.getContent());
  ASSERT_EQ(tree["data"].size(), got.size()) << resp.getContent();
  for (Json::ArrayIndex i = 0; i < tree["data"].size(); ++i) {
    download_file_table_data fromTree;
    fromTree.fromJson(tree["data"][i]);
    std::string a, b;
    ledger_rows::Write(fromTree, a);
    ledger_rows::Write(got[i], b);
    EXPECT_EQ(a, b);
    EXPECT_EQ(ledger_json::WriteCompact(tree["data"][i]), a);  // and the text is the compact writer's
  }
  Stop();
}

}  // namespace
