// Timed run, by hand (the programs are found beside this one in the build
// tree, bin/, or in $CORVANTA_BIN_DIR):
//   taskset -c 0-3 build/bench/database_bench [--rounds N] [--rows N] [--disk DIR]
//                                             [--place tmpfs|disk] [--side rpc|raw]
//                                             [--raw-locking normal|exclusive]
// The task database as the transfer service uses it, N download rows
// (default 10 000), the same statements with the same transaction
// boundaries on both sides:
// - rpc: a real Ledgerd in a fresh home, called through the transfer
//   service's own client (DataBaseRpcClient, every write as a call made
//   once); raw: SQLite in this process with Ledgerd's journal settings
//   (write-ahead log, synchronous=NORMAL), statements prepared once, the
//   file locked per transaction (Ledgerd holds its lock for good: with
//   --raw-locking exclusive raw does too).
// - Steps of each run: the rows inserted in batches of 100, one transaction
//   each ("insertToDownloadFile"); read back in pages of 100
//   ("getFromDownloadFile", as the transfer manager loads them); then
//   1. per row: one status update per row, one call and one transaction
//      each ("updateDownloadFileStatus" with one row, as a task's end wrote
//      it), and
//   2. in lists: the same rows' statuses again in lists of 100, one call and
//      one transaction per list ("updateDownloadFileStatus" with a list, as
//      the transfer service sends the statuses it gathers).
// Two rows of output per place, each the whole workload with its kind of
// update: "per row" = inserts + pages + step 1, "lists of 100" = inserts +
// pages + step 2 (both from the same run of a side).
// Each side gets a fresh file, in two places: a RAM file system (/dev/shm),
// where the CPU work of each side shows, and a disk folder (--disk, default
// $TMPDIR or /tmp), where both sides also wait for the file system. Ledgerd's
// home (its run log included) is in the same place as its file.
// Rounds alternate which side goes first; the first (cold) round counts.
// Checked after every run, outside the timed steps: after each update step
// every row read back (pages) carries that step's status and code; at the end
// the file (read after Ledgerd ended, so the rows must have reached it) holds
// every row, with the content of the inserted rows and the last status, by
// count and by a digest of the rows' texts and numbers.
// Printed per place and row: the wall time of each side and step, median
// (min-max); the CPU of each side (the client and Ledgerd on the rpc side);
// one update's cost per row; the ratio of the wall times per round, median
// (min-max); per round (both sides run), the per-row update's cost against
// raw's per-row update plus one empty call through the RPC library measured
// right after (what a call cannot go below), and the lists row's ratio, each
// beside its goal; the processors each side could use and the load average
// before and after. --place and --side run one part only (for a profiler).
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../common/Rounds.h"
#include "ChildProcess.h"
#include "LedgerJson.h"
#include "RpcClient/DataBaseRpcClient.h"
#include "TableData.h"
#include "TaskStatus.h"
#include "TempHome.h"
#include "rpc/rpc.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int g_rows = 10000;
bool g_rawExclusive = false;
constexpr int kBatch = 100;
// The status and code each update step writes; the code differs from row to
// row (by the row's item id), so a row that got another's update shows.
constexpr int kRowStatus = TaskStatus::kPaused;
constexpr int kListStatus = TaskStatus::kFailed;
int RowCode(uint64_t xid) { return static_cast<int>(xid % 7) + 1; }
int ListCode(uint64_t xid) { return static_cast<int>(xid % 5) + 20; }

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "database_bench: %s\n", what.c_str());
  std::exit(1);
}

download_file_table_data SampleRow(int i) {
  download_file_table_data r;
  r.CTIME = 1700000000 + i;
  r.XID = 900000 + i;
  r.P_XID = 4242;
  r.VERSION = 3;
  r.PATH = "/home/user/Downloads/project/reports";
  r.NAME = "quarterly-report-" + std::to_string(i) + ".xlsx";
  r.SPACE_TYPE = 1;
  r.FILE_TYPE = 2;
  r.FILE_SIZE = 1048576 + i;
  r.token = "0123456789abcdef0123456789abcdef";
  return r;
}

