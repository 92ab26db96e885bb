// Timed run, by hand: build/bench/database_bench [--rounds N] [--disk DIR]
//                                                [--place tmpfs|disk] [--side operator|raw]
// 10 000 download rows in batches of 100, inserted
// - through the table operator, as the service does it: the JSON request
//   text of each batch read into rows, new keys drawn, one transaction per
//   batch, bound statements, every statement logged to the run log (lines
//   held and written once per request, as Ledgerd writes them before it
//   answers);
// - through raw SQLite: one prepared insert, one transaction per batch.
// Both sides use the service's settings (write-ahead log, synchronous=NORMAL)
// on a fresh file each time, in two places: a RAM file system (/dev/shm),
// where the CPU work of each side shows, and a disk folder (--disk, default
// $TMPDIR or /tmp), where both sides also wait for the file system.
// Rounds alternate which side runs first. Printed per place and side: the
// median (min-max) of the wall time and the median CPU time of the process
// (the run log is written on the same thread), then the ratios of the
// medians; the goal is the RAM file system's wall ratio. The load average
// is printed before and after. --place and --side run one part only (for a
// profiler or an instruction count).
#include <sqlite3.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "IDGenerator/IDGenerator.h"
#include "LedgerJson.h"
#include "LogTools.h"
#include "RunLog.h"
#include "StringHelper.h"
#include "TableOperator.h"
#include "user_db.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRows = 10000;
constexpr int kBatch = 100;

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

// The request texts the transfer service would send, one per batch.
std::vector<std::string> Requests() {
  std::vector<std::string> out;
  for (int b = 0; b < kRows / kBatch; ++b) {
    Json::Value batch(Json::arrayValue);
    for (int i = 0; i < kBatch; ++i) batch.append(SampleRow(b * kBatch + i).toJson());
    out.push_back(ledger_json::WriteCompact(batch));
  }
  return out;
}

double CpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct Sample {
  double wall = 0;
  double cpu = 0;
};

