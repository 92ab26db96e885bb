#include "transfer/download/BodyPool.h"

#include <algorithm>
#include <exception>

namespace VRFILE_UPDOWN {

body_pool& body_pool::Shared() {
  static body_pool pool(kSharedBuffers);
  return pool;
}

body_pool::Lease body_pool::Lend(size_t buffers, std::string& body, std::string& content,
                                 const std::function<bool()>& lowest, const std::function<bool()>& stopped) {
  buffers = std::clamp<size_t>(buffers, 1, kReserve);
  std::unique_lock<std::mutex> g(m_lock);
  bool first = false;
  // Counted in m_waitingLowest from its first wait as a lowest block until
  // it leaves: a lowest block stays the lowest while it waits.
  bool counted = false;
  const auto leave = [&] {
    if (counted) --m_waitingLowest;
    counted = false;
  };
  for (;;) {
    // The questions are the callers' own code: asked without the lock, and
    // asked again when anything changed meanwhile.
    const uint64_t seen = m_generation;
    g.unlock();
    const bool stop = stopped && stopped();
    first = !stop && (!lowest || lowest());
    g.lock();
    if (stop) {
      leave();
      return Lease::kNone;
    }
    // The other blocks take what no lowest block waits for: a block parked
    // behind its download's lowest holds its buffers without moving its
    // download on, while the lowest blocks do.
    if (m_lent + buffers <= m_bound && (first || (m_waitingLowest == 0 && m_lentOther + buffers <= m_bound - kReserve)))
      break;
    if (first && !counted) {
      counted = true;
      ++m_waitingLowest;
    }
    if (m_generation == seen) {
      ++m_waiting;
      m_changed.wait(g, [&] { return m_generation != seen; });
      --m_waiting;
    }
  }
  leave();
  m_lent += buffers;
  if (!first) m_lentOther += buffers;
  m_peak = std::max(m_peak, m_lent);
  std::string* out[2] = {&body, &content};
  size_t fresh = 0;
  for (size_t i = 0; i < buffers; ++i) {
    out[i]->clear();
    if (m_spare.empty()) {
      ++fresh;
      continue;
    }
    out[i]->swap(m_spare.back());
    m_spare.pop_back();
  }
  g.unlock();
  // A new buffer gets a whole block's room at once: grown by the transfer,
  // it would take twice that.
  for (size_t i = buffers - fresh; i < buffers; ++i) {
    try {
      out[i]->reserve(kCapacity);
    } catch (const std::exception&) {
      // No memory for it now: the transfer allocates what it needs.
    }
  }
  return first ? Lease::kLowest : Lease::kOther;
}

void body_pool::GiveBack(Lease lease, size_t buffers, std::string&& body, std::string&& content) {
  if (lease == Lease::kNone) return;
  buffers = std::clamp<size_t>(buffers, 1, kReserve);
  std::string gone[2];
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_lent -= std::min(m_lent, buffers);
    if (lease == Lease::kOther) m_lentOther -= std::min(m_lentOther, buffers);
    // Never more spares than buffers lent at once: what a lease held beyond
    // its count is freed.
    for (std::string* b : {&body, &content}) {
      if (b->capacity() == 0) continue;
      if (b->capacity() >= kCapacity && m_spare.size() + m_lent < m_bound) {
        m_spare.emplace_back();
        m_spare.back().swap(*b);
      } else {
        gone[b == &body ? 0 : 1].swap(*b);
      }
    }
    ++m_generation;
  }
  m_changed.notify_all();
}

void body_pool::Wake() {
  {
    std::lock_guard<std::mutex> g(m_lock);
    ++m_generation;
  }
  m_changed.notify_all();
}

void body_pool::Open() {
  std::lock_guard<std::mutex> g(m_lock);
  ++m_open;
}

void body_pool::Close() {
  std::vector<std::string> gone;
  std::lock_guard<std::mutex> g(m_lock);
  if (m_open > 0) --m_open;
  if (m_open == 0) gone.swap(m_spare);
  // `gone` is freed after the lock.
}

size_t body_pool::Lent() {
  std::lock_guard<std::mutex> g(m_lock);
  return m_lent;
}

size_t body_pool::Peak() {
  std::lock_guard<std::mutex> g(m_lock);
  return m_peak;
}

void body_pool::ResetPeak() {
  std::lock_guard<std::mutex> g(m_lock);
  m_peak = m_lent;
}

size_t body_pool::Waiting() {
  std::lock_guard<std::mutex> g(m_lock);
  return m_waiting;
}

}  // namespace VRFILE_UPDOWN
