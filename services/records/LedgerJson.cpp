/*
 * Thin forwards to the shared JSON writers and reader; ParseLenient turns a failed parse into the
 * null value instead of reporting it.
 */
#include "LedgerJson.h"

#include "RpcEnvelope.h"
#include "win32/JsonText.h"

namespace ledger_json {

std::string WriteCompact(const Json::Value& value) { return jsontext::WriteCompact(value); }

std::string WriteFast(const Json::Value& value) { return rpc_envelope::WriteLine(value); }

Json::Value ParseLenient(const std::string& text) {
  Json::Value root;
  if (!jsontext::ParseLenient(text, root)) return Json::Value();
  return root;
}

}  // namespace ledger_json
