#pragma once
// The queues between the upload engine's threads: block records ordered by
// index, lowest first, whatever order they arrive in (digests only, no
// capacity limit), and the bytes of the blocks read and not yet sent, in a
// bounded number of reused buffers.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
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

// The bytes of blocks as they will be sent (sealed when the upload is
// encrypted), carried from the read that digested them to their PUT so that
// no block is read or sealed twice. At most `capacity` buffers exist at
// once: they are what bounds the engine's memory, so a reader asks for one
// before it reads and gives the block's bytes up when none is free (its PUT
// reads the block again). Buffers go back to a spare list, not to the heap:
// a block-sized allocation per block would fault its pages in each time.
class block_bodies {
 public:
  using Body = std::unique_ptr<std::string>;

  explicit block_bodies(size_t capacity) : m_capacity(capacity) {}

  // A free buffer (its old contents left in place). While none is free,
  // waits as long as `wait()` holds and `stop()` does not; null then.
  Body Acquire(const std::function<bool()>& wait, const std::function<bool()>& stop) {
    std::unique_lock<std::mutex> g(m_lock);
    while (m_out >= m_capacity) {
      if (stop() || !wait()) return nullptr;
      // Woken by a release, a batch taken or an interruption; the timeout
      // only catches a cancel, which wakes no one.
      m_change.wait_for(g, std::chrono::milliseconds(50));
    }
    ++m_out;
    if (m_spare.empty()) return std::make_unique<std::string>();
    Body body = std::move(m_spare.back());
    m_spare.pop_back();
    return body;
  }
  // Holds block `index`'s bytes until its PUT takes them.
  void Keep(uint64_t index, Body body) {
    if (!body) return;
    std::lock_guard<std::mutex> g(m_lock);
    Body& slot = m_held[index];
    if (slot) Recycle(std::move(slot));
    slot = std::move(body);
  }
  // Block `index`'s bytes, or null when they were not kept.
  Body Take(uint64_t index) {
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_held.find(index);
    if (it == m_held.end()) return nullptr;
    Body body = std::move(it->second);
    m_held.erase(it);
    return body;
  }
  void Release(Body body) {
    if (!body) return;
    std::lock_guard<std::mutex> g(m_lock);
    Recycle(std::move(body));
  }
  void Drop(uint64_t index) { Release(Take(index)); }
  // Waiting readers look at their condition again.
  void Wake() {
    std::lock_guard<std::mutex> g(m_lock);
    m_change.notify_all();
  }
  // Frees every buffer; only once no thread holds one (an interrupted
  // thread drops its buffer without giving it back).
  void Reset() {
    std::lock_guard<std::mutex> g(m_lock);
    m_out = 0;
    m_held.clear();
    m_spare.clear();
  }
  size_t Held() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_held.size();
  }

 private:
  void Recycle(Body body) {
    --m_out;
    m_spare.push_back(std::move(body));
    m_change.notify_all();
  }

  const size_t m_capacity;
  std::mutex m_lock;
  std::condition_variable m_change;
  size_t m_out = 0;  // buffers held here or in a thread's hands
  std::vector<Body> m_spare;
  std::map<uint64_t, Body> m_held;
};

}  // namespace VRFILE_UPDOWN
