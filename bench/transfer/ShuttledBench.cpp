// What the transfer service costs over its engines: the same size uploaded
// and downloaded by the engines alone (in this process) and through Shuttled
// (a real process with Ledgerd and a listener in the place of the interface
// program), against one stand-in file service. Different bytes for the two
// runs, so that neither finds the other's content on the server. Order:
// engine upload, service upload, service download, engine download.
// Usage: shuttled_bench [SIZE_MIB]   (default 1024)
// Prints the rates, the service-to-engine ratios and Shuttled's peak RSS;
// exit status 1 when a ratio is below 0.9 or the peak RSS is 100 MB or more.
#include <json/json.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "ChildProcess.h"
#include "FileServiceProcess.h"
#include "LedgerJson.h"
#include "ServicePortMgr.h"
#include "TempHome.h"
#include "TestData.h"
#include "context/GLobalData.h"
#include "rpc/rpc.h"
#include "transfer/UpFileFactory.h"
#include "transfer/download/DLFileFactory.h"

using namespace std::chrono;
using namespace VRFILE_UPDOWN;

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

bool SameFile(const std::string& a, const std::string& b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  std::string ba(1 << 20, '\0'), bb(1 << 20, '\0');
  while (fa && fb) {
    fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
    fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
    if (fa.gcount() != fb.gcount() || ba.compare(0, fa.gcount(), bb, 0, fb.gcount()) != 0) return false;
  }
  return !fa && !fb;
}

