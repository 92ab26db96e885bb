#pragma once
// The received block bodies of every download of the process under one
// bound. A block engine's worker takes a lease before it receives a block
// and gives it back once the block is stored (or failed): a block holds one
// buffer (its body becomes its content, decrypted in place when it is
// encrypted); a lease may take two. So the downloads running at once hold at most
// Bound() buffers together, whatever their number and worker counts; each
// worker's own slot limit still applies inside that.
//
// The buffers themselves travel with the leases: each is allocated once
// with room for a whole block as served (kCapacity), and what a lease gives
// back is kept as a spare for the next one, so a block's memory is not
// allocated again for every block (nor freed into one thread's heap arena
// and allocated in another's). The spares are freed when the last running
// download ends.
//
// No download waits for buffers that wait for it: a block waits in memory
// for the blocks before it (the whole file's digest is one ordered chain),
// so the lowest block a download has in flight may use the whole bound,
// while the other blocks together leave kReserve of it free. A lease of a
// lowest block always comes back without help (every block before it is
// stored), so the reserve is never held for good. The lowest blocks also
// come first: no other block takes a buffer while one of them waits.
//
// Waiting is never a poll: a lease given back, or Wake (a stop, a cancel or
// pause of a task, a download's lowest block changed), has every waiting
// worker ask again at once.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "http/BlockRecords.h"

namespace VRFILE_UPDOWN {

class body_pool {
 public:
  // The bound of the process's pool, in buffers of one block: what one
  // download with a few workers keeps busy, shared by all.
  static constexpr size_t kSharedBuffers = 20;
  // The most buffers one lease takes, kept free for a lowest block.
  static constexpr size_t kReserve = 2;
  // A buffer's room: a whole block as served (one cipher block of padding)
  // and the cipher's room for decrypting it in place.
  static constexpr size_t kCapacity = kBlockSize + 32;
  static body_pool& Shared();

  // A bound under kReserve is raised to it.
  explicit body_pool(size_t bound) : m_bound(bound < kReserve ? kReserve : bound) {}
  body_pool(const body_pool&) = delete;
  body_pool& operator=(const body_pool&) = delete;

  size_t Bound() const { return m_bound; }

  // One block's buffers: `buffers` of them (1 or 2), moved into `body` and
  // `content` (spares with their memory, or empty strings). `lowest` says
  // whether the block is the lowest its download has in flight (the reserve
  // is its own); `stopped` whether the download stops. Both are asked
  // without the pool's lock, again after each Wake or lease given back.
  // Returns kNone, with nothing lent, once `stopped` answers true; else
  // what to give back with the lease.
  enum class Lease { kNone, kLowest, kOther };
  Lease Lend(size_t buffers, std::string& body, std::string& content, const std::function<bool()>& lowest,
             const std::function<bool()>& stopped);
  // A lease back (what Lend returned for it, and its count), with the
  // buffers it holds (kept as spares).
  void GiveBack(Lease lease, size_t buffers, std::string&& body, std::string&& content);
  // Has every waiting worker ask its questions again.
  void Wake();
  // A download starts and ends (Opened: a guard for the whole run); when
  // the last one ended, the spares are freed.
  class Opened {
   public:
    explicit Opened(body_pool& pool) : m_pool(pool) { m_pool.Open(); }
    ~Opened() { m_pool.Close(); }
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;

   private:
    body_pool& m_pool;
  };
  void Open();
  void Close();

  // Buffers lent now, the most lent at once since ResetPeak, and workers
  // waiting for a lease now (tests and benchmarks).
  size_t Lent();
  size_t Peak();
  void ResetPeak();
  size_t Waiting();

 private:
  const size_t m_bound;
  std::mutex m_lock;
  std::condition_variable m_changed;
  uint64_t m_generation = 0;  // bumped by every GiveBack and Wake
  size_t m_lent = 0;
  size_t m_lentOther = 0;  // to blocks that were not their download's lowest
  size_t m_peak = 0;
  size_t m_waiting = 0;
  size_t m_waitingLowest = 0;  // lowest blocks among the waiting
  size_t m_open = 0;           // downloads running
  std::vector<std::string> m_spare;
};

}  // namespace VRFILE_UPDOWN
