#pragma once
// The session values that "init_user_info" hands the service, kept as one
// immutable snapshot. The handler builds a new snapshot and swaps it in under
// a lock; a task takes the current snapshot once when it starts, so a token
// refresh during a transfer never tears the token or the transfer key that a
// running task reads.
#include <cstdint>
#include <memory>
#include <string>

#include "context/GLobalData.h"

struct SessionSnapshot {
  std::string token;
  int cryptoType = 0;
  VAesFileVR3::UsrEncryptKeyInfo_t key;
  uint64_t userXid = 0;
  uint64_t privateHome = 0;
  uint64_t shareHome = 0;
  std::string userName;
};

namespace ServiceSession {

// The current snapshot (an empty one before the first "init_user_info").
std::shared_ptr<const SessionSnapshot> Current();

// Publishes `next` and copies it into the core library's singletons (the
// token, user record, crypto type and key), all under one lock.
void Publish(SessionSnapshot next);

}  // namespace ServiceSession
