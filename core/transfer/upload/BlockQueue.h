#pragma once
// The queue between the upload engine's threads: block records ordered by
// index, lowest first, whatever order they arrive in. Digests only, never
// block data, so it needs no capacity limit; sealed block bytes travel
// beside it in a bounded carry.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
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

// Sealed bytes of encrypted blocks, kept from the read that digests them to
// their PUT so that each block is sealed once. At most `limit` buffers exist
// at a time, reused from block to block; a reader waits for one. The limit
// must leave room for a whole batch of offers besides the blocks the readers
// are sealing, or the readers would wait for PUTs that wait for them.
class sealed_carry {
 public:
  void SetLimit(size_t limit) {
    std::lock_guard<std::mutex> g(m_lock);
    m_limit = limit;
  }

  // A buffer for the next block's sealed bytes, once one is free; false
  // when `stopped` is set (Wake ends the wait).
  bool Lend(std::string& out, const std::atomic<bool>& stopped) {
    std::unique_lock<std::mutex> g(m_lock);
    m_free.wait(g, [&] { return stopped.load() || !m_spare.empty() || m_lent < m_limit; });
    if (stopped.load()) return false;
    if (m_spare.empty()) {
      out.clear();
    } else {
      out = std::move(m_spare.back());
      m_spare.pop_back();
    }
    ++m_lent;
    return true;
  }
  void Wake() {
    std::lock_guard<std::mutex> g(m_lock);
    m_free.notify_all();
  }
  // A lent buffer, filled with block `index`'s sealed bytes.
  void Keep(uint64_t index, std::string&& sealed) {
    std::lock_guard<std::mutex> g(m_lock);
    auto [at, added] = m_kept.try_emplace(index, std::move(sealed));
    if (!added) {  // the block read again: the newer bytes count
      Spare(std::move(at->second));
      at->second = std::move(sealed);
    }
  }
  // Block `index`'s sealed bytes if they were kept; the buffer goes back
  // with GiveBack once sent.
  bool Take(uint64_t index, std::string& out) {
    std::lock_guard<std::mutex> g(m_lock);
    auto at = m_kept.find(index);
    if (at == m_kept.end()) return false;
    out = std::move(at->second);
    m_kept.erase(at);
    return true;
  }
  void GiveBack(std::string&& buffer) {
    std::lock_guard<std::mutex> g(m_lock);
    Spare(std::move(buffer));
  }
  // A block the service already holds is not sent.
  void Drop(uint64_t index) {
    std::lock_guard<std::mutex> g(m_lock);
    auto at = m_kept.find(index);
    if (at == m_kept.end()) return;
    Spare(std::move(at->second));
    m_kept.erase(at);
  }
  // Frees every buffer; only while no thread holds one.
  void Clear() {
    std::lock_guard<std::mutex> g(m_lock);
    m_kept.clear();
    m_spare.clear();
    m_spare.shrink_to_fit();
    m_lent = 0;
    m_free.notify_all();
  }

 private:
  // Kept at its length: the next block's sealing writes over it in place.
  void Spare(std::string&& buffer) {
    m_spare.push_back(std::move(buffer));
    if (m_lent > 0) --m_lent;
    m_free.notify_one();
  }

  size_t m_limit = 1;
  std::mutex m_lock;
  std::condition_variable m_free;
  std::map<uint64_t, std::string> m_kept;
  std::vector<std::string> m_spare;
  size_t m_lent = 0;  // buffers out of the spare list: kept or being filled or sent
};

}  // namespace VRFILE_UPDOWN
