/*
 * Computes MD5 and SHA-1 incrementally: an update fills up a partial 64-byte block, runs whole
 * blocks straight from the input through digest_blocks, and buffers the remainder. The MD5 and
 * function-style SHA-1 contexts share the templates at the top and derive their buffered length
 * from the bit count, while the SHA1 class keeps its own index and its flags for finished and
 * corrupted. A context must be initialised before its first update, and finishing goes through the
 * same block path with padding and the message length. DigestFileRange drives an MD5 context and a
 * SHA1 object side by side over one pass of a file.
 */
#include "transfer/Digests.h"

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "StringHelper.h"
#include "transfer/DigestBlocks.h"

namespace {

// Adds `count` bytes to a bit count kept as two words, low word first.
void AddBits(uint32_t count[2], size_t bytes) {
  // Joining the words into 64 bits lets the carry cross by itself: a low word of 0xFFFFFFF8 plus
  // one byte becomes 0, and the high word goes up by 1. Past 2^64 bits the count wraps.
  const uint64_t bits = (static_cast<uint64_t>(count[1]) << 32 | count[0]) + (static_cast<uint64_t>(bytes) << 3);
  count[0] = static_cast<uint32_t>(bits);
  count[1] = static_cast<uint32_t>(bits >> 32);
}

// Shared buffering of the MD5 and function-style SHA-1 updates: fill the
// partial block, run whole blocks straight from the input, keep the rest.
template <class Blocks, class Word>
void BufferedUpdate(Word* state, unsigned char (&buffer)[64], size_t buffered, const unsigned char* input, size_t count,
                    Blocks blocks) {
  // Example: with 60 bytes buffered and 200 arriving, room is 4, so the buffer completes one
  // block; the other 196 bytes give 3 whole blocks from the input, and the last 4 are kept.
  // `buffered` must be below 64.
  size_t i = 0;
  if (buffered > 0) {
    const size_t room = 64 - buffered;
    if (count < room) {
      std::memcpy(buffer + buffered, input, count);
      return;
    }
    std::memcpy(buffer + buffered, input, room);
    blocks(state, buffer, 1);
    i = room;
  }
  const size_t whole = (count - i) / 64;
  // `whole` may be 0 here; the block routines return at once for that.
  blocks(state, input + i, whole);
  i += whole * 64;
  std::memcpy(buffer, input + i, count - i);
}

// Bytes a context (MD5 or function-style SHA-1) holds in its buffer.
template <class Ctx>
size_t Buffered(const Ctx* ctx) {
  // The low word is enough, because a block is 512 bits and 2^32 is a multiple of that. After 100
  // bytes the count is 800 bits, and 100 & 63 gives 36 buffered bytes.
  return (ctx->count[0] >> 3) & 63;
}

// Padding that ends a message: 0x80, zeros up to 56 bytes of the last block.
template <class Ctx>
size_t PadLength(const Ctx* ctx) {
  const size_t index = Buffered(ctx);
  // The eight length bytes must end a block, so padding stops at offset 56. With 3 bytes buffered
  // it is 53 long; with 56 buffered, 0x80 no longer fits before the length, so it runs into the
  // next block and is 64 long. The result lies between 1 and 64, which is all a padding array has
  // to supply.
  return index < 56 ? 56 - index : 120 - index;
}

// `count` bytes into a context: its bit count, then its buffer and state.
template <class Ctx, class Blocks>
void CountedUpdate(Ctx* ctx, const unsigned char* input, size_t count, Blocks blocks) {
  if (count == 0) return;
  // Read before AddBits, since the buffered length is derived from the count that AddBits changes.
  const size_t buffered = Buffered(ctx);
  AddBits(ctx->count, count);
  BufferedUpdate(ctx->state, ctx->buffer, buffered, input, count, blocks);
}

// The paired form of CountedUpdate: two contexts take the same bytes. When
// they hold the same number of buffered bytes, `blocks` runs whole blocks
// through both at once; else each takes them on its own (`updateA`,
// `updateB`).
template <class A, class B, class Blocks>
void PairedUpdate(A* a, B* b, const unsigned char* input, size_t count,
                  void (*updateA)(A*, const unsigned char*, size_t), void (*updateB)(B*, const unsigned char*, size_t),
                  Blocks blocks) {
  const size_t buffered = Buffered(a);
  if (buffered != Buffered(b)) {
    updateA(a, input, count);
    updateB(b, input, count);
    return;
  }
  if (count == 0) return;
  AddBits(a->count, count);
  AddBits(b->count, count);
  size_t i = 0;
  if (buffered > 0) {
    const size_t room = 64 - buffered;
    if (count < room) {
      std::memcpy(a->buffer + buffered, input, count);
      std::memcpy(b->buffer + buffered, input, count);
      return;
    }
    std::memcpy(a->buffer + buffered, input, room);
    std::memcpy(b->buffer + buffered, input, room);
    blocks(a->buffer, 1);  // both buffers now hold the same block
    i = room;
  }
  const size_t whole = (count - i) / 64;
  // `blocks` gets just the bytes; the two chaining states are captured in the lambda that the
  // caller passes.
  blocks(input + i, whole);
  i += whole * 64;
  std::memcpy(a->buffer, input + i, count - i);
  std::memcpy(b->buffer, input + i, count - i);
}

}  // namespace

