// Timed run, by hand (the programs are found beside this one in the build
// tree, bin/, or in $CORVANTA_BIN_DIR):
//   taskset -c 0-3 build/bench/database_bench [--rounds N] [--rows N] [--disk DIR]
//                                             [--place tmpfs|disk] [--side rpc|raw]
// The task database as the transfer service uses it, N download rows
// (default 10 000):
// - rpc: a real Ledgerd in a fresh home, called through the transfer
//   service's own client (DataBaseRpcClient): the rows inserted in batches
//   of 100 ("insertToDownloadFile"), read back in pages of 100
//   ("getFromDownloadFile", as the transfer manager loads them), then one
//   status update per row ("updateDownloadFileStatus"), sent as the
//   transfer manager sends the statuses of the rows a command stopped or
//   started: lists of 100 rows, one call and one transaction each;
// - raw: SQLite doing the same in this process: write-ahead log,
//   synchronous=NORMAL, statements prepared once, a transaction per batch,
//   a page query per 100 rows, one update (its own transaction) per row.
// Apart from the workload, and not in the ratio: the time of one status
// update alone on each side (one call, as a task's end writes it; one
// transaction), and raw's updates in transactions of 100 rows.
// Each side gets a fresh file, in two places: a RAM file system (/dev/shm),
// where the CPU work of each side shows, and a disk folder (--disk, default
// $TMPDIR or /tmp), where both sides also wait for the file system. Ledgerd's
// home (its run log included) is in the same place as its file.
// Rounds alternate which side goes first; the first (cold) round counts.
// Checked after every run: every row came back from the pages, and the file
// holds every row with its new status (read after Ledgerd ended, so the rows
// must have reached the file). Printed per place: the wall time of each side
// and each step, median (min-max); the CPU of each side (the client and
// Ledgerd on the rpc side); the ratio of the wall times per round, median
// (min-max); the processors each side could use and the load average before
// and after. --place and --side run one part only (for a profiler).
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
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
constexpr int kBatch = 100;
constexpr int kNewStatus = TaskStatus::kPaused;
// Status updates made one call (rpc) or one transaction (raw) each, apart
// from the workload.
constexpr int kSingles = 1000;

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

// Rows in download_file and how many of them have the new status; -1 when
// the file cannot be read.
std::pair<int, int> CountRows(const std::string& path) {
  sqlite3* db = nullptr;
  std::pair<int, int> n{-1, -1};
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    const std::string sql = "select count(*), sum(STATUS = " + std::to_string(kNewStatus) + ") from download_file";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
      n = {sqlite3_column_int(stmt, 0), sqlite3_column_int(stmt, 1)};
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return n;
}

void CheckFile(const std::string& path, const char* side) {
  const auto [rows, updated] = CountRows(path);
  if (rows != g_rows || updated != g_rows)
    Fail(std::string(side) + ": the file holds " + std::to_string(rows) + " rows, " + std::to_string(updated) +
         " with the new status, of " + std::to_string(g_rows));
}

double Since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

struct Sample {
  double insert = 0, pages = 0, update = 0;
  double single = 0;         // one status update in its own call (and transaction), each
  double updateInLists = 0;  // raw: the updates in transactions of 100 rows
  double cpu = 0;            // the whole side
  double ledgerCpu = 0;      // Ledgerd's part (rpc side)
  int processors = 0;        // what the side's server could use (rpc side: Ledgerd)
  double wall() const { return insert + pages + update; }
};

