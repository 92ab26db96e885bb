/*
 * Counts requests, hands out fault rules and reshapes answer bodies. Counters, seen peers and
 * rules sit behind one mutex, so threads can count and take rules while another adds rules or
 * waits in WaitCount for a count to be reached. The rest shares no state: BulkBody computes slices
 * of a long repetitive text without building it whole, RewriteAnswer edits a parsed answer, and
 * two functions rework JSON text.
 */
#include "Hooks.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>

namespace fileservice {

void Hooks::Count(const std::string& key) {
  {
    std::lock_guard<std::mutex> g(mu_);
    // Any path is counted, also unknown ones: cap the number of keys.
    if (counters_.size() >= 10000 && counters_.find(key) == counters_.end()) return;
    ++counters_[key];
  }
  counted_.notify_all();
}

// A count already reached returns true at once; false means the limit ran out. A key not yet
// counted fails the test even for n = 0.
bool Hooks::WaitCount(const std::string& key, int64_t n, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> g(mu_);
  return counted_.wait_for(g, limit, [&] {
    auto it = counters_.find(key);
    return it != counters_.end() && it->second >= n;
  });
}

void Hooks::Connection(const std::string& peer) {
  std::lock_guard<std::mutex> g(mu_);
  if (peers_.size() < 100000 && peers_.insert(peer).second)
    counters_["#connections"] = static_cast<int64_t>(peers_.size());
}

Json::Value Hooks::Counters() const {
  std::lock_guard<std::mutex> g(mu_);
  Json::Value out(Json::objectValue);
  for (const auto& [k, n] : counters_) out[k] = static_cast<Json::Int64>(n);
  return out;
}

void Hooks::ResetCounters() {
  std::lock_guard<std::mutex> g(mu_);
  // Both are emptied together: with peers_ kept, a known peer would not be inserted anew and so
  // would not bring #connections back.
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

// The oldest matching rule wins. A positive remaining drops by one per call and the rule goes at
// zero, while a negative one stays until Clear. With 2, two calls get the rule and the third finds
// a later match or nothing.
std::optional<HookRule> Hooks::Take(const std::string& path, HookRule::Kind kind) {
  std::lock_guard<std::mutex> g(mu_);
  for (auto it = rules_.begin(); it != rules_.end(); ++it) {
    if (it->kind != kind || it->path != path || it->remaining == 0) continue;
    // Copied before the erase, which destroys the element; the copy shows remaining as it was
    // before this call.
    HookRule r = *it;
    if (it->remaining > 0 && --it->remaining == 0) rules_.erase(it);
    return r;
  }
  return std::nullopt;
}

BulkBody::BulkBody(const Json::Value& parts) {
  const std::string entry = parts.get("entry", "").asString();
  const uint64_t count = parts.get("count", 0).asUInt64();
  head_ = parts.get("prefix", "").asString();
  // The first entry belongs to the head so that each further unit can start with its comma. Prefix
  // "[", entry "1", count 3 and suffix "]" give "[1", two units ",1" and "]", 7 bytes in all.
  if (count > 0) head_ += entry;
  unit_ = "," + entry;
  units_ = count > 0 ? count - 1 : 0;
  tail_ = parts.get("suffix", "").asString();
  size_ = head_.size() + units_ * unit_.size() + tail_.size();
}

std::string BulkBody::Piece(uint64_t offset, size_t max) const {
  std::string out;
  const uint64_t end = std::min<uint64_t>(size_, offset + max);
  const uint64_t units_end = head_.size() + units_ * unit_.size();
  out.reserve(static_cast<size_t>(end > offset ? end - offset : 0));
  for (uint64_t at = offset; at < end;) {
    const std::string* part = &tail_;
    // Before the tail this wraps around, but a branch below then replaces it. With a 2-byte head
    // and 2-byte units, offset 5 falls on byte 1 of a unit.
    uint64_t rel = at - units_end;
    if (at < head_.size()) {
      part = &head_;
      rel = at;
    } else if (at < units_end) {
      part = &unit_;
      rel = (at - head_.size()) % unit_.size();
    }
    const uint64_t take = std::min<uint64_t>(part->size() - rel, end - at);
    out.append(*part, static_cast<size_t>(rel), static_cast<size_t>(take));
    at += take;
  }
  return out;
}

std::string EscapeJsonText(const std::string& json, bool everyNonAscii) {
  std::string out;
  out.reserve(json.size() * 2);
  auto unit = [&out](uint32_t u) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(u));
    out += buf;
  };
  for (size_t i = 0; i < json.size();) {
    const auto c = static_cast<unsigned char>(json[i]);
    // In valid JSON these three occur only inside strings, so escaping them wherever they appear
    // keeps the meaning.
    if (c == '<' || c == '>' || c == '&') {
      unit(c);
      ++i;
      continue;
    }
    // The lead byte tells the sequence length. A stray continuation byte counts as 1 and is copied
    // unchanged, as are the bytes of a sequence cut off by the end.
    const size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    if (!everyNonAscii || len == 1 || i + len > json.size()) {
      out += json[i++];
      continue;
    }
    uint32_t cp = c & (0xFF >> (len + 1));
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(json[i + k]) & 0x3F);
    if (cp >= 0x10000) {
      // Code points beyond 16 bits need a surrogate pair: U+1F600 leaves 0xF600, giving d83d and
      // de00.
      cp -= 0x10000;
      unit(0xD800 + (cp >> 10));
      unit(0xDC00 + (cp & 0x3FF));
    } else {
      unit(cp);
    }
    i += len;
  }
  return out;
}

