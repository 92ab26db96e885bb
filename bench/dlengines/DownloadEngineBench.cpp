// Download speed of the block engine against libcurl fetching the same blocks
// with the same parallelism, in one run, from the stand-in file service on
// loopback: plain, then with transfer encryption on.
//   curl:   list the blocks (prepare, diffs of 16), then WORKERS threads GET
//           the blocks over kept-alive connections and write each at its
//           offset into one file, as `curl -o` would.
//   engine: CDLFileFactory -> Perform (listing, SHA-1 check of every block,
//           decryption, durable write, progress file, final rename).
// Usage: download_engine_bench [SIZE_MIB [WORKERS [ROUNDS [OUT_DIR]]]]  (1024, 2, 2, the
// stand-in's data folder);
// each figure is the best of ROUNDS. Exit status 1 when the engine reaches
// less than 0.9 of curl plain, or encrypted less than 0.8 of plain.
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FileServiceProcess.h"
#include "StringHelper.h"
#include "http/BlockRecords.h"
#include "context/GLobalData.h"
#include "session/TransferKeyFetch.h"
#include "transfer/download/DLFileFactory.h"

namespace {

using Clock = std::chrono::steady_clock;

size_t Keep(char* p, size_t s, size_t n, void* out) {
  static_cast<std::string*>(out)->append(p, s * n);
  return s * n;
}

struct Block {
  int64_t index;
  std::string url, auth;
};

// The listing as the engine asks for it, through plain curl.
std::vector<Block> List(testsupport::FileServiceProcess& fs, const std::string& token, uint64_t xid) {
  CURL* c = curl_easy_init();
  auto post = [&](const std::string& path, const Json::Value& body) {
    Json::StreamWriterBuilder w;
    w["indentation"] = "";
    const std::string text = Json::writeString(w, body);
    std::string out;
    curl_slist* hl = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(c, CURLOPT_URL, (fs.base_url() + "/api" + path).c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, text.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, hl);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Keep);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &out);
    curl_easy_perform(c);
    curl_slist_free_all(hl);
    Json::Value v;
    Json::Reader().parse(out, v);
    return v;
  };
  std::vector<Block> blocks;
  auto take = [&](const Json::Value& bundle) {
    for (const auto& e : bundle)
      blocks.push_back({e["i"].asInt64(), fs.base_url() + e["t"].asString(), "x-block-auth: " + e["m"]["x-block-auth"].asString()});
  };
  Json::Value p;
  p["token"] = token;
  p["xid"] = static_cast<Json::UInt64>(xid);
  const Json::Value prep = post("/v3/cairn/file/download/prepare", p)["data"];
  const int64_t max = prep["block_max"].asInt64();
  take(prep["bundle"]);
  while (static_cast<int64_t>(blocks.size()) <= max) {
    Json::Value d = p;
    d["fileVer"] = prep["file_version"];
    for (int64_t i = static_cast<int64_t>(blocks.size()); i <= max && d["bids"].size() < 16; ++i)
      d["bids"].append(static_cast<Json::Int64>(i));
    const Json::Value bundle = post("/v2/cairn/file/download/diff", d)["data"]["bundle"];
    if (bundle.empty()) break;
    take(bundle);
  }
  curl_easy_cleanup(c);
  return blocks;
}

// Seconds for curl to list and fetch every block into `out`; negative on a
// failure.
double CurlRun(testsupport::FileServiceProcess& fs, const std::string& token, uint64_t xid, uint64_t size,
               int workers, const std::string& out) {
  const auto t0 = Clock::now();
  const std::vector<Block> blocks = List(fs, token, xid);
  const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::atomic<size_t> next{0};
  std::atomic<uint64_t> got{0};
  std::atomic<bool> ok{fd >= 0};
  std::vector<std::thread> threads;
  for (int w = 0; w < workers; ++w)
    threads.emplace_back([&] {
      CURL* c = curl_easy_init();
      std::string body;
      for (size_t i; ok && (i = next++) < blocks.size();) {
        body.clear();
        body.reserve(kBlockSize + 64);
        curl_slist* hl = curl_slist_append(nullptr, blocks[i].auth.c_str());
        curl_easy_setopt(c, CURLOPT_URL, blocks[i].url.c_str());
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, hl);
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Keep);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
        long status = 0;
        if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        curl_slist_free_all(hl);
        if (status != 200 ||
            ::pwrite(fd, body.data(), body.size(), static_cast<off_t>(blocks[i].index) * kBlockSize) !=
                static_cast<ssize_t>(body.size()))
          ok = false;
        got += body.size();
      }
      curl_easy_cleanup(c);
    });
  for (auto& t : threads) t.join();
  if (fd >= 0) ::close(fd);
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  std::filesystem::remove(out);
  return ok && got >= size ? s : -1;
}

