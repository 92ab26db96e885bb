#pragma once
// The bytes of one block (plain or sealed: up to 4 MiB and a cipher block)
// in memory mapped for them alone. The pages are mapped and filled in by one
// call, never cleared by hand (the system hands them over zeroed), and they
// go back to the system the moment the buffer is let go: a large heap block
// would stay with the allocator (in the arena of the thread that freed it)
// long after the transfer ended.
#include <cstddef>
#include <cstdint>

#include "http/BlockRecords.h"

namespace VRFILE_UPDOWN {

class block_buffer {
 public:
  // A block's sealed bytes: the plain bytes and at most one cipher block of
  // padding.
  static constexpr size_t kCapacity = kBlockSize + 16;

  block_buffer() = default;
  ~block_buffer() { Release(); }
  block_buffer(block_buffer&& o) noexcept : m_data(o.m_data), m_size(o.m_size) {
    o.m_data = nullptr;
    o.m_size = 0;
  }
  block_buffer& operator=(block_buffer&& o) noexcept {
    if (this != &o) {
      Release();
      m_data = o.m_data;
      m_size = o.m_size;
      o.m_data = nullptr;
      o.m_size = 0;
    }
    return *this;
  }
  block_buffer(const block_buffer&) = delete;
  block_buffer& operator=(const block_buffer&) = delete;

  // A mapped buffer of kCapacity bytes (size 0); an empty one when the
  // system has no memory for it.
  static block_buffer Map();

  explicit operator bool() const { return m_data != nullptr; }
  char* data() { return m_data; }
  const char* data() const { return m_data; }
  size_t size() const { return m_size; }
  // The length of what the buffer holds (at most kCapacity); the bytes are
  // left as they are.
  void resize(size_t n) { m_size = n < kCapacity ? n : kCapacity; }
  // Unmaps the pages.
  void Release();

 private:
  char* m_data = nullptr;
  size_t m_size = 0;
};

}  // namespace VRFILE_UPDOWN
