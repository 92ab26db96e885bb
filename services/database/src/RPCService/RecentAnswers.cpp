#include "RecentAnswers.h"

#include "LedgerJson.h"

namespace {

// A run that failed (and was rolled back) answers a non-zero integer code.
// The answers are written with their members sorted, so a code comes first:
// "{"code":0," (or "}") is read without parsing what follows, which may be
// many rows.
bool TookEffect(const std::string& answer) {
  static const std::string kZero = "{\"code\":0";
  if (answer.compare(0, kZero.size(), kZero) == 0 && answer.size() > kZero.size() &&
      (answer[kZero.size()] == ',' || answer[kZero.size()] == '}'))
    return true;
  const Json::Value v = ledger_json::ParseLenient(answer);
  return !(v.isObject() && v["code"].isInt() && v["code"].asInt() != 0);
}

}  // namespace

std::string RecentAnswers::Answer(const std::string& id, const std::function<std::string()>& run) {
  {
    std::unique_lock<std::mutex> lock(m_mu);
    for (;;) {
      auto it = m_entries.find(id);
      if (it == m_entries.end()) {
        m_entries.emplace(id, Entry{});
        break;
      }
      if (!it->second.running) return it->second.answer;
      m_finished.wait(lock);
    }
  }
  std::string answer;
  try {
    answer = run();
  } catch (...) {
    std::lock_guard<std::mutex> lock(m_mu);
    m_entries.erase(id);
    m_finished.notify_all();
    throw;
  }
  std::lock_guard<std::mutex> lock(m_mu);
  if (TookEffect(answer))
    Keep(id, answer);
  else
    m_entries.erase(id);  // a repeat runs again
  m_finished.notify_all();
  return answer;
}

void RecentAnswers::Keep(const std::string& id, std::string answer) {
  Entry& e = m_entries[id];
  e.running = false;
  m_bytes += answer.size();
  e.answer = std::move(answer);
  m_order.push_back(id);
  while (!m_order.empty() && (m_order.size() > kMaxKept || m_bytes > kMaxBytes)) {
    auto old = m_entries.find(m_order.front());
    if (old != m_entries.end()) {
      m_bytes -= old->second.answer.size();
      m_entries.erase(old);
    }
    m_order.pop_front();
  }
}

size_t RecentAnswers::Kept() const {
  std::lock_guard<std::mutex> lock(m_mu);
  return m_order.size();
}
