/*
 * Stores the handed-over identity and session and gives transfers their credentials by value, so a
 * later hand-over does not change a running transfer.
 */
#include "SessionState.h"

#include <mutex>

#include "session/HandOver.h"
#include "session/SessionSnapshot.h"

namespace session_state {

namespace {
std::mutex& Lock() {
  static std::mutex lock;
  return lock;
}
}  // namespace

void InitClientContext(const Json::Value& d) {
  // Two hand-overs never interleave their members.
  std::lock_guard<std::mutex> lock(Lock());
  hand_over::ApplyClientContext(d);
}

void InitUserInfo(const Json::Value& d) { hand_over::PublishSession(d); }

TransferCredentials Current() {
  // Fetched once for all three members; separate fetches could pair an old token with a new key.
  const auto snap = session_snapshot::Current();
  TransferCredentials c;
  c.token = snap->token;
  c.cryptoType = snap->cryptoType;
  c.keyInfo = snap->key;
  return c;
}

}  // namespace session_state
