#pragma once
// The library's three digest forms: the MD5 context (the weak digest of a
// block), the SHA1 class (Reset, Input, Result) and the function-style SHA-1
// whose context also holds its own hexadecimal text.
//
// The contexts are plain values with fixed layouts, used by one thread at a
// time. The two SHA-1 states are stored byte for byte in hash.db's sha1_obj
// column and restored from there, so their sizes, their field order and the
// machine's little-endian words are a file format: never add, move or widen a
// field. Only the compression of whole 64-byte blocks is handed to OpenSSL
// (DigestBlocks.cpp); buffering, counting and padding stay here, in the
// stored fields.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <type_traits>

namespace MD5 {

struct MD5_CTX {
  uint32_t state[4];
  uint32_t count[2];          // bit count, low word first
  unsigned char buffer[64];   // bytes of the current, incomplete block
  unsigned char PADDING[64];  // 0x80 then zeros, used by Final
};

void Init(MD5_CTX* ctx);
void Update(MD5_CTX* ctx, const unsigned char* input, size_t count);
// Writes the 16-byte digest, then clears the context and initialises it
// again, ready for another message.
void Final(MD5_CTX* ctx, unsigned char digest[16]);
// One 64-byte block into the state.
void Transform(uint32_t state[4], const unsigned char block[64]);
// `count` bytes as little-endian words.
void Decode(uint32_t* output, const unsigned char* input, size_t count);

}  // namespace MD5

class SHA1 {
 public:
  SHA1() { Reset(); }

  void Reset();
  // Adds bytes. After Result, or once corrupted, the object is corrupted and
  // gives no digest any more.
  void Input(const unsigned char* message, size_t count);
  // False when corrupted. Otherwise pads once, then byte-swaps the five state
  // words in place and writes them out: read as 20 bytes, the output is the
  // digest in its standard order. A second call swaps them back (machine
  // order), a third gives the standard order again; restored states rely on
  // that.
  bool Result(uint32_t* message_digest);

 private:
  void ProcessMessageBlock();
  void PadMessage();

  uint32_t H[5];
  uint32_t Length_Low;  // message length in bits
  uint32_t Length_High;
  unsigned char Message_Block[64];
  int32_t Message_Block_Index;  // bytes buffered
  bool Computed;
  bool Corrupted;
};

// Function-style SHA-1: the context proper (92 bytes) and the text of the
// last digest made by SHA1FinalText.
struct SHA1_CTX {
  uint32_t state[5];
  uint32_t count[2];  // bit count, low word first
  unsigned char buffer[64];
  char text[41];  // 40 lower-case hexadecimal characters and a NUL
};

void SHA1Init(SHA1_CTX* ctx);
void SHA1Update(SHA1_CTX* ctx, const unsigned char* data, size_t count);
// Writes the 20-byte digest and zeroes the context proper; the text stays.
void SHA1Final(SHA1_CTX* ctx, unsigned char digest[20]);
// Clears the text, finishes the digest and writes it as text.
void SHA1FinalText(SHA1_CTX* ctx);
void SHA1Transform(uint32_t state[5], const unsigned char buffer[64]);

// Two digests of the same bytes in one pass (their block routines
// interleaved, which costs well below two passes). The same as updating
// each context on its own; when the two hold different numbers of buffered
// bytes, that is what they do.
void SHA1UpdatePair(SHA1_CTX* a, SHA1_CTX* b, const unsigned char* data, size_t count);
void SHA1MD5Update(SHA1_CTX* sha, MD5::MD5_CTX* md5, const unsigned char* data, size_t count);

// MD5 and SHA-1 (lower-case hexadecimal) of the next `length` bytes of `f`,
// read 256 KiB at a time with `pause` after each read; false when they
// cannot all be read.
bool DigestFileRange(std::FILE* f, uint64_t length, std::chrono::milliseconds pause, std::string& md5,
                     std::string& sha1);

static_assert(sizeof(MD5::MD5_CTX) == 152, "MD5 context layout");
static_assert(sizeof(SHA1) == 100, "stored SHA1 object layout");
static_assert(sizeof(SHA1_CTX) == 136, "stored function-style SHA-1 layout");
static_assert(offsetof(SHA1_CTX, text) == 92, "the context proper is the first 92 bytes");
static_assert(std::is_trivially_copyable_v<SHA1> && std::is_standard_layout_v<SHA1>,
              "SHA1 objects are copied to and from storage as bytes");
static_assert(std::is_trivially_copyable_v<SHA1_CTX>, "SHA1_CTX is copied as bytes");