double EngineRun(const std::string& token, uint64_t xid, uint64_t size, bool encrypt, const std::string& out) {
  VRFILE_UPDOWN::DlInfo info;
  info.xid = xid;
  info.fileSize = size;
  info.encrypt = encrypt;
  info.token = token;
  info.targetPath = Utf8ToWide(out);
  info.keyInfo = GLobalData::GetInstance().GetEncryptKeyInfo();
  std::unique_ptr<VRFILE_UPDOWN::IFileDownload> engine(VRFILE_UPDOWN::CDLFileFactory::GetInstance().CreateObj(info));
  const auto t0 = Clock::now();
  const ErrorNo rc = engine->Perform();
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  const bool whole = rc == Err_None && std::filesystem::file_size(out) == size;
  engine->RemoveFiles();
  if (!whole) std::fprintf(stderr, "engine download failed: %d\n", static_cast<int>(rc));
  return whole ? s : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const int workers = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2;
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 2;
  // Where both sides write: the stand-in's data folder (disk) unless given.
  const std::string outDir = argc > 4 ? argv[4] : std::string();
  const uint64_t size = mib << 20;
  testsupport::FileServiceOptions opts;
  if (!std::getenv("CORVANTA_BIN_DIR")) opts.binary = std::string(CORVANTA_BIN_DIR) + "/fileservice";
  testsupport::FileServiceProcess fs(opts);
  if (!fs.ok()) {
    std::fprintf(stderr, "cannot start fileservice: %s\n", fs.error().c_str());
    return 2;
  }
  const std::string source = fs.data_dir() + "/bench-source.bin";
  {
    std::ofstream f(source, std::ios::binary);
    std::string buf(1 << 20, '\0');
    uint64_t x = 88172645463325252ull;
    for (uint64_t done = 0; done < size; done += buf.size()) {
      for (size_t i = 0; i < buf.size(); i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(&buf[i], &x, 8);
      }
      f.write(buf.data(), static_cast<std::streamsize>(buf.size()));
    }
  }
  const std::string token = fs.Login("demo", "demo123");
  Json::Value who;
  who["token"] = token;
  const Json::Value me = fs.Api("/v1/account/info", who)["data"];
  Json::Value imp;
  imp["action"] = "import";
  imp["parent"] = me["cage_home"];
  imp["name"] = "big.bin";
  imp["local_path"] = source;
  const Json::Value made = fs.Hook(imp);
  std::filesystem::remove(source);
  if (made["code"].asInt() != 0) {
    std::fprintf(stderr, "import failed\n");
    return 2;
  }
  const uint64_t xid = made["data"]["xid"].asUInt64();
  GLobalData& g = GLobalData::GetInstance();
  g.SetUseHttps(false);
  g.SetApiAddress(fs.api_host());
  g.SetBlockHost(fs.host_slashes());
  g.SetDowndloadBlockThreadCount(workers);
  const std::string out = (outDir.empty() ? fs.data_dir() : outDir) + "/bench-out-" + std::to_string(::getpid()) + ".bin";

  double curlPlain = 1e9, enginePlain = 1e9, curlEnc = 1e9, engineEnc = 1e9;
  auto best = [](double& slot, double s) {
    if (s < 0) std::exit(2);
    slot = std::min(slot, s);
  };
  for (int r = 0; r < rounds; ++r) {
    best(curlPlain, CurlRun(fs, token, xid, size, workers, out));
    best(enginePlain, EngineRun(token, xid, size, false, out));
  }
  Json::Value on;
  on["action"] = "crypto";
  on["value"] = 1;
  if (fs.Hook(on)["code"].asInt() != 0 ||
      TransferKeyFetch(me["xid"].asUInt64(), me["domain_id"].asUInt64()).FetAndSaveKey(token) != Err_None) {
    std::fprintf(stderr, "cannot switch encryption on\n");
    return 2;
  }
  // The stand-in encrypts each block (digests and bytes) the first time it
  // lists the block and keeps the result; one listing before the timed rounds
  // keeps that one-off cost out of whichever side happens to run first.
  List(fs, token, xid);
  for (int r = 0; r < rounds; ++r) {
    best(curlEnc, CurlRun(fs, token, xid, size + (size / kBlockSize) * 16, workers, out));
    best(engineEnc, EngineRun(token, xid, size, true, out));
  }

  auto rate = [mib](double s) { return static_cast<double>(mib) / s; };
  std::printf("file: %llu MiB, %d worker(s), best of %d, %u processors, load %s\n",
              static_cast<unsigned long long>(mib), workers, rounds, std::thread::hardware_concurrency(),
              [] {
                std::ifstream f("/proc/loadavg");
                std::string a, b, c;
                f >> a >> b >> c;
                static std::string s;
                s = a + " " + b + " " + c;
                return s.c_str();
              }());
  std::printf("plain      curl   %8.1f MiB/s (%.2f s)\n", rate(curlPlain), curlPlain);
  std::printf("plain      engine %8.1f MiB/s (%.2f s)   engine/curl %.2f (goal >= 0.90)\n", rate(enginePlain),
              enginePlain, curlPlain / enginePlain);
  std::printf("encrypted  curl   %8.1f MiB/s (%.2f s)   (server streams the encrypted blocks it keeps)\n", rate(curlEnc), curlEnc);
  std::printf("encrypted  engine %8.1f MiB/s (%.2f s)   engine/curl %.2f, encrypted/plain %.2f (goal >= 0.80)\n",
              rate(engineEnc), engineEnc, curlEnc / engineEnc, enginePlain / engineEnc);
  const bool met = curlPlain / enginePlain >= 0.9 && enginePlain / engineEnc >= 0.8;
  return met ? 0 : 1;
}
