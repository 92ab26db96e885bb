// Download speed of the block engine against libcurl fetching the same blocks
// on the same number of connections, from the stand-in file service on
// loopback, over several rounds whose order alternates (even rounds curl
// first, odd rounds the engine first).
//   curl:   lists the blocks (prepare, diffs of 16), then WORKERS threads GET
//           the blocks over kept-alive connections and write each at its
//           offset into one file, as `curl -o` would.
//   engine: CDLFileFactory -> Perform with the request Shuttled makes: the
//           item's record (its whole-file SHA-1), listing, SHA-1 check of
//           every block, decryption, writes, syncs and progress file, the
//           whole file's SHA-1 (always: it is never skipped), final rename.
// Cases (all by default, or a comma list as the fourth argument):
//   plain      HTTP, both sides write to tmpfs
//   https      the same from a stand-in serving TLS, both sides verifying it
//   encrypted  HTTP with transfer encryption; curl stores the encrypted bytes
//              as served, the engine decrypts; also engine encrypted / plain
//   disk       HTTP to a disk folder, both durable: curl ends with one
//              fdatasync, the engine syncs as it always does
// Every stored file is checked by the SHA-1 of the whole file (curl's
// encrypted copy by its size, it holds no plain bytes); a wrong file ends the
// benchmark with exit status 2. Times are wall seconds of each run; CPU is
// this process's CPU seconds per GiB (the stand-in runs in its own process).
// Ratios are curl time / engine time of the same round: median (min-max).
// The floors are measured in the same run, after the rounds: curl's CPU per
// GiB, one SHA-1 pass over a cached GiB, and two SHA-1s in one pass (what a
// block's own digest and the whole file's cost when taken together). A
// checked download can end no sooner than its floor: the later of curl's
// wall time in the same round and one SHA-1 pass over the file (the whole
// file's digest is one sequential chain; the blocks' own digests can run
// beside it). Floor / engine is given per case as median (min-max).
// Usage: download_engine_bench [SIZE_MIB [WORKERS [ROUNDS [CASES]]]]
//        (1024, 2, 9, plain,https,encrypted,disk)
// Environment: BENCH_SERVER_CPUS (a CPU list: the stand-in runs there instead
// of on the benchmark's own processors), DL_BENCH_TMPFS (default /dev/shm), DL_BENCH_DISK (default the
// stand-in's data folder), DL_BENCH_SIDES=curl or engine (only that side
// runs, for profiling one side; no ratios then).
// Exit status 1 when a median misses its goal: engine / curl >= 0.90 (plain,
// disk, https), with the whole-file check; floor / engine >= 0.80 (plain,
// https); engine encrypted / engine plain
// >= 0.80; the engine's plain CPU per GiB at most 1.1 x curl's plus one
// SHA-1 pass over a GiB plus 0.2 s (measured here, OpenSSL's rate through
// the library's digest).
#include <curl/curl.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../common/CurlGet.h"
#include "../common/Rounds.h"
#include "FileServiceProcess.h"
#include "LogTools.h"
#include "StringHelper.h"
#include "TestData.h"
#include "context/GLobalData.h"
#include "http/BlockRecords.h"
#include "session/TransferKeyFetch.h"
#include "transfer/Digests.h"
#include "transfer/download/DLFileFactory.h"
#include "transfer/download/DownFileHlp.h"

