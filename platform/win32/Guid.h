#pragma once
#include <cstdint>
#include <string>

namespace win32 {

struct Guid {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  uint8_t data4[8] = {};
};

// A new random GUID (version 4). False when no random bytes can be had.
bool CreateGuid(Guid& out);

// Fills `buf` with cryptographically random bytes. False on failure.
bool RandomBytes(void* buf, size_t len);

}  // namespace win32
