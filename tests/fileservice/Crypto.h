#pragma once
// The stand-in's own crypto, written directly on OpenSSL (EVP, one-shot
// digests) so that the client's implementation is checked against an
// independent one. Constants come from BlockCryptoVectors.h.
#include <cstdint>
#include <string>

namespace fileservice::crypto {

std::string Sha1Hex(const std::string& bytes);
std::string Md5Hex(const std::string& bytes);
std::string HexEncode(const std::string& bytes);
bool HexDecode(const std::string& hex, std::string& out);
std::string RandomBytes(size_t n);
std::string RandomText(size_t n);  // from the 74-character key alphabet
std::string RandomHex(size_t bytes);

// AES-256-CBC with PKCS#7 padding. key: 32 bytes, iv: 16 bytes.
bool AesEncrypt(const std::string& key, const std::string& iv, const std::string& plain, std::string& out);
bool AesDecrypt(const std::string& key, const std::string& iv, const std::string& cipher, std::string& out);

// The key stub of a transfer key record (32 characters).
std::string DeriveKeyText(const std::string& digest_a, const std::string& digest_b);
std::string KeyStub(const std::string& client_key, uint64_t time, uint64_t xid, uint64_t domain, uint64_t user);
// The "key" text of the handshake answer: hex(AES(stub, stub[0..16], dyn_key)).
std::string WrapDynamicKey(const std::string& stub, const std::string& dyn_key);

// Block encryption with the dynamic key (its first 32 bytes) and the fixed IV.
bool EncryptBlock(const std::string& dyn_key, const std::string& plain, std::string& out);
bool DecryptBlock(const std::string& dyn_key, const std::string& cipher, std::string& out);

// Password storage: PBKDF2-HMAC-SHA256 with a random salt, "salt$hash" in hex.
std::string HashPassword(const std::string& password);
bool CheckPassword(const std::string& password, const std::string& stored);

// Second factor of the console accounts: RFC 4648 base32 (upper or lower
// case, padding and spaces ignored; false on any other character) and the
// RFC 6238 time-based code (HMAC-SHA1, 30-second steps) with `digits` digits.
bool Base32Decode(const std::string& text, std::string& out);
std::string Totp(const std::string& key, int64_t unix_time, int digits = 6);

}  // namespace fileservice::crypto
