// What the transfer service costs over its engines: the same size uploaded
// and downloaded by the engines alone (in this process) and through Shuttled
// (a real process with Ledgerd and a listener in the place of the interface
// program), against one stand-in file service, over several rounds whose
// order alternates (even rounds the engine first, odd rounds Shuttled first;
// the first, cold round counts like the others).
//   upload:   each side sends its own file, both changed in every block each
//             round, so that neither finds content the service holds;
//   download: both sides fetch the file the engine uploaded that round, the
//             engine with the request Shuttled builds (the engine asks for
//             the item's record and its SHA-1), Shuttled from a download row.
// Every upload is checked by the item's SHA-1 on the service, every download
// by the SHA-1 of the file written; Shuttled's task tables must be empty and
// its completed table must hold one row per task at the end. A wrong file or
// row ends the benchmark with exit status 2.
// Times are wall seconds from the start of the engine's perform, or from the
// "uploadFiles" / "downloadFiles" call to the task's end report. CPU is this
// process's CPU seconds per GiB for the engines, Shuttled's (and Ledgerd's)
// for the service; Shuttled runs on this process's processors (taskset), the
// stand-in too unless BENCH_SERVER_CPUS names others.
// Usage: shuttled_bench [SIZE_MIB [ROUNDS]]   (defaults 1024, 5)
// Prints the median (min-max) of each figure, the Shuttled / engine rate
// ratios and Shuttled's peak RSS; exit status 1 when a median ratio is below
// 0.95 or the peak RSS is 100 MB or more.
#include <fcntl.h>
#include <json/json.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "../common/Rounds.h"
#include "ChildProcess.h"
#include "FileServiceProcess.h"
#include "LedgerJson.h"
#include "LogTools.h"
#include "ServicePortMgr.h"
#include "StringHelper.h"
#include "TempHome.h"
#include "TestData.h"
#include "context/GLobalData.h"
#include "http/BlockRecords.h"
#include "rpc/rpc.h"
#include "transfer/UpFileFactory.h"
#include "transfer/download/DLFileFactory.h"

using namespace std::chrono;
using namespace VRFILE_UPDOWN;
using benchrounds::Summarise;
using benchrounds::Text;

namespace {

using Clock = steady_clock;

void WriteFile(const std::string& path, uint64_t size, uint32_t seed) {
  std::ofstream out(path, std::ios::binary);
  const size_t chunk = 4u << 20;
  for (uint64_t done = 0; done < size; done += chunk) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(chunk, size - done));
    std::string bytes = testsupport::Bytes(n, seed + static_cast<uint32_t>(done / chunk));
    out.write(bytes.data(), static_cast<std::streamsize>(n));
  }
}

// Makes every block of the file new: its first 16 bytes name the round, the
// side and the block.
bool Stamp(const std::string& path, uint64_t size, int round, int side) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  bool ok = fd >= 0;
  for (uint64_t i = 0; ok && i * kBlockSize < size; ++i) {
    const uint64_t mark[2] = {0x5348555454000000ull + static_cast<uint64_t>(round) * 2 + static_cast<uint64_t>(side),
                              i};
    const size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof mark, size - i * kBlockSize));
    ok = ::pwrite(fd, mark, n, static_cast<off_t>(i * kBlockSize)) == static_cast<ssize_t>(n);
  }
  if (fd >= 0) ::close(fd);
  return ok;
}

