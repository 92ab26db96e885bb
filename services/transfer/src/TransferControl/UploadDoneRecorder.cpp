/*
 * Turns single finished rows into batched calls of m_record on one worker thread. push() queues
 * under m_mu and wakes loop(), which lets rows gather, takes a batch and drops the lock while a
 * callback runs, so pushes go on meanwhile. The counters m_pushed and m_recorded tell flush() when
 * its rows are through.
 */
#include "UploadDoneRecorder.h"

#include "RunLog.h"

UploadDoneRecorder::UploadDoneRecorder(RecordFn record, std::function<void()> settle, std::chrono::milliseconds every,
                                       std::chrono::milliseconds gather)
    : m_record(std::move(record)), m_settle(std::move(settle)), m_every(every), m_gather(gather) {}

UploadDoneRecorder::~UploadDoneRecorder() { stop(); }

void UploadDoneRecorder::push(std::shared_ptr<upload_file_table_data> row) {
  {
    std::lock_guard<std::mutex> lock(m_mu);
    if (!m_stopping) {
      if (m_pending.empty()) m_firstPending = std::chrono::steady_clock::now();
      m_pending.push_back(std::move(row));
      ++m_pushed;
      if (!m_thread.joinable()) m_thread = std::thread([this] { loop(); });
      m_wake.notify_one();
      return;
    }
  }
  // Stopped: nobody else will record it.
  m_record(Rows{std::move(row)});
}

void UploadDoneRecorder::flush() {
  std::unique_lock<std::mutex> lock(m_mu);
  // Rows pushed after this point do not lengthen the wait: with 5 pushed and 3 recorded it ends
  // once m_recorded reaches 5.
  const uint64_t target = m_pushed;
  ++m_flushing;
  m_wake.notify_one();  // no gathering while someone waits
  m_done.wait(lock, [&] { return m_recorded >= target || !m_thread.joinable(); });
  --m_flushing;
}

void UploadDoneRecorder::stop() {
  std::thread t;
  {
    std::lock_guard<std::mutex> lock(m_mu);
    m_stopping = true;
    m_wake.notify_one();
    // Taken out under the lock, so a second stop() finds nothing to join; the join waits until the
    // lock is released because loop() needs m_mu to drain the queue.
    t = std::move(m_thread);
  }
  if (t.joinable()) t.join();
  std::lock_guard<std::mutex> lock(m_mu);
  m_done.notify_all();
}

void UploadDoneRecorder::loop() {
  using Clock = std::chrono::steady_clock;
  std::unique_lock<std::mutex> lock(m_mu);
  Clock::time_point nextSettle = Clock::now();
  for (;;) {
    auto ready = [&] { return m_stopping || !m_pending.empty(); };
    if (m_settleOwed)
      m_wake.wait_until(lock, nextSettle, ready);
    else
      m_wake.wait(lock, ready);
    // Checked before the queue, so a steady stream of rows cannot put off a settle that is due.
    if (m_settleOwed && !m_stopping && Clock::now() >= nextSettle) {
      m_settleOwed = false;
      lock.unlock();
      try {
        m_settle();
      } catch (const std::exception& e) {
        RUNLOG_ERROR("after recording finished uploads : %s", e.what());
      }
      lock.lock();
      nextSettle = Clock::now() + m_every;
      continue;
    }
    if (m_pending.empty()) {
      if (m_stopping) return;  // nothing left
      continue;                // woken early: the settle is not due yet
    }
    // More rows may be a few milliseconds away: they go with this batch.
    m_wake.wait_until(lock, m_firstPending + m_gather,
                      [&] { return m_stopping || m_flushing > 0 || m_pending.size() >= kMaxBatch; });
    Rows batch;
    // 450 pending rows go as 200, 200 and 50; m_firstPending is not reset, so the leftovers keep
    // their original deadline.
    while (!m_pending.empty() && batch.size() < kMaxBatch) {
      batch.push_back(std::move(m_pending.front()));
      m_pending.pop_front();
    }
    lock.unlock();
    try {
      m_record(batch);
    } catch (const std::exception& e) {
      RUNLOG_ERROR("recording %zu finished uploads failed : %s", batch.size(), e.what());
    }
    lock.lock();
    // A batch whose record threw counts too, otherwise flush() would keep waiting for it.
    m_recorded += batch.size();
    if (m_settle) m_settleOwed = true;
    m_done.notify_all();
  }
}
