#pragma once
// Shared test vectors of the block encryption. The constants below are what
// the transfer protocol fixes between the client and the file service: the
// block IV and the tables of the key-text derivation. The stand-in file
// service uses them as they are; the client's own implementation is checked
// against the sample values at the end of this file from its tests.
//
// Scheme
// - Blocks: AES-256-CBC, PKCS#7 padding, IV = kBlockIv (16 ASCII bytes, no
//   NUL), key = the first 32 bytes of the dynamic key text.
// - Key stub of a transfer key record (client key K, numbers TIME, XID,
//   DOMAIN, USER): A = "%s\nTIME:%llu\nXID:%llu\nDOMAIN:%llu\nUSER:%llu\n",
//   B = "%s\nUSER:%llu\nDOMAIN:%llu\nXID:%llu\nTIME:%llu\n" (same values),
//   dA = sha1_hex(A), dB = sha1_hex(B) (40 lower-case hex characters each),
//   stub = derive_key_text(dA, dB).
// - Dynamic key text = AES-256-CBC-decrypt(key = stub (32 bytes), IV = the
//   first 16 stub characters, bytes = hex-decoded "key" of the handshake).
//
// derive_key_text(dA, dB) -> 32 characters (empty when either input is empty):
//   count = 0, sum = 0 (unsigned, carried through both halves)
//   for j = 0..15 (even output position p = 2j):
//     e = kDeriveTable[j]; c = dA[e % len(dA)]
//     if c is '0'..'9':
//       count += 1; sum += c - '0'
//       if (count + sum) % 2 == 0: out[p] = 'A' + (sum + e) % 26
//       else:                      out[p] = kDerivePunct[(e + count) % 12]
//     else: out[p] = c
//   for j = 0..15 (odd output position p = 2j + 1):
//     e = kDeriveTable[j]; c = dB[len(dB) - 1 - e % len(dB)]
//     if c is 'a'..'z':
//       sum += c - 'a' + 1
//       if (sum + p) % 3 == 0: out[p] = 'A' + ((c - 'a') + e) % 26
//       else:                  out[p] = c
//     else: out[p] = c
//
// Client key: 32 characters drawn from kKeyAlphabet (the 12 punctuation
// characters, then digits, lower-case and upper-case letters).
#include <cstdint>

namespace blockcrypto_vectors {

inline constexpr char kBlockIv[17] = "Cvt!BlockIV#0516";

inline constexpr uint32_t kDeriveTable[16] = {0x9E37u, 0x1F2Bu, 0x0C11u, 0x7A3Du, 0x5E29u, 0x2B1Fu, 0x6D0Du, 0x3C47u,
                                              0x48A3u, 0x15F5u, 0x7FFFu, 0x0A0Bu, 0x61C9u, 0x2D2Du, 0x53B7u, 0x0E0Fu};

inline constexpr char kDerivePunct[13] = "!#$%&*+-=?@^";

inline constexpr char kKeyAlphabet[75] = "!#$%&*+-=?@^0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

// ---- Sample values -------------------------------------------------------
// A transfer key record as the handshake fills it.
inline constexpr char kSampleClientKey[] = "a1B2c3D4e5F6g7H8i9J0k!l#m$n%o&p*";
inline constexpr uint64_t kSampleTime = 1700000000ull;
inline constexpr uint64_t kSampleXid = 101ull;
inline constexpr uint64_t kSampleDomain = 1ull;
inline constexpr uint64_t kSampleUser = 101ull;  // the same value as XID

// sha1_hex of text A and text B of the sample record, and the stub.
inline constexpr char kSampleDigestA[] = "6bc80f381e3472217216a508d7b13de4994b18e2";
inline constexpr char kSampleDigestB[] = "a3a2d6aa5afdfc9cccb0f36cb5d5668c3ddc67e9";
inline constexpr char kSampleStub[] = "&cLCe8!d#9Oa^aY5bIVb&3Z6Gafd^5Ca";

// The dynamic key the service chose, and the "key" text it answers with for
// the sample record (hex of the AES encryption under the stub).
inline constexpr char kSampleDynamicKey[] = "Q7w!E9r#T1y$U3i%O5p&A7s*D9f+G2h-";
inline constexpr char kSampleKeyText[] =
    "67ef8e66cbb61ced57853c0943aadbbcbbf914e27a053ab80d270ea82016ebba4fed4d9e3bd52bb5c13516188a135507";

// A sample block: byte i of the plain block is (i * 7 + 3) & 0xFF, length
// kSampleBlockSize. Encrypted with the sample dynamic key it has this length,
// SHA-1 and MD5 (lower-case hex), and starts with these 16 bytes (hex).
inline constexpr uint64_t kSampleBlockSize = 4194304ull;
inline constexpr uint64_t kSampleCipherSize = 4194320ull;
inline constexpr char kSampleCipherSha1[] = "8676c4ff249734f3368f7e9fccb434d251ab02c0";
inline constexpr char kSampleCipherMd5[] = "a18e72170281f7c843a6fb9a07ada2d7";
inline constexpr char kSampleCipherHead[] = "c7c712a6b19323f0f333be60899b468a";

// The empty block encrypts to 16 bytes (hex):
inline constexpr char kSampleEmptyCipher[] = "089ea4a792ea61123f00566c70a804e4";

}  // namespace blockcrypto_vectors
