// The three digest forms against standard vectors and OpenSSL, their stored
// layouts across a save and restore, and the whole-file SHA-1 helpers.
#include <unistd.h>
#include <cstring>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "HomeTest.h"
#include "StringHelper.h"
#include "TempHome.h"
#include "TestData.h"
#include "operations/CoreTools.h"
#include "operations/FileHelper.h"
#include "transfer/Digests.h"

namespace {

const unsigned char* U(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

std::string Md5Of(const std::string& data, size_t piece) {
  MD5::MD5_CTX ctx;
  MD5::Init(&ctx);
  for (size_t off = 0; off < data.size(); off += piece)
    MD5::Update(&ctx, U(data) + off, std::min(piece, data.size() - off));
  unsigned char d[16];
  MD5::Final(&ctx, d);
  return BytesToHex(d, 16);
}

std::string Sha1ClassOf(const std::string& data, size_t piece) {
  SHA1 sha;
  for (size_t off = 0; off < data.size(); off += piece) sha.Input(U(data) + off, std::min(piece, data.size() - off));
  uint32_t w[5];
  if (!sha.Result(w)) return "corrupted";
  return BytesToHex(reinterpret_cast<unsigned char*>(w), 20);
}

std::string Sha1FuncOf(const std::string& data, size_t piece) {
  SHA1_CTX ctx;
  SHA1Init(&ctx);
  for (size_t off = 0; off < data.size(); off += piece)
    SHA1Update(&ctx, U(data) + off, std::min(piece, data.size() - off));
  SHA1FinalText(&ctx);
  return ctx.text;
}

struct Vector {
  const char* name;
  std::string data;
  const char* md5;
  const char* sha1;
};

// RFC 1321 and FIPS 180-1 vectors, fed whole, byte by byte and in pieces
// that straddle block boundaries.
TEST(Digests, StandardVectorsInEveryFeedingPattern) {
  const Vector vectors[] = {
      {"empty", "", "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "abc", "900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "8215ef0796a20bcaaae116d3876c664a",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {"million a", std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21",
       "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const Vector& v : vectors) {
    for (size_t piece : {size_t(1) << 30, size_t(1), size_t(55), size_t(64), size_t(100), size_t(4097)}) {
      if (piece == 1 && v.data.size() > 100000) continue;
      SCOPED_TRACE(std::string(v.name) + " piece " + std::to_string(piece));
      EXPECT_EQ(Md5Of(v.data, piece), v.md5);
      EXPECT_EQ(Sha1ClassOf(v.data, piece), v.sha1);
      EXPECT_EQ(Sha1FuncOf(v.data, piece), v.sha1);
    }
  }
}

// Random lengths around the padding limits agree with OpenSSL's digests.
TEST(Digests, AgreeWithOpenSslAroundPaddingLimits) {
  const std::string data = testsupport::Bytes(9 * 1024 * 1024 + 7, 3);
  for (size_t len : {size_t(55), size_t(56), size_t(63), size_t(64), size_t(119), size_t(120), size_t(128),
                     size_t(4194304), data.size()}) {
    const std::string part = data.substr(0, len);
    SCOPED_TRACE(len);
    EXPECT_EQ(Md5Of(part, 65536), testsupport::Md5Hex(part));
    EXPECT_EQ(Sha1ClassOf(part, 262144 + 13), testsupport::Sha1Hex(part));
    EXPECT_EQ(Sha1FuncOf(part, 4194304), testsupport::Sha1Hex(part));
  }
}

// The paired updates give what two separate updates give: each context
// keeps its own history (one of them a prefix ahead, on a block boundary or
// not), and the bytes come in pieces that straddle blocks.
TEST(Digests, PairedUpdatesEqualTwoSeparateOnes) {
  const std::string data = testsupport::Bytes(4 * 1024 * 1024 + 1000, 7);
  for (size_t ahead : {size_t(0), size_t(64), size_t(4096), size_t(10), size_t(63)}) {
    for (size_t piece : {size_t(1), size_t(63), size_t(64), size_t(65), size_t(1) << 20, data.size()}) {
      if (piece == 1 && ahead != 10) continue;
      SCOPED_TRACE("ahead " + std::to_string(ahead) + ", piece " + std::to_string(piece));
      // `whole` has taken `ahead` bytes of a prefix before the shared bytes;
      // the other contexts start fresh.
      const std::string prefix = data.substr(0, ahead);
      const std::string shared = data.substr(ahead, piece == 1 ? 5000 : data.size() - ahead);
      SHA1_CTX whole, block, sha;
      MD5::MD5_CTX md5;
      SHA1Init(&whole);
      SHA1Init(&block);
      SHA1Init(&sha);
      MD5::Init(&md5);
      SHA1Update(&whole, U(prefix), prefix.size());
      for (size_t off = 0; off < shared.size(); off += piece) {
        const size_t n = std::min(piece, shared.size() - off);
        SHA1UpdatePair(&whole, &block, U(shared) + off, n);
        SHA1MD5Update(&sha, &md5, U(shared) + off, n);
      }
      SHA1FinalText(&whole);
      SHA1FinalText(&block);
      SHA1FinalText(&sha);
      unsigned char d[16];
      MD5::Final(&md5, d);
      EXPECT_EQ(std::string(whole.text), testsupport::Sha1Hex(prefix + shared));
      EXPECT_EQ(std::string(block.text), testsupport::Sha1Hex(shared));
      EXPECT_EQ(std::string(sha.text), testsupport::Sha1Hex(shared));
      EXPECT_EQ(BytesToHex(d, 16), testsupport::Md5Hex(shared));
    }
  }
}

TEST(Digests, Md5FinalLeavesAFreshContext) {
  MD5::MD5_CTX ctx;
  MD5::Init(&ctx);
  unsigned char first[16], second[16];
  MD5::Update(&ctx, U(std::string("abc")), 3);
  MD5::Final(&ctx, first);
  MD5::Update(&ctx, U(std::string("abc")), 3);
  MD5::Final(&ctx, second);
  EXPECT_EQ(BytesToHex(first, 16), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(BytesToHex(second, 16), BytesToHex(first, 16));
}

TEST(Digests, Sha1ResultSwapsInPlaceAndInputAfterwardsCorrupts) {
  SHA1 sha;
  sha.Input(U(std::string("abc")), 3);
  uint32_t a[5], b[5], c[5];
  ASSERT_TRUE(sha.Result(a));
  ASSERT_TRUE(sha.Result(b));
  ASSERT_TRUE(sha.Result(c));
  EXPECT_EQ(BytesToHex(reinterpret_cast<unsigned char*>(a), 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(b[0], 0xA9993E36u);  // machine order on the second call
  EXPECT_EQ(std::memcmp(a, c, 20), 0);

  sha.Input(U(std::string("x")), 1);
  EXPECT_FALSE(sha.Result(a));
  sha.Input(nullptr, 0);  // a count of 0 changes nothing, not even corrupted
  sha.Reset();
  sha.Input(U(std::string("abc")), 3);
  EXPECT_TRUE(sha.Result(a));
}

// The hash cache saves the raw bytes of both SHA-1 forms and continues or
// finishes from them later: a restored copy must give the same digest.
TEST(Digests, StoredStatesRestoreByteForByte) {
  const std::string data = testsupport::Bytes(3 * 4194304 + 1000, 9);
  const std::string head = data.substr(0, 4194304 + 77);
  const std::string tail = data.substr(head.size());

  SHA1_CTX ctx;
  SHA1Init(&ctx);
  SHA1Update(&ctx, U(head), head.size());
  unsigned char saved[sizeof(SHA1_CTX)];
  std::memcpy(saved, &ctx, sizeof saved);
  SHA1_CTX restored;
  std::memcpy(&restored, saved, sizeof saved);
  SHA1Update(&restored, U(tail), tail.size());
  SHA1FinalText(&restored);
  EXPECT_STREQ(restored.text, testsupport::Sha1Hex(data).c_str());
  // Only the text is left after the final step.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&restored), 92), std::string(92, '\0'));

  // The class form, saved after Result and restored, is read with a second
  // Result call that swaps the words back.
  SHA1 sha;
  sha.Input(U(data), data.size());
  uint32_t words[5];
  ASSERT_TRUE(sha.Result(words));
  unsigned char blob[sizeof(SHA1)];
  std::memcpy(blob, &sha, sizeof blob);
  SHA1 back;
  std::memcpy(static_cast<void*>(&back), blob, sizeof blob);
  uint32_t again[5];
  ASSERT_TRUE(back.Result(again));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(again[i], __builtin_bswap32(words[i]));
  // The stored words are little-endian: the first state word comes first.
  uint32_t first;
  std::memcpy(&first, blob, 4);
  EXPECT_EQ(first, words[0]);
}

class FileDigests : public testsupport::HomeTest {};

// A 9 MiB file (three blocks, the last one short) through both whole-file
// helpers; the parallel one must digest the chunks in file order.
TEST_F(FileDigests, WholeFileSha1SequentialAndParallelAgree) {
  const std::string data = testsupport::Bytes(9 * 1024 * 1024 + 12345, 21);
  const std::string path = home.file("nine.bin");
  testsupport::WriteAll(path, data);
  const std::string want = testsupport::Sha1Hex(data);

  std::string parallel;
  ASSERT_EQ(FileHelper::GetFileSha1(Utf8ToWide(path), parallel), 0);
  EXPECT_EQ(parallel, want);
  std::string sequential;
  int reports = 0;
  ASSERT_TRUE(Tools::GetFileSha1(
      sequential, nullptr, [&](VRFILE_UPDOWN::ProgressType, double, double, double) { return ++reports, false; },
      Utf8ToWide(path)));
  EXPECT_EQ(sequential, want);
  EXPECT_GE(reports, 2);

  // Many chunks, repeatedly: an ordering slip between tasks shows here.
  const std::string many = testsupport::Bytes(40 * 655360 + 3, 5);
  testsupport::WriteAll(path, many);
  for (int round = 0; round < 5; ++round) {
    std::string got;
    ASSERT_EQ(FileHelper::GetFileSha1(Utf8ToWide(path), got), 0);
    ASSERT_EQ(got, testsupport::Sha1Hex(many)) << "round " << round;
  }

  std::string untouched = "x";
  EXPECT_NE(FileHelper::GetFileSha1(Utf8ToWide(home.file("missing")), untouched), 0);
  EXPECT_EQ(untouched, "x");
  testsupport::WriteAll(path, "");
  ASSERT_EQ(FileHelper::GetFileSha1(Utf8ToWide(path), untouched), 0);
  EXPECT_EQ(untouched, "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST_F(FileDigests, ToolsSha1EmptyCancelAndMissing) {
  const std::string empty = home.file("empty.bin");
  testsupport::WriteAll(empty, "");
  std::string out;
  ASSERT_TRUE(Tools::GetFileSha1(out, nullptr, nullptr, Utf8ToWide(empty)));
  EXPECT_EQ(out, "da39a3ee5e6b4b0d3255bfef95601890afd80709");  // one letter case for every digest

  const std::string big = home.file("big.bin");
  testsupport::WriteAll(big, testsupport::Bytes(300000, 1));
  out = "before";
  int asked = 0;
  EXPECT_FALSE(Tools::GetFileSha1(
      out, [&] { return ++asked, true; }, nullptr, Utf8ToWide(big)));
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(out, "before");

  // A file cut short while it is read ends without a digest, never with one
  // made of stale buffer bytes.
  const std::string shrinking = home.file("shrinking.bin");
  testsupport::WriteAll(shrinking, testsupport::Bytes(100000, 2));
  bool cut = false;
  EXPECT_FALSE(Tools::GetFileSha1(
      out, nullptr,
      [&](VRFILE_UPDOWN::ProgressType, double, double done, double) {
        if (done > 0 && !cut) cut = ::truncate(shrinking.c_str(), 65536 + 10) == 0;
        return false;
      },
      Utf8ToWide(shrinking)));
  EXPECT_TRUE(cut);
  EXPECT_EQ(out, "before");

  EXPECT_FALSE(Tools::GetFileSha1(out, nullptr, nullptr, Utf8ToWide(home.file("none"))));
  EXPECT_NE(AllLogs().find("Tools::GetFileSha1"), std::string::npos);

  std::string whole = "prefix:";
  ASSERT_TRUE(Tools::ReadWholeFile(whole, Utf8ToWide(big)));
  EXPECT_EQ(whole, "prefix:" + testsupport::Bytes(300000, 1));
  EXPECT_FALSE(Tools::ReadWholeFile(whole, Utf8ToWide(home.file("none"))));
}

}  // namespace
