// Upload speed against the stand-in file service on loopback: one file
// uploaded by the engine the factory picks (whole-file SHA-1, block digests,
// create/diff, PUTs, confirms, commit; plain, then encrypted) next to plain
// curl PUTs of the same blocks on the same number of connections (tickets
// fetched beforehand, each block read from the file before its PUT). Each
// run gets a fresh service, so no block is held already.
// Usage: upload_bench [SIZE_MIB [UPLOADERS [ROUNDS]]]   (defaults 1024, 2,
// the engine's default number of uploader threads, and 3); each figure is
// the best of ROUNDS, the three sides taking turns; UPLOAD_BENCH_FRESH=1
// makes the curl side open a new connection per block.
// Prints the rates and the ratio engine / curl (plain); exit status 1 when
// the plain engine reaches less than 0.8 of curl.
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FileServiceProcess.h"
#include "StringHelper.h"
#include "TempHome.h"
#include "TestData.h"
#include "context/GLobalData.h"
#include "http/UploadAPI.h"
#include "session/TransferKeyFetch.h"
#include "transfer/Digests.h"
#include "transfer/UpFileFactory.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace VRFILE_UPDOWN;

struct Service {
  explicit Service(int crypto) {
    testsupport::FileServiceOptions opts;
    opts.crypto = crypto;
    if (!std::getenv("CORVANTA_BIN_DIR")) opts.binary = std::string(CORVANTA_BIN_DIR) + "/fileservice";
    fs = std::make_unique<testsupport::FileServiceProcess>(opts);
    if (!fs->ok()) return;
    GLobalData& g = GLobalData::GetInstance();
    g.Reset();
    g.SetUseHttps(false);
    g.SetApiAddress(fs->api_host());
    g.SetBlockHost(fs->host_slashes());
    token = fs->Login("demo", "demo123");
    Json::Value who;
    who["token"] = token;
    Json::Value info = fs->Api("/v1/account/info", who)["data"];
    home = info["cage_home"].asUInt64();
    if (crypto) TransferKeyFetch(info["xid"].asUInt64(), info["domain_id"].asUInt64()).FetAndSaveKey(token);
  }
  std::unique_ptr<testsupport::FileServiceProcess> fs;
  std::string token;
  uint64_t home = 0;
};

bool ReadBlock(int fd, uint64_t index, std::string& out, uint64_t size) {
  const uint64_t at = index * kBlockSize;
  out.resize(std::min<uint64_t>(kBlockSize, size - at));
  return ::pread(fd, out.data(), out.size(), static_cast<off_t>(at)) == static_cast<ssize_t>(out.size());
}

struct Body {
  const std::string* data;
  size_t at = 0;
};
size_t Feed(char* buf, size_t s, size_t n, void* p) {
  Body* b = static_cast<Body*>(p);
  size_t k = std::min(s * n, b->data->size() - b->at);
  std::memcpy(buf, b->data->data() + b->at, k);
  b->at += k;
  return k;
}
size_t Drop(char*, size_t s, size_t n, void*) { return s * n; }

// Seconds for `uploaders` curl handles (kept-alive) to PUT every block.
double CurlPuts(Service& s, const std::string& path, uint64_t size, int uploaders, bool& ok) {
  const uint64_t count = (size + kBlockSize - 1) / kBlockSize;
  int fd = ::open(path.c_str(), O_RDONLY);
  // Tickets for every block: the create and the diffs a client would send.
  final_block_list all, needed;
  std::string block;
  SHA1_CTX whole;
  SHA1Init(&whole);
  for (uint64_t i = 0; i < count; ++i) {
    ReadBlock(fd, i, block, size);
    SHA1Update(&whole, reinterpret_cast<const unsigned char*>(block.data()), block.size());
    auto b = std::make_shared<final_block>();
    b->index = i;
    b->strong = testsupport::Sha1Hex(block);
    b->weak = testsupport::Md5Hex(block);
    b->size = block.size();
    all.push_back(b);
  }
  SHA1FinalText(&whole);
  uint64_t xid = 0, ver = 0;
  for (size_t at = 0; at < all.size(); at += 16) {
    final_block_list batch(all.begin() + static_cast<long>(at), all.begin() + static_cast<long>(std::min(at + 16, all.size())));
    upload_api_result res;
    ErrorNo code = at == 0 ? UploadAPI::UploadCreate(s.token, res, s.home, "curl.bin", size, whole.text, batch, needed, ver, xid)
                           : UploadAPI::UploadDiff(s.token, res, xid, ver, batch, needed);
    if (code != Err_None) {
      std::fprintf(stderr, "offer failed: %d\n", int(code));
      ok = false;
    }
  }
  std::atomic<size_t> next{0};
  std::atomic<bool> good{needed.size() == count};
  std::vector<std::thread> threads;
  auto t0 = Clock::now();
  // UPLOAD_BENCH_FRESH=1: a new handle (connection) per PUT, as the engine's
  // request class makes one per perform.
  const bool fresh = std::getenv("UPLOAD_BENCH_FRESH") != nullptr;
  for (int w = 0; w < uploaders; ++w)
    threads.emplace_back([&] {
      CURL* c = curl_easy_init();
      std::string bytes;
      for (size_t i; good && (i = next++) < needed.size();) {
        if (fresh) {
          curl_easy_cleanup(c);
          c = curl_easy_init();
        }
        const final_block& b = *needed[i];
        if (!ReadBlock(fd, b.index, bytes, size)) good = false;
        curl_slist* hl = curl_slist_append(nullptr, "Expect:");
        for (const auto& name : b.headers.getMemberNames())
          hl = curl_slist_append(hl, (name + ": " + b.headers[name].asString()).c_str());
        const std::string url = "http:" + s.fs->host_slashes() + b.stub;
        Body body{&bytes};
        curl_easy_setopt(c, CURLOPT_URL, url.c_str());
        curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(c, CURLOPT_READFUNCTION, Feed);
        curl_easy_setopt(c, CURLOPT_READDATA, &body);
        curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(bytes.size()));
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, hl);
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Drop);
        long status = 0;
        if (curl_easy_perform(c) != CURLE_OK) good = false;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        if (status != 200 && status != 201) good = false;
        curl_slist_free_all(hl);
      }
      curl_easy_cleanup(c);
    });
  for (auto& t : threads) t.join();
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  ::close(fd);
  if (!good) {
    std::fprintf(stderr, "curl PUTs failed\n");
    ok = false;
  }
  return secs;
}

