// Shuttled's memory around encrypted transfers: a real Shuttled (with Ledgerd
// and a listener in the place of the interface program) against the stand-in
// file service with encryption on, the transfer key handed over as the
// interface program hands it ("init_user_info").
//   1. idle after the start;
//   2. ROUNDS rounds of one encrypted upload and then the download of what it
//      stored (SIZE_MIB each): the peak while they run, then the resident
//      size every 100 ms for 15 s after the last end;
//   3. 8 encrypted uploads at once (SIZE_MIB / 2 each, thread counts 8), then
//      MANY_ROUNDS rounds of the 8 downloads of them at once: the peak of
//      each, the rate of each round of downloads (all their bytes over the
//      wall time from the "downloadFiles" call to the last end report), and
//      the resident size for 15 s after the last end.
// Every upload is checked by the item's SHA-1 on the service, every download
// by the SHA-1 of the file written; the task tables must be empty and the
// completed table must hold a row per task at the end. A wrong file or row
// ends the benchmark with exit status 2.
// Peaks are the most resident memory seen (the kernel's high-water mark,
// reset before each phase, and samples every 20 ms); idle figures are
// resident sizes. Shuttled runs on this process's processors (taskset), the
// stand-in too unless BENCH_SERVER_CPUS names others.
// Usage: shuttled_memory_bench [SIZE_MIB [ROUNDS [MANY_ROUNDS]]]
//        (defaults 256, 3, 3)
// Goals: back under 40 MB within 10 s of the last transfer's end; 8 encrypted
// uploads at once and 8 encrypted downloads at once under 150 MB (every
// round). Exit status 1 when one is missed.
#include <fcntl.h>
#include <json/json.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../common/Rounds.h"
#include "ChildProcess.h"
#include "FileServiceProcess.h"
#include "LedgerJson.h"
#include "LogTools.h"
#include "ServicePortMgr.h"
#include "TempHome.h"
#include "context/GLobalData.h"
#include "http/BlockRecords.h"
#include "rpc/rpc.h"
#include "session/TransferKeyFetch.h"

using namespace std::chrono;

namespace {

using Clock = steady_clock;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "shuttled_memory_bench: %s\n", what.c_str());
  std::exit(2);
}

double Mb(long kb) { return static_cast<double>(kb) * 1024.0 / 1e6; }

// The interface program's place: every task end Shuttled reports.
struct Listener {
  rpc::rpc_service service;
  std::unique_ptr<rpc::rpc_server> server;
  std::mutex mu;
  std::condition_variable wake;
  std::vector<Json::Value> ends;
  int port = 0;
  Listener() {
    service.regFunction("invoke", [this](const rpc::rpc_request& q, rpc::rpc_response& r) {
      Json::Value v = ledger_json::ParseLenient(q.getContent());
      const std::string func = v["func"].asString();
      std::vector<Json::Value> got;
      if (func == "complete_tf_item") got.push_back(v["data"]);
      if (func == "complete_tf_items" && v["data"]["data"].isArray())
        for (Json::Value one : v["data"]["data"]) {
          one["type"] = v["data"]["type"];
          got.push_back(one);
        }
      if (!got.empty()) {
        std::lock_guard<std::mutex> lock(mu);
        ends.insert(ends.end(), got.begin(), got.end());
        wake.notify_all();
      }
      r.setContent("{\"code\":0,\"data\":null}\n");
    });
    port = testsupport::FreeLoopbackPort();
    server = std::make_unique<rpc::rpc_server>("127.0.0.1", port);
    server->bindService(service, "");
    server->start();
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mu);
    return ends.size();
  }
  // The ends of `type` after the first `seen`, once there are `n` of them;
  // fewer after `timeout`.
  std::vector<Json::Value> WaitEnds(size_t seen, int type, size_t n, seconds timeout) {
    std::unique_lock<std::mutex> lock(mu);
    std::vector<Json::Value> found;
    wake.wait_for(lock, timeout, [&] {
      found.clear();
      for (size_t i = seen; i < ends.size(); ++i)
        if (ends[i]["type"].asInt() == type) found.push_back(ends[i]);
      return found.size() >= n;
    });
    return found;
  }
};

