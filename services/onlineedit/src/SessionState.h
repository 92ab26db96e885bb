#pragma once
// The client identity and the user session that the interface program hands
// over ("init_client_context", "init_user_info"), stored into this process's
// copies of the core library's singletons. The user's session is published
// as one snapshot (session/SessionSnapshot.h), and transfers copy what they
// need (token, crypto type, transfer key) from one snapshot, so a token
// refresh never races a transfer's set-up.
#include <json/value.h>

#include <string>

#include "context/GLobalData.h"

struct TransferCredentials {
  std::string token;  // secret
  int cryptoType = 0;
  VAesFileVR3::UsrEncryptKeyInfo_t keyInfo;  // secret
};

namespace session_state {

// Both read with json_args (texts, ids, the crypto type a 32-bit number;
// absent or null members read as empty or 0) and throw its ArgumentError
// naming the first member of another kind, before anything is stored; the
// caller answers code -1 with that message.
void InitClientContext(const Json::Value& data);
void InitUserInfo(const Json::Value& data);

TransferCredentials Current();

}  // namespace session_state