// ---- MD5 -------------------------------------------------------------------

namespace MD5 {

void Init(MD5_CTX* ctx) {
  ctx->count[0] = ctx->count[1] = 0;
  ctx->state[0] = 0x67452301u;
  ctx->state[1] = 0xefcdab89u;
  ctx->state[2] = 0x98badcfeu;
  ctx->state[3] = 0x10325476u;
  // Final reads its padding from the context itself, so a context that skipped Init would be
  // padded with garbage.
  std::memset(ctx->PADDING, 0, sizeof ctx->PADDING);
  ctx->PADDING[0] = 0x80;
}

void Update(MD5_CTX* ctx, const unsigned char* input, size_t count) {
  CountedUpdate(ctx, input, count, digest_blocks::Md5Blocks);
}

void Final(MD5_CTX* ctx, unsigned char digest[16]) {
  unsigned char bits[8];
  // The length is saved before padding, because the padding passes through Update and raises the
  // count. The bytes go out low byte first: a 3-byte message gives 24, then seven zeros, and 3 +
  // 53 + 8 fills exactly one block.
  for (int i = 0; i < 8; ++i) bits[i] = static_cast<unsigned char>(ctx->count[i / 4] >> (8 * (i % 4)));
  Update(ctx, ctx->PADDING, PadLength(ctx));
  Update(ctx, bits, 8);
  for (int i = 0; i < 16; ++i) digest[i] = static_cast<unsigned char>(ctx->state[i / 4] >> (8 * (i % 4)));
  std::memset(ctx, 0, sizeof *ctx);
  Init(ctx);
}

void Transform(uint32_t state[4], const unsigned char block[64]) { digest_blocks::Md5Blocks(state, block, 1); }

// Assembles bytes by shifts, so input alignment and machine byte order do not matter. A tail of
// fewer than four bytes is ignored; `output` needs room for count / 4 words.
void Decode(uint32_t* output, const unsigned char* input, size_t count) {
  for (size_t i = 0, j = 0; j + 4 <= count; ++i, j += 4)
    output[i] = static_cast<uint32_t>(input[j]) | static_cast<uint32_t>(input[j + 1]) << 8 |
                static_cast<uint32_t>(input[j + 2]) << 16 | static_cast<uint32_t>(input[j + 3]) << 24;
}

}  // namespace MD5

// ---- SHA1 class --------------------------------------------------------------

void SHA1::Reset() {
  H[0] = 0x67452301u;
  H[1] = 0xEFCDAB89u;
  H[2] = 0x98BADCFEu;
  H[3] = 0x10325476u;
  H[4] = 0xC3D2E1F0u;
  Length_Low = 0;
  Length_High = 0;
  Message_Block_Index = 0;
  Computed = false;
  Corrupted = false;
}

