/*
 * Turns a transfer key record into a dynamic AES key and encrypts or decrypts blocks with it.
 * format_key_stub hashes two texts made from the record and has derive_key_text weave the digests
 * into a 32-character stub; GenerateDynaicKey uses that stub as key and vector to decrypt the
 * record's key text. Crypt, behind the whole-block methods, and BeginSeal both call
 * GenerateDynaicKey first, so the key is built on first use and only read afterwards. Whole blocks
 * go through AesCbc, while a sealer keeps its own cipher context from BeginSeal through Update to
 * Finish.
 */
#include "transfer/BlockCrypto.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include "LogTools.h"
#include "StringHelper.h"
#include "session/TransferKeyFetch.h"
#include "transfer/StepLog.h"

namespace VAesFileVR3 {

// Protocol constants: the file service decrypts what clients encrypt with
// them and derives the same key stubs.
const char kBlockIv[17] = "Cvt!BlockIV#0516";

namespace {

// Each entry picks one character of each digest by its remainder: 0x9E37 is 40503, and 40503 % 40
// is 23, so it takes digest_a[23] and, counted from the end, digest_b[16]. Another value or order
// gives another stub, under which the key text no longer decrypts.
constexpr uint32_t kDeriveTable[16] = {0x9E37u, 0x1F2Bu, 0x0C11u, 0x7A3Du, 0x5E29u, 0x2B1Fu, 0x6D0Du, 0x3C47u,
                                       0x48A3u, 0x15F5u, 0x7FFFu, 0x0A0Bu, 0x61C9u, 0x2D2Du, 0x53B7u, 0x0E0Fu};

// AES-256 takes 32 key bytes; a shorter dynamic key is refused rather than
// read past its end.
constexpr size_t kBlockKeyBytes = 32;

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// AES-256-CBC of `in` appended to `out`; false (and `out` as it was) when
// the cipher fails, a bad padding on decryption included.
// Writes the result into `out` from `start` on (its bytes from there are
// replaced, its length set to the end of the result); a buffer already long
// enough is written over, not zero-filled first.
bool AesCbc(bool encrypt, const unsigned char* key, const unsigned char* iv, const unsigned char* in, size_t n,
            std::string& out, size_t start) {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return false;
  if ((encrypt ? EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key, iv)
               : EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key, iv)) != 1)
    return false;
  // Padding adds at most 16 bytes. Growing may move the string's memory, so `in` may point into
  // `out` only when the capacity is there already, as DecryptBlockInPlace arranges.
  if (out.size() < start + n + 16) out.resize(start + n + 16);
  auto* dst = reinterpret_cast<unsigned char*>(out.data() + start);
  size_t done = 0;
  // EVP takes int lengths: feed large inputs in slices.
  constexpr size_t kSlice = size_t(1) << 30;
  for (size_t off = 0; off < n; off += kSlice) {
    const int len = static_cast<int>(n - off < kSlice ? n - off : kSlice);
    int written = 0;
    if ((encrypt ? EVP_EncryptUpdate(ctx.get(), dst + done, &written, in + off, len)
                 : EVP_DecryptUpdate(ctx.get(), dst + done, &written, in + off, len)) != 1) {
      out.resize(start);
      return false;
    }
    done += static_cast<size_t>(written);
  }
  // Encrypting 20 bytes gives 16 from the update and 16 here, 32 in all; empty input still gives
  // one block of padding. On decryption this step checks the padding and writes what remains of
  // the last block.
  int last = 0;
  if ((encrypt ? EVP_EncryptFinal_ex(ctx.get(), dst + done, &last)
               : EVP_DecryptFinal_ex(ctx.get(), dst + done, &last)) != 1) {
    // The updates have already written decrypted bytes by the time the padding check fails;
    // shrinking the string alone would leave them in its memory.
    OPENSSL_cleanse(out.data() + start, out.size() - start);
    out.resize(start);
    return false;
  }
  out.resize(start + done + static_cast<size_t>(last));
  return true;
}

}  // namespace

void sha1_hex(const char* text, char** out) {
  if (out == nullptr) return;
  *out = nullptr;
  if (text == nullptr) return;
  unsigned char digest[SHA_DIGEST_LENGTH];
  ::SHA1(reinterpret_cast<const unsigned char*>(text), std::strlen(text), digest);
  // Zero-filled, so the byte after the 40 copied characters ends the text.
  char* buf = new char[41]();
  std::memcpy(buf, BytesToHex(digest, sizeof digest).c_str(), 40);
  *out = buf;
}

