#pragma once
// Block encryption of encrypted transfers: AES-256-CBC with PKCS#7 padding and
// the protocol's fixed initialisation vector, keyed with the dynamic key that
// each engine builds once from its copy of the transfer key record.
//
// The dynamic key is decrypted from the record's key text with a key stub
// derived from the record's other values; the derivation constants and the
// vector are fixed by the protocol (the file service derives the same), and
// live only in BlockCrypto.cpp. The dynamic key is never logged or stored.
//
// Threads: any number of threads may encrypt or decrypt with one CBlockKey;
// the first use builds the key under the key lock, later uses only read it.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "context/GLobalData.h"
#include "http/ErrorNo.h"

struct evp_cipher_ctx_st;

namespace VAesFileVR3 {

// The 16 ASCII bytes of the block vector (no NUL is used).
extern const char kBlockIv[17];

// SHA-1 of a NUL-terminated text as 40 lower-case hexadecimal characters, in
// a new 41-byte buffer that the caller frees with delete[]; null for a null
// text or output pointer.
void sha1_hex(const char* text, char** out);
// The 32-character key text derived from two digest texts into `out` (at
// least 33 bytes, NUL-terminated); empty when either text is empty.
void derive_key_text(const char* digest_a, const char* digest_b, char* out);
// The key stub of a record; empty when the record's texts do not fit the
// 128-byte stub texts.
void format_key_stub(const UsrEncryptKeyInfo_t& info, std::string& out);
// Byte i = hexadecimal characters 2i and 2i+1. False on a character that is
// no hexadecimal digit or a text shorter than 2n.
bool hex_decode(const char* hex, size_t n, unsigned char* out);
// AES-256-CBC decryption of the hex-decoded input with key (32 bytes) and
// vector (16 bytes); the padding is checked. Returns `out`: the plain text, or
// empty when the input is empty, not hexadecimal, or does not decrypt (a
// wrong key shows as bad padding).
std::string& aes_decrypt_hex(const unsigned char* key, const unsigned char* iv, std::string& out,
                             const std::string& input);

// Size of the encryption of n bytes: n rounded up to the next multiple of 16,
// or n + 16 when n is one already.
inline uint64_t EncryptedSize(uint64_t n) { return (n / 16 + 1) * 16; }

// The encryption of one block fed in pieces: the same bytes EncryBlock gives
// for the whole block. A piece whose length is a multiple of 16 comes out as
// long as it went in (in place when `out` is `in`); Finish writes the last
// cipher block (the rest of the bytes and the padding, 16 bytes). Started
// by CBlockKey::BeginSeal, once per block; one thread at a time.
class CBlockSealer {
 public:
  CBlockSealer() = default;
  ~CBlockSealer();
  CBlockSealer(const CBlockSealer&) = delete;
  CBlockSealer& operator=(const CBlockSealer&) = delete;

  // False when the cipher fails.
  bool Update(const unsigned char* in, size_t n, unsigned char* out, size_t& written);
  bool Finish(unsigned char* out, size_t& written);

 private:
  friend class CBlockKey;
  evp_cipher_ctx_st* m_ctx = nullptr;
};

// The dynamic key of one engine and the block operations on it. `owner` names
// the engine's helper in the log lines ("CUpFileHlp", "CDownFileHlp").
class CBlockKey {
 public:
  explicit CBlockKey(const char* owner) : m_owner(owner) {}
  ~CBlockKey();
  CBlockKey(const CBlockKey&) = delete;
  CBlockKey& operator=(const CBlockKey&) = delete;

  // Builds the key once: 804 when no stub can be formed, 805 when the key
  // text does not decrypt to a key of at least 32 characters.
  ErrorNo GenerateDynaicKey(const UsrEncryptKeyInfo_t& info);
  // Appends the encryption of `count` bytes to `out`: the key's errors, 806
  // for null data, 9 without a key, 809 when the cipher fails.
  ErrorNo EncryBlock(std::string& out, const UsrEncryptKeyInfo_t& info, const char* data, int count);
  // The same, replacing what `out` holds: a buffer reused from block to
  // block is written over in place, not emptied and zero-filled first.
  ErrorNo EncryBlockInPlace(std::string& out, const UsrEncryptKeyInfo_t& info, const char* data, int count);
  // Starts the encryption of a new block in `sealer`: the key's errors, 9
  // without a key, 809 when the cipher fails.
  ErrorNo BeginSeal(CBlockSealer& sealer, const UsrEncryptKeyInfo_t& info);
  // Appends the decryption of `count` bytes to `out`; 809 also for a length
  // that is no positive multiple of 16 and for padding that does not check
  // out. On a failure `out` is as it was.
  ErrorNo DecryptBlock(std::string& out, const UsrEncryptKeyInfo_t& info, const char* data, int count);
  // The same for the bytes `bytes` holds, replaced by their decryption in
  // the same memory (no second buffer). On a failure `bytes` holds nothing
  // usable (emptied when the cipher or the padding failed).
  ErrorNo DecryptBlockInPlace(std::string& bytes, const UsrEncryptKeyInfo_t& info);

  bool HasKey() const { return m_ready.load(std::memory_order_acquire); }

 private:
  ErrorNo Crypt(bool encrypt, std::string& out, const UsrEncryptKeyInfo_t& info, const char* data, int count,
                bool inPlace = false);

  const char* m_owner;
  std::mutex m_keyLock;
  std::atomic<bool> m_ready{false};
  std::string m_pDyKey;  // written once under m_keyLock before m_ready is set
};

}  // namespace VAesFileVR3
