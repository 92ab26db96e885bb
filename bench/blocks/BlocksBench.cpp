// Per 4 MiB block: the library's SHA-1 (both forms), MD5 and AES-256-CBC
// block encryption beside OpenSSL's own EVP figure for the same algorithm,
// measured in the same run. Prints a table with the ratios.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>

#include "LogTools.h"
#include "transfer/BlockCrypto.h"
#include "transfer/Digests.h"

namespace {

constexpr size_t kBlock = 4194304;

const std::string& Block() {
  static const std::string b = [] {
    std::string s(kBlock, '\0');
    uint32_t x = 2463534242u;
    for (char& c : s) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      c = static_cast<char>(x);
    }
    return s;
  }();
  return b;
}

const unsigned char* Data() { return reinterpret_cast<const unsigned char*>(Block().data()); }

// Mean seconds per block of each benchmark, by name.
std::map<std::string, double>& Seconds() {
  static std::map<std::string, double> s;
  return s;
}

template <class F>
void Run(benchmark::State& state, const char* name, F&& f) {
  size_t n = 0;
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    f();
    ++n;
  }
  Seconds()[name] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / double(n);
  state.SetBytesProcessed(static_cast<int64_t>(n * kBlock));
}

void EvpDigest(benchmark::State& state, const EVP_MD* md, const char* name) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  Run(state, name, [&] {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_DigestInit_ex(ctx, md, nullptr);
    EVP_DigestUpdate(ctx, Data(), kBlock);
    EVP_DigestFinal_ex(ctx, out, &len);
    benchmark::DoNotOptimize(out);
  });
  EVP_MD_CTX_free(ctx);
}

void BM_Sha1Function(benchmark::State& state) {
  Run(state, "sha1 (function form)", [] {
    SHA1_CTX ctx;
    SHA1Init(&ctx);
    SHA1Update(&ctx, Data(), kBlock);
    SHA1FinalText(&ctx);
    benchmark::DoNotOptimize(ctx.text);
  });
}
void BM_Sha1Class(benchmark::State& state) {
  Run(state, "sha1 (class)", [] {
    SHA1 sha;
    sha.Input(Data(), kBlock);
    uint32_t w[5];
    sha.Result(w);
    benchmark::DoNotOptimize(w);
  });
}
void BM_Sha1Evp(benchmark::State& state) { EvpDigest(state, EVP_sha1(), "sha1 openssl"); }

void BM_Md5(benchmark::State& state) {
  Run(state, "md5", [] {
    MD5::MD5_CTX ctx;
    MD5::Init(&ctx);
    MD5::Update(&ctx, Data(), kBlock);
    unsigned char d[16];
    MD5::Final(&ctx, d);
    benchmark::DoNotOptimize(d);
  });
}
void BM_Md5Evp(benchmark::State& state) { EvpDigest(state, EVP_md5(), "md5 openssl"); }

constexpr char kKey[] = "Q7w!E9r#T1y$U3i%O5p&A7s*D9f+G2h-";

void BM_AesEncryBlock(benchmark::State& state) {
  // A key record whose key text holds kKey, as the handshake stores it.
  VAesFileVR3::UsrEncryptKeyInfo_t info;
  info.clientKey = "a1B2c3D4e5F6g7H8i9J0k!l#m$n%o&p*";
  info.TIME = 1700000000;
  info.XID = info.USER = 101;
  info.DOMAIN = 1;
  info.keyText =
      "67ef8e66cbb61ced57853c0943aadbbcbbf914e27a053ab80d270ea82016ebba4fed4d9e3bd52bb5c13516188a135507";
  VAesFileVR3::CBlockKey key("CUpFileHlp");
  std::string out;
  out.reserve(kBlock + 16);
  Run(state, "aes-256-cbc EncryBlock", [&] {
    out.clear();
    if (key.EncryBlock(out, info, Block().data(), static_cast<int>(kBlock)) != Err_None) state.SkipWithError("key");
    benchmark::DoNotOptimize(out.data());
  });
}
void BM_AesEvp(benchmark::State& state) {
  static const unsigned char* key = reinterpret_cast<const unsigned char*>(kKey);
  std::string out(kBlock + 16, '\0');
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  Run(state, "aes-256-cbc openssl", [&] {
    int a = 0, b = 0;
    auto* dst = reinterpret_cast<unsigned char*>(out.data());
    EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, reinterpret_cast<const unsigned char*>(VAesFileVR3::kBlockIv));
    EVP_EncryptUpdate(ctx, dst, &a, Data(), static_cast<int>(kBlock));
    EVP_EncryptFinal_ex(ctx, dst + a, &b);
    benchmark::DoNotOptimize(dst);
  });
  EVP_CIPHER_CTX_free(ctx);
}

BENCHMARK(BM_Sha1Evp)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Sha1Function)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Sha1Class)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Md5Evp)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Md5)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_AesEvp)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_AesEncryBlock)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void Line(const char* ours, const char* theirs, const char* goal) {
  const double a = Seconds()[ours], b = Seconds()[theirs];
  if (a <= 0 || b <= 0) return;
  std::printf("%-24s %8.3f ms/block   %-22s %8.3f ms/block   ratio %.3f%s\n", ours, a * 1000, theirs, b * 1000, a / b,
              goal);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  LogTools::SetDebugLogEnabled(false);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\nPer 4 MiB block, the library beside OpenSSL's EVP in the same run:\n");
  Line("sha1 (function form)", "sha1 openssl", " (goal <= 1.10)");
  Line("sha1 (class)", "sha1 openssl", " (goal <= 1.10)");
  Line("md5", "md5 openssl", "");
  Line("aes-256-cbc EncryBlock", "aes-256-cbc openssl", " (goal <= 1.10)");
  return 0;
}