void derive_key_text(const char* digest_a, const char* digest_b, char* out) {
  out[0] = '\0';
  if (digest_a == nullptr || digest_b == nullptr) return;
  const size_t lenA = std::strlen(digest_a);
  const size_t lenB = std::strlen(digest_b);
  // An empty digest would make the remainders below divide by zero.
  if (lenA == 0 || lenB == 0) return;
  unsigned count = 0;
  unsigned sum = 0;
  // Even positions come from digest_a; the running sum then carries over into the second loop, so
  // the two loops cannot be swapped or merged.
  for (unsigned j = 0; j < 16; ++j) {
    const uint32_t e = kDeriveTable[j];
    const unsigned p = 2 * j;
    const char c = digest_a[e % lenA];
    if (c >= '0' && c <= '9') {
      // Digits are replaced, other characters kept. With '7' at j = 0, count is 1 and sum 7; 8 is
      // even, so the result is 'A' + (7 + 40503) % 26 = 'C'. With '4' the total 5 is odd, and
      // kKeyPunctuation[40504 % 12], index 4, is taken.
      count += 1;
      sum += static_cast<unsigned>(c - '0');
      out[p] = (count + sum) % 2 == 0 ? static_cast<char>('A' + (sum + e) % 26) : kKeyPunctuation[(e + count) % 12];
    } else {
      out[p] = c;
    }
  }
  for (unsigned j = 0; j < 16; ++j) {
    const uint32_t e = kDeriveTable[j];
    const unsigned p = 2 * j + 1;
    const char c = digest_b[lenB - 1 - e % lenB];
    if (c >= 'a' && c <= 'z') {
      // Here letters count and digits pass unchanged. If sum is 20 and 'c' comes at j = 0, sum
      // becomes 23; 23 + 1 divides by 3, so the result is 'A' + (2 + 40503) % 26 = 'X'. Otherwise
      // the letter stays, but it has still changed the sum.
      sum += static_cast<unsigned>(c - 'a' + 1);
      out[p] = (sum + p) % 3 == 0 ? static_cast<char>('A' + (static_cast<unsigned>(c - 'a') + e) % 26) : c;
    } else {
      out[p] = c;
    }
  }
  out[32] = '\0';
}

void format_key_stub(const UsrEncryptKeyInfo_t& info, std::string& out) {
  out.clear();
  char a[128] = {0};
  char b[128] = {0};
  // Labels and line ends take 26 characters and four numbers up to 80, so a clientKey of 21
  // characters fits whatever the numbers are. The second text has the same fields in reverse order
  // and therefore the same length.
  const int na =
      std::snprintf(a, sizeof a, "%s\nTIME:%llu\nXID:%llu\nDOMAIN:%llu\nUSER:%llu\n", info.clientKey.c_str(),
                    static_cast<unsigned long long>(info.TIME), static_cast<unsigned long long>(info.XID),
                    static_cast<unsigned long long>(info.DOMAIN), static_cast<unsigned long long>(info.USER));
  const int nb = std::snprintf(b, sizeof b, "%s\nUSER:%llu\nDOMAIN:%llu\nXID:%llu\nTIME:%llu\n", info.clientKey.c_str(),
                               static_cast<unsigned long long>(info.USER), static_cast<unsigned long long>(info.DOMAIN),
                               static_cast<unsigned long long>(info.XID), static_cast<unsigned long long>(info.TIME));
  // A cut text would give a stub the service never derives.
  if (na < 0 || nb < 0 || na >= static_cast<int>(sizeof a) || nb >= static_cast<int>(sizeof b)) return;
  char* da = nullptr;
  char* db = nullptr;
  sha1_hex(a, &da);
  sha1_hex(b, &db);
  std::unique_ptr<char[]> ownA(da), ownB(db);
  char derived[2048] = {0};
  if (da && db) derive_key_text(da, db, derived);
  out = derived;
  OPENSSL_cleanse(a, sizeof a);
  OPENSSL_cleanse(b, sizeof b);
  OPENSSL_cleanse(derived, sizeof derived);
}

