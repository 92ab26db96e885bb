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

bool Parse(const Json::CharReaderBuilder& builder, std::string_view text, Json::Value& out) {
  // A reader keeps parse state, so each call makes its own; the builders are
  // only read.
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string errors;
  try {
    if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) return false;
  } catch (const std::exception&) {
    return false;  // jsoncpp throws on nesting deeper than its stack limit
  }
  out = std::move(value);
  return true;
}

}  // namespace

bool ParseLenient(std::string_view text, Json::Value& out) { return Parse(LenientBuilder(), text, out); }

bool ParseStrict(std::string_view text, Json::Value& out) { return Parse(StrictBuilder(), text, out); }

std::string WriteCompact(const Json::Value& value) {
  static const Json::StreamWriterBuilder builder = [] {
    Json::StreamWriterBuilder b;
    b["indentation"] = "";
    return b;
  }();
  try {
    return Json::writeString(builder, value);
  } catch (const std::exception&) {
    return std::string();
  }
}

}  // namespace jsontext
