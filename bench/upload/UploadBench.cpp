// Upload speed against the stand-in file service on loopback: one file
// uploaded by the engine the factory picks (whole-file SHA-1, block digests,
// create/diff, PUTs, confirms, commit; plain, then encrypted) next to plain
// curl PUTs of the same blocks on the same number of connections (tickets
// fetched beforehand, each block read from the file before its PUT). Each
// run gets a fresh service, so no block is held already.
// Usage: upload_bench [SIZE_MIB [UPLOADERS [ROUNDS [SIDE]]]]   (defaults
// 1024, 2, the engine's default number of uploader threads, and 7; SIDE
// curl, plain or encrypted runs that side alone, for a profiler). The three sides
// run in a different order each round (curl first, second or third); each
// figure is the median (min-max) of the rounds, the ratios those of the
// sides' times in the same round, CPU the seconds of this process per GiB
// (the stand-in runs in its own process). Every engine run hashes the whole
// file (nothing kept in the hash cache from the run before), while the curl
// side's digests and offers are made before its clock starts: the ratio
// shows what hashing, offers and confirms cost beside the bare PUTs.
// UPLOAD_BENCH_FRESH=1 makes the
// curl side open a new connection per block. BENCH_SERVER_CPUS puts the
// stand-in on processors of its own.
// The CPU floor: curl's CPU per GiB plus one pass of each digest the
// protocol needs (the whole file's SHA-1, each block's SHA-1 and MD5) and,
// encrypted, one pass of the block cipher; the passes are measured here (the
// library's digests, OpenSSL's AES-256-CBC) over a cached buffer. Goals: the
// engine's CPU per GiB within 1.10x of that floor plain, 1.15x encrypted.
// Exit status 1 when the plain engine's median ratio to curl is below 0.95
// or a CPU goal is missed.
#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../common/Rounds.h"
#include "FileServiceProcess.h"
#include "LogTools.h"
#include "StringHelper.h"
#include "TempHome.h"
#include "TestData.h"
#include "context/GLobalData.h"
#include "http/UploadAPI.h"
#include "session/TransferKeyFetch.h"
#include "transfer/Digests.h"
#include "transfer/HashCache.h"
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
    placement = benchrounds::PlaceServer(fs->pid());
    if (placement.empty()) {
      std::fprintf(stderr, "BENCH_SERVER_CPUS could not be applied to the stand-in\n");
      std::exit(2);
    }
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
  std::string placement;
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
double CurlPuts(Service& s, const std::string& path, uint64_t size, int uploaders, bool& ok, double& cpu) {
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
    final_block_list batch(all.begin() + static_cast<long>(at),
                           all.begin() + static_cast<long>(std::min(at + 16, all.size())));
    upload_api_result res;
    ErrorNo code =
        at == 0 ? UploadAPI::UploadCreate(s.token, res, s.home, "curl.bin", size, whole.text, batch, needed, ver, xid)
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
  const double cpu0 = benchrounds::ProcessCpu();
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
  cpu = benchrounds::ProcessCpu() - cpu0;
  ::close(fd);
  if (!good) {
    std::fprintf(stderr, "curl PUTs failed\n");
    ok = false;
  }
  return secs;
}

double EngineUpload(Service& s, const std::string& path, bool encrypt, bool& ok, double& cpu) {
  UpInfo up;
  up.parentXid = s.home;
  up.token = s.token;
  up.localPath = Utf8ToWide(path);
  up.fileName = L"engine.bin";
  up.encrypt = encrypt;
  up.keyInfo = GLobalData::GetInstance().GetEncryptKeyInfo();
  // Every run uploads the file as a new one: no whole-file SHA-1 left in the
  // hash cache by the run before.
  hash_cache::GetInstance().remove(up.localPath);
  auto t0 = Clock::now();
  const double cpu0 = benchrounds::ProcessCpu();
  std::unique_ptr<IFileUpload> engine(CUpFileFactory::GetInstance().CreateObj(up));
  ErrorNo code = engine->perform();
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  cpu = benchrounds::ProcessCpu() - cpu0;
  if (code != Err_None) {
    std::fprintf(stderr, "engine upload failed: %d\n", int(code));
    ok = false;
  }
  return secs;
}