std::string LayOutJsonText(const std::string& json, int indent, int numbers) {
  if (indent <= 0 && numbers <= 0) return json;
  Json::Value v;
  Json::CharReaderBuilder rb;
  std::unique_ptr<Json::CharReader> reader(rb.newCharReader());
  std::string err;
  if (!reader->parse(json.data(), json.data() + json.size(), &v, &err) || !v.isObject()) return json;
  // The added numbers exceed the signed 64-bit range but fit the unsigned one.
  if (v["data"].isArray())
    for (Json::Value& entry : v["data"])
      if (entry.isObject())
        for (int k = 1; k <= numbers; ++k)
          entry["reserved_" + std::to_string(k)] = Json::UInt64(10000000000000000000ull + static_cast<unsigned>(k));
  Json::StreamWriterBuilder wb;
  wb["indentation"] = std::string(static_cast<size_t>(std::max(indent, 0)), ' ');
  wb["commentStyle"] = "None";
  wb["emitUTF8"] = true;
  return Json::writeString(wb, v);
}

// The edits run in a fixed order: keep, add, drop, copy, swap, set, unset. Entry numbers therefore
// refer to the shortened bundle, set overrides copied members, and unset has the last word.
void RewriteAnswer(const Json::Value& edit, Json::Value& data) {
  if (!data.isObject()) return;
  // An answer without a bundle (an item's record) gets none added.
  Json::Value none;
  Json::Value& bundle = data.isMember("bundle") ? data["bundle"] : none;
  if (edit.isMember("keep") && bundle.isArray()) {
    Json::Value kept(Json::arrayValue);
    for (Json::ArrayIndex i = 0; i < bundle.size() && i < edit["keep"].asUInt(); ++i) kept.append(bundle[i]);
    bundle = kept;
  }
  // A new entry at the end, which the rest then changes: a bundle naming
  // more blocks than the file has.
  if (edit.get("add", false).asBool() && bundle.isArray()) bundle.append(Json::Value(Json::objectValue));
  const int entry = edit.get("add", false).asBool() && bundle.isArray() ? static_cast<int>(bundle.size()) - 1
                                                                        : edit.get("entry", -1).asInt();
  const bool onEntry = entry >= 0;
  if (onEntry && (!bundle.isArray() || entry >= static_cast<int>(bundle.size()))) return;
  if (onEntry && edit.get("drop", false).asBool()) {
    Json::Value removed;
    bundle.removeIndex(static_cast<Json::ArrayIndex>(entry), &removed);
    return;
  }
  Json::Value& target = onEntry ? bundle[entry] : data;
  const int from = edit.get("copy_from", -1).asInt();
  if (onEntry && from >= 0 && from < static_cast<int>(bundle.size())) {
    // A value copy, so writing to target can't alter it when both are the same entry; being const,
    // it yields null for missing keys instead of gaining them.
    const Json::Value source = bundle[from];
    for (const char* key : {"t", "s", "w", "m"}) target[key] = source[key];
    if (edit.get("with_index", false).asBool()) target["i"] = source["i"];
  }
  // Two entries trade their tickets and digests: each block is still named
  // once, but each place is fetched from the other's ticket.
  const int other = edit.get("swap_with", -1).asInt();
  if (onEntry && other >= 0 && other < static_cast<int>(bundle.size()) && other != entry)
    for (const char* key : {"t", "s", "w", "m"}) std::swap(target[key], bundle[other][key]);
  const Json::Value& set = edit["set"];
  if (set.isObject())
    for (const auto& key : set.getMemberNames()) target[key] = set[key];
  const Json::Value& unset = edit["unset"];
  if (unset.isArray())
    for (const auto& key : unset)
      if (key.isString()) target.removeMember(key.asString());
}

}  // namespace fileservice
