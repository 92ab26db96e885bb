/*
 * Checks a parsed answer of the file service against the shape its operation expects and names the
 * first fault found. Fault looks at the code first and goes on to the data only when the code is
 * 0. Check::Data then picks the rules for the shape and builds them from small checks on members,
 * items and lists. Each check returns false once it has noted a fault, and its callers stop there,
 * so the text describes the first one met.
 */
#include "RPCService/AnswerShapes.h"

#include <json/value.h>

namespace answer_shape {

namespace {

// Integer allows the signed 64-bit range, Int32 only the 32-bit one: 3000000000 passes as Integer
// and fails as Int32.
enum class Kind { Unsigned, Integer, Int32, Flag, Text };

// The item members the interface program reads (its record of an item), by
// the kind it reads them as.
struct Member {
  const char* name;
  Kind kind;
};
constexpr Member kItemMembers[] = {
    {"xid", Kind::Unsigned},         {"parent_xid", Kind::Unsigned}, {"xsize", Kind::Unsigned},
    {"mtime", Kind::Unsigned},       {"ctime", Kind::Unsigned},      {"op_version", Kind::Unsigned},
    {"file_version", Kind::Integer}, {"role", Kind::Integer},        {"status", Kind::Int32},
    {"subscribe", Kind::Flag},       {"locked", Kind::Flag},         {"is_share", Kind::Flag},
    {"xtype", Kind::Flag},           {"name", Kind::Text},           {"sha1", Kind::Text},
};
constexpr Member kNoticeMembers[] = {
    {"ctime", Kind::Unsigned}, {"status", Kind::Int32}, {"title", Kind::Text},
    {"summary", Kind::Text},   {"issuer", Kind::Text},  {"content", Kind::Text},
};

// The isIntegral and range tests go by value, so 5.0 counts as a whole number, while 5.5 does not
// and -1 fails as Unsigned.
bool IsKind(const Json::Value& v, Kind kind) {
  switch (kind) {
    case Kind::Unsigned:
      return v.isIntegral() && v.isUInt64();
    case Kind::Integer:
      return v.isIntegral() && v.isInt64();
    case Kind::Int32:
      return v.isIntegral() && v.isInt();
    case Kind::Flag:
      return v.isBool() || (v.isIntegral() && v.isInt());
    case Kind::Text:
      return v.isString();
  }
  return false;
}

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::Unsigned:
      return "is not a whole number of 0 or more";
    case Kind::Integer:
    case Kind::Int32:
      return "is not a whole number";
    case Kind::Flag:
      return "is not a number or a boolean";
    case Kind::Text:
      return "is not a text";
  }
  return "";
}

// Reads one answer: each check returns false after noting the first fault.
class Check {
 public:
  // Empty as long as no check has failed; this is the text Fault returns.
  std::string fault;
  // The most items a listing may hold (Page, SearchHits).
  uint64_t maxItems = std::numeric_limits<uint64_t>::max();

  // The result is false in every case, so a check can end in "return Fail(...)" or "condition ||
  // Fail(...)".
  bool Fail(const std::string& where, const std::string& what) {
    fault = where + " " + what;
    return false;
  }
  // A member that is present and not null has its kind.
  bool Optional(const Json::Value& object, const char* name, Kind kind, const std::string& where) {
    // The lookup returns a null pointer for an absent member and adds nothing to the object. It
    // needs an object or null, so callers test the type of `object` first.
    const Json::Value* v = object.find(name, name + std::char_traits<char>::length(name));
    if (v == nullptr || v->isNull() || IsKind(*v, kind)) return true;
    return Fail(where + "." + name, KindName(kind));
  }
  bool Required(const Json::Value& object, const char* name, Kind kind, const std::string& where) {
    const Json::Value* v = object.find(name, name + std::char_traits<char>::length(name));
    // Null counts as missing here, whereas Optional lets it pass.
    if (v == nullptr || v->isNull()) return Fail(where + "." + name, "is missing");
    return IsKind(*v, kind) || Fail(where + "." + name, KindName(kind));
  }
  template <size_t N>
  bool Members(const Json::Value& object, const Member (&members)[N], const std::string& where) {
    // N comes from the table itself, so a row added to a table is checked without further change.
    for (const Member& m : members)
      if (!Optional(object, m.name, m.kind, where)) return false;
    return true;
  }

