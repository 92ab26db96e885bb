/*
 * Keeps the current session in one mutex-guarded shared pointer that is replaced whole, never
 * edited.
 */
#include "session/SessionSnapshot.h"

#include <mutex>

#include "session/UserContext.h"

namespace {

std::mutex& Lock() {
  static std::mutex mu;
  return mu;
}

// Starts with an empty snapshot, so Current() never returns null.
std::shared_ptr<const SessionSnapshot>& Slot() {
  static std::shared_ptr<const SessionSnapshot> slot = std::make_shared<SessionSnapshot>();
  return slot;
}

}  // namespace

std::shared_ptr<const SessionSnapshot> session_snapshot::Current() {
  std::lock_guard<std::mutex> lock(Lock());
  // The returned copy keeps its snapshot alive after a later Publish.
  return Slot();
}

void session_snapshot::Publish(SessionSnapshot next) {
  auto snap = std::make_shared<const SessionSnapshot>(std::move(next));
  std::lock_guard<std::mutex> lock(Lock());
  CUserContext& user = CUserContext::GetInstance();
  user.updateUserInfo([&](UserInfo& info) {
    info.xid = snap->userXid;
    info.cage_home = snap->privateHome;
    info.share_home = snap->shareHome;
    info.user_name = snap->userName;
  });
  user.setToken(snap->token);
  GLobalData& g = GLobalData::GetInstance();
  g.SetCrytoType(snap->cryptoType);
  g.SetEncryptKeyInfo(snap->key);
  // Last, because the writes above still read snap, which the move empties.
  Slot() = std::move(snap);
}