Json::Value Invoke(int port, const std::string& func, const Json::Value& data) {
  rpc::rpc_client c("127.0.0.1", port);
  Json::Value call;
  call["func"] = func;
  call["data"] = data;
  rpc::rpc_request req(ledger_json::WriteFast(call));
  rpc::rpc_response resp;
  c.invoke("invoke", req, resp, 60);
  return ledger_json::ParseLenient(resp.getContent());
}

Json::Value Db(int port, const std::string& name, const std::string& request) {
  rpc::rpc_client client("127.0.0.1", port);
  rpc::rpc_request req(request);
  rpc::rpc_response resp;
  if (!client.invoke(name, req, resp, 60)) return Json::Value();
  return ledger_json::ParseLenient(resp.getContent());
}

bool WaitForLine(const std::string& file, const std::string& line) {
  for (int i = 0; i < 1000; ++i) {
    if (testsupport::ReadAll(file).find(line) != std::string::npos) return true;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return false;
}

// The resident size of a process, sampled every 20 ms while a phase runs:
// the most seen, with the kernel's high-water mark (reset when the phase
// starts).
class PeakWatch {
 public:
  explicit PeakWatch(pid_t pid) : m_pid(pid), m_status("/proc/" + std::to_string(pid) + "/status") {
    // "5" resets the high-water mark of the resident size.
    std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
    m_thread = std::thread([this] {
      while (!m_stop.load()) {
        const long kb = benchrounds::StatusField(m_status, "VmRSS");
        if (kb > m_peak.load()) m_peak = kb;
        std::this_thread::sleep_for(milliseconds(20));
      }
    });
  }
  ~PeakWatch() { Stop(); }
  long Stop() {
    if (m_thread.joinable()) {
      m_stop = true;
      m_thread.join();
    }
    return std::max(m_peak.load(), benchrounds::StatusField(m_status, "VmHWM"));
  }

 private:
  pid_t m_pid;
  std::string m_status;
  std::atomic<bool> m_stop{false};
  std::atomic<long> m_peak{0};
  std::thread m_thread;
};

// After the last end: the resident size every 100 ms for 15 s; the size at
// 10 s and the first moment it was under 40 MB (-1 when never).
struct Settle {
  long at10sKb = -1;
  double under40Seconds = -1;
  long lastKb = -1;
};
Settle Watch(pid_t pid) {
  const std::string status = "/proc/" + std::to_string(pid) + "/status";
  Settle s;
  const auto t0 = Clock::now();
  for (;;) {
    const double t = duration<double>(Clock::now() - t0).count();
    const long kb = benchrounds::StatusField(status, "VmRSS");
    if (s.under40Seconds < 0 && kb >= 0 && Mb(kb) < 40.0) s.under40Seconds = t;
    if (s.at10sKb < 0 && t >= 10.0) s.at10sKb = kb;
    s.lastKb = kb;
    if (t >= 15.0) break;
    std::this_thread::sleep_for(milliseconds(100));
  }
  return s;
}

std::string SettleText(const Settle& s) {
  char text[160];
  if (s.under40Seconds >= 0)
    std::snprintf(text, sizeof text, "under 40 MB after %.1f s; %.1f MB at 10 s, %.1f MB at 15 s", s.under40Seconds,
                  Mb(s.at10sKb), Mb(s.lastKb));
  else
    std::snprintf(text, sizeof text, "not under 40 MB in 15 s; %.1f MB at 10 s, %.1f MB at 15 s", Mb(s.at10sKb),
                  Mb(s.lastKb));
  return text;
}

// Every block of the file new: its first bytes name the file and the block.
void WriteFile(const std::string& path, uint64_t size, uint64_t seed) {
  benchrounds::WritePseudoRandom(path, size);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  for (uint64_t i = 0; fd >= 0 && i * kBlockSize < size; ++i) {
    const uint64_t mark[2] = {seed, i};
    if (::pwrite(fd, mark, sizeof mark, static_cast<off_t>(i * kBlockSize)) != sizeof mark) break;
  }
  if (fd >= 0) ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  setenv("CORVANTA_BIN_DIR", CORVANTA_BIN_DIR, 0);
  const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const int manyRounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  constexpr int kAtOnce = 8;
  const uint64_t size = mib << 20, smaller = (mib / 2) << 20;
  LogTools::SetDebugLogEnabled(false);
  rpc::rpc_init init;
  testsupport::TempHome home;
  testsupport::RuntimeDir runtime;
  testsupport::FileServiceOptions opts;
  opts.crypto = 1;
  testsupport::FileServiceProcess fs(opts);
  if (!fs.ok()) Fail("stand-in: " + fs.error());
  const std::string placement = benchrounds::PlaceServer(fs.pid());
  if (placement.empty()) Fail("BENCH_SERVER_CPUS could not be applied to the stand-in");
  const std::string token = fs.Login("demo", "demo123");
  Json::Value who;
  who["token"] = token;
  const Json::Value info = fs.Api("/v1/account/info", who)["data"];
  const uint64_t root = info["cage_home"].asUInt64();
  GLobalData& g = GLobalData::GetInstance();
  g.InitGlobalData(false, fs.api_host(), fs.host_slashes(), fs.host_slashes());
  // The transfer key, fetched as the interface program fetches it at login.
  TransferKeyFetch fetch(info["xid"].asUInt64(), info["domain_id"].asUInt64());
  if (fetch.FetAndSaveKey(token) != Err_None) Fail("no transfer key from the stand-in");
  const auto key = g.GetEncryptKeyInfo();

  Listener ui;
  const int dbPort = testsupport::FreeLoopbackPort(), svcPort = testsupport::FreeLoopbackPort();
  testsupport::WriteAll(home.file("config.ini"), "[CorvantaApp]\nport=" + std::to_string(ui.port) +
                                                     "\n[Ledgerd]\nport=" + std::to_string(dbPort) +
                                                     "\n[Shuttled]\nport=" + std::to_string(svcPort) + "\n");
  testsupport::ChildProcess mk(
      {testsupport::BinPath("make-system-context"), home.file("SystemContext.dat"), "account=demo", "domain_id=demo"});
  mk.Wait(seconds(10));
  testsupport::ChildProcess ledgerd({testsupport::BinPath("Ledgerd")});
  if (!WaitForLine(home.file("LogWrenkit/LedgerdRun.log"), "数据库服务写入端口号：")) Fail("Ledgerd did not start");
  testsupport::ChildProcess shuttled({testsupport::BinPath("Shuttled")});
  if (!WaitForLine(home.file("LogWrenkit/ShuttledRun.log"), "传输服务写入端口号：")) Fail("Shuttled did not start");
  const std::string config = testsupport::ReadAll(home.file("config.ini"));
  const int port = ServicePortMgr::PortFromText(config, "Shuttled", 0);
  const int ledgerPort = ServicePortMgr::PortFromText(config, "Ledgerd", 0);
  Json::Value user;
  user["host_api"] = fs.api_host();
  user["up_blk_host"] = fs.host_slashes();
  user["down_blk_host"] = fs.host_slashes();
  user["token"] = token;
  user["xid"] = info["xid"];
  user["private_home_xid"] = Json::UInt64(root);
  user["CrytoType"] = 1;
  user["HexKey"] = key.keyText;
  user["Env.timestamp"] = Json::UInt64(key.TIME);
  user["Env.client_key"] = key.clientKey;
  user["Env.domain_id"] = Json::UInt64(key.DOMAIN);
  user["Env.user_xid"] = Json::UInt64(key.USER);
  user["Env.xid"] = Json::UInt64(key.XID);
  Invoke(port, "init_user_info", user);
  Json::Value ctx;
  ctx["module_path"] = home.path();
  Invoke(port, "init_client_context", ctx);
  Invoke(port, "startCairnTransferService", Json::Value());
  const pid_t pid = shuttled.pid();
  const std::string status = "/proc/" + std::to_string(pid) + "/status";
  const std::string loadBefore = benchrounds::LoadAverage();
  std::this_thread::sleep_for(seconds(2));
  const long idleStartKb = benchrounds::StatusField(status, "VmRSS");
  int tasks = 0;

  // Item SHA-1 and version on the service, or empty.
  auto itemOf = [&](uint64_t xid, uint64_t& version) {
    Json::Value q;
    q["token"] = token;
    q["xid"] = Json::UInt64(xid);
    const Json::Value item = fs.Api("/v1/cairn/info", q)["data"];
    version = item.isObject() ? item["file_version"].asUInt64() : 0;
    return item.isObject() ? item["sha1"].asString() : std::string();
  };
  struct Stored {
    uint64_t xid = 0, version = 0;
    std::string sha1;
  };
  // Uploads of `paths` at once; the stored items, checked by SHA-1.
  auto upload = [&](const std::vector<std::string>& paths, uint64_t each, const std::string& prefix) {
    std::vector<std::string> sums;
    Json::Value rows(Json::arrayValue);
    for (size_t i = 0; i < paths.size(); ++i) {
      sums.push_back(benchrounds::FileSha1(paths[i]));
      Json::Value row;
      row["NAME"] = prefix + std::to_string(i) + ".bin";
      row["PATH"] = paths[i];
      row["P_XID"] = Json::UInt64(root);
      row["FILE_SIZE"] = Json::UInt64(each);
      rows.append(row);
    }
    const size_t seen = ui.Count();
    Invoke(port, "uploadFiles", rows);
    const auto ends = ui.WaitEnds(seen, 1, paths.size(), seconds(3600));
    if (ends.size() != paths.size()) Fail("uploads did not end");
    std::vector<Stored> stored;
    for (const auto& end : ends) {
      Stored s;
      s.xid = end["xid"].asUInt64();
      s.sha1 = itemOf(s.xid, s.version);
      if (end["status"].asInt() != 3 || std::find(sums.begin(), sums.end(), s.sha1) == sums.end())
        Fail("an upload through Shuttled is wrong");
      stored.push_back(s);
    }
    tasks += static_cast<int>(paths.size());
    return stored;
  };
  auto download = [&](const std::vector<Stored>& items, uint64_t each, const std::string& prefix) {
    Json::Value rows(Json::arrayValue);
    for (size_t i = 0; i < items.size(); ++i) {
      Json::Value row;
      row["XID"] = Json::UInt64(items[i].xid);
      row["VERSION"] = Json::UInt64(items[i].version);
      row["FILE_SIZE"] = Json::UInt64(each);
      row["NAME"] = prefix + std::to_string(i) + ".bin";
      row["PATH"] = home.path().substr(0, home.path().size() - 1);
      rows.append(row);
    }
    const size_t seen = ui.Count();
    Invoke(port, "downloadFiles", rows);
    const auto ends = ui.WaitEnds(seen, 0, items.size(), seconds(3600));
    if (ends.size() != items.size()) Fail("downloads did not end");
    for (size_t i = 0; i < items.size(); ++i) {
      const std::string out = home.file(prefix + std::to_string(i) + ".bin");
      if (benchrounds::FileSha1(out) != items[i].sha1) Fail("a download through Shuttled is wrong");
      std::filesystem::remove(out);
    }
    for (const auto& end : ends)
      if (end["status"].asInt() != 3) Fail("a download through Shuttled failed");
    tasks += static_cast<int>(items.size());
  };

  // 2. One upload and its download per round.
  const std::string single = home.file("single.bin");
  std::vector<double> upPeak, downPeak;
  for (int r = 0; r < rounds; ++r) {
    WriteFile(single, size, 1000 + static_cast<uint64_t>(r));
    PeakWatch up(pid);
    const auto stored = upload({single}, size, "single-up-" + std::to_string(r) + "-");
    upPeak.push_back(Mb(up.Stop()));
    PeakWatch down(pid);
    download(stored, size, "single-down-" + std::to_string(r) + "-");
    downPeak.push_back(Mb(down.Stop()));
    std::fprintf(stderr, "round %d: upload peak %.1f MB, download peak %.1f MB\n", r + 1, upPeak.back(),
                 downPeak.back());
  }
  const Settle afterSingle = Watch(pid);

  // 3. Eight at once.
  Json::Value counts;
  counts["upload"] = kAtOnce;
  counts["download"] = kAtOnce;
  Invoke(port, "set_tf_thread_count", counts);
  std::vector<std::string> paths;
  for (int i = 0; i < kAtOnce; ++i) {
    paths.push_back(home.file("many-" + std::to_string(i) + ".bin"));
    WriteFile(paths.back(), smaller, 5000 + static_cast<uint64_t>(i));
  }
  PeakWatch manyUp(pid);
  const auto stored = upload(paths, smaller, "many-up-");
  const double manyUpPeak = Mb(manyUp.Stop());
  const Settle afterManyUp = Watch(pid);
  std::vector<double> manyDownPeaks, manyDownRates;
  for (int r = 0; r < manyRounds; ++r) {
    PeakWatch manyDown(pid);
    const auto t0 = Clock::now();
    download(stored, smaller, "many-down-" + std::to_string(r) + "-");
    const double seconds = duration<double>(Clock::now() - t0).count();
    manyDownPeaks.push_back(Mb(manyDown.Stop()));
    manyDownRates.push_back(static_cast<double>(smaller) * kAtOnce / (1 << 20) / seconds);
    std::fprintf(stderr, "%d downloads at once, round %d: peak %.1f MB, %.1f MiB/s\n", kAtOnce, r + 1,
                 manyDownPeaks.back(), manyDownRates.back());
  }
  const double manyDownPeak = *std::max_element(manyDownPeaks.begin(), manyDownPeaks.end());
  const Settle afterManyDown = Watch(pid);

  // Every task left the task tables for the completed one.
  const Json::Value done = Db(ledgerPort, "getFromCompleteFile", R"({"taskid":100000000,"count":1000})");
  const int left = Db(ledgerPort, "getUploadTaskCount", "")["data"]["count"].asInt() +
                   Db(ledgerPort, "getDownloadTaskCount", "")["data"]["count"].asInt();
  shuttled.CloseStdin();
  shuttled.Wait(seconds(20));
  ledgerd.CloseStdin();
  ledgerd.Wait(seconds(20));
  if (!done["data"].isArray() || static_cast<int>(done["data"].size()) != tasks || left != 0)
    Fail("task database: " + std::to_string(done["data"].isArray() ? done["data"].size() : 0u) +
         " completed rows for " + std::to_string(tasks) + " tasks, " + std::to_string(left) + " rows left");

  using benchrounds::Summarise;
  using benchrounds::Text;
  std::printf(
      "Shuttled, encryption on: %d rounds of one %llu MiB upload and its download, then %d uploads of %llu MiB "
      "at once and %d rounds of their downloads at once; %d of %u processors for this process and Shuttled, %s\n",
      rounds, static_cast<unsigned long long>(mib), kAtOnce, static_cast<unsigned long long>(mib / 2), manyRounds,
      benchrounds::UsableProcessors(), std::thread::hardware_concurrency(), placement.c_str());
  std::printf("load average before %s, after %s\n", loadBefore.c_str(), benchrounds::LoadAverage().c_str());
  std::printf("every upload checked by the item's SHA-1, every download by the file's; %d completed rows\n", tasks);
  std::printf("idle after the start: %.1f MB\n", Mb(idleStartKb));
  std::printf("one upload: peak %s MB; one download: peak %s MB\n", Text(Summarise(upPeak), "%.1f").c_str(),
              Text(Summarise(downPeak), "%.1f").c_str());
  std::printf("  after the last: %s\n", SettleText(afterSingle).c_str());
  std::printf("%d uploads at once: peak %.1f MB; after them: %s\n", kAtOnce, manyUpPeak,
              SettleText(afterManyUp).c_str());
  std::printf("%d downloads at once: peak %s MB, %s MiB/s in all; after them: %s\n", kAtOnce,
              Text(Summarise(manyDownPeaks), "%.1f").c_str(), Text(Summarise(manyDownRates), "%.1f").c_str(),
              SettleText(afterManyDown).c_str());
  auto settled = [](const Settle& s) { return s.under40Seconds >= 0 && s.under40Seconds <= 10.0; };
  const bool met = settled(afterSingle) && settled(afterManyUp) && settled(afterManyDown) && manyUpPeak < 150.0 &&
                   manyDownPeak < 150.0;
  std::printf(
      "goals: under 40 MB within 10 s of the last end (%s); %d uploads at once under 150 MB (%s); %d downloads at "
      "once under 150 MB (%s)\n",
      settled(afterSingle) && settled(afterManyUp) && settled(afterManyDown) ? "met" : "missed", kAtOnce,
      manyUpPeak < 150.0 ? "met" : "missed", kAtOnce, manyDownPeak < 150.0 ? "met" : "missed");
  return met ? 0 : 1;
}
