#pragma once
// Fault injection and request counters for tests (--test-hooks).
// Every request is counted under its normalised path (API paths without the
// "/api" prefix; block transfers as "/block/upload" and "/block/download",
// and per block as "/block/download#<index>"). Rules match those keys exactly.
#include <json/json.h>

#include <chrono>
#include <condition_variable>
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
  enum Kind {
    kStatus,
    kCode,
    kDelay,
    kCut,
    kPace,
    kNotCommitted,
    kRewrite,
    kDrop,
    kBulk,
    kRedirect,
    kEscape
  } kind = kStatus;
  std::string path;
  // HTTP status (kStatus, kRedirect), answer code, delay in ms, byte count (kCut; a second: kPace), block index,
  // kDrop's mode or kEscape's (1: every character outside ASCII as well)
  int value = 0;
  int remaining = 1;  // how many more requests it applies to; <0 = forever
  std::string body;   // optional body for kStatus and kRedirect
  Json::Value edit;   // kRewrite: what changes in a successful answer's data; kBulk: its parts; kStatus: header lines
  // kDelay: when set, the request waits only until the counter `until` has
  // reached `count` (value stays the longest wait), so that a test orders two
  // requests by an event instead of by time.
  std::string until;
  int64_t count = 0;
  std::string to;  // kRedirect: the origin the Location names before the request's own target; empty: this one
  // kRedirect: the Location as given instead (`hasLocation`), or none at all.
  bool hasLocation = false;
  bool noLocation = false;
  std::string location;
  // kEscape: the layout written before the escapes (LayOutJsonText); both
  // 0: compact, as the service writes its answers.
  int indent = 0;
  int numbers = 0;
};

// The body of a kBulk rule, made as it is sent and never held whole: its
// "prefix", then "count" copies of "entry" joined by commas, then "suffix".
class BulkBody {
 public:
  explicit BulkBody(const Json::Value& parts);
  uint64_t size() const { return size_; }
  // Up to `max` bytes of the body from `offset` on.
  std::string Piece(uint64_t offset, size_t max) const;

 private:
  std::string head_;  // prefix and the first entry
  std::string unit_;  // a comma and the entry, for every further entry
  std::string tail_;  // suffix
  uint64_t units_ = 0;
  uint64_t size_ = 0;
};

// A JSON text as an encoder that escapes more writes it: "<", ">" and "&" as
// \u003c, \u003e and \u0026 (a common encoder's default), and with
// `everyNonAscii` every character outside ASCII as \uXXXX (a pair of them
// outside the BMP). Those bytes occur only inside strings, so the text
// means the same.
std::string EscapeJsonText(const std::string& json, bool everyNonAscii);

// A JSON answer as a server's encoder that indents writes it, `indent`
// spaces a level, with `numbers` more members in each object of its "data"
// array, each a twenty-digit number under a name no client reads
// ("reserved_1", ...): the longest layout an honest listing takes. With
// both 0, or a text that is no JSON object, the text is kept as it is.
std::string LayOutJsonText(const std::string& json, int indent, int numbers);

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
  // Waits until the counter `key` reaches `n`, at most `limit`; true when it did.
  bool WaitCount(const std::string& key, int64_t n, std::chrono::milliseconds limit);

  void Add(HookRule rule);
  void Clear();
  // Takes (and uses up) the first matching rule of the given kind.
  std::optional<HookRule> Take(const std::string& path, HookRule::Kind kind);

 private:
  mutable std::mutex mu_;
  std::condition_variable counted_;
  std::map<std::string, int64_t> counters_;
  std::set<std::string> peers_;
  std::vector<HookRule> rules_;
};

}  // namespace fileservice
