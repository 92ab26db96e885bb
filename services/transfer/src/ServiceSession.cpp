#include "ServiceSession.h"

#include <mutex>

#include "session/UserContext.h"

namespace {

std::mutex& Lock() {
  static std::mutex mu;
  return mu;
}

std::shared_ptr<const SessionSnapshot>& Slot() {
  static std::shared_ptr<const SessionSnapshot> slot = std::make_shared<SessionSnapshot>();
  return slot;
}

}  // namespace

std::shared_ptr<const SessionSnapshot> ServiceSession::Current() {
  std::lock_guard<std::mutex> lock(Lock());
  return Slot();
}

void ServiceSession::Publish(SessionSnapshot next) {
  auto snap = std::make_shared<const SessionSnapshot>(std::move(next));
  std::lock_guard<std::mutex> lock(Lock());
  // The core library's own copies, for the requests that read them there.
  // Only changed values are written, so a repeated hand-over of the same
  // session leaves them untouched while transfers read them.
  CUserContext& user = CUserContext::GetInstance();
  UserInfo& info = user.getUserInfo();
  if (info.xid != snap->userXid) info.xid = snap->userXid;
  if (info.cage_home != snap->privateHome) info.cage_home = snap->privateHome;
  if (info.share_home != snap->shareHome) info.share_home = snap->shareHome;
  if (info.user_name != snap->userName) info.user_name = snap->userName;
  if (user.getToken() != snap->token) user.setToken(snap->token);
  GLobalData& g = GLobalData::GetInstance();
  if (g.GetCrytoType() != snap->cryptoType) g.SetCrytoType(snap->cryptoType);
  auto& k = g.GetEncryptKeyInfo();
  if (k.keyText != snap->key.keyText || k.clientKey != snap->key.clientKey || k.TIME != snap->key.TIME ||
      k.XID != snap->key.XID || k.DOMAIN != snap->key.DOMAIN || k.USER != snap->key.USER)
    k = snap->key;
  Slot() = std::move(snap);
}
