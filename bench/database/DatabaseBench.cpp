// 10 000 download rows in batches of 100: through the table operator (JSON
// request in, one transaction per batch, bound statements, every statement
// logged to the run log) and through raw SQLite statements (one prepared
// insert, one transaction per batch). Prints both and their ratio.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <boost/filesystem.hpp>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "IDGenerator/IDGenerator.h"
#include "LedgerJson.h"
#include "RunLog.h"
#include "StringHelper.h"
#include "TableOperator.h"
#include "user_db.h"

namespace {

constexpr int kRows = 10000;
constexpr int kBatch = 100;

std::string MakeTempDir() {
  std::string tmpl = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/corvanta-bench-XXXXXX";
  if (!mkdtemp(tmpl.data())) std::abort();
  return tmpl + "/";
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

double g_operatorSeconds = 0;
double g_rawSeconds = 0;

void BM_OperatorInsert(benchmark::State& state) {
  const auto requests = Requests();
  double total = 0;
  int runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::string dir = MakeTempDir();
    static bool logInit = false;
    if (!logInit) {
      if (!std::getenv("NO_RUNLOG")) InitRunLog(Utf8ToWide(dir + "LogWrenkit/LedgerdRun.log"));
      logInit = true;
    }
    auto db = std::make_unique<UseDBImplV0>();
    std::string msg;
    if (db->initializeDb(dir + "bench.db", msg) != 0) state.SkipWithError(msg.c_str());
    IDGeneratorMgr::GetInstance().init(*db);
    DownloadFileTableOperator op(*db);
    state.ResumeTiming();
    auto start = std::chrono::steady_clock::now();
    for (const auto& request : requests) {
      Json::Value answer = op.insertItems(request);
      if (answer["code"].asInt() != 0) state.SkipWithError("insert failed");
    }
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ++runs;
    state.PauseTiming();
    db.reset();
    boost::filesystem::remove_all(dir + "bench.db");
    state.ResumeTiming();
  }
  g_operatorSeconds = total / runs;
  state.counters["rows/s"] = benchmark::Counter(kRows * runs, benchmark::Counter::kIsRate);
}

void BM_RawSqliteInsert(benchmark::State& state) {
  std::vector<download_file_table_data> rows;
  for (int i = 0; i < kRows; ++i) rows.push_back(SampleRow(i));
  double total = 0;
  int runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::string dir = MakeTempDir();
    {
      UseDBImplV0 schema;  // the same table definition
      std::string msg;
      schema.initializeDb(dir + "bench.db", msg);
    }
    sqlite3* db = nullptr;
    sqlite3_open(( dir + "bench.db").c_str(), &db);
    state.ResumeTiming();
    auto start = std::chrono::steady_clock::now();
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
        if (sqlite3_step(stmt) != SQLITE_DONE) state.SkipWithError("raw insert failed");
        sqlite3_reset(stmt);
      }
      sqlite3_exec(db, "commit transaction", nullptr, nullptr, nullptr);
    }
    sqlite3_finalize(stmt);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ++runs;
    state.PauseTiming();
    sqlite3_close(db);
    boost::filesystem::remove_all(dir);
    state.ResumeTiming();
  }
  g_rawSeconds = total / runs;
  state.counters["rows/s"] = benchmark::Counter(kRows * runs, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_OperatorInsert)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RawSqliteInsert)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_operatorSeconds > 0 && g_rawSeconds > 0) {
    std::printf("10000 download rows in batches of 100: operator %.1f ms, raw SQLite %.1f ms, ratio %.2f (goal <= 2.00)\n",
                g_operatorSeconds * 1000, g_rawSeconds * 1000, g_operatorSeconds / g_rawSeconds);
  }
  return 0;
}