// The task IDs of every row, page by page as the transfer manager loads them.
template <typename Page>
std::vector<uint64_t> ReadPages(Page page) {
  std::vector<uint64_t> ids;
  ids.reserve(static_cast<size_t>(g_rows));
  for (uint64_t last = 0;;) {
    const size_t before = ids.size();
    page(last, ids);
    if (ids.size() == before) break;
    last = ids.back();
    if (ids.size() - before < static_cast<size_t>(kBatch)) break;
  }
  if (ids.size() != static_cast<size_t>(g_rows))
    Fail("the pages gave " + std::to_string(ids.size()) + " rows of " + std::to_string(g_rows));
  return ids;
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

[[gnu::noinline]] Sample RunRpc(const std::string& parent, const std::vector<std::string>& requests) {
  LedgerdRun run(parent);
  DataBaseRpcClient& db = run.client();
  Sample s;
  s.processors = benchrounds::UsableProcessors(run.pid());
  const double ledger0 = benchrounds::ProcessCpuOf(run.pid());
  const double self0 = benchrounds::ProcessCpu();
  auto t0 = Clock::now();
  std::string msg;
  for (const auto& request : requests)
    if (db._invoke("insertToDownloadFile", request, msg) != 0) Fail("insert failed: " + msg);
  s.insert = Since(t0);
  t0 = Clock::now();
  const std::vector<uint64_t> ids = ReadPages([&](uint64_t last, std::vector<uint64_t>& out) {
    TaskPageRequest req;
    req.id = last;
    req.count = kBatch;
    Json::Value data;
    if (db.getFromDownloadFile(req, data, msg) != 0) Fail("page failed: " + msg);
    for (const auto& row : data) out.push_back(row["ID"].asUInt64());
  });
  s.pages = Since(t0);
  t0 = Clock::now();
  std::vector<DataBaseRpcClient::StatusChange> changes;
  for (uint64_t id : ids) changes.push_back({id, kNewStatus, 0});
  if (db.updateTaskStatuses(true, changes, msg) != 0) Fail("status update failed: " + msg);
  s.update = Since(t0);
  s.ledgerCpu = benchrounds::ProcessCpuOf(run.pid()) - ledger0;
  s.cpu = benchrounds::ProcessCpu() - self0 + s.ledgerCpu;
  // A task's end writes its status alone: one call per row, timed apart.
  t0 = Clock::now();
  for (int i = 0; i < kSingles; ++i)
    if (db.updateTaskStatus(true, ids[static_cast<size_t>(i)], kNewStatus, 0, msg) != 0)
      Fail("single update failed: " + msg);
  s.single = Since(t0) / kSingles;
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

[[gnu::noinline]] Sample RunRaw(const std::string& parent, const std::vector<download_file_table_data>& rows) {
  Scratch scratch(parent);
  const std::string path = scratch.file("raw.db");
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) Fail("raw open failed");
  sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
  if (sqlite3_exec(db, kCreate, nullptr, nullptr, nullptr) != SQLITE_OK) Fail("raw create failed");
  Sample s;
  s.processors = benchrounds::UsableProcessors();
  const double cpu0 = benchrounds::ProcessCpu();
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
    auto t0 = Clock::now();
    for (int b = 0; b < g_rows / kBatch; ++b) {
      sqlite3_step(begin.s);
      sqlite3_reset(begin.s);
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
        if (sqlite3_step(st) != SQLITE_DONE) Fail(std::string("raw insert failed: ") + sqlite3_errmsg(db));
        sqlite3_reset(st);
      }
      if (sqlite3_step(commit.s) != SQLITE_DONE) Fail("raw commit failed");
      sqlite3_reset(commit.s);
    }
    s.insert = Since(t0);
    t0 = Clock::now();
    // Whole rows, as the other side receives them.
    const std::vector<uint64_t> ids = ReadPages([&](uint64_t last, std::vector<uint64_t>& out) {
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
        out.push_back(r.ID);
      }
      sqlite3_reset(page.s);
    });
    s.pages = Since(t0);
    auto updateRow = [&](uint64_t id) {
      sqlite3_bind_int(update.s, 1, kNewStatus);
      sqlite3_bind_int(update.s, 2, 0);
      sqlite3_bind_int64(update.s, 3, static_cast<sqlite3_int64>(id));
      if (sqlite3_step(update.s) != SQLITE_DONE) Fail("raw update failed");
      sqlite3_reset(update.s);
    };
    t0 = Clock::now();
    for (uint64_t id : ids) updateRow(id);  // a transaction each
    s.update = Since(t0);
    s.cpu = benchrounds::ProcessCpu() - cpu0;
    s.single = s.update / g_rows;
    // Apart from the workload: the same updates in transactions of 100 rows,
    // as the other side sends them.
    t0 = Clock::now();
    for (size_t first = 0; first < ids.size(); first += kBatch) {
      sqlite3_step(begin.s);
      sqlite3_reset(begin.s);
      for (size_t i = first; i < std::min(ids.size(), first + kBatch); ++i) updateRow(ids[i]);
      if (sqlite3_step(commit.s) != SQLITE_DONE) Fail("raw commit failed");
      sqlite3_reset(commit.s);
    }
    s.updateInLists = Since(t0);
  }
  sqlite3_close(db);
  CheckFile(path, "raw");
  return s;
}

