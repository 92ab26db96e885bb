/*
 * Turns byte strings into digests, hex text, AES cipher text, key texts, password records and
 * time-based codes, with OpenSSL doing the primitives. The functions share no state. A transfer
 * key passes through several of them: KeyStub hashes two arrangements of the same fields,
 * DeriveKeyText mixes the digests into 32 characters, and WrapDynamicKey encrypts the dynamic key
 * under them. The decoding and AES functions report failure as false, while RandomBytes throws.
 */
#include "Crypto.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "BlockCryptoVectors.h"

namespace fileservice::crypto {
namespace v = blockcrypto_vectors;

namespace {

std::string Digest(const EVP_MD* md, const std::string& bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), out, &len, md, nullptr) != 1) return {};
  return HexEncode(std::string(reinterpret_cast<char*>(out), len));
}

// Serves both directions. OpenSSL gets key and IV as bare pointers and reads 32 and 16 bytes from
// them, so shorter strings must be turned away first; surplus bytes are ignored.
bool Aes(bool enc, const std::string& key, const std::string& iv, const std::string& in, std::string& out) {
  if (key.size() < 32 || iv.size() < 16) return false;
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!ctx) return false;
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                        reinterpret_cast<const unsigned char*>(iv.data()), enc ? 1 : 0) != 1)
    return false;
  // Padding adds 1 to 16 bytes, so 32 extra are enough: 16 bytes of plain text become 32 of cipher
  // text. The last resize cuts the surplus.
  out.resize(in.size() + 32);
  int n1 = 0, n2 = 0;
  if (EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &n1,
                       reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size())) != 1)
    return false;
  // Decryption checks the padding here, after earlier blocks were written, so out holds no usable
  // result when this returns false.
  if (EVP_CipherFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + n1, &n2) != 1) return false;
  out.resize(static_cast<size_t>(n1 + n2));
  return true;
}

}  // namespace

std::string Sha1Hex(const std::string& bytes) { return Digest(EVP_sha1(), bytes); }
std::string Md5Hex(const std::string& bytes) { return Digest(EVP_md5(), bytes); }

