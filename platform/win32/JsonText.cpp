#include "win32/JsonText.h"

#include <memory>

#include <json/reader.h>
#include <json/writer.h>

namespace jsontext {

namespace {

const Json::CharReaderBuilder& LenientBuilder() {
  static const Json::CharReaderBuilder builder = [] {
    Json::CharReaderBuilder b;
    b["allowComments"] = true;
    b["collectComments"] = false;  // comments are skipped, never kept
    b["strictRoot"] = false;
    return b;
  }();
  return builder;
}

const Json::CharReaderBuilder& StrictBuilder() {
  static const Json::CharReaderBuilder builder = [] {
    Json::CharReaderBuilder b;
    Json::CharReaderBuilder::strictMode(&b.settings_);
    return b;
  }();
  return builder;
}

// A reader keeps parse state, so each thread keeps its own of each kind;
// making one reads every setting of its builder, which cost more than a
// short answer's parse. A parse starts afresh, even after one that threw.
template <const Json::CharReaderBuilder& (*Builder)()>
Json::CharReader& ThreadReader() {
  thread_local std::unique_ptr<Json::CharReader> reader(Builder().newCharReader());
  return *reader;
}

bool Parse(Json::CharReader& reader, std::string_view text, Json::Value& out) {
  Json::Value value;
  std::string errors;
  try {
    if (!reader.parse(text.data(), text.data() + text.size(), &value, &errors)) return false;
  } catch (const std::exception&) {
    return false;  // jsoncpp throws on nesting deeper than its stack limit
  }
  out = std::move(value);
  return true;
}

}  // namespace

bool ParseLenient(std::string_view text, Json::Value& out) { return Parse(ThreadReader<LenientBuilder>(), text, out); }

bool ParseStrict(std::string_view text, Json::Value& out) { return Parse(ThreadReader<StrictBuilder>(), text, out); }

// The fast writer straight into a string gives the same text as a stream
// writer without indentation (keys sorted, the same number and escape
// forms), without a writer and a stream made per call; only comments, which
// no value written here holds, are left out.
std::string WriteCompact(const Json::Value& value) {
  try {
    Json::FastWriter writer;
    writer.omitEndingLineFeed();
    return writer.write(value);
  } catch (const std::exception&) {
    return std::string();
  }
}

}  // namespace jsontext