void SHA1::Input(const unsigned char* message, size_t count) {
  if (count == 0) return;
  if (Computed || Corrupted) {
    Corrupted = true;
    return;
  }
  // A message of 2^64 bits or more cannot be digested.
  const uint64_t bits = static_cast<uint64_t>(Length_High) << 32 | Length_Low;
  // The first test keeps the shift by 3 from overflowing, the second keeps the sum from wrapping;
  // neither the length nor the buffer has been changed when either one fails.
  if (count > (UINT64_MAX >> 3) || (static_cast<uint64_t>(count) << 3) > UINT64_MAX - bits) {
    Corrupted = true;
    return;
  }
  const uint64_t total = bits + (static_cast<uint64_t>(count) << 3);
  Length_Low = static_cast<uint32_t>(total);
  Length_High = static_cast<uint32_t>(total >> 32);

  size_t i = 0;
  if (Message_Block_Index > 0) {
    const size_t room = 64 - static_cast<size_t>(Message_Block_Index);
    // If the input does not fill the block, `take` is the whole input, so `i` equals `count` and
    // both later steps do nothing.
    const size_t take = count < room ? count : room;
    std::memcpy(Message_Block + Message_Block_Index, message, take);
    Message_Block_Index += static_cast<int32_t>(take);
    i = take;
    if (Message_Block_Index == 64) ProcessMessageBlock();
  }
  const size_t whole = (count - i) / 64;
  if (whole > 0) {
    digest_blocks::Sha1Blocks(H, message + i, whole);
    i += whole * 64;
  }
  if (i < count) {
    std::memcpy(Message_Block + Message_Block_Index, message + i, count - i);
    Message_Block_Index += static_cast<int32_t>(count - i);
  }
}

bool SHA1::Result(uint32_t* message_digest) {
  if (Corrupted) return false;
  // Computed keeps a repeated call from padding and hashing again; it goes on to the byte swap
  // alone. It also makes a later Input mark the object corrupted.
  if (!Computed) {
    PadMessage();
    Computed = true;
  }
  for (int i = 0; i < 5; ++i) {
    H[i] = __builtin_bswap32(H[i]);
    message_digest[i] = H[i];
  }
  return true;
}

void SHA1::ProcessMessageBlock() {
  digest_blocks::Sha1Blocks(H, Message_Block, 1);
  // The index must return to 0 here: both Input and the two-block case of PadMessage go on writing
  // from it.
  Message_Block_Index = 0;
}

void SHA1::PadMessage() {
  // The padded last block stays in Message_Block: it is part of the stored
  // state after Result.
  if (Message_Block_Index > 55) {
    // With 56 or more bytes buffered, the eight length bytes no longer fit after 0x80. This block
    // is therefore filled with zeros and hashed, and a second one carries 56 zeros and the length.
    Message_Block[Message_Block_Index++] = 0x80;
    while (Message_Block_Index < 64) Message_Block[Message_Block_Index++] = 0;
    ProcessMessageBlock();
    while (Message_Block_Index < 56) Message_Block[Message_Block_Index++] = 0;
  } else {
    // At 55 buffered bytes, the fullest case here, 0x80 lands at offset 55 and the length follows
    // directly.
    Message_Block[Message_Block_Index++] = 0x80;
    while (Message_Block_Index < 56) Message_Block[Message_Block_Index++] = 0;
  }
  // SHA-1 wants the length high byte first, so a 3-byte message puts 24 in byte 63. The padding
  // was written straight into the block, which leaves Length_Low and Length_High at the message's
  // own length.
  for (int i = 0; i < 4; ++i) {
    Message_Block[56 + i] = static_cast<unsigned char>(Length_High >> (24 - 8 * i));
    Message_Block[60 + i] = static_cast<unsigned char>(Length_Low >> (24 - 8 * i));
  }
  ProcessMessageBlock();
}

// ---- Function-style SHA-1 ------------------------------------------------------

void SHA1Init(SHA1_CTX* ctx) {
  // `text` is not set here; SHA1FinalText fills it.
  ctx->state[0] = 0x67452301u;
  ctx->state[1] = 0xEFCDAB89u;
  ctx->state[2] = 0x98BADCFEu;
  ctx->state[3] = 0x10325476u;
  ctx->state[4] = 0xC3D2E1F0u;
  ctx->count[0] = ctx->count[1] = 0;
}

