#include "LedgerJson.h"

#include <memory>

namespace ledger_json {

std::string WriteCompact(const Json::Value& value) {
  static const Json::StreamWriterBuilder builder = [] {
    Json::StreamWriterBuilder b;
    b["indentation"] = "";
    return b;
  }();
  return Json::writeString(builder, value);
}

std::string WriteFast(const Json::Value& value) { return WriteCompact(value) + "\n"; }

Json::Value ParseLenient(const std::string& text) {
  static const Json::CharReaderBuilder builder = [] {
    Json::CharReaderBuilder b;
    b["collectComments"] = false;
    return b;
  }();
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  try {
    if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors)) return Json::Value();
  } catch (const Json::Exception&) {
    // The reader throws instead of failing on some texts (nesting deeper than its limit).
    return Json::Value();
  }
  return root;
}

}  // namespace ledger_json
