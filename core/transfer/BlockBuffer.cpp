#include "transfer/BlockBuffer.h"

#include <sys/mman.h>

namespace VRFILE_UPDOWN {

block_buffer block_buffer::Map() {
  block_buffer b;
  // Populated at once: one call instead of a fault for every page the
  // first pass over the block would take.
  void* p = ::mmap(nullptr, kCapacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  if (p != MAP_FAILED) b.m_data = static_cast<char*>(p);
  return b;
}

void block_buffer::Release() {
  if (m_data) ::munmap(m_data, kCapacity);
  m_data = nullptr;
  m_size = 0;
}

}  // namespace VRFILE_UPDOWN
