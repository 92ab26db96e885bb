#pragma once
// The queue between the upload engine's threads: block records ordered by
// index, lowest first, whatever order they arrive in. Digests only, never
// block data, so it needs no capacity limit.
#include <algorithm>
#include <mutex>
#include <vector>

#include "http/BlockRecords.h"

namespace VRFILE_UPDOWN {

class block_queue {
 public:
  void Push(const final_block_ptr& block) {
    if (!block) return;
    std::lock_guard<std::mutex> g(m_lock);
    auto at = std::upper_bound(m_blocks.begin(), m_blocks.end(), block,
                               [](const final_block_ptr& a, const final_block_ptr& b) { return a->index < b->index; });
    m_blocks.insert(at, block);
  }
  final_block_ptr PopFront() {
    std::lock_guard<std::mutex> g(m_lock);
    if (m_blocks.empty()) return nullptr;
    final_block_ptr first = m_blocks.front();
    m_blocks.erase(m_blocks.begin());
    return first;
  }
  void Take(final_block_list& out, size_t n) {
    std::lock_guard<std::mutex> g(m_lock);
    n = std::min(n, m_blocks.size());
    out.insert(out.end(), m_blocks.begin(), m_blocks.begin() + static_cast<std::ptrdiff_t>(n));
    m_blocks.erase(m_blocks.begin(), m_blocks.begin() + static_cast<std::ptrdiff_t>(n));
  }
  size_t Size() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_blocks.size();
  }
  bool Empty() { return Size() == 0; }
  void Clear() {
    std::lock_guard<std::mutex> g(m_lock);
    m_blocks.clear();
  }

 private:
  std::mutex m_lock;
  final_block_list m_blocks;
};

}  // namespace VRFILE_UPDOWN