// The request texts the transfer service sends, one per batch.
std::vector<std::string> Requests() {
  std::vector<std::string> out;
  for (int b = 0; b < g_rows / kBatch; ++b) {
    Json::Value batch(Json::arrayValue);
    for (int i = 0; i < kBatch; ++i) batch.append(SampleRow(b * kBatch + i).toJson());
    out.push_back(ledger_json::WriteCompact(batch));
  }
  return out;
}

// A fresh folder under `parent`, removed with the object.
struct Scratch {
  explicit Scratch(const std::string& parent) {
    std::string tmpl = parent + "/corvanta-dbbench-XXXXXX";
    if (!mkdtemp(tmpl.data())) Fail("mkdtemp under " + parent + ": " + std::strerror(errno));
    dir = tmpl + "/";
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string file(const std::string& name) const { return dir + name; }
  std::string dir;
};

// 64-bit FNV-1a over the rows' texts and numbers.
struct RowDigest {
  uint64_t h = 1469598103934665603ull;
  int rows = 0;
  void Add(const std::string& text) {
    for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
    h = (h ^ 0xFFu) * 1099511628211ull;
  }
  void Row(uint64_t xid, const std::string& name, const std::string& path, uint64_t size, int status, int code) {
    Add(std::to_string(xid));
    Add(name);
    Add(path);
    Add(std::to_string(size));
    Add(std::to_string(status));
    Add(std::to_string(code));
    ++rows;
  }
};

// What the file must hold at the end: every inserted row, in key order, with
// the status and code of the list step.
RowDigest ExpectedDigest() {
  RowDigest d;
  for (int i = 0; i < g_rows; ++i) {
    const auto r = SampleRow(i);
    d.Row(r.XID, r.NAME, r.PATH, r.FILE_SIZE, kListStatus, ListCode(r.XID));
  }
  return d;
}

// The digest of the download rows a file holds, in key order; rows -1 when
// the file cannot be read.
RowDigest FileDigest(const std::string& path) {
  RowDigest d;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    d.rows = -1;
    return d;
  }
  sqlite3_stmt* stmt = nullptr;
  const char* sql =
      "select FILE_XID, NAME, LOCAL_PATH, FILE_SIZE, STATUS, ERROR_CODE from download_file order by TASKID";
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
    d.rows = -1;
  } else {
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      auto text = [&](int c) {
        const unsigned char* t = sqlite3_column_text(stmt, c);
        return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
      };
      d.Row(static_cast<uint64_t>(sqlite3_column_int64(stmt, 0)), text(1), text(2),
            static_cast<uint64_t>(sqlite3_column_int64(stmt, 3)), sqlite3_column_int(stmt, 4),
            sqlite3_column_int(stmt, 5));
    }
    if (rc != SQLITE_DONE) d.rows = -1;
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return d;
}

void CheckFile(const std::string& path, const char* side) {
  static const RowDigest expected = ExpectedDigest();
  const RowDigest got = FileDigest(path);
  if (got.rows != expected.rows || got.h != expected.h)
    Fail(std::string(side) + ": the file holds " + std::to_string(got.rows) + " rows of " +
         std::to_string(expected.rows) + (got.rows == expected.rows ? ", but not the rows written" : ""));
}

double Since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

struct Sample {
  double insert = 0, pages = 0, perRow = 0, lists = 0;
  // CPU of the whole side (client and Ledgerd on the rpc side) and Ledgerd's
  // part: for inserts and pages together, and for each update step.
  double cpuBase = 0, cpuPerRow = 0, cpuLists = 0;
  double ledgerBase = 0, ledgerPerRow = 0, ledgerLists = 0;
  int processors = 0;  // what the side's server could use (rpc side: Ledgerd)
};

