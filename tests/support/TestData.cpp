/*
 * Makes repeatable test bytes with a 32-bit linear congruential generator, and hex digests through
 * OpenSSL's EVP interface.
 */
#include "TestData.h"

#include <openssl/evp.h>

#include "StringHelper.h"

namespace testsupport {

namespace {

std::string DigestHex(const EVP_MD* md, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_Digest(data.data(), data.size(), out, &n, md, nullptr) != 1) return {};
  return BytesToHex(out, n);
}

}  // namespace

std::string Bytes(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 747796405u + 2891336453u;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1664525u + 1013904223u;
    // The top byte is used because the low bits of such a generator repeat after short periods.
    s[i] = static_cast<char>(x >> 24);
  }
  return s;
}

std::string Sha1Hex(std::string_view data) { return DigestHex(EVP_sha1(), data); }

std::string Md5Hex(std::string_view data) { return DigestHex(EVP_md5(), data); }

}  // namespace testsupport
