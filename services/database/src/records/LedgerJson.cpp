/*
 * Writes jsoncpp values as one-line text and reads text back, a failed read giving null.
 */
#include "LedgerJson.h"

#include "win32/JsonText.h"

namespace ledger_json {

std::string WriteCompact(const Json::Value& value) {
  static const Json::StreamWriterBuilder builder = [] {
    Json::StreamWriterBuilder b;
    // An empty indentation drops line breaks and blanks, as in {"code":0}.
    b["indentation"] = "";
    return b;
  }();
  return Json::writeString(builder, value);
}

std::string WriteFast(const Json::Value& value) { return WriteCompact(value) + "\n"; }

Json::Value ParseLenient(const std::string& text) {
  Json::Value root;
  if (!jsontext::ParseLenient(text, root)) return Json::Value();
  return root;
}

}  // namespace ledger_json
