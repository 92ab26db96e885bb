#pragma once
// The session a service program is handed by the interface program
// ("init_user_info"), kept as one immutable snapshot. A hand-over builds the
// next snapshot and publishes it whole; a reader takes the current snapshot
// once (a task when it starts), so a token refresh during a transfer never
// tears the token or the transfer key that the transfer reads, and never
// pairs the token of one hand-over with the key of another.
//
// Publish also writes the core library's own copies (the session's token and
// user record, the crypto type and transfer key of GLobalData), for the
// requests that read them there; those are locked values too.
#include <cstdint>
#include <memory>
#include <string>

#include "context/GLobalData.h"

struct SessionSnapshot {
  std::string token;  // secret
  int cryptoType = 0;
  VAesFileVR3::UsrEncryptKeyInfo_t key;  // secret
  uint64_t userXid = 0;
  uint64_t privateHome = 0;
  uint64_t shareHome = 0;
  std::string userName;
};

namespace session_snapshot {

// The current snapshot (an empty one before the first Publish).
std::shared_ptr<const SessionSnapshot> Current();

// Makes `next` the current snapshot and copies it into the core library's
// singletons, under one lock, so that two hand-overs never interleave.
void Publish(SessionSnapshot next);

}  // namespace session_snapshot