// CPU seconds of one pass over a GiB: the library's SHA-1 and MD5, and
// OpenSSL's AES-256-CBC encryption (a cached 4 MiB buffer, 256 times; the
// median of three).
struct Passes {
  double sha1 = 0, md5 = 0, aes = 0;
};
double ThreadCpu() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}
Passes MeasurePasses() {
  const std::string block = testsupport::Bytes(kBlockSize, 11);
  const auto* bytes = reinterpret_cast<const unsigned char*>(block.data());
  std::vector<double> sha1, md5, aes;
  std::vector<unsigned char> sealed(kBlockSize + 32);
  const unsigned char key[32] = {1, 2, 3}, iv[16] = {4, 5, 6};
  for (int k = 0; k < 3; ++k) {
    double t0 = ThreadCpu();
    SHA1_CTX s;
    SHA1Init(&s);
    for (int i = 0; i < 256; ++i) SHA1Update(&s, bytes, block.size());
    SHA1FinalText(&s);
    sha1.push_back(ThreadCpu() - t0);
    t0 = ThreadCpu();
    MD5::MD5_CTX m;
    MD5::Init(&m);
    for (int i = 0; i < 256; ++i) MD5::Update(&m, bytes, block.size());
    unsigned char d[16];
    MD5::Final(&m, d);
    md5.push_back(ThreadCpu() - t0);
    t0 = ThreadCpu();
    for (int i = 0; i < 256; ++i) {
      EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
      int n = 0, f = 0;
      EVP_EncryptInit_ex(c, EVP_aes_256_cbc(), nullptr, key, iv);
      EVP_EncryptUpdate(c, sealed.data(), &n, bytes, static_cast<int>(block.size()));
      EVP_EncryptFinal_ex(c, sealed.data() + n, &f);
      EVP_CIPHER_CTX_free(c);
    }
    aes.push_back(ThreadCpu() - t0);
  }
  Passes p;
  p.sha1 = benchrounds::Summarise(sha1).median;
  p.md5 = benchrounds::Summarise(md5).median;
  p.aes = benchrounds::Summarise(aes).median;
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const int uploaders = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2;
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 7;
  const std::string only = argc > 4 ? argv[4] : "";
  if (!only.empty()) {
    // One side alone, for a profiler: no figures, no goal.
    LogTools::SetDebugLogEnabled(false);
    GLobalData::GetInstance().SetUploadBlockThreadCount(uploaders);
    testsupport::TempHome home;
    const std::string path = home.file("upload.bin");
    benchrounds::WritePseudoRandom(path, mib << 20);
    bool ok = true;
    for (int r = 0; r < rounds && ok; ++r) {
      Service s(only == "encrypted" ? 1 : 0);
      if (!s.fs->ok()) return 2;
      double cpu = 0;
      const double secs = only == "curl" ? CurlPuts(s, path, mib << 20, uploaders, ok, cpu)
                                         : EngineUpload(s, path, only == "encrypted", ok, cpu);
      std::printf("%s: %.2f s, %.2f CPU s\n", only.c_str(), secs, cpu);
    }
    return ok ? 0 : 2;
  }
  const uint64_t size = mib << 20;
  LogTools::SetDebugLogEnabled(false);
  GLobalData::GetInstance().SetUploadBlockThreadCount(uploaders);
  testsupport::TempHome home;
  const std::string path = home.file("upload.bin");
  {
    int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    for (uint64_t i = 0; i * kBlockSize < size; ++i) {
      std::string b =
          testsupport::Bytes(std::min<uint64_t>(kBlockSize, size - i * kBlockSize), static_cast<uint32_t>(1000 + i));
      if (::pwrite(fd, b.data(), b.size(), static_cast<off_t>(i * kBlockSize)) != static_cast<ssize_t>(b.size()))
        return 2;
    }
    ::close(fd);
  }
  const std::string loadBefore = benchrounds::LoadAverage();

  bool ok = true;
  std::vector<double> curlS, plainS, sealedS, plainRatio, sealedRatio, curlCpu, plainCpu, sealedCpu;
  std::string placement;
  const double perGiB = 1024.0 / static_cast<double>(mib);
  for (int r = 0; r < rounds && ok; ++r) {
    double c = 0, p = 0, e = 0, cc = 0, pc = 0, ec = 0;
    // Each run gets a fresh service; the order turns every round.
    auto curl = [&] {
      Service s(0);
      if (!s.fs->ok()) std::exit(2);
      placement = s.placement;
      c = CurlPuts(s, path, size, uploaders, ok, cc);
    };
    auto plain = [&] {
      Service s(0);
      if (!s.fs->ok()) std::exit(2);
      p = EngineUpload(s, path, false, ok, pc);
    };
    auto sealed = [&] {
      Service s(1);
      if (!s.fs->ok()) std::exit(2);
      e = EngineUpload(s, path, true, ok, ec);
    };
    switch (r % 3) {
      case 0:
        curl();
        plain();
        sealed();
        break;
      case 1:
        plain();
        sealed();
        curl();
        break;
      default:
        sealed();
        curl();
        plain();
        break;
    }
    curlS.push_back(c);
    plainS.push_back(p);
    sealedS.push_back(e);
    plainRatio.push_back(c / p);
    sealedRatio.push_back(c / e);
    curlCpu.push_back(cc * perGiB);
    plainCpu.push_back(pc * perGiB);
    sealedCpu.push_back(ec * perGiB);
    std::fprintf(stderr, "round %d: curl %.2f s (%.2f CPU s), engine plain %.2f s (%.2f), encrypted %.2f s (%.2f)\n",
                 r + 1, c, cc, p, pc, e, ec);
  }
  if (!ok) return 2;
  using benchrounds::Summarise;
  using benchrounds::Text;
  std::printf(
      "file: %llu MiB, %d uploader(s) and connections each side, %d rounds in turning order, %d of %u "
      "processors; %s\n",
      static_cast<unsigned long long>(mib), uploaders, rounds, benchrounds::UsableProcessors(),
      std::thread::hardware_concurrency(), placement.c_str());
  std::printf("load average before %s, after %s\n", loadBefore.c_str(), benchrounds::LoadAverage().c_str());
  std::printf("%-34s %-22s %-22s %-20s\n", "side", "seconds", "engine/curl (rate)", "CPU s/GiB");
  std::printf("%-34s %-22s %-22s %-20s\n", "curl PUTs of the needed blocks", Text(Summarise(curlS)).c_str(), "",
              Text(Summarise(curlCpu)).c_str());
  const auto plainSummary = Summarise(plainRatio);
  std::printf("%-34s %-22s %-22s %-20s\n", "engine plain (hash, offers, PUTs)", Text(Summarise(plainS)).c_str(),
              Text(plainSummary).c_str(), Text(Summarise(plainCpu)).c_str());
  std::printf("%-34s %-22s %-22s %-20s\n", "engine encrypted", Text(Summarise(sealedS)).c_str(),
              Text(Summarise(sealedRatio)).c_str(), Text(Summarise(sealedCpu)).c_str());
  const Passes passes = MeasurePasses();
  // The floor: what the path must do at the least, measured in this run.
  const double curlMedian = Summarise(curlCpu).median;
  const double plainFloor = curlMedian + 2 * passes.sha1 + passes.md5;
  const double sealedFloor = plainFloor + passes.aes;
  const double plainMedian = Summarise(plainCpu).median, sealedMedian = Summarise(sealedCpu).median;
  const bool plainMet = plainMedian <= 1.10 * plainFloor, sealedMet = sealedMedian <= 1.15 * sealedFloor;
  std::printf("one pass per GiB here: SHA-1 %.2f s, MD5 %.2f s, AES-256-CBC %.2f s\n", passes.sha1, passes.md5,
              passes.aes);
  std::printf(
      "CPU floor per GiB = curl's CPU for the same PUTs + one SHA-1 pass (the whole file) + one SHA-1 and one MD5 "
      "pass (each block); encrypted + one AES-256-CBC pass: plain %.2f, encrypted %.2f\n",
      plainFloor, sealedFloor);
  std::printf(
      "CPU s/GiB: engine plain %.2f = %.2fx the floor (goal <= 1.10%s); encrypted %.2f = %.2fx (goal <= 1.15%s)\n",
      plainMedian, plainMedian / plainFloor, plainMet ? "" : ", missed", sealedMedian, sealedMedian / sealedFloor,
      sealedMet ? "" : ", missed");
  std::printf("goal: engine plain >= 0.95 of curl (median)\n");
  return plainSummary.median >= 0.95 && plainMet && sealedMet ? 0 : 1;
}
