#pragma once
// The queue between the upload engine's threads: block records ordered by
// index, lowest first, whatever order they arrive in. Digests only, never
// block data, so it needs no capacity limit; sealed block bytes travel
// beside it in a bounded carry.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "http/BlockRecords.h"
#include "transfer/BlockBuffer.h"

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
// their PUT so that each block is sealed once (and the file read once for
// the blocks). Every carry draws its buffers from one pool with one bound,
// shared by the uploads running at once; a carry also holds at most its own
// limit (a batch of offers and one block in each reader).
//
// A reader that finds no room waits only when a buffer of its own upload is
// sure to come back without its help: one of its blocks is offered (asked
// for by the service) or being sent, or a whole batch of its blocks waits
// for its offer. Otherwise it goes without: its block is digested as it
// streams by and read and sealed again for its PUT. So no upload ever waits
// for buffers that wait for it, whatever the others hold.
//
// Buffers are mapped for the purpose (block_buffer): those of an ended
// upload and the pool's spares go back to the system when the carry is
// cleared.
class sealed_pool {
 public:
  // The bound of the process's pool: room for one upload's whole carry
  // (a batch of 16 and a few readers), shared by all.
  static constexpr size_t kSharedBuffers = 20;
  static sealed_pool& Shared();

  explicit sealed_pool(size_t bound) : m_bound(bound) {}
  sealed_pool(const sealed_pool&) = delete;
  sealed_pool& operator=(const sealed_pool&) = delete;

  size_t Bound() const { return m_bound; }
  // Buffers lent now, buffers mapped now (lent and spare), and the most
  // lent at once since ResetPeak (tests and benchmarks).
  size_t Lent();
  size_t Mapped();
  size_t Peak();
  void ResetPeak();

 private:
  friend class sealed_carry;
  const size_t m_bound;
  std::mutex m_lock;
  std::condition_variable m_changed;  // a buffer came back, a carry woke
  size_t m_lent = 0;                  // buffers out of the spare list
  size_t m_peak = 0;
  size_t m_open = 0;  // carries holding buffers
  std::vector<block_buffer> m_spare;
};

class sealed_carry {
 public:
  // How often a reader waiting for a buffer asks whether the user cancelled.
  static constexpr std::chrono::milliseconds kCancelPoll{50};

  explicit sealed_carry(sealed_pool& pool = sealed_pool::Shared(), std::chrono::milliseconds cancelPoll = kCancelPoll)
      : m_pool(pool), m_cancelPoll(cancelPoll) {}
  ~sealed_carry() { Clear(); }
  sealed_carry(const sealed_carry&) = delete;
  sealed_carry& operator=(const sealed_carry&) = delete;

  // The most buffers this carry may hold, and the batch of blocks one offer
  // takes. The limit must leave room for a batch besides the blocks the
  // readers are sealing.
  void SetLimit(size_t limit, size_t batch);

  enum class Lent { kBuffer, kNone, kStopped };
  // A buffer for the next block's sealed bytes (kBuffer), none (kNone: the
  // block goes without), or kStopped once `stopped` is set or `cancelled`
  // answers true: both are asked at each Wake and every cancel poll while
  // waiting.
  Lent Lend(block_buffer& out, const std::atomic<bool>& stopped, const std::function<bool()>& cancelled);
  // Wakes the waiting readers to ask again (the engine stops, or noticed
  // the user's cancel).
  void Wake();
  // A lent buffer, filled with block `index`'s sealed bytes.
  void Keep(uint64_t index, block_buffer&& sealed);
  // The service asked for block `index`: its PUT is coming.
  void Offered(uint64_t index);
  // Block `index`'s sealed bytes if they were kept, for its PUT; the buffer
  // goes back with Sent once the PUT is over.
  bool Take(uint64_t index, block_buffer& out);
  void Sent(block_buffer&& buffer);
  // A lent buffer that was not kept (its block failed) back.
  void GiveBack(block_buffer&& buffer);
  // A block the service already holds is not sent.
  void Drop(uint64_t index);
  // Every buffer back; the pool's spares go back to the system. Only while
  // no thread holds one of this carry's buffers.
  void Clear();

  // The most buffers this carry held at once (tests).
  size_t Peak();

 private:
  struct Kept {
    block_buffer bytes;
    bool offered = false;
  };
  // Under the pool's lock.
  bool SureToComeBack() const;
  void Return(block_buffer&& buffer);

  sealed_pool& m_pool;
  const std::chrono::milliseconds m_cancelPoll;
  // Under the pool's lock.
  size_t m_limit = 1;
  size_t m_batch = 1;
  std::map<uint64_t, Kept> m_kept;
  size_t m_held = 0;     // lent to this carry: being filled, kept or being sent
  size_t m_sending = 0;  // taken for a PUT
  size_t m_offered = 0;  // kept and asked for
  size_t m_peak = 0;
  bool m_open = false;   // counted among the pool's open carries
  uint64_t m_woken = 0;  // Wake calls
};

}  // namespace VRFILE_UPDOWN