  bool ItemKinds(const Json::Value& v, const std::string& where) {
    if (!v.isObject()) return Fail(where, "is not an object");
    return Members(v, kItemMembers, where);
  }
  // An item the windows list: it has an id and a name.
  bool ListedItem(const Json::Value& v, const std::string& where) {
    // ItemKinds has to come first: it makes sure `v` is an object before Required looks members up
    // in it.
    return ItemKinds(v, where) && Required(v, "xid", Kind::Unsigned, where) && Required(v, "name", Kind::Text, where);
  }
  bool Hit(const Json::Value& v, const std::string& where) {
    if (!ListedItem(v, where)) return false;
    // Reading an absent member of a const value gives null, so a hit without "highlight" passes
    // like one with null.
    const Json::Value& h = v["highlight"];
    if (h.isNull()) return true;
    if (!h.isObject()) return Fail(where + ".highlight", "is not an object");
    if (!Optional(h, "hname", Kind::Text, where + ".highlight") ||
        !Optional(h, "first", Kind::Text, where + ".highlight"))
      return false;
    const Json::Value& matches = h["matches"];
    // Looser than the Kind tests: a fractional number passes too.
    if (!matches.isNull() && !matches.isNumeric() && !matches.isBool())
      return Fail(where + ".highlight.matches", "is not a number");
    return true;
  }
  bool NoticeOf(const Json::Value& v, const std::string& where) {
    if (!v.isObject()) return Fail(where, "is not an object");
    if (!Members(v, kNoticeMembers, where)) return false;
    // A null announce_id counts as absent, so {"announce_id": null, "broadcast_id": 5} is judged
    // by its broadcast_id. A notice with neither is reported as missing broadcast_id.
    const bool announce = v.isMember("announce_id") && !v["announce_id"].isNull();
    return Required(v, announce ? "announce_id" : "broadcast_id", Kind::Int32, where);
  }
  template <typename Each>
  bool ListOf(const Json::Value& v, const std::string& where, Each each) {
    // An empty list passes. `each` gets the element and its place, such as "data.result[2]", which
    // ends up in the fault text.
    if (!v.isArray()) return Fail(where, "is not a list");
    for (Json::ArrayIndex i = 0; i < v.size(); ++i)
      if (!each(v[i], where + "[" + std::to_string(i) + "]")) return false;
    return true;
  }

  // A listing holds no more items than were asked for.
  bool Short(const Json::Value& v, const std::string& where) {
    // A value that is no list passes here because the ListOf call that follows reports it. With
    // maxItems 100, a list of 100 passes and one of 101 is a fault.
    if (!v.isArray() || v.size() <= maxItems) return true;
    return Fail(where, "holds " + std::to_string(v.size()) + " items, more than the " + std::to_string(maxItems) +
                           " asked for");
  }