// A row of the output: the whole workload with one kind of update.
struct Kind {
  const char* title;
  double (*update)(const Sample&);
  double (*cpu)(const Sample&);
  double (*ledger)(const Sample&);
  double wall(const Sample& s) const { return s.insert + s.pages + update(s); }
};
const Kind kKinds[] = {
    {"per row: one status update per row, one call (rpc) / one transaction (both) each",
     [](const Sample& s) { return s.perRow; }, [](const Sample& s) { return s.cpuBase + s.cpuPerRow; },
     [](const Sample& s) { return s.ledgerBase + s.ledgerPerRow; }},
    {"lists of 100: status updates in lists of 100 rows, one call (rpc) / one transaction (both) per list",
     [](const Sample& s) { return s.lists; }, [](const Sample& s) { return s.cpuBase + s.cpuLists; },
     [](const Sample& s) { return s.ledgerBase + s.ledgerLists; }},
};

// A row as read back: its key and item id, status and code.
struct ReadRow {
  uint64_t id, xid;
  int status, code;
};

// Every row, page by page as the transfer manager loads them.
std::vector<ReadRow> ReadPages(const std::function<void(uint64_t, std::vector<ReadRow>&)>& page) {
  std::vector<ReadRow> rows;
  rows.reserve(static_cast<size_t>(g_rows));
  for (uint64_t last = 0;;) {
    const size_t before = rows.size();
    page(last, rows);
    if (rows.size() == before) break;
    last = rows.back().id;
    if (rows.size() - before < static_cast<size_t>(kBatch)) break;
  }
  if (rows.size() != static_cast<size_t>(g_rows))
    Fail("the pages gave " + std::to_string(rows.size()) + " rows of " + std::to_string(g_rows));
  return rows;
}

// After an update step: every row carries the step's status and code.
void CheckStatuses(const std::vector<ReadRow>& rows, int status, int (*code)(uint64_t), const char* what) {
  for (const ReadRow& r : rows)
    if (r.status != status || r.code != code(r.xid))
      Fail(std::string(what) + ": row " + std::to_string(r.id) + " has status " + std::to_string(r.status) +
           " and code " + std::to_string(r.code));
}

// ---- rpc: a real Ledgerd through the transfer service's client ----

