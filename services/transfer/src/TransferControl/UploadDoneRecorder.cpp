#include "UploadDoneRecorder.h"

#include "RunLog.h"

UploadDoneRecorder::UploadDoneRecorder(RecordFn record) : m_record(std::move(record)) {}

UploadDoneRecorder::~UploadDoneRecorder() { stop(); }

void UploadDoneRecorder::push(std::shared_ptr<upload_file_table_data> row) {
  {
    std::lock_guard<std::mutex> lock(m_mu);
    if (!m_stopping) {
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
  const uint64_t target = m_pushed;
  m_done.wait(lock, [&] { return m_recorded >= target || !m_thread.joinable(); });
}

void UploadDoneRecorder::stop() {
  std::thread t;
  {
    std::lock_guard<std::mutex> lock(m_mu);
    m_stopping = true;
    m_wake.notify_one();
    t = std::move(m_thread);
  }
  if (t.joinable()) t.join();
  std::lock_guard<std::mutex> lock(m_mu);
  m_done.notify_all();
}

void UploadDoneRecorder::loop() {
  std::unique_lock<std::mutex> lock(m_mu);
  for (;;) {
    m_wake.wait(lock, [&] { return m_stopping || !m_pending.empty(); });
    if (m_pending.empty()) return;  // stopping, nothing left
    Rows batch;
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
    m_recorded += batch.size();
    m_done.notify_all();
  }
}
