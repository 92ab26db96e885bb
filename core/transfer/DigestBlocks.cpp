// OpenSSL 3 marks its low-level digest calls deprecated; they are the only
// ones that take a state from outside, which the stored layouts need.
#define OPENSSL_SUPPRESS_DEPRECATED 1
#include "transfer/DigestBlocks.h"

#include <openssl/md5.h>
#include <openssl/sha.h>

namespace digest_blocks {

namespace {

// The chaining words are all a stored state carries; OpenSSL's contexts are
// made from them and give them back.
SHA_CTX Sha1From(const uint32_t state[5]) {
  SHA_CTX c{};
  c.h0 = state[0];
  c.h1 = state[1];
  c.h2 = state[2];
  c.h3 = state[3];
  c.h4 = state[4];
  return c;
}

void Sha1To(const SHA_CTX& c, uint32_t state[5]) {
  state[0] = c.h0;
  state[1] = c.h1;
  state[2] = c.h2;
  state[3] = c.h3;
  state[4] = c.h4;
}

::MD5_CTX Md5From(const uint32_t state[4]) {
  ::MD5_CTX c{};
  c.A = state[0];
  c.B = state[1];
  c.C = state[2];
  c.D = state[3];
  return c;
}

void Md5To(const ::MD5_CTX& c, uint32_t state[4]) {
  state[0] = c.A;
  state[1] = c.B;
  state[2] = c.C;
  state[3] = c.D;
}

}  // namespace

// The update calls run whole blocks straight from `data` through the block
// routine when nothing is buffered; only the chaining words are carried.
void Md5Blocks(uint32_t state[4], const unsigned char* data, size_t blocks) {
  if (blocks == 0) return;
  ::MD5_CTX c = Md5From(state);
  MD5_Update(&c, data, blocks * 64);
  Md5To(c, state);
}

void Sha1Blocks(uint32_t state[5], const unsigned char* data, size_t blocks) {
  if (blocks == 0) return;
  SHA_CTX c = Sha1From(state);
  SHA1_Update(&c, data, blocks * 64);
  Sha1To(c, state);
}

void Sha1PairBlocks(uint32_t a[5], uint32_t b[5], const unsigned char* data, size_t blocks) {
  if (blocks == 0) return;
  SHA_CTX ca = Sha1From(a), cb = Sha1From(b);
  // With nothing buffered, an update of exactly one block goes straight to
  // the block routine.
  for (size_t i = 0; i < blocks; ++i, data += 64) {
    SHA1_Update(&ca, data, 64);
    SHA1_Update(&cb, data, 64);
  }
  Sha1To(ca, a);
  Sha1To(cb, b);
}

void Sha1Md5Blocks(uint32_t sha[5], uint32_t md5[4], const unsigned char* data, size_t blocks) {
  if (blocks == 0) return;
  SHA_CTX cs = Sha1From(sha);
  ::MD5_CTX cm = Md5From(md5);
  for (size_t i = 0; i < blocks; ++i, data += 64) {
    SHA1_Update(&cs, data, 64);
    MD5_Update(&cm, data, 64);
  }
  Sha1To(cs, sha);
  Md5To(cm, md5);
}

}  // namespace digest_blocks