namespace {

using Clock = std::chrono::steady_clock;
using benchrounds::Summarise;
using benchrounds::Text;

struct Block {
  int64_t index;
  std::string url, auth;
};

struct Side {
  double seconds = -1;  // negative: failed
  double cpu = 0;
  long faults = 0;  // minor page faults of this process during the run
};

long MinorFaults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

// One stand-in with the test file imported.
struct Service {
  std::unique_ptr<testsupport::FileServiceProcess> fs;
  std::string token;
  Json::Value me;
  uint64_t xid = 0, version = 0;
  std::string placement;  // where the stand-in runs, as printed
};

void SetCa(CURL* c, const testsupport::FileServiceProcess& fs) {
  if (!fs.ca_file().empty()) curl_easy_setopt(c, CURLOPT_CAINFO, fs.ca_file().c_str());
}

// The listing as the engine asks for it, through the stand-in's own client.
std::vector<Block> List(const Service& s) {
  testsupport::FileServiceProcess& fs = *s.fs;
  std::vector<Block> blocks;
  auto take = [&](const Json::Value& bundle) {
    for (const auto& e : bundle)
      blocks.push_back(
          {e["i"].asInt64(), fs.base_url() + e["t"].asString(), "x-block-auth: " + e["m"]["x-block-auth"].asString()});
  };
  Json::Value p;
  p["token"] = s.token;
  p["xid"] = static_cast<Json::UInt64>(s.xid);
  const Json::Value prep = fs.Api("/v3/cairn/file/download/prepare", p)["data"];
  const int64_t max = prep["block_max"].asInt64();
  take(prep["bundle"]);
  while (static_cast<int64_t>(blocks.size()) <= max) {
    Json::Value d = p;
    d["fileVer"] = prep["file_version"];
    for (int64_t i = static_cast<int64_t>(blocks.size()); i <= max && d["bids"].size() < 16; ++i)
      d["bids"].append(static_cast<Json::Int64>(i));
    const Json::Value bundle = fs.Api("/v2/cairn/file/download/diff", d)["data"]["bundle"];
    if (bundle.empty()) break;
    take(bundle);
  }
  return blocks;
}

// curl lists and fetches every block into `out` (durable: one fdatasync at
// the end). The file is left for the caller to check.
// Encrypted blocks are longer than 4 MiB: each is stored at its index times
// `stride`, the longest block as served.
Side CurlRun(const Service& s, uint64_t size, uint64_t stride, int workers, const std::string& out, bool durable) {
  const double cpu0 = benchrounds::ProcessCpu();
  const long faults0 = MinorFaults();
  const auto t0 = Clock::now();
  const std::vector<Block> blocks = List(s);
  const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  std::atomic<size_t> next{0};
  std::atomic<uint64_t> got{0};
  std::atomic<bool> ok{fd >= 0};
  std::vector<std::thread> threads;
  for (int w = 0; w < workers; ++w)
    threads.emplace_back([&] {
      CURL* c = curl_easy_init();
      SetCa(c, *s.fs);
      std::string body;
      for (size_t i; ok && (i = next++) < blocks.size();) {
        const long status = benchcurl::Get(c, blocks[i].url, {blocks[i].auth}, body, kBlockSize + 64);
        if (status != 200 || ::pwrite(fd, body.data(), body.size(), static_cast<off_t>(blocks[i].index * stride)) !=
                                 static_cast<ssize_t>(body.size()))
          ok = false;
        got += body.size();
      }
      curl_easy_cleanup(c);
    });
  for (auto& t : threads) t.join();
  if (fd >= 0) {
    if (durable && ::fdatasync(fd) != 0) ok = false;
    ::close(fd);
  }
  Side r;
  r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  r.cpu = benchrounds::ProcessCpu() - cpu0;
  r.faults = MinorFaults() - faults0;
  if (!ok || got < size) {
    std::fprintf(stderr, "curl download failed\n");
    r.seconds = -1;
  }
  return r;
}

Side EngineRun(const Service& s, uint64_t size, bool encrypt, const std::string& out) {
  VRFILE_UPDOWN::DlInfo info;
  info.xid = s.xid;
  info.fileVersion = s.version;
  info.neverReplace = true;
  info.fileSize = size;
  info.encrypt = encrypt;
  info.token = s.token;
  info.targetPath = Utf8ToWide(out);
  info.keyInfo = GLobalData::GetInstance().GetEncryptKeyInfo();
  std::unique_ptr<VRFILE_UPDOWN::IFileDownload> engine(VRFILE_UPDOWN::CDLFileFactory::GetInstance().CreateObj(info));
  const double cpu0 = benchrounds::ProcessCpu();
  const long faults0 = MinorFaults();
  const auto t0 = Clock::now();
  const ErrorNo rc = engine->Perform();
  Side r;
  r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  r.cpu = benchrounds::ProcessCpu() - cpu0;
  r.faults = MinorFaults() - faults0;
  if (rc != Err_None) {
    std::fprintf(stderr, "engine download failed: %d\n", static_cast<int>(rc));
    r.seconds = -1;
  }
  return r;
}

// The test file: `size` pseudo-random bytes; returns its SHA-1.
std::string WriteSource(const std::string& path, uint64_t size) {
  benchrounds::WritePseudoRandom(path, size);
  return benchrounds::FileSha1(path);
}

bool Start(Service& s, bool tls, uint64_t size, std::string& sha1) {
  testsupport::FileServiceOptions opts;
  opts.tls = tls;
  if (!std::getenv("CORVANTA_BIN_DIR")) opts.binary = std::string(CORVANTA_BIN_DIR) + "/fileservice";
  s.fs = std::make_unique<testsupport::FileServiceProcess>(opts);
  if (!s.fs->ok()) {
    std::fprintf(stderr, "cannot start fileservice: %s\n", s.fs->error().c_str());
    return false;
  }
  s.placement = benchrounds::PlaceServer(s.fs->pid());
  if (s.placement.empty()) {
    std::fprintf(stderr, "BENCH_SERVER_CPUS could not be applied to the stand-in\n");
    return false;
  }
  const std::string source = s.fs->data_dir() + "/bench-source.bin";
  const std::string made = WriteSource(source, size);
  if (sha1.empty()) sha1 = made;
  s.token = s.fs->Login("demo", "demo123");
  Json::Value who;
  who["token"] = s.token;
  s.me = s.fs->Api("/v1/account/info", who)["data"];
  Json::Value imp;
  imp["action"] = "import";
  imp["parent"] = s.me["cage_home"];
  imp["name"] = "big.bin";
  imp["local_path"] = source;
  const Json::Value answer = s.fs->Hook(imp);
  std::filesystem::remove(source);
  if (answer["code"].asInt() != 0 || made != sha1) {
    std::fprintf(stderr, "import failed\n");
    return false;
  }
  s.xid = answer["data"]["xid"].asUInt64();
  s.version = answer["data"]["file_version"].asUInt64();
  return true;
}

void Use(const Service& s, bool tls) {
  GLobalData& g = GLobalData::GetInstance();
  g.SetUseHttps(tls);
  g.SetCaFile(tls ? s.fs->ca_file() : std::string());
  g.SetApiAddress(s.fs->api_host());
  g.SetBlockHost(s.fs->host_slashes());
}

// CPU seconds of one SHA-1 pass over a GiB through the library's digest (a
// cached 4 MiB buffer digested 256 times), or with `pair` of two SHA-1s
// taken in one pass (a block's own digest and the whole file's together):
// the median of five. `wall` gets the median wall seconds: the whole-file
// SHA-1 is one chain, so no download that checks it ends sooner than one
// pass's wall time.
double Sha1PassSeconds(double& wall, bool pair) {
  std::string block = testsupport::Bytes(kBlockSize, 5);
  std::vector<double> runs, walls;
  for (int k = 0; k < 5; ++k) {
    SHA1_CTX ctx, other;
    SHA1Init(&ctx);
    SHA1Init(&other);
    timespec t0{}, t1{};
    const auto w0 = Clock::now();
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t0);
    const auto* bytes = reinterpret_cast<const unsigned char*>(block.data());
    for (int i = 0; i < 256; ++i)
      if (pair)
        SHA1UpdatePair(&ctx, &other, bytes, block.size());
      else
        SHA1Update(&ctx, bytes, block.size());
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t1);
    walls.push_back(std::chrono::duration<double>(Clock::now() - w0).count());
    SHA1FinalText(&ctx);
    SHA1FinalText(&other);
    runs.push_back(static_cast<double>(t1.tv_sec - t0.tv_sec) + static_cast<double>(t1.tv_nsec - t0.tv_nsec) * 1e-9);
  }
  wall = Summarise(walls).median;
  return Summarise(runs).median;
}

