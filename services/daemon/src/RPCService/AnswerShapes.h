#pragma once
// The shapes of the file service's answers that the daemon's operations and
// their callers read. An answer passes on with code 0 only when it has its
// operation's shape: an object with an integer "code", and when that code is
// 0 a "data" of the kind read from it (members of the wrong kind, texts
// where numbers belong, a list where an object belongs, a page without its
// items). Members nobody reads are not looked at; a member that is absent or
// null reads as its default, except those the callers cannot do without
// (an item's id and name, a page's items and its "has_more").
#include <cstdint>
#include <limits>
#include <string>

#include <json/value.h>

namespace answer_shape {

enum class Shape {
  None,          // the operation asks no server (the init_* operations)
  CodeOnly,      // only "code" is read
  OptionalItem,  // "data": null, or an object with item members of their kinds
  NewItem,       // "data": the new item, with its id
  Job,           // "data": a batch job, {"job": text}
  JobOrResults,  // a Job, or "data": the job's per-item results (a list of objects)
  Page,          // "data": {"result": [items], "has_more", "cursor"}
  SearchHits,    // "data": [items with their "highlight"]
  NoticeList,    // "data": [notices]
  Notice,        // "data": one notice with its "content"
  IdList,        // "data": [notice ids]
  RootLimit,     // "data": null or {"blacklist": null or [{"xid"}]}
};

// What is wrong with `answer` (the file service's parsed answer) for an
// operation of `shape`, as a short text naming the place ("data.result[2].name
// is not a text"); empty when nothing is. An answer whose code is not 0 is a
// refusal, whose data nobody reads: only its code is checked. A Page or
// SearchHits answer listing more than `maxItems` items is at fault as a whole
// (a page longer than asked), before any item is looked at.
std::string Fault(Shape shape, const Json::Value& answer, uint64_t maxItems = std::numeric_limits<uint64_t>::max());

}  // namespace answer_shape