void SHA1Update(SHA1_CTX* ctx, const unsigned char* data, size_t count) {
  CountedUpdate(ctx, data, count, digest_blocks::Sha1Blocks);
}

void SHA1Final(SHA1_CTX* ctx, unsigned char digest[20]) {
  unsigned char finalcount[8];
  // High word first and high byte first, the reverse of MD5. It has to be taken before the padding
  // updates change the count.
  for (int i = 0; i < 8; ++i)
    finalcount[i] = static_cast<unsigned char>(ctx->count[i >= 4 ? 0 : 1] >> ((3 - (i & 3)) * 8));
  // 0x80, zeros up to 56 bytes of the last block, then the bit count.
  unsigned char pad[72] = {0x80};
  SHA1Update(ctx, pad, PadLength(ctx));
  SHA1Update(ctx, finalcount, 8);
  for (int i = 0; i < 20; ++i) digest[i] = static_cast<unsigned char>(ctx->state[i >> 2] >> ((3 - (i & 3)) * 8));
  // Stopping at `text` keeps an earlier hexadecimal digest readable. The chaining words are now
  // zero, so unlike after MD5::Final the context needs SHA1Init before another message.
  std::memset(ctx, 0, offsetof(SHA1_CTX, text));
}

void SHA1FinalText(SHA1_CTX* ctx) {
  std::memset(ctx->text, 0, sizeof ctx->text);
  unsigned char digest[20];
  SHA1Final(ctx, digest);
  const std::string hex = BytesToHex(digest, sizeof digest);
  // Copies the 40 characters without a terminator; the memset above has already put the NUL in the
  // 41st.
  std::memcpy(ctx->text, hex.data(), 40);
}

void SHA1Transform(uint32_t state[5], const unsigned char buffer[64]) { digest_blocks::Sha1Blocks(state, buffer, 1); }

void SHA1UpdatePair(SHA1_CTX* a, SHA1_CTX* b, const unsigned char* data, size_t count) {
  PairedUpdate(a, b, data, count, SHA1Update, SHA1Update,
               [a, b](const unsigned char* p, size_t n) { digest_blocks::Sha1PairBlocks(a->state, b->state, p, n); });
}

void SHA1MD5Update(SHA1_CTX* sha, MD5::MD5_CTX* md5, const unsigned char* data, size_t count) {
  PairedUpdate(sha, md5, data, count, SHA1Update, MD5::Update, [sha, md5](const unsigned char* p, size_t n) {
    digest_blocks::Sha1Md5Blocks(sha->state, md5->state, p, n);
  });
}

bool DigestFileRange(std::FILE* f, uint64_t length, std::chrono::milliseconds pause, std::string& md5,
                     std::string& sha1) {
  std::vector<unsigned char> buffer(262144);
  SHA1 sha;
  MD5::MD5_CTX ctx;
  MD5::Init(&ctx);
  while (length > 0) {
    // The minimum is taken in 64 bits, so a huge `length` is not cut before the comparison. A
    // short read is fine, as the loop counts what arrived; a zero `length` reads nothing and
    // yields the digests of an empty message.
    const size_t n = std::fread(buffer.data(), 1, static_cast<size_t>(std::min<uint64_t>(length, buffer.size())), f);
    if (n == 0) return false;
    sha.Input(buffer.data(), n);
    MD5::Update(&ctx, buffer.data(), n);
    length -= n;
    if (pause.count() > 0) std::this_thread::sleep_for(pause);
  }
  uint32_t words[5];
  if (!sha.Result(words)) return false;
  unsigned char md[16];
  MD5::Final(&ctx, md);
  // Result has already swapped the words, so their bytes in memory are in digest order. Both
  // strings are assigned only after everything succeeded, so a false return leaves them untouched.
  sha1 = BytesToHex(reinterpret_cast<const unsigned char*>(words), 20);
  md5 = BytesToHex(md, sizeof md);
  return true;
}