struct CaseResult {
  std::vector<double> curl, engine, ratio, curlCpu, engineCpu;
};

}  // namespace

int main(int argc, char** argv) {
  const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const int workers = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2;
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 9;
  const std::string cases = argc > 4 ? argv[4] : "plain,https,encrypted,disk";
  auto wanted = [&](const char* name) {
    return ("," + cases + ",").find(std::string(",") + name + ",") != std::string::npos;
  };
  const uint64_t size = mib << 20;
  const char* tmpfsEnv = std::getenv("DL_BENCH_TMPFS");
  const std::string tmpfs = tmpfsEnv ? tmpfsEnv : "/dev/shm";
  LogTools::SetDebugLogEnabled(false);
  GLobalData::GetInstance().SetDowndloadBlockThreadCount(workers);
  const char* sidesEnv = std::getenv("DL_BENCH_SIDES");
  const std::string onlySide = sidesEnv ? sidesEnv : "";
  const std::string loadBefore = benchrounds::LoadAverage();

  std::string sha1;
  Service http, https;
  if (!Start(http, false, size, sha1)) return 2;
  const std::string placement = http.placement;
  if (wanted("https") && !Start(https, true, size, sha1)) return 2;
  const char* diskEnv = std::getenv("DL_BENCH_DISK");
  const std::string disk = diskEnv ? diskEnv : http.fs->data_dir();
  const std::string tag = "/dl-bench-" + std::to_string(::getpid());

  std::map<std::string, CaseResult> results;
  // One round of a case: both sides, in the round's order, each file checked
  // and removed before the next run.
  auto round = [&](const char* name, const Service& s, bool encrypt, const std::string& dir, bool durable, int r) {
    const std::string curlOut = dir + tag + "-curl.bin", engineOut = dir + tag + "-engine.bin";
    const uint64_t served = encrypt ? size + VRFILE_UPDOWN::BlockCountOf(size) * 16 : size;
    Side c, e;
    auto runCurl = [&] {
      c = CurlRun(s, served, encrypt ? kBlockSize + 16 : kBlockSize, workers, curlOut, durable);
      const bool good = c.seconds >= 0 && (encrypt ? std::filesystem::file_size(curlOut) >= served
                                                   : benchrounds::FileSha1(curlOut) == sha1);
      std::filesystem::remove(curlOut);
      if (!good) {
        std::fprintf(stderr, "%s: curl's file is wrong\n", name);
        std::exit(2);
      }
    };
    auto runEngine = [&] {
      e = EngineRun(s, size, encrypt, engineOut);
      const bool good = e.seconds >= 0 && benchrounds::FileSha1(engineOut) == sha1;
      std::filesystem::remove(engineOut);
      VRFILE_UPDOWN::RemovePartialFiles(Utf8ToWide(engineOut), 0, s.xid);
      if (!good) {
        std::fprintf(stderr, "%s: the engine's file is wrong\n", name);
        std::exit(2);
      }
    };
    if (onlySide == "curl") {
      runCurl();
      e = c;
    } else if (onlySide == "engine") {
      runEngine();
      c = e;
    } else if (r % 2 == 0) {
      runCurl();
      runEngine();
    } else {
      runEngine();
      runCurl();
    }
    CaseResult& cr = results[name];
    cr.curl.push_back(c.seconds);
    cr.engine.push_back(e.seconds);
    cr.ratio.push_back(c.seconds / e.seconds);
    cr.curlCpu.push_back(c.cpu * 1024.0 / static_cast<double>(mib));
    cr.engineCpu.push_back(e.cpu * 1024.0 / static_cast<double>(mib));
    std::fprintf(stderr,
                 "%-9s round %d: curl %.2f s %.2f CPU s %ld faults, engine %.2f s %.2f CPU s %ld faults, ratio %.2f\n",
                 name, r + 1, c.seconds, c.cpu, c.faults, e.seconds, e.cpu, e.faults, c.seconds / e.seconds);
  };

  Use(http, false);
  for (int r = 0; r < rounds; ++r) {
    if (wanted("plain")) round("plain", http, false, tmpfs, false, r);
    if (wanted("disk")) round("disk", http, false, disk, true, r);
  }
  if (wanted("https")) {
    Use(https, true);
    for (int r = 0; r < rounds; ++r) round("https", https, false, tmpfs, false, r);
    https.fs.reset();
  }
  if (wanted("encrypted")) {
    Use(http, false);
    Json::Value on;
    on["action"] = "crypto";
    on["value"] = 1;
    if (http.fs->Hook(on)["code"].asInt() != 0 ||
        TransferKeyFetch(http.me["xid"].asUInt64(), http.me["domain_id"].asUInt64()).FetAndSaveKey(http.token) !=
            Err_None) {
      std::fprintf(stderr, "cannot switch encryption on\n");
      return 2;
    }
    // The stand-in encrypts each block the first time it lists it and keeps
    // the result; one listing before the timed rounds keeps that one-off cost
    // out of whichever side runs first.
    List(http);
    for (int r = 0; r < rounds; ++r) round("encrypted", http, true, tmpfs, false, r);
  }

  std::printf("file: %llu MiB, %d connection(s) each side, %d rounds alternating, %d of %u processors; %s\n",
              static_cast<unsigned long long>(mib), workers, rounds, benchrounds::UsableProcessors(),
              std::thread::hardware_concurrency(), placement.c_str());
  std::printf("load average before %s, after %s\n", loadBefore.c_str(), benchrounds::LoadAverage().c_str());
  std::printf("tmpfs target %s, disk target %s; every file checked by SHA-1 %s\n", tmpfs.c_str(), disk.c_str(),
              sha1.c_str());
  std::printf("%-10s %-22s %-22s %-22s %-18s %-18s\n", "case", "curl s", "engine s", "engine/curl", "curl CPU s/GiB",
              "engine CPU s/GiB");
  double sha1Wall = 0, pairWall = 0;
  const double sha1Pass = Sha1PassSeconds(sha1Wall, false);
  const double pairPass = Sha1PassSeconds(pairWall, true);
  bool met = true;
  for (const char* name : {"plain", "https", "encrypted", "disk"}) {
    auto it = results.find(name);
    if (it == results.end()) continue;
    const CaseResult& cr = it->second;
    const auto ratio = Summarise(cr.ratio);
    std::printf("%-10s %-22s %-22s %-22s %-18s %-18s\n", name, Text(Summarise(cr.curl)).c_str(),
                Text(Summarise(cr.engine)).c_str(), Text(ratio).c_str(), Text(Summarise(cr.curlCpu)).c_str(),
                Text(Summarise(cr.engineCpu)).c_str());
    const std::string n = name;
    if ((n == "plain" || n == "disk" || n == "https") && ratio.median < 0.9) met = false;
  }
  const double passWall = sha1Wall * static_cast<double>(mib) / 1024.0;
  std::printf(
      "on one thread here: one SHA-1 pass over a GiB %.2f CPU s (%.2f s wall, %.3f s for this file); two SHA-1s in "
      "one pass %.2f CPU s (%.2f s wall)\n",
      sha1Pass, sha1Wall, passWall, pairPass, pairWall);
  // The floor of each round: curl's time of that round or one SHA-1 pass
  // over the file, whichever is longer.
  for (const char* name : {"plain", "https", "encrypted", "disk"}) {
    auto it = results.find(name);
    if (it == results.end()) continue;
    const CaseResult& cr = it->second;
    std::vector<double> floors, ratios;
    for (size_t i = 0; i < std::min(cr.curl.size(), cr.engine.size()); ++i) {
      floors.push_back(std::max(cr.curl[i], passWall));
      ratios.push_back(floors.back() / cr.engine[i]);
    }
    const auto ratio = Summarise(ratios);
    const std::string n = name;
    const bool goal = n == "plain" || n == "https";
    std::printf("%-10s floor max(curl, one SHA-1 pass) %s s, floor / engine %s%s\n", name,
                Text(Summarise(floors)).c_str(), Text(ratio).c_str(),
                goal ? (ratio.median >= 0.8 ? " (goal 0.80)" : " (goal 0.80: missed)") : "");
    if (goal && ratio.median < 0.8) met = false;
  }
  if (results.count("plain")) {
    const CaseResult& p = results["plain"];
    const double curlCpu = Summarise(p.curlCpu).median, engineCpu = Summarise(p.engineCpu).median;
    const double allowed = 1.1 * curlCpu + sha1Pass + 0.2;
    std::printf("plain CPU s/GiB: engine %.2f, goal 1.1 x curl %.2f + one SHA-1 pass %.2f + 0.2 = %.2f%s\n", engineCpu,
                curlCpu, sha1Pass, allowed, engineCpu <= allowed ? "" : " (missed)");
    if (engineCpu > allowed) met = false;
  }
  if (results.count("plain") && results.count("encrypted")) {
    std::vector<double> r;
    const auto& p = results["plain"].engine;
    const auto& e = results["encrypted"].engine;
    for (size_t i = 0; i < std::min(p.size(), e.size()); ++i) r.push_back(p[i] / e[i]);
    const auto s = Summarise(r);
    std::printf("engine encrypted / engine plain (rate): %s\n", Text(s).c_str());
    if (s.median < 0.8) met = false;
  }
  std::printf(
      "goals: engine/curl >= 0.90 (plain, disk, https) with the whole-file check; floor / engine >= 0.80 (plain, "
      "https); encrypted/plain >= 0.80\n");
  return met ? 0 : 1;
}
