#pragma once
// The status of a transfer row while the service holds it, and the atomic
// access to it. The row's STATUS and ERROR_CODE are written by the transfer
// manager (under its lock) and by the running task (without it), and read
// by the engine's stop callback and by reports on other threads; every
// access goes through these helpers.
#include <atomic>
#include <cstdint>

#include "TableData.h"

namespace TaskStatus {
constexpr int32_t kWaiting = 0;
constexpr int32_t kInPool = 1;
constexpr int32_t kDone = 3;
constexpr int32_t kPaused = 4;
constexpr int32_t kFailed = 5;
constexpr int32_t kCancelled = 6;

// The stop callback's answer for a status: paused, failed or cancelled.
inline bool IsStopped(int32_t s) { return s == kPaused || s == kFailed || s == kCancelled; }
}  // namespace TaskStatus

inline int32_t LoadStatus(const FileData& row) {
  return std::atomic_ref<int32_t>(const_cast<int32_t&>(row.STATUS)).load();
}
inline void StoreStatus(FileData& row, int32_t s) { std::atomic_ref<int32_t>(row.STATUS).store(s); }
// Writes `to` only while the status is still `from`; true when it did.
inline bool ExchangeStatus(FileData& row, int32_t from, int32_t to) {
  return std::atomic_ref<int32_t>(row.STATUS).compare_exchange_strong(from, to);
}
inline int32_t LoadErrorCode(const FileData& row) {
  return std::atomic_ref<int32_t>(const_cast<int32_t&>(row.ERROR_CODE)).load();
}
inline void StoreErrorCode(FileData& row, int32_t c) { std::atomic_ref<int32_t>(row.ERROR_CODE).store(c); }

// The end status a task writes for an engine result: 3 for success (also
// over a pause that came too late), otherwise 5, but only over the status the
// task was handed with, so a pause, cancel or restart that came meanwhile
// stays.
inline void FinishStatus(FileData& row, int result) {
  if (result == 0)
    StoreStatus(row, TaskStatus::kDone);
  else
    ExchangeStatus(row, TaskStatus::kInPool, TaskStatus::kFailed);
}