// A fresh folder under `parent`, removed with the object.
struct Scratch {
  explicit Scratch(const std::string& parent) {
    std::string tmpl = parent + "/corvanta-dbbench-XXXXXX";
    if (!mkdtemp(tmpl.data())) {
      std::perror(("mkdtemp under " + parent).c_str());
      std::exit(2);
    }
    dir = tmpl;
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string db() const { return dir + "/bench.db"; }
  std::string dir;
};

void Fail(const std::string& what) {
  std::fprintf(stderr, "database_bench: %s\n", what.c_str());
  std::exit(1);
}

int CountRows(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* stmt = nullptr;
  int n = -1;
  if (sqlite3_prepare_v2(db, "select count(*) from download_file", -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW)
    n = sqlite3_column_int(stmt, 0);
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return n;
}

// Not inlined, so a profiler can be pointed at each side by name.
[[gnu::noinline]] Sample RunOperator(const std::string& parent, const std::vector<std::string>& requests) {
  Scratch scratch(parent);
  auto db = std::make_unique<UseDBImplV0>();
  std::string msg;
  if (db->initializeDb(scratch.db(), msg) != 0) Fail("cannot open the database: " + msg);
  IDGeneratorMgr::GetInstance().init(*db);
  DownloadFileTableOperator op(*db);
  const double cpu0 = CpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  for (const auto& request : requests) {
    Json::Value answer = op.insertItems(request);
    // The service's RPC server writes the request's log lines before it
    // answers.
    LogTools::FlushLogs();
    if (answer["code"].asInt() != 0) Fail("insert failed: " + ledger_json::WriteCompact(answer));
  }
  Sample s;
  s.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  s.cpu = CpuSeconds() - cpu0;
  db.reset();
  if (CountRows(scratch.db()) != kRows) Fail("the operator did not store every row");
  return s;
}

[[gnu::noinline]] Sample RunRaw(const std::string& parent, const std::vector<download_file_table_data>& rows) {
  Scratch scratch(parent);
  {
    UseDBImplV0 schema;  // the same table definition and journal mode
    std::string msg;
    if (schema.initializeDb(scratch.db(), msg) != 0) Fail("cannot open the database: " + msg);
  }
  sqlite3* db = nullptr;
  if (sqlite3_open(scratch.db().c_str(), &db) != SQLITE_OK) Fail("raw open failed");
  sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
  const double cpu0 = CpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db,
                     "insert into download_file(TASKID, TASK_CTIME, FILE_XID, PARENT_XID, FILE_VER, LOCAL_PATH, "
                     "NAME, SPACE_TYPE, FILE_TYPE, STATUS, FILE_SIZE, TRANSFER_SIZE, ERROR_CODE, TOKEN, "
                     "TEMP_MERGE_FILE) values(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
                     -1, &stmt, nullptr);
  for (int b = 0; b < kRows / kBatch; ++b) {
    sqlite3_exec(db, "begin transaction", nullptr, nullptr, nullptr);
    for (int i = 0; i < kBatch; ++i) {
      const auto& r = rows[b * kBatch + i];
      sqlite3_bind_int64(stmt, 1, b * kBatch + i + 1);
      sqlite3_bind_int64(stmt, 2, static_cast<sqlite3_int64>(r.CTIME));
      sqlite3_bind_int64(stmt, 3, static_cast<sqlite3_int64>(r.XID));
      sqlite3_bind_int64(stmt, 4, static_cast<sqlite3_int64>(r.P_XID));
      sqlite3_bind_int64(stmt, 5, r.VERSION);
      sqlite3_bind_text(stmt, 6, r.PATH.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(stmt, 7, r.NAME.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_int(stmt, 8, r.SPACE_TYPE);
      sqlite3_bind_int(stmt, 9, r.FILE_TYPE);
      sqlite3_bind_int(stmt, 10, r.STATUS);
      sqlite3_bind_int64(stmt, 11, static_cast<sqlite3_int64>(r.FILE_SIZE));
      sqlite3_bind_int64(stmt, 12, static_cast<sqlite3_int64>(r.TRANSFER_SIZE));
      sqlite3_bind_int(stmt, 13, r.ERROR_CODE);
      sqlite3_bind_text(stmt, 14, r.token.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(stmt, 15, r.TEMP_MERGE_FILE.c_str(), -1, SQLITE_STATIC);
      if (sqlite3_step(stmt) != SQLITE_DONE) Fail("raw insert failed");
      sqlite3_reset(stmt);
    }
    if (sqlite3_exec(db, "commit transaction", nullptr, nullptr, nullptr) != SQLITE_OK) Fail("raw commit failed");
  }
  sqlite3_finalize(stmt);
  Sample s;
  s.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  s.cpu = CpuSeconds() - cpu0;
  sqlite3_close(db);
  if (CountRows(scratch.db()) != kRows) Fail("raw SQLite did not store every row");
  return s;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

struct Series {
  std::vector<double> wall, cpu;
  void add(const Sample& s) {
    wall.push_back(s.wall);
    cpu.push_back(s.cpu);
  }
};

void Print(const char* place, const char* side, const Series& s) {
  std::printf("  %-6s %-9s wall %7.1f ms (%.1f-%.1f)   cpu %7.1f ms\n", place, side, Median(s.wall) * 1000,
              *std::min_element(s.wall.begin(), s.wall.end()) * 1000,
              *std::max_element(s.wall.begin(), s.wall.end()) * 1000, Median(s.cpu) * 1000);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 9;
  const char* tmp = std::getenv("TMPDIR");
  std::string disk = tmp && *tmp ? tmp : "/tmp";
  std::string onlyPlace, onlySide;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
    else if (a == "--disk") disk = argv[i + 1];
    else if (a == "--place") onlyPlace = argv[i + 1];
    else if (a == "--side") onlySide = argv[i + 1];
    else Fail("unknown argument " + a);
  }
  struct Place {
    const char* name;
    std::string dir;
  };
  std::vector<Place> places;
  if (onlyPlace.empty() || onlyPlace == "tmpfs") places.push_back({"tmpfs", "/dev/shm"});
  if (onlyPlace.empty() || onlyPlace == "disk") places.push_back({"disk", disk});

  // The run log as the service writes it, on the RAM file system.
  Scratch logs("/dev/shm");
  if (!std::getenv("NO_RUNLOG")) {
    InitRunLog(Utf8ToWide(logs.dir + "/LogWrenkit/LedgerdRun.log"));
    LogTools::SetLineHolding(true);  // as Ledgerd holds them
  }

  const auto requests = Requests();
  std::vector<download_file_table_data> rows;
  for (int i = 0; i < kRows; ++i) rows.push_back(SampleRow(i));

  std::printf("%d download rows in batches of %d, %d rounds, sides alternating; load average %s\n", kRows, kBatch,
              rounds, LoadAverage().c_str());
  for (const Place& place : places) {
    Series op, raw;
    for (int r = 0; r < rounds; ++r) {
      const bool operatorFirst = r % 2 == 0;
      for (int k = 0; k < 2; ++k) {
        const bool runOperator = (k == 0) == operatorFirst;
        if (runOperator && onlySide != "raw") op.add(RunOperator(place.dir, requests));
        if (!runOperator && onlySide != "operator") raw.add(RunRaw(place.dir, rows));
      }
    }
    std::printf("%s (%s):\n", place.name, place.dir.c_str());
    if (!op.wall.empty()) Print(place.name, "operator", op);
    if (!raw.wall.empty()) Print(place.name, "raw", raw);
    if (!op.wall.empty() && !raw.wall.empty()) {
      std::vector<double> perRound;
      for (size_t i = 0; i < op.wall.size(); ++i) perRound.push_back(op.wall[i] / raw.wall[i]);
      std::printf("  %-6s ratio     wall %.2f (per round: median %.2f, %.2f-%.2f)   cpu %.2f%s\n", place.name,
                  Median(op.wall) / Median(raw.wall), Median(perRound),
                  *std::min_element(perRound.begin(), perRound.end()),
                  *std::max_element(perRound.begin(), perRound.end()), Median(op.cpu) / Median(raw.cpu),
                  std::strcmp(place.name, "tmpfs") == 0 ? "   (goal: wall <= 1.50)" : "");
    }
  }
  std::printf("load average at the end %s\n", LoadAverage().c_str());
  return 0;
}