class LedgerdRun {
 public:
  explicit LedgerdRun(const std::string& parent) : m_home(parent) {
    const int port = testsupport::FreeLoopbackPort();
    if (port <= 0) Fail("no free port");
    std::ofstream(m_home.file("config.ini")) << "[Ledgerd]\nport=" << port << "\n";
    setenv("CORVANTA_HOME", m_home.dir.c_str(), 1);
    testsupport::ChildProcess mk({testsupport::BinPath("make-system-context"), m_home.file("SystemContext.dat"),
                                  "account=bench", "domain_id=demo", "token=t", "device_id=d"});
    if (mk.Wait(std::chrono::seconds(10)) != 0) Fail("make-system-context failed");
    m_ledgerd = std::make_unique<testsupport::ChildProcess>(std::vector<std::string>{testsupport::BinPath("Ledgerd")});
    if (!m_ledgerd->running()) Fail("cannot start " + testsupport::BinPath("Ledgerd"));
    m_client = std::make_unique<DataBaseRpcClient>(port);
    for (auto end = Clock::now() + std::chrono::seconds(20); !m_client->answers();) {
      if (Clock::now() > end) Fail("Ledgerd did not answer on port " + std::to_string(port));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // Ends Ledgerd as its supervisor does (the end of its input) and checks
  // what its file holds.
  void End() {
    m_client.reset();
    m_ledgerd->CloseStdin();
    if (m_ledgerd->Wait(std::chrono::seconds(30)) != 0) Fail("Ledgerd did not end cleanly");
    CheckFile(m_home.file("demo_bench.db"), "rpc");
  }

  DataBaseRpcClient& client() { return *m_client; }
  pid_t pid() const { return m_ledgerd->pid(); }

 private:
  Scratch m_home;
  std::unique_ptr<testsupport::ChildProcess> m_ledgerd;
  std::unique_ptr<DataBaseRpcClient> m_client;
};

// CPU of the whole rpc side (this process and Ledgerd) and Ledgerd's, since
// the last call.
struct CpuMeter {
  pid_t ledgerd;
  double self0 = benchrounds::ProcessCpu(), ledger0 = benchrounds::ProcessCpuOf(ledgerd);
  void Take(double& whole, double& ledger) {
    const double self = benchrounds::ProcessCpu(), l = ledgerd > 0 ? benchrounds::ProcessCpuOf(ledgerd) : 0;
    ledger = l - ledger0;
    whole = self - self0 + ledger;
    self0 = self;
    ledger0 = l;
  }
};

[[gnu::noinline]] Sample RunRpc(const std::string& parent, const std::vector<std::string>& requests) {
  LedgerdRun run(parent);
  DataBaseRpcClient& db = run.client();
  Sample s;
  s.processors = benchrounds::UsableProcessors(run.pid());
  std::string msg;
  auto readAll = [&] {
    return ReadPages([&](uint64_t last, std::vector<ReadRow>& out) {
      TaskPageRequest req;
      req.id = last;
      req.count = kBatch;
      std::vector<download_file_table_data> page;
      if (db.getFromDownloadFile(req, page, msg) != 0) Fail("page failed: " + msg);
      for (const auto& row : page) out.push_back({row.ID, row.XID, row.STATUS, row.ERROR_CODE});
    });
  };
  CpuMeter cpu{run.pid()};
  auto t0 = Clock::now();
  for (const auto& request : requests)
    if (db._invoke("insertToDownloadFile", request, msg) != 0) Fail("insert failed: " + msg);
  s.insert = Since(t0);
  t0 = Clock::now();
  const std::vector<ReadRow> rows = readAll();
  s.pages = Since(t0);
  cpu.Take(s.cpuBase, s.ledgerBase);

  // 1. One call and one transaction per row.
  t0 = Clock::now();
  for (const ReadRow& r : rows)
    if (db.updateTaskStatus(true, r.id, kRowStatus, RowCode(r.xid), msg) != 0) Fail("status update failed: " + msg);
  s.perRow = Since(t0);
  cpu.Take(s.cpuPerRow, s.ledgerPerRow);
  CheckStatuses(readAll(), kRowStatus, RowCode, "rpc, per row");

  // 2. Lists of 100: one call and one transaction each.
  std::vector<DataBaseRpcClient::StatusChange> changes;
  for (const ReadRow& r : rows) changes.push_back({r.id, kListStatus, ListCode(r.xid)});
  cpu.Take(s.cpuLists, s.ledgerLists);  // the check above is not counted
  t0 = Clock::now();
  if (db.updateTaskStatuses(true, changes, msg) != 0) Fail("status lists failed: " + msg);
  s.lists = Since(t0);
  cpu.Take(s.cpuLists, s.ledgerLists);
  CheckStatuses(readAll(), kListStatus, ListCode, "rpc, lists");
  run.End();
  return s;
}

// ---- raw: SQLite doing the same ----

const char* const kCreate =
    "create table download_file(TASKID INTEGER PRIMARY KEY NOT NULL, TASK_CTIME INTEGER, FILE_XID INTEGER, "
    "PARENT_XID INTEGER, FILE_VER INTEGER, LOCAL_PATH varchar(2048), NAME varchar(2048), SPACE_TYPE INTEGER, "
    "FILE_TYPE INTEGER, STATUS INTEGER, FILE_SIZE INTEGER, TRANSFER_SIZE INTEGER, ERROR_CODE INTEGER, "
    "TOKEN varchar(2048), TEMP_MERGE_FILE varchar(2048))";

struct Stmt {
  Stmt(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) Fail(std::string("prepare: ") + sqlite3_errmsg(db));
  }
  ~Stmt() { sqlite3_finalize(s); }
  sqlite3_stmt* s = nullptr;
};

std::string ColText(sqlite3_stmt* s, int c) {
  const unsigned char* t = sqlite3_column_text(s, c);
  return t ? std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_column_bytes(s, c))) : "";
}

void Exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
    Fail(std::string("raw: ") + sql + ": " + sqlite3_errmsg(db));
}

[[gnu::noinline]] Sample RunRaw(const std::string& parent, const std::vector<download_file_table_data>& rows) {
  Scratch scratch(parent);
  const std::string path = scratch.file("raw.db");
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) Fail("raw open failed");
  // Ledgerd's journal and sync settings; its exclusive lock only with
  // --raw-locking exclusive.
  if (g_rawExclusive) Exec(db, "PRAGMA locking_mode=EXCLUSIVE");
  Exec(db, "PRAGMA journal_mode=WAL");
  Exec(db, "PRAGMA synchronous=NORMAL");
  Exec(db, kCreate);
  Sample s;
  s.processors = benchrounds::UsableProcessors();
  {
    Stmt begin(db, "begin transaction"), commit(db, "commit transaction");
    Stmt insert(db,
                "insert into download_file(TASKID, TASK_CTIME, FILE_XID, PARENT_XID, FILE_VER, LOCAL_PATH, NAME, "
                "SPACE_TYPE, FILE_TYPE, STATUS, FILE_SIZE, TRANSFER_SIZE, ERROR_CODE, TOKEN, TEMP_MERGE_FILE) "
                "values(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    Stmt page(db,
              "select TASKID, TASK_CTIME, FILE_XID, PARENT_XID, FILE_VER, LOCAL_PATH, NAME, SPACE_TYPE, FILE_TYPE, "
              "STATUS, FILE_SIZE, TRANSFER_SIZE, ERROR_CODE, TOKEN, TEMP_MERGE_FILE from download_file "
              "where TASKID > ? order by TASKID limit ?");
    Stmt update(db, "update download_file set STATUS = ?, ERROR_CODE = ? where TASKID = ?");
    auto step = [&](Stmt& st, const char* what) {
      if (sqlite3_step(st.s) != SQLITE_DONE) Fail(std::string("raw ") + what + " failed: " + sqlite3_errmsg(db));
      sqlite3_reset(st.s);
    };
    // Whole rows, as the other side receives them.
    auto readAll = [&] {
      return ReadPages([&](uint64_t last, std::vector<ReadRow>& out) {
        sqlite3_bind_int64(page.s, 1, static_cast<sqlite3_int64>(last));
        sqlite3_bind_int(page.s, 2, kBatch);
        while (sqlite3_step(page.s) == SQLITE_ROW) {
          download_file_table_data r;
          r.ID = static_cast<uint64_t>(sqlite3_column_int64(page.s, 0));
          r.CTIME = static_cast<uint64_t>(sqlite3_column_int64(page.s, 1));
          r.XID = static_cast<uint64_t>(sqlite3_column_int64(page.s, 2));
          r.P_XID = static_cast<uint64_t>(sqlite3_column_int64(page.s, 3));
          r.VERSION = sqlite3_column_int64(page.s, 4);
          r.PATH = ColText(page.s, 5);
          r.NAME = ColText(page.s, 6);
          r.SPACE_TYPE = sqlite3_column_int(page.s, 7);
          r.FILE_TYPE = sqlite3_column_int(page.s, 8);
          r.STATUS = sqlite3_column_int(page.s, 9);
          r.FILE_SIZE = static_cast<uint64_t>(sqlite3_column_int64(page.s, 10));
          r.TRANSFER_SIZE = static_cast<uint64_t>(sqlite3_column_int64(page.s, 11));
          r.ERROR_CODE = sqlite3_column_int(page.s, 12);
          r.token = ColText(page.s, 13);
          r.TEMP_MERGE_FILE = ColText(page.s, 14);
          out.push_back({r.ID, r.XID, r.STATUS, r.ERROR_CODE});
        }
        sqlite3_reset(page.s);
      });
    };
    auto updateRow = [&](const ReadRow& r, int status, int code) {
      sqlite3_bind_int(update.s, 1, status);
      sqlite3_bind_int(update.s, 2, code);
      sqlite3_bind_int64(update.s, 3, static_cast<sqlite3_int64>(r.id));
      step(update, "update");
    };
    CpuMeter cpu{0};
    auto t0 = Clock::now();
    for (int b = 0; b < g_rows / kBatch; ++b) {
      step(begin, "begin");
      for (int i = 0; i < kBatch; ++i) {
        const int n = b * kBatch + i;
        const auto& r = rows[static_cast<size_t>(n)];
        sqlite3_stmt* st = insert.s;
        sqlite3_bind_int64(st, 1, n + 1);
        sqlite3_bind_int64(st, 2, static_cast<sqlite3_int64>(r.CTIME));
        sqlite3_bind_int64(st, 3, static_cast<sqlite3_int64>(r.XID));
        sqlite3_bind_int64(st, 4, static_cast<sqlite3_int64>(r.P_XID));
        sqlite3_bind_int64(st, 5, r.VERSION);
        sqlite3_bind_text(st, 6, r.PATH.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(st, 7, r.NAME.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_int(st, 8, r.SPACE_TYPE);
        sqlite3_bind_int(st, 9, r.FILE_TYPE);
        sqlite3_bind_int(st, 10, r.STATUS);
        sqlite3_bind_int64(st, 11, static_cast<sqlite3_int64>(r.FILE_SIZE));
        sqlite3_bind_int64(st, 12, static_cast<sqlite3_int64>(r.TRANSFER_SIZE));
        sqlite3_bind_int(st, 13, r.ERROR_CODE);
        sqlite3_bind_text(st, 14, r.token.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(st, 15, r.TEMP_MERGE_FILE.c_str(), -1, SQLITE_STATIC);
        step(insert, "insert");
      }
      step(commit, "commit");
    }
    s.insert = Since(t0);
    t0 = Clock::now();
    const std::vector<ReadRow> read = readAll();
    s.pages = Since(t0);
    cpu.Take(s.cpuBase, s.ledgerBase);

    // 1. One transaction per row.
    t0 = Clock::now();
    for (const ReadRow& r : read) updateRow(r, kRowStatus, RowCode(r.xid));
    s.perRow = Since(t0);
    cpu.Take(s.cpuPerRow, s.ledgerPerRow);
    CheckStatuses(readAll(), kRowStatus, RowCode, "raw, per row");

    // 2. One transaction per list of 100 rows.
    cpu.Take(s.cpuLists, s.ledgerLists);
    t0 = Clock::now();
    for (size_t first = 0; first < read.size(); first += kBatch) {
      step(begin, "begin");
      for (size_t i = first; i < std::min(read.size(), first + kBatch); ++i)
        updateRow(read[i], kListStatus, ListCode(read[i].xid));
      step(commit, "commit");
    }
    s.lists = Since(t0);
    cpu.Take(s.cpuLists, s.ledgerLists);
    CheckStatuses(readAll(), kListStatus, ListCode, "raw, lists");
  }
  sqlite3_close(db);
  CheckFile(path, "raw");
  return s;
}

// ---- what bounds the per-row side: one call through the RPC library ----

// Microseconds per call of a function that does nothing, through the same
// library (loopback TCP, the per-user secret, a thread per connection) to a
// server in this process: the round trip every per-row update pays on top
// of its statement.
double EmptyCallMicros(int calls) {
  rpc::rpc_service service;
  service.regFunction("noop", [](const rpc::rpc_request&, rpc::rpc_response& r) { r.setContent("{\"code\":0}"); });
  const int port = testsupport::FreeLoopbackPort();
  rpc::rpc_server server("127.0.0.1", port);
  server.bindService(service, "");
  server.start();
  rpc::rpc_client client("127.0.0.1", port);
  rpc::rpc_request req(std::string(R"({"id":123456,"status":4,"code":1})"));
  rpc::rpc_response resp;
  if (!client.invoke("noop", req, resp, 10)) Fail("the empty call failed");
  const auto t0 = Clock::now();
  for (int i = 0; i < calls; ++i)
    if (!client.invoke("noop", req, resp, 10)) Fail("the empty call failed");
  return Since(t0) * 1e6 / calls;
}

// ---- report ----

std::vector<double> Of(const std::vector<Sample>& samples, const std::function<double(const Sample&)>& f) {
  std::vector<double> v;
  for (const auto& s : samples) v.push_back(f(s));
  return v;
}

std::string Ms(const std::vector<double>& seconds) {
  std::vector<double> ms;
  for (double s : seconds) ms.push_back(s * 1000);
  return benchrounds::Text(benchrounds::Summarise(ms), "%.1f");
}

void Print(const Kind& kind, const char* side, const std::vector<Sample>& s, bool rpc) {
  std::printf("    %-4s wall %s ms   insert %s   pages %s   updates %s   cpu %s ms", side,
              Ms(Of(s, [&](const Sample& x) { return kind.wall(x); })).c_str(),
              Ms(Of(s, [](const Sample& x) { return x.insert; })).c_str(),
              Ms(Of(s, [](const Sample& x) { return x.pages; })).c_str(),
              Ms(Of(s, [&](const Sample& x) { return kind.update(x); })).c_str(),
              Ms(Of(s, [&](const Sample& x) { return kind.cpu(x); })).c_str());
  if (rpc) std::printf(" (Ledgerd %s)", Ms(Of(s, [&](const Sample& x) { return kind.ledger(x); })).c_str());
  std::printf("\n         updates per row: %s us\n",
              benchrounds::Text(
                  benchrounds::Summarise(Of(s, [&](const Sample& x) { return kind.update(x) * 1e6 / g_rows; })), "%.1f")
                  .c_str());
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 9;
  std::string disk = testsupport::TempRoot();
  std::string onlyPlace, onlySide;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--rounds")
      rounds = std::max(1, std::atoi(argv[i + 1]));
    else if (a == "--rows")
      g_rows = std::max(kBatch, std::atoi(argv[i + 1]) / kBatch * kBatch);
    else if (a == "--disk")
      disk = argv[i + 1];
    else if (a == "--place")
      onlyPlace = argv[i + 1];
    else if (a == "--side")
      onlySide = argv[i + 1];
    else if (a == "--raw-locking")
      g_rawExclusive = std::string(argv[i + 1]) == "exclusive";
    else
      Fail("unknown argument " + a);
  }
  struct Place {
    const char* name;
    std::string dir;
    const char* goal;
    double limit;
  };
  std::vector<Place> places;
  if (onlyPlace.empty() || onlyPlace == "tmpfs") places.push_back({"tmpfs", "/dev/shm", "<= 1.50", 1.5});
  if (onlyPlace.empty() || onlyPlace == "disk") places.push_back({"disk", disk, "<= 1.30", 1.3});

  // A runtime folder of its own: the RPC secret is this run's.
  testsupport::RuntimeDir runtime;
  rpc::rpc_init init;
  const auto requests = Requests();
  std::vector<download_file_table_data> rows;
  for (int i = 0; i < g_rows; ++i) rows.push_back(SampleRow(i));

  std::printf(
      "%d download rows: inserts in transactions of %d, pages of %d, then status updates per row, then in lists of "
      "%d; the same statements and transactions on both sides (raw: WAL, synchronous=NORMAL as Ledgerd, %s "
      "locking%s); %d rounds, sides alternating, the first counted; load average %s\n",
      g_rows, kBatch, kBatch, kBatch, g_rawExclusive ? "exclusive" : "normal",
      g_rawExclusive ? " as Ledgerd" : ", Ledgerd's is exclusive: --raw-locking exclusive", rounds,
      benchrounds::LoadAverage().c_str());
  bool met = true;
  for (const Place& place : places) {
    std::vector<Sample> rpcSide, raw;
    std::vector<double> ratio[2];
    // Per round: one update's cost per row against raw's plus one empty call
    // measured in the same round (what an update over RPC cannot go below).
    std::vector<double> perRowFloor, emptyCall;
    for (int r = 0; r < rounds; ++r) {
      const bool rpcFirst = r % 2 == 0;
      for (int k = 0; k < 2; ++k) {
        const bool runRpc = (k == 0) == rpcFirst;
        if (runRpc && onlySide != "raw") rpcSide.push_back(RunRpc(place.dir, requests));
        if (!runRpc && onlySide != "rpc") raw.push_back(RunRaw(place.dir, rows));
      }
      if (!rpcSide.empty() && !raw.empty()) {
        for (int k = 0; k < 2; ++k) ratio[k].push_back(kKinds[k].wall(rpcSide.back()) / kKinds[k].wall(raw.back()));
        emptyCall.push_back(EmptyCallMicros(2000));
        perRowFloor.push_back(rpcSide.back().perRow * 1e6 / g_rows /
                              (raw.back().perRow * 1e6 / g_rows + emptyCall.back()));
      }
    }
    std::printf("%s (%s):\n", place.name, place.dir.c_str());
    for (int k = 0; k < 2; ++k) {
      std::printf("  %s\n", kKinds[k].title);
      if (!rpcSide.empty()) Print(kKinds[k], "rpc", rpcSide, true);
      if (!raw.empty()) Print(kKinds[k], "raw", raw, false);
      if (!ratio[k].empty()) {
        const auto summary = benchrounds::Summarise(ratio[k]);
        met = met && summary.median <= place.limit;
        std::printf("    ratio rpc/raw wall %s per round (goal %s%s)\n", benchrounds::Text(summary).c_str(), place.goal,
                    summary.median <= place.limit ? "" : ", missed");
      }
    }
    if (!perRowFloor.empty()) {
      const auto floor = benchrounds::Summarise(perRowFloor);
      const auto lists = benchrounds::Summarise(ratio[1]);
      std::printf(
          "  per-row update (rpc) against raw update + one empty call (%s us, same round): %s (goal <= 1.50%s)\n",
          benchrounds::Text(benchrounds::Summarise(emptyCall), "%.1f").c_str(), benchrounds::Text(floor).c_str(),
          floor.median <= 1.5 ? "" : ", missed");
      std::printf("  lists of 100, whole workload rpc/raw: %s (goal <= 2.50%s)\n", benchrounds::Text(lists).c_str(),
                  lists.median <= 2.5 ? "" : ", missed");
    }
    std::printf("  processors: this process (client, raw) %d, Ledgerd %d\n", benchrounds::UsableProcessors(),
                rpcSide.empty() ? 0 : rpcSide.front().processors);
  }
  std::vector<double> empty;
  for (int r = 0; r < 5; ++r) empty.push_back(EmptyCallMicros(2000));
  std::printf("one empty call through the RPC library (no handler work), this process: %s us\n",
              benchrounds::Text(benchrounds::Summarise(empty), "%.1f").c_str());
  std::printf("load average at the end %s\n", benchrounds::LoadAverage().c_str());
  return met ? 0 : 1;
}
