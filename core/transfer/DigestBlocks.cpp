// OpenSSL 3 marks its low-level digest calls deprecated; they are the only
// ones that take a state from outside, which the stored layouts need.
#define OPENSSL_SUPPRESS_DEPRECATED 1
#include "transfer/DigestBlocks.h"

#include <openssl/md5.h>
#include <openssl/sha.h>

namespace digest_blocks {

// The update calls run whole blocks straight from `data` through the block
// routine when nothing is buffered; only the chaining words are carried.
void Md5Blocks(uint32_t state[4], const unsigned char* data, size_t blocks) {
  if (blocks == 0) return;
  ::MD5_CTX c {};
  c.A = state[0];
  c.B = state[1];
  c.C = state[2];
  c.D = state[3];
  MD5_Update(&c, data, blocks * 64);
  state[0] = c.A;
  state[1] = c.B;
  state[2] = c.C;
  state[3] = c.D;
}

void Sha1Blocks(uint32_t state[5], const unsigned char* data, size_t blocks) {
  if (blocks == 0) return;
  SHA_CTX c {};
  c.h0 = state[0];
  c.h1 = state[1];
  c.h2 = state[2];
  c.h3 = state[3];
  c.h4 = state[4];
  SHA1_Update(&c, data, blocks * 64);
  state[0] = c.h0;
  state[1] = c.h1;
  state[2] = c.h2;
  state[3] = c.h3;
  state[4] = c.h4;
}

}  // namespace digest_blocks
