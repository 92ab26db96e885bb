#pragma once
// The transfer-key handshake: sends the session token, the user's xid, a
// fresh random client key and the current time; stores the server's key text
// with them as GLobalData's transfer key record.
#include <cstdint>
#include <string>

#include "http/ErrorNo.h"

namespace VAesFileVR3 {
// The twelve punctuation characters of the key derivation (BlockCrypto.h);
// client keys draw from them too. A protocol constant.
extern const char kKeyPunctuation[13];

// 32 characters drawn from the 74-character key alphabet (the 12 punctuation
// characters of the key derivation, digits, lower-case and upper-case
// letters) with a cryptographic random source. Empty when no random bytes can
// be had.
std::string make_random_string();
}  // namespace VAesFileVR3

class TransferKeyFetch {
 public:
  TransferKeyFetch(uint64_t xid, uint64_t domainId) : xid(xid), domainId(domainId) {}

  // One handshake. On success the record in GLobalData holds exactly the
  // client key and time that were sent; a failure leaves it as it was.
  ErrorNo FetAndSaveKey(const std::string& token);

  // The raw answer of the last handshake.
  const std::string& GetAnswer() const { return answer; }

 private:
  uint64_t xid;
  uint64_t domainId;
  std::string answer;
};
