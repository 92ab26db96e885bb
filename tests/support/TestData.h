#pragma once
// Test bytes and their digests: one generator and one digest helper for every
// test and benchmark, checked against OpenSSL's own digests.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace testsupport {

// `n` bytes of a fixed pseudo-random sequence: the same seed gives the same
// bytes, and different seeds differ from the first byte on.
std::string Bytes(size_t n, uint32_t seed);

// Lower-case hex digests of `data`.
std::string Sha1Hex(std::string_view data);
std::string Md5Hex(std::string_view data);

}  // namespace testsupport
