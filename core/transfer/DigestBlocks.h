#pragma once
// The compression functions of MD5 and SHA-1 over whole 64-byte blocks, on
// OpenSSL's own (assembler) block routines. Kept apart from Digests.h: the
// library's MD5 and SHA1 names clash with OpenSSL's one-shot functions.
#include <cstddef>
#include <cstdint>

namespace digest_blocks {

void Md5Blocks(uint32_t state[4], const unsigned char* data, size_t blocks);
void Sha1Blocks(uint32_t state[5], const unsigned char* data, size_t blocks);

}  // namespace digest_blocks