long PeakRssKb(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

struct Listener {
  rpc::rpc_service service;
  std::unique_ptr<rpc::rpc_server> server;
  std::mutex mu;
  std::vector<Json::Value> done;
  int port = 0;
  Listener() {
    service.regFunction("invoke", [this](const rpc::rpc_request& q, rpc::rpc_response& r) {
      Json::Value v = ledger_json::ParseLenient(q.getContent());
      if (v["func"].asString() == "complete_tf_item") {
        std::lock_guard<std::mutex> lock(mu);
        done.push_back(v["data"]);
      }
      r.setContent("{\"code\":0,\"data\":null}\n");
    });
    port = testsupport::FreeLoopbackPort();
    server = std::make_unique<rpc::rpc_server>("127.0.0.1", port);
    server->bindService(service, "");
    server->start();
  }
  Json::Value WaitDone(int type, seconds timeout) {
    auto end = Clock::now() + timeout;
    while (Clock::now() < end) {
      {
        std::lock_guard<std::mutex> lock(mu);
        for (auto& d : done)
          if (d["type"].asInt() == type) return d;
      }
      std::this_thread::sleep_for(milliseconds(5));
    }
    return Json::Value();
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

size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

bool WaitForLine(const std::string& file, const std::string& line) {
  for (int i = 0; i < 1000; ++i) {
    if (CountOf(testsupport::ReadAll(file), line) > 0) return true;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("CORVANTA_BIN_DIR", CORVANTA_BIN_DIR, 0);
  const uint64_t size = (argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024) << 20;
  const double mib = static_cast<double>(size) / (1 << 20);
  rpc::rpc_init init;
  testsupport::TempHome home;
  testsupport::RuntimeDir runtime;
  testsupport::FileServiceProcess fs;
  if (!fs.ok()) {
    std::fprintf(stderr, "stand-in: %s\n", fs.error().c_str());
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

  // ---- engines alone ----
  UpInfo up;
  up.token = token;
  up.parentXid = root;
  up.localPath = std::wstring(a.begin(), a.end());
  up.fileName = L"engine.bin";
  std::unique_ptr<IFileUpload> ue(CUpFileFactory::GetInstance().CreateObj(up));
  ue->setCancelDelegate([] { return false; });
  ue->setProgressDelegate([](ProgressType, double, double, double) { return true; });
  auto t0 = Clock::now();
  ErrorNo ur = ue->perform();
  double engineUp = duration<double>(Clock::now() - t0).count();
  if (ur != 0) {
    std::fprintf(stderr, "engine upload failed: %d\n", static_cast<int>(ur));
    return 2;
  }

  // ---- through Shuttled ----
  Listener ui;
  const int dbPort = testsupport::FreeLoopbackPort(), svcPort = testsupport::FreeLoopbackPort();
  testsupport::WriteAll(home.file("config.ini"), "[CorvantaApp]\nport=" + std::to_string(ui.port) +
                                                     "\n[Ledgerd]\nport=" + std::to_string(dbPort) +
                                                     "\n[Shuttled]\nport=" + std::to_string(svcPort) + "\n");
  testsupport::ChildProcess mk({testsupport::BinPath("make-system-context"), home.file("SystemContext.dat"),
                                "account=demo", "domain_id=demo"});
  mk.Wait(seconds(10));
  testsupport::ChildProcess ledgerd({testsupport::BinPath("Ledgerd")});
  if (!WaitForLine(home.file("LogWrenkit/LedgerdRun.log"), "数据库服务写入端口号：")) return 2;
  testsupport::ChildProcess shuttled({testsupport::BinPath("Shuttled")});
  if (!WaitForLine(home.file("LogWrenkit/ShuttledRun.log"), "传输服务写入端口号：")) return 2;
  const int port = ServicePortMgr::PortFromText(testsupport::ReadAll(home.file("config.ini")), "Shuttled", 0);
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

  Json::Value urow;
  urow["NAME"] = "service.bin";
  urow["PATH"] = b;
  urow["P_XID"] = Json::UInt64(root);
  urow["FILE_SIZE"] = Json::UInt64(size);
  Json::Value rows(Json::arrayValue);
  rows.append(urow);
  t0 = Clock::now();
  Invoke(port, "uploadFiles", rows);
  Json::Value upDone = ui.WaitDone(1, seconds(3600));
  double serviceUp = duration<double>(Clock::now() - t0).count();
  Json::Value drow;
  drow["XID"] = upDone["xid"];
  drow["FILE_SIZE"] = Json::UInt64(size);
  drow["NAME"] = "service-down.bin";
  drow["PATH"] = home.path().substr(0, home.path().size() - 1);
  Json::Value drows(Json::arrayValue);
  drows.append(drow);
  t0 = Clock::now();
  Invoke(port, "downloadFiles", drows);
  Json::Value downDone = ui.WaitDone(0, seconds(3600));
  double serviceDown = duration<double>(Clock::now() - t0).count();
  const long peakKb = PeakRssKb(shuttled.pid());
  const bool same = SameFile(b, home.file("service-down.bin"));
  shuttled.CloseStdin();
  shuttled.Wait(seconds(20));
  ledgerd.CloseStdin();
  ledgerd.Wait(seconds(20));
  if (upDone["status"].asInt() != 3 || downDone["status"].asInt() != 3 || !same) {
    std::fprintf(stderr, "service run failed: upload status %d, download status %d, same bytes %d\n",
                 upDone["status"].asInt(), downDone["status"].asInt(), same ? 1 : 0);
    return 2;
  }

  // The engines' download runs last, so disk write-back left by the earlier
  // steps weighs on it rather than on the service.
  DlInfo dl;
  dl.xid = ue->GetFileId();
  dl.fileVersion = ue->GetFileVersion();
  dl.fileSize = size;
  dl.token = token;
  const std::string ad = home.file("engine-down.bin");
  dl.targetPath = std::wstring(ad.begin(), ad.end());
  std::unique_ptr<IFileDownload> de(CDLFileFactory::GetInstance().CreateObj(dl));
  de->setCancelDelegate([] { return false; });
  de->setProgressDelegate([](ProgressType, double, double, double) { return true; });
  t0 = Clock::now();
  ErrorNo dr = de->Perform();
  double engineDown = duration<double>(Clock::now() - t0).count();
  if (dr != 0 || !SameFile(a, ad)) {
    std::fprintf(stderr, "engine download failed: %d\n", static_cast<int>(dr));
    return 2;
  }
  std::filesystem::remove(ad);

  const double upRatio = engineUp / serviceUp, downRatio = engineDown / serviceDown;
  std::printf("size                 %.0f MiB\n", mib);
  std::printf("upload   engines     %8.1f MiB/s   (%.2f s)\n", mib / engineUp, engineUp);
  std::printf("upload   Shuttled    %8.1f MiB/s   (%.2f s)   ratio %.3f\n", mib / serviceUp, serviceUp, upRatio);
  std::printf("download engines     %8.1f MiB/s   (%.2f s)\n", mib / engineDown, engineDown);
  std::printf("download Shuttled    %8.1f MiB/s   (%.2f s)   ratio %.3f\n", mib / serviceDown, serviceDown,
              downRatio);
  std::printf("Shuttled peak RSS    %.1f MB\n", peakKb / 1000.0);
  return upRatio >= 0.9 && downRatio >= 0.9 && peakKb >= 0 && peakKb < 100000 ? 0 : 1;
}
