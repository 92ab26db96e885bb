// Serving speed of the stand-in file service on loopback: a file downloaded
// by the block protocol (prepare, diff, one GET per 4 MiB block, SHA-1 of
// every block checked as a client does) against one plain GET of the same
// bytes as a static file, both with libcurl over kept-alive connections.
// Usage: fileservice_bench [SIZE_MIB [WORKERS]]   (defaults 1024 and 2, the
// client engine's default number of download workers)
// Prints both rates and their ratio; exit status 1 when the block download
// reaches less than half of the static rate.
#include <curl/curl.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../common/CurlGet.h"
#include "../common/Rounds.h"
#include "FileServiceProcess.h"
#include "TestData.h"
#include "win32/JsonText.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kBlock = 4194304;

std::string Sha1(const std::string& s) { return testsupport::Sha1Hex(s); }

using benchcurl::Keep;
size_t Count(char*, size_t s, size_t n, void* out) {
  *static_cast<uint64_t*>(out) += s * n;
  return s * n;
}

struct Http {
  CURL* c = curl_easy_init();
  ~Http() { curl_easy_cleanup(c); }
  long Get(const std::string& url, const std::vector<std::string>& headers, std::string& body) {
    return benchcurl::Get(c, url, headers, body, kBlock + 64);
  }
  Json::Value Post(const std::string& url, const Json::Value& body) {
    Json::StreamWriterBuilder w;
    w["indentation"] = "";
    std::string text = Json::writeString(w, body), out;
    curl_slist* hl = curl_slist_append(nullptr, "Content-Type: application/json");
    hl = curl_slist_append(hl, "Expect:");
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, text.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, hl);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Keep);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &out);
    curl_easy_perform(c);
    curl_slist_free_all(hl);
    Json::Value v;
    jsontext::ParseLenient(out, v);
    return v;
  }
};

}  // namespace

int main(int argc, char** argv) {
  uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  // The client's download engine runs two workers unless configured otherwise.
  int workers = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2;
  uint64_t size = mib << 20;
  curl_global_init(CURL_GLOBAL_ALL);
  testsupport::FileServiceOptions opts;
  if (!std::getenv("CORVANTA_BIN_DIR")) opts.binary = std::string(CORVANTA_BIN_DIR) + "/fileservice";
  testsupport::FileServiceProcess fs(opts);
  if (!fs.ok()) {
    std::fprintf(stderr, "cannot start fileservice: %s\n", fs.error().c_str());
    return 2;
  }
  // The same bytes as a static file and as a stored file of the demo user.
  std::string path = fs.data_dir() + "/data/static/big.bin";
  benchrounds::WritePseudoRandom(path, size);
  std::string token = fs.Login("demo", "demo123");
  Json::Value tb;
  tb["token"] = token;
  uint64_t home = fs.Api("/v1/account/info", tb)["data"]["cage_home"].asUInt64();
  Json::Value imp;
  imp["action"] = "import";
  imp["parent"] = static_cast<Json::UInt64>(home);
  imp["name"] = "big.bin";
  imp["local_path"] = path;
  Json::Value made = fs.Hook(imp);
  if (made["code"].asInt() != 0) {
    std::fprintf(stderr, "import failed\n");
    return 2;
  }
  uint64_t xid = made["data"]["xid"].asUInt64();
  std::printf("file: %llu MiB on %s\n", static_cast<unsigned long long>(mib), fs.base_url().c_str());

  // 1. Block download as the client's engine does it: list the blocks
  // (prepare, then diffs of 16), and fetch them on `workers` connections,
  // checking each block's SHA-1 against the listing.
  Http http;
  auto t0 = Clock::now();
  Json::Value p;
  p["token"] = token;
  p["xid"] = static_cast<Json::UInt64>(xid);
  Json::Value prep = http.Post(fs.base_url() + "/api/v3/cairn/file/download/prepare", p);
  int64_t max = prep["data"]["block_max"].asInt64();
  std::vector<Json::Value> bundle(prep["data"]["bundle"].begin(), prep["data"]["bundle"].end());
  while (static_cast<int64_t>(bundle.size()) <= max) {
    Json::Value d;
    d["token"] = token;
    d["xid"] = static_cast<Json::UInt64>(xid);
    d["fileVer"] = prep["data"]["file_version"];
    for (int64_t i = static_cast<int64_t>(bundle.size()); i <= max && d["bids"].size() < 16; ++i)
      d["bids"].append(static_cast<Json::Int64>(i));
    Json::Value a = http.Post(fs.base_url() + "/api/v2/cairn/file/download/diff", d);
    if (a["data"]["bundle"].empty()) break;
    for (const auto& e : a["data"]["bundle"]) bundle.push_back(e);
  }
  std::atomic<size_t> next{0};
  std::atomic<uint64_t> got{0};
  std::atomic<bool> ok{static_cast<int64_t>(bundle.size()) == max + 1};
  std::vector<std::thread> threads;
  for (int w = 0; w < workers; ++w)
    threads.emplace_back([&] {
      Http h;
      std::string body;
      for (size_t i; ok && (i = next++) < bundle.size();) {
        const Json::Value& e = bundle[i];
        long st =
            h.Get(fs.base_url() + e["t"].asString(), {"x-block-auth: " + e["m"]["x-block-auth"].asString()}, body);
        if (st != 200 || Sha1(body) != e["s"].asString()) ok = false;
        got += body.size();
      }
    });
  for (auto& t : threads) t.join();
  double block_s = std::chrono::duration<double>(Clock::now() - t0).count();
  if (!ok || got != size) {
    std::fprintf(stderr, "block download failed (%llu bytes)\n", static_cast<unsigned long long>(got.load()));
    return 2;
  }

  // 2. One plain GET of the static file.
  uint64_t plain = 0;
  CURL* c = curl_easy_init();
  std::string url = fs.base_url() + "/static/big.bin";
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Count);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &plain);
  auto t1 = Clock::now();
  CURLcode rc = curl_easy_perform(c);
  double plain_s = std::chrono::duration<double>(Clock::now() - t1).count();
  curl_easy_cleanup(c);
  if (rc != CURLE_OK || plain != size) {
    std::fprintf(stderr, "static download failed\n");
    return 2;
  }

  double block_rate = mib / block_s, plain_rate = mib / plain_s;
  std::printf("block GETs, %d connection(s), SHA-1 checked: %8.1f MiB/s  (%.2f s)\n", workers, block_rate, block_s);
  std::printf("curl, one static GET:                       %8.1f MiB/s  (%.2f s)\n", plain_rate, plain_s);
  std::printf("ratio: %.2f (goal >= 0.50)\n", block_rate / plain_rate);
  curl_global_cleanup();
  return block_rate >= 0.5 * plain_rate ? 0 : 1;
}
