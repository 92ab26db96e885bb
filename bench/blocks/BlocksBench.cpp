// Per 4 MiB block: the library's SHA-1 (both forms), MD5 and AES-256-CBC
// block encryption beside OpenSSL's own EVP for the same algorithm. The two
// sides of a pair are timed interleaved, block by block in alternating order,
// by this thread's CPU time (so other load on the machine counts for neither
// side); each figure is the median (min-max) of the rounds.
// Usage: blocks_bench [ROUNDS]   (default 41)
#include <openssl/evp.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "../common/Rounds.h"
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

double ThreadCpu() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

using Work = std::function<void()>;

// EVP digest of one block.
Work EvpDigest(const EVP_MD* md) {
  return [md] {
    static thread_local EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_DigestInit_ex(ctx, md, nullptr);
    EVP_DigestUpdate(ctx, Data(), kBlock);
    EVP_DigestFinal_ex(ctx, out, &len);
    volatile unsigned char sink = out[0];
    (void)sink;
  };
}

constexpr char kKey[] = "Q7w!E9r#T1y$U3i%O5p&A7s*D9f+G2h-";

// Times `ours` and `theirs` one block each per round, the order turning every
// round; prints the medians (min-max) and the median of the rounds' ratios.
void Pair(const char* ours, const Work& a, const char* theirs, const Work& b, int rounds, const char* goal) {
  a();  // warm both up: first-use set-up is not a block's cost
  b();
  std::vector<double> ta, tb, ratio;
  for (int r = 0; r < rounds; ++r) {
    double x = 0, y = 0;
    auto run = [](const Work& w) {
      const double t0 = ThreadCpu();
      w();
      return ThreadCpu() - t0;
    };
    if (r % 2 == 0) {
      x = run(a);
      y = run(b);
    } else {
      y = run(b);
      x = run(a);
    }
    ta.push_back(x * 1000);
    tb.push_back(y * 1000);
    ratio.push_back(x / y);
  }
  using benchrounds::Summarise;
  using benchrounds::Text;
  std::printf("%-24s %-24s ms/block   %-20s %-24s ms/block   ratio %s%s\n", ours, Text(Summarise(ta), "%.3f").c_str(),
              theirs, Text(Summarise(tb), "%.3f").c_str(), Text(Summarise(ratio), "%.3f").c_str(), goal);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 41;
  LogTools::SetDebugLogEnabled(false);
  std::printf("Per 4 MiB block, thread CPU time, %d interleaved rounds, load average %s:\n", rounds,
              benchrounds::LoadAverage().c_str());
  Pair(
      "sha1 (function form)",
      [] {
        SHA1_CTX ctx;
        SHA1Init(&ctx);
        SHA1Update(&ctx, Data(), kBlock);
        SHA1FinalText(&ctx);
        volatile char sink = ctx.text[0];
        (void)sink;
      },
      "sha1 openssl", EvpDigest(EVP_sha1()), rounds, " (goal <= 1.10)");
  Pair(
      "sha1 (class)",
      [] {
        SHA1 sha;
        sha.Input(Data(), kBlock);
        uint32_t w[5];
        sha.Result(w);
        volatile uint32_t sink = w[0];
        (void)sink;
      },
      "sha1 openssl", EvpDigest(EVP_sha1()), rounds, " (goal <= 1.10)");
  Pair(
      "md5",
      [] {
        MD5::MD5_CTX ctx;
        MD5::Init(&ctx);
        MD5::Update(&ctx, Data(), kBlock);
        unsigned char d[16];
        MD5::Final(&ctx, d);
        volatile unsigned char sink = d[0];
        (void)sink;
      },
      "md5 openssl", EvpDigest(EVP_md5()), rounds, "");

  // A key record whose key text holds kKey, as the handshake stores it.
  VAesFileVR3::UsrEncryptKeyInfo_t info;
  info.clientKey = "a1B2c3D4e5F6g7H8i9J0k!l#m$n%o&p*";
  info.TIME = 1700000000;
  info.XID = info.USER = 101;
  info.DOMAIN = 1;
  info.keyText = "67ef8e66cbb61ced57853c0943aadbbcbbf914e27a053ab80d270ea82016ebba4fed4d9e3bd52bb5c13516188a135507";
  VAesFileVR3::CBlockKey key("CUpFileHlp");
  std::string sealed;
  sealed.reserve(kBlock + 16);
  std::string out(kBlock + 16, '\0');
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  bool keyOk = true;
  Pair(
      "aes-256-cbc EncryBlock",
      [&] {
        sealed.clear();
        if (key.EncryBlock(sealed, info, Block().data(), static_cast<int>(kBlock)) != Err_None) keyOk = false;
      },
      "aes-256-cbc openssl",
      [&] {
        int a = 0, b = 0;
        auto* dst = reinterpret_cast<unsigned char*>(out.data());
        EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, reinterpret_cast<const unsigned char*>(kKey),
                           reinterpret_cast<const unsigned char*>(VAesFileVR3::kBlockIv));
        EVP_EncryptUpdate(ctx, dst, &a, Data(), static_cast<int>(kBlock));
        EVP_EncryptFinal_ex(ctx, dst + a, &b);
      },
      rounds, " (goal <= 1.10)");
  EVP_CIPHER_CTX_free(ctx);
  if (!keyOk) {
    std::fprintf(stderr, "EncryBlock failed\n");
    return 2;
  }
  return 0;
}
