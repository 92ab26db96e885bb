// Block encryption against the protocol's shared vectors and the stand-in's
// own OpenSSL implementation: key stub, dynamic key, block sizes, failures.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "BlockCryptoVectors.h"
#include "Crypto.h"
#include "HomeTest.h"
#include "SampleKeyRecord.h"
#include "StringHelper.h"
#include "TestData.h"
#include "transfer/BlockCrypto.h"

namespace {

namespace v = blockcrypto_vectors;
using VAesFileVR3::CBlockKey;
using VAesFileVR3::UsrEncryptKeyInfo_t;

using coretest::SampleRecord;

// A record whose key text wraps `dynKey` the way the service does.
UsrEncryptKeyInfo_t RecordFor(const std::string& dynKey) {
  UsrEncryptKeyInfo_t info = SampleRecord();
  std::string stub;
  VAesFileVR3::format_key_stub(info, stub);
  info.keyText = fileservice::crypto::WrapDynamicKey(stub, dynKey);
  return info;
}

std::string SampleBlock() {
  std::string b(v::kSampleBlockSize, '\0');
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>((i * 7 + 3) & 0xFF);
  return b;
}

class BlockCrypto : public testsupport::HomeTest {};

TEST_F(BlockCrypto, KeyStubAndDynamicKeyMatchTheSharedVectors) {
  EXPECT_STREQ(VAesFileVR3::kBlockIv, v::kBlockIv);
  const UsrEncryptKeyInfo_t info = SampleRecord();
  char* da = nullptr;
  VAesFileVR3::sha1_hex("a1B2c3D4e5F6g7H8i9J0k!l#m$n%o&p*\nTIME:1700000000\nXID:101\nDOMAIN:1\nUSER:101\n", &da);
  ASSERT_NE(da, nullptr);
  EXPECT_STREQ(da, v::kSampleDigestA);
  delete[] da;
  char out[33];
  VAesFileVR3::derive_key_text(v::kSampleDigestA, v::kSampleDigestB, out);
  EXPECT_STREQ(out, v::kSampleStub);
  std::string stub;
  VAesFileVR3::format_key_stub(info, stub);
  EXPECT_EQ(stub, v::kSampleStub);

  std::string dyn;
  VAesFileVR3::aes_decrypt_hex(reinterpret_cast<const unsigned char*>(stub.data()),
                               reinterpret_cast<const unsigned char*>(stub.data()), dyn, info.keyText);
  EXPECT_EQ(dyn, v::kSampleDynamicKey);
}

// The sample block encrypts to exactly the bytes the service expects.
TEST_F(BlockCrypto, SampleBlockAndEmptyBlockCiphertexts) {
  const UsrEncryptKeyInfo_t info = SampleRecord();
  CBlockKey key("CUpFileHlp");
  const std::string plain = SampleBlock();
  std::string cipher;
  ASSERT_EQ(key.EncryBlock(cipher, info, plain.data(), static_cast<int>(plain.size())), Err_None);
  EXPECT_EQ(cipher.size(), v::kSampleCipherSize);
  EXPECT_EQ(testsupport::Sha1Hex(cipher), v::kSampleCipherSha1);
  EXPECT_EQ(testsupport::Md5Hex(cipher), v::kSampleCipherMd5);
  EXPECT_EQ(BytesToHex(reinterpret_cast<const unsigned char*>(cipher.data()), 16), v::kSampleCipherHead);

  std::string empty;
  ASSERT_EQ(key.EncryBlock(empty, info, "", 0), Err_None);
  EXPECT_EQ(BytesToHex(reinterpret_cast<const unsigned char*>(empty.data()), empty.size()), v::kSampleEmptyCipher);
}

TEST_F(BlockCrypto, RoundTripsAndAgreesWithTheServiceImplementation) {
  const UsrEncryptKeyInfo_t info = SampleRecord();
  CBlockKey up("CUpFileHlp");
  CBlockKey down("CDownFileHlp");
  for (size_t n : {size_t(0), size_t(1), size_t(15), size_t(16), size_t(4194304)}) {
    SCOPED_TRACE(n);
    const std::string plain = testsupport::Bytes(n, static_cast<uint32_t>(n) + 1);
    std::string cipher = "head";  // appended to, never replaced
    ASSERT_EQ(up.EncryBlock(cipher, info, plain.data(), static_cast<int>(n)), Err_None);
    ASSERT_EQ(cipher.substr(0, 4), "head");
    cipher.erase(0, 4);
    EXPECT_EQ(cipher.size(), VAesFileVR3::EncryptedSize(n));
    EXPECT_EQ(cipher.size(), (n / 16 + 1) * 16);
    std::string theirs;
    ASSERT_TRUE(fileservice::crypto::EncryptBlock(v::kSampleDynamicKey, plain, theirs));
    EXPECT_EQ(cipher, theirs);
    std::string back;
    ASSERT_EQ(down.DecryptBlock(back, info, cipher.data(), static_cast<int>(cipher.size())), Err_None);
    EXPECT_EQ(back, plain);
    // Decrypted over itself: the same bytes, in the same memory when the
    // buffer has the cipher's room (a received block's buffer has it).
    std::string over = theirs;
    over.reserve(over.size() + 16);
    const char* at = over.data();
    ASSERT_EQ(down.DecryptBlockInPlace(over, info), Err_None);
    EXPECT_EQ(over, plain);
    EXPECT_EQ(over.data(), at) << "decrypted into another buffer";
  }
}

TEST_F(BlockCrypto, DecryptionFailuresAre809AndLeaveTheOutputAlone) {
  const UsrEncryptKeyInfo_t info = SampleRecord();
  CBlockKey key("CDownFileHlp");
  std::string cipher;
  ASSERT_EQ(key.EncryBlock(cipher, info, "hello, blocks", 13), Err_None);
  std::string out = "kept";
  EXPECT_EQ(key.DecryptBlock(out, info, cipher.data(), 17), Err_Crypt_Failed);  // not a multiple of 16
  EXPECT_EQ(key.DecryptBlock(out, info, cipher.data(), 0), Err_Crypt_Failed);
  std::string damaged = cipher;
  damaged.back() ^= 0x5A;  // the padding no longer checks out
  EXPECT_EQ(key.DecryptBlock(out, info, damaged.data(), static_cast<int>(damaged.size())), Err_Crypt_Failed);
  EXPECT_EQ(out, "kept");
  // Decrypted over itself, a damaged block leaves nothing of its bytes.
  std::string over = damaged;
  EXPECT_EQ(key.DecryptBlockInPlace(over, info), Err_Crypt_Failed);
  EXPECT_TRUE(over.empty());
  EXPECT_EQ(key.DecryptBlock(out, info, nullptr, 16), Err_Crypt_NoData);
  EXPECT_EQ(key.EncryBlock(out, info, nullptr, 16), Err_Crypt_NoData);
  EXPECT_NE(AllLogs().find("CDownFileHlp::DecryptBlock 结束调用,错误代码:809"), std::string::npos);
}

// A key text that does not decrypt under the record's stub (a wrong or stale
// transfer key) is refused instead of yielding a garbage key, and so is a
// dynamic key shorter than the 32 bytes AES-256 takes.
TEST_F(BlockCrypto, WrongOrShortDynamicKeysAreRefused) {
  struct Case {
    const char* name;
    UsrEncryptKeyInfo_t info;
    ErrorNo want;
  };
  UsrEncryptKeyInfo_t otherTime = SampleRecord();
  otherTime.TIME += 1;  // the stub differs: the final block's padding fails
  UsrEncryptKeyInfo_t emptyText = SampleRecord();
  emptyText.keyText.clear();
  UsrEncryptKeyInfo_t notHex = SampleRecord();
  notHex.keyText[0] = 'z';
  const Case cases[] = {
      {"wrong stub", otherTime, Err_DynKey_Decrypt},
      {"empty key text", emptyText, Err_DynKey_Decrypt},
      {"not hexadecimal", notHex, Err_DynKey_Decrypt},
      {"15 characters", RecordFor(std::string(15, 'k')), Err_DynKey_Decrypt},
      {"16 characters", RecordFor(std::string(16, 'k')), Err_DynKey_Decrypt},
      {"31 characters", RecordFor(std::string(31, 'k')), Err_DynKey_Decrypt},
      {"32 characters", RecordFor(std::string(32, 'k')), Err_None},
      {"48 characters", RecordFor(std::string(48, 'k')), Err_None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CBlockKey key("CUpFileHlp");
    std::string out;
    EXPECT_EQ(key.EncryBlock(out, c.info, "abc", 3), c.want);
    EXPECT_EQ(key.HasKey(), c.want == Err_None);
    if (c.want != Err_None) {
      EXPECT_TRUE(out.empty());
    }
  }
  // A record whose texts overflow the stub buffers forms no stub.
  UsrEncryptKeyInfo_t longKey = SampleRecord();
  longKey.clientKey.assign(200, 'a');
  CBlockKey key("CUpFileHlp");
  std::string out;
  EXPECT_EQ(key.GenerateDynaicKey(longKey), Err_DynKey_Build);
  // The key never reaches the log.
  EXPECT_EQ(AllLogs().find(v::kSampleDynamicKey), std::string::npos);
}

// Reader threads encrypt at once with one key that the first of them builds.
TEST_F(BlockCrypto, ConcurrentFirstUseBuildsOneKey) {
  const UsrEncryptKeyInfo_t info = SampleRecord();
  CBlockKey key("CUpFileHlp");
  const std::string plain = testsupport::Bytes(100000, 4);
  std::string want;
  ASSERT_TRUE(fileservice::crypto::EncryptBlock(v::kSampleDynamicKey, plain, want));
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      for (int j = 0; j < 5; ++j) {
        std::string out;
        if (key.EncryBlock(out, info, plain.data(), static_cast<int>(plain.size())) == Err_None && out == want) ++good;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 40);
}

}  // namespace
