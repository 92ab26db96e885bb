#include "transfer/upload/BlockQueue.h"

#include <chrono>

namespace VRFILE_UPDOWN {

sealed_pool& sealed_pool::Shared() {
  static sealed_pool pool(kSharedBuffers);
  return pool;
}

size_t sealed_pool::Lent() {
  std::lock_guard<std::mutex> g(m_lock);
  return m_lent;
}

size_t sealed_pool::Mapped() {
  std::lock_guard<std::mutex> g(m_lock);
  return m_lent + m_spare.size();
}

size_t sealed_pool::Peak() {
  std::lock_guard<std::mutex> g(m_lock);
  return m_peak;
}

void sealed_pool::ResetPeak() {
  std::lock_guard<std::mutex> g(m_lock);
  m_peak = m_lent;
}

void sealed_carry::SetLimit(size_t limit, size_t batch) {
  std::lock_guard<std::mutex> g(m_pool.m_lock);
  m_limit = limit > 0 ? limit : 1;
  m_batch = batch > 0 ? batch : 1;
}

bool sealed_carry::SureToComeBack() const {
  return m_sending > 0 || m_offered > 0 || m_kept.size() - m_offered >= m_batch;
}

sealed_carry::Lent sealed_carry::Lend(block_buffer& out, const std::atomic<bool>& stopped,
                                      const std::function<bool()>& cancelled) {
  std::unique_lock<std::mutex> g(m_pool.m_lock);
  bool ask = true;
  for (;;) {
    if (stopped.load()) return Lent::kStopped;
    if (m_held < m_limit && m_pool.m_lent < m_pool.m_bound) break;
    if (!SureToComeBack()) return Lent::kNone;
    // The user's cancel sets no flag that would wake this wait: it is asked
    // after every wake-up (a Wake, a buffer back) and every cancel poll.
    // The delegate is the task's own code, asked without the pool's lock; a
    // Wake meanwhile has it asked again.
    if (ask && cancelled) {
      const uint64_t woken = m_woken;
      g.unlock();
      const bool cancel = cancelled();
      g.lock();
      if (cancel) return Lent::kStopped;
      ask = m_woken != woken;
      continue;
    }
    m_pool.m_changed.wait_for(g, m_cancelPoll);
    ask = true;
  }
  ++m_held;
  ++m_pool.m_lent;
  m_peak = std::max(m_peak, m_held);
  m_pool.m_peak = std::max(m_pool.m_peak, m_pool.m_lent);
  if (!m_open) {
    m_open = true;
    ++m_pool.m_open;
  }
  if (!m_pool.m_spare.empty()) {
    out = std::move(m_pool.m_spare.back());
    m_pool.m_spare.pop_back();
    out.resize(0);
    return Lent::kBuffer;
  }
  g.unlock();
  out = block_buffer::Map();
  if (out) return Lent::kBuffer;
  // No memory for it: the block goes without.
  g.lock();
  --m_held;
  --m_pool.m_lent;
  m_pool.m_changed.notify_all();
  return Lent::kNone;
}

void sealed_carry::Wake() {
  std::lock_guard<std::mutex> g(m_pool.m_lock);
  ++m_woken;
  m_pool.m_changed.notify_all();
}

void sealed_carry::Keep(uint64_t index, block_buffer&& sealed) {
  std::lock_guard<std::mutex> g(m_pool.m_lock);
  auto [at, added] = m_kept.try_emplace(index);
  if (!added) {  // the block read again: the newer bytes count
    if (at->second.offered) --m_offered;
    Return(std::move(at->second.bytes));
    at->second.offered = false;
  }
  at->second.bytes = std::move(sealed);
}

void sealed_carry::Offered(uint64_t index) {
  std::lock_guard<std::mutex> g(m_pool.m_lock);
  auto at = m_kept.find(index);
  if (at == m_kept.end() || at->second.offered) return;
  at->second.offered = true;
  ++m_offered;
}

bool sealed_carry::Take(uint64_t index, block_buffer& out) {
  std::lock_guard<std::mutex> g(m_pool.m_lock);
  auto at = m_kept.find(index);
  if (at == m_kept.end()) return false;
  if (at->second.offered) --m_offered;
  out = std::move(at->second.bytes);
  m_kept.erase(at);
  ++m_sending;
  return true;
}

void sealed_carry::GiveBack(block_buffer&& buffer) {
  std::lock_guard<std::mutex> g(m_pool.m_lock);
  Return(std::move(buffer));
}

void sealed_carry::Sent(block_buffer&& buffer) {
  std::lock_guard<std::mutex> g(m_pool.m_lock);
  if (m_sending > 0) --m_sending;
  Return(std::move(buffer));
}

void sealed_carry::Drop(uint64_t index) {
  std::lock_guard<std::mutex> g(m_pool.m_lock);
  auto at = m_kept.find(index);
  if (at == m_kept.end()) return;
  if (at->second.offered) --m_offered;
  Return(std::move(at->second.bytes));
  m_kept.erase(at);
}

// Under the pool's lock.
void sealed_carry::Return(block_buffer&& buffer) {
  if (m_held > 0) --m_held;
  if (m_pool.m_lent > 0) --m_pool.m_lent;
  if (buffer) m_pool.m_spare.push_back(std::move(buffer));
  m_pool.m_changed.notify_all();
}

void sealed_carry::Clear() {
  std::vector<block_buffer> gone;
  {
    std::lock_guard<std::mutex> g(m_pool.m_lock);
    for (auto& [index, kept] : m_kept) gone.push_back(std::move(kept.bytes));
    m_kept.clear();
    m_pool.m_lent -= std::min(m_pool.m_lent, m_held);
    m_held = m_sending = m_offered = 0;
    if (m_open) {
      m_open = false;
      --m_pool.m_open;
    }
    // An upload ended: the spares go back to the system; the uploads still
    // running map what they need again.
    for (auto& b : m_pool.m_spare) gone.push_back(std::move(b));
    m_pool.m_spare.clear();
    m_pool.m_spare.shrink_to_fit();
    m_pool.m_changed.notify_all();
  }
  // `gone` unmaps them outside the lock.
}

size_t sealed_carry::Peak() {
  std::lock_guard<std::mutex> g(m_pool.m_lock);
  return m_peak;
}

}  // namespace VRFILE_UPDOWN