long PeakRssKb(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// The interface program's place: every task end Shuttled reports, single
// ("complete_tf_item") or in lists ("complete_tf_items").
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
  // The first end of `type` after the first `seen` ends; null after `timeout`.
  Json::Value WaitEnd(size_t seen, int type, seconds timeout) {
    std::unique_lock<std::mutex> lock(mu);
    Json::Value found;
    wake.wait_for(lock, timeout, [&] {
      for (size_t i = seen; i < ends.size(); ++i)
        if (ends[i]["type"].asInt() == type) {
          found = ends[i];
          return true;
        }
      return false;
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

struct Run {
  double seconds = -1, cpu = 0, ledgerCpu = 0;
};

// An engine's run in this process: its wall and CPU time, its answer in `rc`.
// It is never cancelled and takes every progress report.
template <typename Engine, typename Perform>
Run TimeEngine(Engine& engine, ErrorNo& rc, Perform perform) {
  engine.setCancelDelegate([] { return false; });
  engine.setProgressDelegate([](ProgressType, double, double, double) { return true; });
  Run run;
  const double cpu0 = benchrounds::ProcessCpu();
  const auto t0 = Clock::now();
  rc = perform();
  run.seconds = duration<double>(Clock::now() - t0).count();
  run.cpu = benchrounds::ProcessCpu() - cpu0;
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("CORVANTA_BIN_DIR", CORVANTA_BIN_DIR, 0);
  const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const uint64_t size = mib << 20;
  const double perGiB = 1024.0 / static_cast<double>(mib);
  LogTools::SetDebugLogEnabled(false);
  rpc::rpc_init init;
  testsupport::TempHome home;
  testsupport::RuntimeDir runtime;
  testsupport::FileServiceProcess fs;
  if (!fs.ok()) {
    std::fprintf(stderr, "stand-in: %s\n", fs.error().c_str());
    return 2;
  }
  const std::string placement = benchrounds::PlaceServer(fs.pid());
  if (placement.empty()) {
    std::fprintf(stderr, "BENCH_SERVER_CPUS could not be applied to the stand-in\n");
    return 2;
  }
  const std::string token = fs.Login("demo", "demo123");
  Json::Value who;
  who["token"] = token;
  Json::Value info = fs.Api("/v1/account/info", who)["data"];
  const uint64_t root = info["cage_home"].asUInt64();
  GLobalData::GetInstance().InitGlobalData(false, fs.api_host(), fs.host_slashes(), fs.host_slashes());

  const std::string a = home.file("engine.bin"), b = home.file("service.bin");
  WriteFile(a, size, 1);
  WriteFile(b, size, 7777);

  Listener ui;
  const int dbPort = testsupport::FreeLoopbackPort(), svcPort = testsupport::FreeLoopbackPort();
  testsupport::WriteAll(home.file("config.ini"), "[CorvantaApp]\nport=" + std::to_string(ui.port) +
                                                     "\n[Ledgerd]\nport=" + std::to_string(dbPort) +
                                                     "\n[Shuttled]\nport=" + std::to_string(svcPort) + "\n");
  testsupport::ChildProcess mk(
      {testsupport::BinPath("make-system-context"), home.file("SystemContext.dat"), "account=demo", "domain_id=demo"});
  mk.Wait(seconds(10));
  testsupport::ChildProcess ledgerd({testsupport::BinPath("Ledgerd")});
  if (!WaitForLine(home.file("LogWrenkit/LedgerdRun.log"), "数据库服务写入端口号：")) return 2;
  testsupport::ChildProcess shuttled({testsupport::BinPath("Shuttled")});
  if (!WaitForLine(home.file("LogWrenkit/ShuttledRun.log"), "传输服务写入端口号：")) return 2;
  const std::string config = testsupport::ReadAll(home.file("config.ini"));
  const int port = ServicePortMgr::PortFromText(config, "Shuttled", 0);
  const int ledgerPort = ServicePortMgr::PortFromText(config, "Ledgerd", 0);
  Json::Value uinfo;
  uinfo["host_api"] = fs.api_host();
  uinfo["up_blk_host"] = fs.host_slashes();
  uinfo["down_blk_host"] = fs.host_slashes();
  uinfo["token"] = token;
  uinfo["xid"] = info["xid"];
  uinfo["private_home_xid"] = Json::UInt64(root);
  Invoke(port, "init_user_info", uinfo);
  Json::Value ctx;
  ctx["module_path"] = home.path();
  Invoke(port, "init_client_context", ctx);
  Invoke(port, "startCairnTransferService", Json::Value());
  const std::string loadBefore = benchrounds::LoadAverage();

  // The item's SHA-1 and version on the service, or empty.
  auto itemOf = [&](uint64_t xid, Json::Value& item) {
    Json::Value q;
    q["token"] = token;
    q["xid"] = Json::UInt64(xid);
    item = fs.Api("/v1/cairn/info", q)["data"];
    return item.isObject() ? item["sha1"].asString() : std::string();
  };
  auto fail = [](const char* what, int round) {
    std::fprintf(stderr, "round %d: %s\n", round + 1, what);
    std::exit(2);
  };

  std::vector<double> upE, upS, downE, downS, upRatio, downRatio, upCpuE, upCpuS, downCpuE, downCpuS, ledgerCpu;
  int tasks = 0;
  for (int r = 0; r < rounds; ++r) {
    if (!Stamp(a, size, r, 0) || !Stamp(b, size, r, 1)) fail("cannot change the source files", r);
    const std::string sha1A = benchrounds::FileSha1(a), sha1B = benchrounds::FileSha1(b);
    uint64_t engineXid = 0, engineVersion = 0;

    auto engineUp = [&] {
      UpInfo up;
      up.token = token;
      up.parentXid = root;
      up.localPath = Utf8ToWide(a);
      up.fileName = Utf8ToWide("engine-" + std::to_string(r) + ".bin");
      std::unique_ptr<IFileUpload> engine(CUpFileFactory::GetInstance().CreateObj(up));
      ErrorNo rc = Err_None;
      Run run = TimeEngine(*engine, rc, [&] { return engine->perform(); });
      Json::Value item;
      if (rc != Err_None || itemOf(engine->GetFileId(), item) != sha1A) fail("the engine's upload is wrong", r);
      engineXid = engine->GetFileId();
      engineVersion = engine->GetFileVersion();
      return run;
    };
    // One task asked of Shuttled, timed to its reported end, with the CPU of
    // Shuttled and Ledgerd meanwhile; the end's report.
    auto serviceTask = [&](const char* func, const Json::Value& rows, int kind, Run& run) {
      const size_t seen = ui.Count();
      const double cpu0 = benchrounds::ProcessCpuOf(shuttled.pid()), db0 = benchrounds::ProcessCpuOf(ledgerd.pid());
      const auto t0 = Clock::now();
      Invoke(port, func, rows);
      const Json::Value done = ui.WaitEnd(seen, kind, seconds(3600));
      run.seconds = duration<double>(Clock::now() - t0).count();
      run.cpu = benchrounds::ProcessCpuOf(shuttled.pid()) - cpu0;
      run.ledgerCpu = benchrounds::ProcessCpuOf(ledgerd.pid()) - db0;
      return done;
    };
    auto serviceUp = [&] {
      Json::Value row;
      row["NAME"] = "service-" + std::to_string(r) + ".bin";
      row["PATH"] = b;
      row["P_XID"] = Json::UInt64(root);
      row["FILE_SIZE"] = Json::UInt64(size);
      Json::Value rows(Json::arrayValue);
      rows.append(row);
      Run run;
      const Json::Value done = serviceTask("uploadFiles", rows, 1, run);
      Json::Value item;
      if (done["status"].asInt() != 3 || itemOf(done["xid"].asUInt64(), item) != sha1B)
        fail("Shuttled's upload is wrong", r);
      ++tasks;
      return run;
    };
    const std::string engineOut = home.file("engine-down.bin");
    const std::string serviceName = "service-down.bin";
    const std::string serviceOut = home.file(serviceName);
    auto engineDown = [&] {
      DlInfo dl;
      dl.xid = engineXid;
      dl.fileVersion = engineVersion;
      dl.fileSize = size;
      dl.token = token;
      dl.neverReplace = true;  // as Shuttled asks; the engine fetches the item's digest itself
      dl.targetPath = Utf8ToWide(engineOut);
      std::unique_ptr<IFileDownload> engine(CDLFileFactory::GetInstance().CreateObj(dl));
      ErrorNo rc = Err_None;
      Run run = TimeEngine(*engine, rc, [&] { return engine->Perform(); });
      if (rc != Err_None || benchrounds::FileSha1(engineOut) != sha1A) fail("the engine's download is wrong", r);
      std::filesystem::remove(engineOut);
      return run;
    };
    auto serviceDown = [&] {
      Json::Value row;
      row["XID"] = Json::UInt64(engineXid);
      row["VERSION"] = Json::UInt64(engineVersion);
      row["FILE_SIZE"] = Json::UInt64(size);
      row["NAME"] = serviceName;
      row["PATH"] = home.path().substr(0, home.path().size() - 1);
      Json::Value rows(Json::arrayValue);
      rows.append(row);
      Run run;
      const Json::Value done = serviceTask("downloadFiles", rows, 0, run);
      if (done["status"].asInt() != 3 || benchrounds::FileSha1(serviceOut) != sha1A)
        fail("Shuttled's download is wrong", r);
      std::filesystem::remove(serviceOut);
      ++tasks;
      return run;
    };

    Run ue, us, de, ds;
    if (r % 2 == 0) {
      ue = engineUp();
      us = serviceUp();
      de = engineDown();
      ds = serviceDown();
    } else {
      us = serviceUp();
      ue = engineUp();
      ds = serviceDown();
      de = engineDown();
    }
    upE.push_back(ue.seconds);
    upS.push_back(us.seconds);
    downE.push_back(de.seconds);
    downS.push_back(ds.seconds);
    upRatio.push_back(ue.seconds / us.seconds);
    downRatio.push_back(de.seconds / ds.seconds);
    upCpuE.push_back(ue.cpu * perGiB);
    upCpuS.push_back(us.cpu * perGiB);
    downCpuE.push_back(de.cpu * perGiB);
    downCpuS.push_back(ds.cpu * perGiB);
    ledgerCpu.push_back((us.ledgerCpu + ds.ledgerCpu) * 1000.0);
    std::fprintf(stderr,
                 "round %d: up engine %.2f s (%.2f CPU s), Shuttled %.2f s (%.2f); down engine %.2f s (%.2f), "
                 "Shuttled %.2f s (%.2f)\n",
                 r + 1, ue.seconds, ue.cpu, us.seconds, us.cpu, de.seconds, de.cpu, ds.seconds, ds.cpu);
  }

  // Every task left the task tables for the completed one.
  const Json::Value done = Db(ledgerPort, "getFromCompleteFile", R"({"taskid":100000000,"count":1000})");
  const int left = Db(ledgerPort, "getUploadTaskCount", "")["data"]["count"].asInt() +
                   Db(ledgerPort, "getDownloadTaskCount", "")["data"]["count"].asInt();
  const long peakKb = PeakRssKb(shuttled.pid());
  shuttled.CloseStdin();
  shuttled.Wait(seconds(20));
  ledgerd.CloseStdin();
  ledgerd.Wait(seconds(20));
  if (!done["data"].isArray() || static_cast<int>(done["data"].size()) != tasks || left != 0) {
    std::fprintf(stderr, "task database: %u completed rows for %d tasks, %d rows left\n",
                 done["data"].isArray() ? done["data"].size() : 0u, tasks, left);
    return 2;
  }

  const auto up = Summarise(upRatio), down = Summarise(downRatio);
  std::printf(
      "file: %llu MiB, %d rounds alternating (even: engine first), %d of %u processors for this process "
      "and Shuttled; %s\n",
      static_cast<unsigned long long>(mib), rounds, benchrounds::UsableProcessors(),
      std::thread::hardware_concurrency(), placement.c_str());
  std::printf("load average before %s, after %s\n", loadBefore.c_str(), benchrounds::LoadAverage().c_str());
  std::printf("every upload checked by the item's SHA-1, every download by the file's; %d completed rows\n", tasks);
  std::printf("%-10s %-22s %-22s %-22s %-20s %-20s\n", "", "engine s", "Shuttled s", "Shuttled/engine rate",
              "engine CPU s/GiB", "Shuttled CPU s/GiB");
  std::printf("%-10s %-22s %-22s %-22s %-20s %-20s\n", "upload", Text(Summarise(upE)).c_str(),
              Text(Summarise(upS)).c_str(), Text(up, "%.3f").c_str(), Text(Summarise(upCpuE)).c_str(),
              Text(Summarise(upCpuS)).c_str());
  std::printf("%-10s %-22s %-22s %-22s %-20s %-20s\n", "download", Text(Summarise(downE)).c_str(),
              Text(Summarise(downS)).c_str(), Text(down, "%.3f").c_str(), Text(Summarise(downCpuE)).c_str(),
              Text(Summarise(downCpuS)).c_str());
  std::printf("Ledgerd CPU per round (both tasks) %s ms; Shuttled peak RSS %.1f MB\n",
              Text(Summarise(ledgerCpu), "%.1f").c_str(), peakKb / 1000.0);
  std::printf("goals: Shuttled/engine >= 0.95 up and down (median); peak RSS < 100 MB\n");
  return up.median >= 0.95 && down.median >= 0.95 && peakKb >= 0 && peakKb < 100000 ? 0 : 1;
}
