/*
 * Builds version 4 GUIDs from 16 bytes of kernel randomness. The caller's GUID is written only
 * after all the bytes have arrived, so a failed read leaves it unchanged.
 */
#include "win32/Guid.h"

#include <sys/random.h>
#include <cerrno>
#include <cstring>

namespace win32 {

bool RandomBytes(void* buf, size_t len) {
  auto* p = static_cast<unsigned char*>(buf);
  while (len > 0) {
    // A large request may be cut short by a signal, so the loop advances by what arrived and asks
    // for the rest.
    ssize_t n = getrandom(p, len, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

bool CreateGuid(Guid& out) {
  unsigned char b[16];
  if (!RandomBytes(b, sizeof(b))) return false;
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  out.data1 = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
  out.data2 = static_cast<uint16_t>((b[4] << 8) | b[5]);
  out.data3 = static_cast<uint16_t>((b[6] << 8) | b[7]);
  std::memcpy(out.data4, b + 8, 8);
  return true;
}

}  // namespace win32
