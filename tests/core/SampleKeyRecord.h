#pragma once
// The user's key record of the shared block-crypto test vectors.
#include "BlockCryptoVectors.h"
#include "transfer/BlockCrypto.h"

namespace coretest {

inline VAesFileVR3::UsrEncryptKeyInfo_t SampleRecord() {
  namespace v = blockcrypto_vectors;
  VAesFileVR3::UsrEncryptKeyInfo_t info;
  info.clientKey = v::kSampleClientKey;
  info.TIME = v::kSampleTime;
  info.XID = v::kSampleXid;
  info.DOMAIN = v::kSampleDomain;
  info.USER = v::kSampleUser;
  info.keyText = v::kSampleKeyText;
  return info;
}

}  // namespace coretest
