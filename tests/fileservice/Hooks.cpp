#include "Hooks.h"

namespace fileservice {

void Hooks::Count(const std::string& key) {
  std::lock_guard<std::mutex> g(mu_);
  // Any path is counted, also unknown ones: cap the number of keys.
  if (counters_.size() >= 10000 && counters_.find(key) == counters_.end()) return;
  ++counters_[key];
}

void Hooks::Connection(const std::string& peer) {
  std::lock_guard<std::mutex> g(mu_);
  if (peers_.size() < 100000 && peers_.insert(peer).second) counters_["#connections"] = static_cast<int64_t>(peers_.size());
}

Json::Value Hooks::Counters() const {
  std::lock_guard<std::mutex> g(mu_);
  Json::Value out(Json::objectValue);
  for (const auto& [k, n] : counters_) out[k] = static_cast<Json::Int64>(n);
  return out;
}

void Hooks::ResetCounters() {
  std::lock_guard<std::mutex> g(mu_);
  counters_.clear();
  peers_.clear();
}

void Hooks::Add(HookRule rule) {
  std::lock_guard<std::mutex> g(mu_);
  rules_.push_back(std::move(rule));
}

void Hooks::Clear() {
  std::lock_guard<std::mutex> g(mu_);
  rules_.clear();
}

std::optional<HookRule> Hooks::Take(const std::string& path, HookRule::Kind kind) {
  std::lock_guard<std::mutex> g(mu_);
  for (auto it = rules_.begin(); it != rules_.end(); ++it) {
    if (it->kind != kind || it->path != path || it->remaining == 0) continue;
    HookRule r = *it;
    if (it->remaining > 0 && --it->remaining == 0) rules_.erase(it);
    return r;
  }
  return std::nullopt;
}

}  // namespace fileservice