double EngineUpload(Service& s, const std::string& path, bool encrypt, bool& ok) {
  UpInfo up;
  up.parentXid = s.home;
  up.token = s.token;
  up.localPath = Utf8ToWide(path);
  up.fileName = L"engine.bin";
  up.encrypt = encrypt;
  up.keyInfo = GLobalData::GetInstance().GetEncryptKeyInfo();
  auto t0 = Clock::now();
  std::unique_ptr<IFileUpload> engine(CUpFileFactory::GetInstance().CreateObj(up));
  ErrorNo code = engine->perform();
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  if (code != Err_None) {
    std::fprintf(stderr, "engine upload failed: %d\n", int(code));
    ok = false;
  }
  return secs;
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const int uploaders = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2;
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  const uint64_t size = mib << 20;
  GLobalData::GetInstance().SetUploadBlockThreadCount(uploaders);
  testsupport::TempHome home;
  const std::string path = home.file("upload.bin");
  {
    int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    for (uint64_t i = 0; i * kBlockSize < size; ++i) {
      std::string b = testsupport::Bytes(std::min<uint64_t>(kBlockSize, size - i * kBlockSize), static_cast<uint32_t>(1000 + i));
      if (::pwrite(fd, b.data(), b.size(), static_cast<off_t>(i * kBlockSize)) != static_cast<ssize_t>(b.size())) return 2;
    }
    ::close(fd);
  }
  double load[3] = {0, 0, 0};
  if (FILE* f = fopen("/proc/loadavg", "r")) {
    if (fscanf(f, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3) load[0] = -1;
    fclose(f);
  }
  std::printf("file: %llu MiB, %d uploader(s), best of %d, load average %.2f %.2f %.2f, %u cores\n",
              static_cast<unsigned long long>(mib), uploaders, rounds, load[0], load[1], load[2],
              std::thread::hardware_concurrency());

  bool ok = true;
  double curl_s = 1e9, plain_s = 1e9, sealed_s = 1e9;
  for (int r = 0; r < rounds && ok; ++r) {
    {
      Service s(0);
      if (!s.fs->ok()) return 2;
      curl_s = std::min(curl_s, CurlPuts(s, path, size, uploaders, ok));
    }
    {
      Service s(0);
      plain_s = std::min(plain_s, EngineUpload(s, path, false, ok));
    }
    {
      Service s(1);
      sealed_s = std::min(sealed_s, EngineUpload(s, path, true, ok));
    }
  }
  if (!ok) return 2;
  const double curl_rate = mib / curl_s, plain_rate = mib / plain_s, sealed_rate = mib / sealed_s;
  std::printf("curl PUTs of the blocks:          %8.1f MiB/s  (%.2f s)\n", curl_rate, curl_s);
  std::printf("engine, plain (incl. hashing):    %8.1f MiB/s  (%.2f s)  ratio %.2f\n", plain_rate, plain_s,
              plain_rate / curl_rate);
  std::printf("engine, encrypted:                %8.1f MiB/s  (%.2f s)  ratio %.2f\n", sealed_rate, sealed_s,
              sealed_rate / curl_rate);
  std::printf("goal: engine plain >= 0.80 of curl\n");
  return plain_rate >= 0.8 * curl_rate ? 0 : 1;
}