  bool Data(Shape shape, const Json::Value& data) {
    const std::string at = "data";
    switch (shape) {
      case Shape::None:
      case Shape::CodeOnly:
        return true;
      case Shape::OptionalItem:
        return data.isNull() || ItemKinds(data, at);
      case Shape::NewItem:
        // Required runs before asUInt64, which throws on a value it cannot convert. An id of 0 is
        // refused although it is a valid Unsigned.
        return ItemKinds(data, at) && Required(data, "xid", Kind::Unsigned, at) &&
               (data["xid"].asUInt64() != 0 || Fail(at + ".xid", "is 0"));
      case Shape::Job:
        if (!data.isObject()) return Fail(at, "is not an object");
        return Required(data, "job", Kind::Text, at);
      case Shape::JobOrResults:
        // An object is taken as a batch job; anything else must be the list of results, and null
        // is therefore a fault.
        if (data.isObject()) return Required(data, "job", Kind::Text, at);
        // A result needs neither id nor name; "code" and "msg" are checked only when present.
        return ListOf(data, at, [this](const Json::Value& e, const std::string& w) {
          return ItemKinds(e, w) && Optional(e, "code", Kind::Int32, w) && Optional(e, "msg", Kind::Text, w);
        });
      case Shape::Page: {
        // Must precede the member reads below, which need an object or null.
        if (!data.isObject()) return Fail(at, "is not an object");
        // The length is tested before the items, so an overlong page is refused without walking
        // through it.
        if (!Short(data["result"], at + ".result")) return false;
        if (!ListOf(data["result"], at + ".result",
                    [this](const Json::Value& e, const std::string& w) { return ListedItem(e, w); }))
          return false;
        const Json::Value& more = data["has_more"];
        if (!more.isBool() && !(more.isIntegral() && more.isInt64()))
          return Fail(at + ".has_more", more.isNull() ? "is missing" : "is not a number or a boolean");
        // Any whole number but 0 means more pages: {"has_more": 1} without a cursor gives
        // "data.cursor is missing", while {"has_more": 0} passes without one.
        const bool hasMore = more.isBool() ? more.asBool() : more.asInt64() != 0;
        // A page that leads further names the cursor of the next one.
        return hasMore ? Required(data, "cursor", Kind::Text, at) : Optional(data, "cursor", Kind::Text, at);
      }
      case Shape::SearchHits:
        if (!Short(data, at)) return false;
        return ListOf(data, at, [this](const Json::Value& e, const std::string& w) { return Hit(e, w); });
      case Shape::NoticeList:
        return ListOf(data, at, [this](const Json::Value& e, const std::string& w) { return NoticeOf(e, w); });
      case Shape::Notice:
        if (!data.isObject()) return Fail(at, "is not an object");
        // No id is required here, unlike for the entries of a NoticeList.
        return Members(data, kNoticeMembers, at);
      case Shape::IdList:
        return ListOf(data, at, [this](const Json::Value& e, const std::string& w) {
          return IsKind(e, Kind::Int32) || Fail(w, KindName(Kind::Int32));
        });
      case Shape::RootLimit: {
        // Null data, and below a null or absent blacklist, are valid answers; only entries that
        // are present need an "xid".
        if (data.isNull()) return true;
        if (!data.isObject()) return Fail(at, "is not an object");
        const Json::Value& list = data["blacklist"];
        if (list.isNull()) return true;
        return ListOf(list, at + ".blacklist", [this](const Json::Value& e, const std::string& w) {
          if (!e.isObject()) return Fail(w, "is not an object");
          return Required(e, "xid", Kind::Unsigned, w);
        });
      }
    }
    return true;
  }
};

}  // namespace

// An empty result does not mean the operation succeeded: a refusal with a well-formed code gives
// one too, so the caller still has to look at the code.
std::string Fault(Shape shape, const Json::Value& answer, uint64_t maxItems) {
  // Comes before any look at `answer`, which these operations do not get from a server.
  if (shape == Shape::None) return std::string();
  if (!answer.isObject()) return "the answer is not an object";
  const Json::Value* code = answer.find("code", "code" + 4);
  if (code == nullptr || code->isNull()) return "the answer has no code";
  if (!code->isIntegral() || !code->isInt()) return "the answer's code is not a whole number";
  if (code->asInt() != 0) return std::string();
  Check check;
  check.maxItems = maxItems;
  const Json::Value* data = answer.find("data", "data" + 4);
  // Absent data is checked as null, leaving the verdict to the shape: OptionalItem accepts it,
  // Page reports "data is not an object". The returned bool is not needed, as check.fault carries
  // the outcome.
  check.Data(shape, data != nullptr ? *data : Json::Value::nullSingleton());
  return check.fault;
}

}  // namespace answer_shape
