#pragma once
// Fault injection and request counters for tests (--test-hooks).
// Every request is counted under its normalised path (API paths without the
// "/api" prefix; block transfers as "/block/upload" and "/block/download",
// and per block as "/block/download#<index>"). Rules match those keys exactly.
#include <json/json.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace fileservice {

struct HookRule {
  // kDrop: the connection ends with nothing sent (the peer reads its end), or with a reset.
  enum DropMode { kEmptyReply = 0, kReset = 1 };
  enum Kind { kStatus, kCode, kDelay, kCut, kNotCommitted, kRewrite, kDrop, kRedirect } kind = kStatus;
  std::string path;
  int value = 0;  // HTTP status (kStatus, kRedirect), answer code, delay in ms, byte count, block index or kDrop's mode
  int remaining = 1;  // how many more requests it applies to; <0 = forever
  std::string body;   // optional body for kStatus and kRedirect
  Json::Value edit;   // kRewrite: what changes in a successful answer's data
  std::string to;     // kRedirect: the origin the Location names before the request's own target; empty: this one
};

// Applies a kRewrite edit to an answer's "data" (see README.md, "rewrite").
void RewriteAnswer(const Json::Value& edit, Json::Value& data);

class Hooks {
 public:
  void Count(const std::string& key);
  // A request arrived over the client connection `peer` (address and port):
  // the counters hold "#connections", the number of distinct connections.
  void Connection(const std::string& peer);
  Json::Value Counters() const;
  void ResetCounters();

  void Add(HookRule rule);
  void Clear();
  // Takes (and uses up) the first matching rule of the given kind.
  std::optional<HookRule> Take(const std::string& path, HookRule::Kind kind);

 private:
  mutable std::mutex mu_;
  std::map<std::string, int64_t> counters_;
  std::set<std::string> peers_;
  std::vector<HookRule> rules_;
};

}  // namespace fileservice