std::string HexEncode(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// Odd lengths are refused before out is touched, but a bad digit leaves the bytes decoded so far
// in it. Empty text gives empty bytes and true.
bool HexDecode(const std::string& hex, std::string& out) {
  auto val = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (hex.size() % 2) return false;
  out.clear();
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = val(hex[i]), lo = val(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return true;
}

std::string RandomBytes(size_t n) {
  std::string out(n, '\0');
  if (n && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
    throw std::runtime_error("RAND_bytes failed");
  return out;
}

std::string RandomText(size_t n) {
  std::string raw = RandomBytes(n), out;
  for (unsigned char c : raw) out.push_back(v::kKeyAlphabet[c % 74]);
  return out;
}

std::string RandomHex(size_t bytes) { return HexEncode(RandomBytes(bytes)); }

bool AesEncrypt(const std::string& key, const std::string& iv, const std::string& plain, std::string& out) {
  return Aes(true, key, iv, plain, out);
}
bool AesDecrypt(const std::string& key, const std::string& iv, const std::string& cipher, std::string& out) {
  return Aes(false, key, iv, cipher, out);
}

// Even places of the result come from a, odd ones from b read from its end, 16 each. sum runs on
// from the first loop into the second, so digits in a also affect how letters of b are treated,
// and the loops can't trade places. Empty input is refused because its size is a divisor.
std::string DeriveKeyText(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return {};
  std::string out(32, '\0');
  unsigned count = 0, sum = 0;
  for (unsigned j = 0; j < 16; ++j) {
    uint32_t e = v::kDeriveTable[j];
    char c = a[e % a.size()];
    unsigned p = 2 * j;
    if (c >= '0' && c <= '9') {
      count += 1;
      sum += static_cast<unsigned>(c - '0');
      // A first digit of 3 makes count 1 and sum 3, an even total, so a letter is written; a first
      // digit of 4 makes 5 and gives punctuation.
      if ((count + sum) % 2 == 0)
        out[p] = static_cast<char>('A' + (sum + e) % 26);
      else
        out[p] = v::kDerivePunct[(e + count) % 12];
    } else {
      out[p] = c;
    }
  }
  for (unsigned j = 0; j < 16; ++j) {
    uint32_t e = v::kDeriveTable[j];
    char c = b[b.size() - 1 - e % b.size()];
    unsigned p = 2 * j + 1;
    if (c >= 'a' && c <= 'z') {
      sum += static_cast<unsigned>(c - 'a' + 1);
      // With sum at 10, a 'c' at place 5 raises it to 13; 13 + 5 divides by 3, so a capital
      // replaces it.
      if ((sum + p) % 3 == 0)
        out[p] = static_cast<char>('A' + (static_cast<unsigned>(c - 'a') + e) % 26);
      else
        out[p] = c;
    } else {
      out[p] = c;
    }
  }
  return out;
}

std::string KeyStub(const std::string& client_key, uint64_t time, uint64_t xid, uint64_t domain, uint64_t user) {
  // Everything but client_key needs at most 106 characters, so a client_key of up to 149 fits
  // whole beside the terminator; snprintf cuts what goes beyond.
  char a[256], b[256];
  std::snprintf(a, sizeof a, "%s\nTIME:%llu\nXID:%llu\nDOMAIN:%llu\nUSER:%llu\n", client_key.c_str(),
                static_cast<unsigned long long>(time), static_cast<unsigned long long>(xid),
                static_cast<unsigned long long>(domain), static_cast<unsigned long long>(user));
  std::snprintf(b, sizeof b, "%s\nUSER:%llu\nDOMAIN:%llu\nXID:%llu\nTIME:%llu\n", client_key.c_str(),
                static_cast<unsigned long long>(user), static_cast<unsigned long long>(domain),
                static_cast<unsigned long long>(xid), static_cast<unsigned long long>(time));
  return DeriveKeyText(Sha1Hex(a), Sha1Hex(b));
}

// A stub under 32 characters is filled up with zero bytes for the key, but one under 16 makes too
// short an IV, and the result is then empty.
std::string WrapDynamicKey(const std::string& stub, const std::string& dyn_key) {
  std::string key = stub;
  key.resize(32, '\0');
  std::string out;
  if (!AesEncrypt(key, stub.substr(0, 16), dyn_key, out)) return {};
  return HexEncode(out);
}

bool EncryptBlock(const std::string& dyn_key, const std::string& plain, std::string& out) {
  if (dyn_key.size() < 32) return false;
  return AesEncrypt(dyn_key.substr(0, 32), std::string(v::kBlockIv, 16), plain, out);
}

bool DecryptBlock(const std::string& dyn_key, const std::string& cipher, std::string& out) {
  if (dyn_key.size() < 32) return false;
  return AesDecrypt(dyn_key.substr(0, 32), std::string(v::kBlockIv, 16), cipher, out);
}

// The record has 97 characters: 32 of salt, the separator and 64 of hash. It names neither round
// count nor digest, so both must match those in CheckPassword or existing records stop verifying.
std::string HashPassword(const std::string& password) {
  std::string salt = RandomBytes(16);
  unsigned char out[32];
  PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                    reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()), 10000,
                    EVP_sha256(), sizeof out, out);
  return HexEncode(salt) + "$" + HexEncode(std::string(reinterpret_cast<char*>(out), sizeof out));
}

bool CheckPassword(const std::string& password, const std::string& stored) {
  auto pos = stored.find('$');
  std::string salt;
  if (pos == std::string::npos || !HexDecode(stored.substr(0, pos), salt)) return false;
  unsigned char out[32];
  PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                    reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()), 10000,
                    EVP_sha256(), sizeof out, out);
  std::string want = HexEncode(std::string(reinterpret_cast<char*>(out), sizeof out));
  std::string have = stored.substr(pos + 1);
  // CRYPTO_memcmp needs equal lengths, hence the size test first.
  return want.size() == have.size() && CRYPTO_memcmp(want.data(), have.data(), want.size()) == 0;
}

bool Base32Decode(const std::string& text, std::string& out) {
  out.clear();
  uint32_t buffer = 0;
  int bits = 0;
  for (char ch : text) {
    if (ch == '=' || ch == ' ' || ch == '-') continue;
    int v;
    if (ch >= 'A' && ch <= 'Z')
      v = ch - 'A';
    else if (ch >= 'a' && ch <= 'z')
      v = ch - 'a';
    else if (ch >= '2' && ch <= '7')
      v = ch - '2' + 26;
    else
      return false;
    // At most 7 bits are pending here, so 12 matter afterwards and older ones may fall off the
    // top. "MY" gives 12 and 24, together 408; shifted right by 2 that is 102, or 'f', and the 2
    // bits left are dropped.
    buffer = (buffer << 5) | static_cast<uint32_t>(v);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  return true;
}

std::string Totp(const std::string& key, int64_t unix_time, int digits) {
  // Ten digits would overflow the 32-bit modulus below; 10^9 still fits.
  if (digits < 1 || digits > 9 || unix_time < 0) return {};
  uint64_t counter = static_cast<uint64_t>(unix_time) / 30;
  unsigned char msg[8];
  for (int i = 7; i >= 0; --i) {
    msg[i] = static_cast<unsigned char>(counter & 0xFF);
    counter >>= 8;
  }
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), msg, sizeof msg, mac, &len) || len < 20) return {};
  // The offset is at most 15, so the four bytes read end by index 18, within the 20 of SHA-1.
  unsigned off = mac[len - 1] & 0x0F;
  uint32_t bin = (static_cast<uint32_t>(mac[off] & 0x7F) << 24) | (static_cast<uint32_t>(mac[off + 1]) << 16) |
                 (static_cast<uint32_t>(mac[off + 2]) << 8) | mac[off + 3];
  uint32_t mod = 1;
  for (int i = 0; i < digits; ++i) mod *= 10;
  std::string code = std::to_string(bin % mod);
  return std::string(static_cast<size_t>(digits) - code.size(), '0') + code;
}

}  // namespace fileservice::crypto
