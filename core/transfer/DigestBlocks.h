#pragma once
// The compression functions of MD5 and SHA-1 over whole 64-byte blocks, on
// OpenSSL's own (assembler) block routines. Kept apart from Digests.h: the
// library's MD5 and SHA1 names clash with OpenSSL's one-shot functions.
#include <cstddef>
#include <cstdint>

namespace digest_blocks {

void Md5Blocks(uint32_t state[4], const unsigned char* data, size_t blocks);
void Sha1Blocks(uint32_t state[5], const unsigned char* data, size_t blocks);
// Two digests of the same blocks with their block routines interleaved a
// 64-byte block at a time: each chain waits on its own results, so the core
// runs the other's meanwhile (two SHA-1 chains cost about 1.2 times one,
// SHA-1 and MD5 about 0.8 times the two apart).
void Sha1PairBlocks(uint32_t a[5], uint32_t b[5], const unsigned char* data, size_t blocks);
void Sha1Md5Blocks(uint32_t sha[5], uint32_t md5[4], const unsigned char* data, size_t blocks);

}  // namespace digest_blocks