// ---- report ----

struct Series {
  std::vector<Sample> samples;
  std::vector<double> of(double (*f)(const Sample&)) const {
    std::vector<double> v;
    for (const auto& s : samples) v.push_back(f(s));
    return v;
  }
};

std::string Ms(const std::vector<double>& seconds) {
  std::vector<double> ms;
  for (double s : seconds) ms.push_back(s * 1000);
  return benchrounds::Text(benchrounds::Summarise(ms), "%.1f");
}

void Print(const char* place, const char* side, const Series& s) {
  std::printf("  %-5s %-4s wall %s ms   insert %s   pages %s   update %s   cpu %s ms", place, side,
              Ms(s.of([](const Sample& x) { return x.wall(); })).c_str(),
              Ms(s.of([](const Sample& x) { return x.insert; })).c_str(),
              Ms(s.of([](const Sample& x) { return x.pages; })).c_str(),
              Ms(s.of([](const Sample& x) { return x.update; })).c_str(),
              Ms(s.of([](const Sample& x) { return x.cpu; })).c_str());
  if (s.samples.front().ledgerCpu > 0)
    std::printf(" (Ledgerd %s)", Ms(s.of([](const Sample& x) { return x.ledgerCpu; })).c_str());
  std::vector<double> single;
  for (const auto& x : s.samples) single.push_back(x.single * 1e6);
  std::printf("\n        one status update alone: %s us each",
              benchrounds::Text(benchrounds::Summarise(single), "%.1f").c_str());
  if (s.samples.front().updateInLists > 0)
    std::printf("; the updates in transactions of %d rows: %s ms", kBatch,
                Ms(s.of([](const Sample& x) { return x.updateInLists; })).c_str());
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 9;
  const char* tmp = std::getenv("TMPDIR");
  std::string disk = tmp && *tmp ? tmp : "/tmp";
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
    else
      Fail("unknown argument " + a);
  }
  struct Place {
    const char* name;
    std::string dir;
  };
  std::vector<Place> places;
  if (onlyPlace.empty() || onlyPlace == "tmpfs") places.push_back({"tmpfs", "/dev/shm"});
  if (onlyPlace.empty() || onlyPlace == "disk") places.push_back({"disk", disk});

  // A runtime folder of its own: the RPC secret is this run's.
  testsupport::RuntimeDir runtime;
  rpc::rpc_init init;
  const auto requests = Requests();
  std::vector<download_file_table_data> rows;
  for (int i = 0; i < g_rows; ++i) rows.push_back(SampleRow(i));

  std::printf(
      "%d download rows: inserts in batches of %d, pages of %d, one status update per row; %d rounds, sides "
      "alternating; load average %s\n",
      g_rows, kBatch, kBatch, rounds, benchrounds::LoadAverage().c_str());
  for (const Place& place : places) {
    Series rpcSide, raw;
    std::vector<double> ratio;
    for (int r = 0; r < rounds; ++r) {
      const bool rpcFirst = r % 2 == 0;
      for (int k = 0; k < 2; ++k) {
        const bool runRpc = (k == 0) == rpcFirst;
        if (runRpc && onlySide != "raw") rpcSide.samples.push_back(RunRpc(place.dir, requests));
        if (!runRpc && onlySide != "rpc") raw.samples.push_back(RunRaw(place.dir, rows));
      }
      if (!rpcSide.samples.empty() && !raw.samples.empty())
        ratio.push_back(rpcSide.samples.back().wall() / raw.samples.back().wall());
    }
    std::printf("%s (%s):\n", place.name, place.dir.c_str());
    if (!rpcSide.samples.empty()) Print(place.name, "rpc", rpcSide);
    if (!raw.samples.empty()) Print(place.name, "raw", raw);
    if (!ratio.empty()) {
      const char* goal = std::strcmp(place.name, "tmpfs") == 0 ? "<= 1.50" : "<= 1.30";
      std::printf("  %-5s ratio rpc/raw wall %s per round (goal %s)\n", place.name,
                  benchrounds::Text(benchrounds::Summarise(ratio)).c_str(), goal);
    }
    std::printf("  processors: this process (client, raw) %d, Ledgerd %d\n", benchrounds::UsableProcessors(),
                rpcSide.samples.empty() ? 0 : rpcSide.samples.front().processors);
  }
  std::printf("load average at the end %s\n", benchrounds::LoadAverage().c_str());
  return 0;
}
