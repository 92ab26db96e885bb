/*
 * Draws a random client key, sends it to the server with the token, xid and time, and stores the
 * returned key text beside exactly those values. FetAndSaveKey stops before the request when no
 * full key could be drawn, and writes GLobalData only after the request succeeded.
 */
#include "session/TransferKeyFetch.h"

#include <json/value.h>

#include "JsonArgs.h"
#include "LogTools.h"
#include "SecretRedact.h"
#include "context/GLobalData.h"
#include "http/JsonRequest.h"
#include "http/RequestHeaders.h"
#include "http/RequestSupport.h"
#include "http/ServerApi.h"
#include "win32/Guid.h"

using namespace request_support;
using json_args::lenient::Member;
using json_args::lenient::Text;

namespace VAesFileVR3 {

// Twelve characters and the terminating zero. The extern declaration in the header gives this
// const external linkage; without it the array would be local to this source.
const char kKeyPunctuation[13] = "!#$%&*+-=?@^";

namespace {
// The punctuation of the key derivation, then digits and letters.
const std::string& KeyAlphabet() {
  static const std::string alphabet =
      std::string(kKeyPunctuation) + "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  return alphabet;
}
constexpr unsigned kAlphabetSize = 74;
}  // namespace

std::string make_random_string() {
  const std::string& alphabet = KeyAlphabet();
  // Guards the arithmetic below: 12 punctuation characters, 10 digits and 52 letters make 74, and
  // an edit that changes only one side yields an empty key here.
  if (alphabet.size() != kAlphabetSize) return std::string();
  std::string out;
  while (out.size() < 32) {
    unsigned char bytes[64];
    if (!win32::RandomBytes(bytes, sizeof bytes)) return std::string();
    for (unsigned char b : bytes) {
      // 74 * 3 = 222: drop bytes above it so that every character is equally likely.
      if (b >= kAlphabetSize * 3) continue;
      // Byte 150 gives 150 % 74 = 2, the character '$'. Without the limit, the 34 values from 222
      // to 255 would favour the first 34 characters.
      out.push_back(alphabet[b % kAlphabetSize]);
      if (out.size() == 32) break;
    }
  }
  return out;
}

}  // namespace VAesFileVR3

ErrorNo TransferKeyFetch::FetAndSaveKey(const std::string& token) {
  HttpHeaderList headers;
  makeDefaultRequestHeaders(headers, "2");
  std::string clientKey = VAesFileVR3::make_random_string();
  if (clientKey.size() != 32) return Err_Failded;
  // Read once, because the time stored with the key must be the one sent to the server.
  int64_t clientTime = NowSeconds();
  Json::Value body(Json::objectValue);
  body["token"] = token;
  body["xid"] = static_cast<Json::UInt64>(xid);
  body["clientKey"] = clientKey;
  body["clientTime"] = static_cast<Json::Int64>(clientTime);

  std::string url = ApiUrl(server_api::transfer_shakehand_encrypt_key);
  if (url.empty()) return Err_ParamError;
  CJsonRequest request(url, headers, body);
  ErrorNo result = request.perform();
  // Stored before the result is checked, so GetAnswer() also shows the answer of a refused
  // handshake.
  answer = request.getStdResult();
  if (result != Err_None) {
    // The log layer masks the "key" member of the answer.
    LogTools::LogPrintf("transfer_shakehand_encrypt_key出错，返回false,错误代码：%d，返回数据:%s",
                        static_cast<int>(result), secret::BodyForLog(answer).c_str());
    Wipe(clientKey);
    return result;
  }
  std::string keyText = Text(Member(request.getResult(), "data"), "key");
  GLobalData::GetInstance().SetEncryptKeyInfo(static_cast<uint64_t>(clientTime), clientKey, xid, domainId, keyText);
  Wipe(clientKey);
  Wipe(keyText);
  return Err_None;
}