bool hex_decode(const char* hex, size_t n, unsigned char* out) {
  for (size_t i = 0; i < n; ++i) {
    const int hi = HexValue(hex[2 * i]);
    // The second character is read only after a valid first one, so a text that ends early stops
    // at its NUL and is not read beyond it. Bytes decoded before a failure stay in `out`.
    const int lo = hi < 0 ? -1 : HexValue(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<unsigned char>(hi << 4 | lo);
  }
  return true;
}

std::string& aes_decrypt_hex(const unsigned char* key, const unsigned char* iv, std::string& out,
                             const std::string& input) {
  // Emptied before `input` is read, so the two must be different strings.
  out.clear();
  if (input.empty() || key == nullptr || iv == nullptr) return out;
  // Halving drops an odd last character without an error.
  const size_t n = input.size() / 2;
  std::vector<unsigned char> bytes(n);
  if (!hex_decode(input.c_str(), n, bytes.data())) return out;
  // A wrong key or a damaged text fails the padding check of the final step:
  // the result is then no key at all, never a part of one.
  if (!AesCbc(false, key, iv, bytes.data(), n, out, 0)) out.clear();
  return out;
}

CBlockKey::~CBlockKey() { OPENSSL_cleanse(m_pDyKey.data(), m_pDyKey.size()); }

ErrorNo CBlockKey::GenerateDynaicKey(const UsrEncryptKeyInfo_t& info) {
  ErrorNo result = Err_None;
  const std::string owner = m_owner;
  CStepLog step(owner + "::GenerateDynaicKey开始调用", owner + "::GenerateDynaicKey 结束调用,错误代码:%d", result);
  // Checked without the lock for speed and again under it: a second builder would otherwise
  // replace the string while other threads read it. Once the key exists `info` is ignored, so one
  // CBlockKey has to stay with one record.
  if (HasKey()) return result;
  std::lock_guard<std::mutex> lock(m_keyLock);
  if (HasKey()) return result;

  std::string stub;
  format_key_stub(info, stub);
  if (stub.empty()) return result = Err_DynKey_Build;
  unsigned char key[2048] = {0};
  unsigned char iv[20] = {0};
  // The 32 stub characters are exactly the AES-256 key, and the first 16 of them serve as the
  // vector too.
  std::memcpy(key, stub.data(), stub.size() < sizeof key ? stub.size() : sizeof key - 1);
  std::memcpy(iv, stub.data(), stub.size() < 16 ? stub.size() : 16);
  std::string dyKey;
  aes_decrypt_hex(key, iv, dyKey, info.keyText);
  OPENSSL_cleanse(key, sizeof key);
  OPENSSL_cleanse(iv, sizeof iv);
  OPENSSL_cleanse(stub.data(), stub.size());
  // Needed besides the padding check, which wrong bytes can pass by chance. A longer key is
  // accepted, but AES reads only its first 32 bytes.
  if (dyKey.size() < kBlockKeyBytes || dyKey.find('\0') != std::string::npos) {
    OPENSSL_cleanse(dyKey.data(), dyKey.size());
    return result = Err_DynKey_Decrypt;
  }
  m_pDyKey = std::move(dyKey);
  // Set last: a thread that sees the flag through HasKey also sees the finished key, and reads it
  // without the lock.
  m_ready.store(true, std::memory_order_release);
  return result;
}

ErrorNo CBlockKey::EncryBlock(std::string& out, const UsrEncryptKeyInfo_t& info, const char* data, int count) {
  return Crypt(true, out, info, data, count);
}

ErrorNo CBlockKey::DecryptBlockInPlace(std::string& bytes, const UsrEncryptKeyInfo_t& info) {
  // Crypt takes the length as an int.
  if (bytes.size() > 0x7fffffff) return Err_Crypt_Failed;
  // The cipher asks for a block of room beyond its input: made here, so that
  // the bytes stay where they are while they are decrypted over themselves.
  bytes.reserve(bytes.size() + 16);
  // The pointer is taken after the reserve, which may have moved the bytes.
  return Crypt(false, bytes, info, bytes.data(), static_cast<int>(bytes.size()), true);
}

// `data` should lie outside `out`, since `out` may be reallocated before `data` is read.
ErrorNo CBlockKey::EncryBlockInPlace(std::string& out, const UsrEncryptKeyInfo_t& info, const char* data, int count) {
  return Crypt(true, out, info, data, count, true);
}

CBlockSealer::~CBlockSealer() { EVP_CIPHER_CTX_free(m_ctx); }

// Bytes short of a full cipher block wait in the context: two pieces of 10 write 0 and then 16,
// leaving 4 for Finish. `out` therefore needs room for up to 15 bytes more than `n` when earlier
// pieces were uneven.
bool CBlockSealer::Update(const unsigned char* in, size_t n, unsigned char* out, size_t& written) {
  written = 0;
  constexpr size_t kSlice = size_t(1) << 30;  // EVP takes int lengths
  for (size_t off = 0; off < n; off += kSlice) {
    const int len = static_cast<int>(n - off < kSlice ? n - off : kSlice);
    int w = 0;
    if (!m_ctx || EVP_EncryptUpdate(m_ctx, out + written, &w, in + off, len) != 1) return false;
    written += static_cast<size_t>(w);
  }
  return true;
}

bool CBlockSealer::Finish(unsigned char* out, size_t& written) {
  int w = 0;
  written = 0;
  // Fails on a sealer that BeginSeal has not started. After a success the next block needs a new
  // BeginSeal.
  if (!m_ctx || EVP_EncryptFinal_ex(m_ctx, out, &w) != 1) return false;
  written = static_cast<size_t>(w);
  return true;
}

ErrorNo CBlockKey::BeginSeal(CBlockSealer& sealer, const UsrEncryptKeyInfo_t& info) {
  if (ErrorNo result = GenerateDynaicKey(info); result != Err_None) return result;
  if (!HasKey() || m_pDyKey.size() < kBlockKeyBytes) return Err_ParamError;
  // The context is allocated once and reused; initialising it again restarts the chain from the
  // fixed vector, so each block decrypts on its own.
  if (!sealer.m_ctx) sealer.m_ctx = EVP_CIPHER_CTX_new();
  if (!sealer.m_ctx || EVP_EncryptInit_ex(sealer.m_ctx, EVP_aes_256_cbc(), nullptr,
                                          reinterpret_cast<const unsigned char*>(m_pDyKey.data()),
                                          reinterpret_cast<const unsigned char*>(kBlockIv)) != 1)
    return Err_Crypt_Failed;
  return Err_None;
}

ErrorNo CBlockKey::DecryptBlock(std::string& out, const UsrEncryptKeyInfo_t& info, const char* data, int count) {
  return Crypt(false, out, info, data, count);
}

ErrorNo CBlockKey::Crypt(bool encrypt, std::string& out, const UsrEncryptKeyInfo_t& info, const char* data, int count,
                         bool inPlace) {
  ErrorNo result = Err_None;
  const std::string step = std::string(m_owner) + (encrypt ? "::EncryBlock" : "::DecryptBlock");
  CStepLog log(step + "开始调用", step + " 结束调用,错误代码:%d", result);
  // The key comes first, so its errors win over those for the data.
  if ((result = GenerateDynaicKey(info)) != Err_None) return result;
  if (data == nullptr) return result = Err_Crypt_NoData;
  if (!HasKey() || m_pDyKey.empty()) {
    LogTools::LogPrintf("%s Block m_pDyKey Empty", step.c_str());
    return result = Err_ParamError;
  }
  if (LogTools::DebugLogEnabled())
    LogTools::LogPrintf("%s Block m_pDyKey Size:%d src len:%d", step.c_str(), static_cast<int>(m_pDyKey.size()), count);
  // Encryption takes any length from 0 up, while decryption needs whole cipher blocks: 32 passes,
  // 24 and 0 are refused before `out` is touched.
  if (count < 0 || (!encrypt && (count == 0 || count % 16 != 0))) {
    LogTools::LogPrintf("%s Exception Error:%s", step.c_str(), "length is not a positive multiple of the block size");
    return result = Err_Crypt_Failed;
  }
  // Start of the result: 0 writes over the old contents, the current size appends. AesCbc cuts
  // back to this point when an update or the final step fails, which empties an in-place buffer
  // but keeps earlier appended blocks.
  const size_t before = inPlace ? 0 : out.size();
  if (!AesCbc(encrypt, reinterpret_cast<const unsigned char*>(m_pDyKey.data()),
              reinterpret_cast<const unsigned char*>(kBlockIv), reinterpret_cast<const unsigned char*>(data),
              static_cast<size_t>(count), out, before)) {
    LogTools::LogPrintf("%s Exception Error:%s", step.c_str(), encrypt ? "cipher failed" : "invalid padding");
    return result = Err_Crypt_Failed;
  }
  if (LogTools::DebugLogEnabled())
    LogTools::LogPrintf("%s Block Size:%d", step.c_str(), static_cast<int>(out.size() - before));
  return result;
}

}  // namespace VAesFileVR3
