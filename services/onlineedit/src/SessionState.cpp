#include "SessionState.h"

#include <mutex>

#include "CrashHandler.h"
#include "JsonArgs.h"
#include "StringHelper.h"
#include "context/ClientContext.h"
#include "session/SessionSnapshot.h"
#include "session/UserContext.h"

namespace session_state {

namespace {
std::mutex& Lock() {
  static std::mutex lock;
  return lock;
}
}  // namespace

using json_args::Flag;
using json_args::Id;
using json_args::Int;
using json_args::Text;

void InitClientContext(const Json::Value& d) {
  // Everything is read before anything is stored, so a bad member stores nothing.
  std::string version = Text(d, "clientVersion");
  std::string device = Text(d, "deviceId");
  std::string name = Text(d, "clientName");
  std::string os = Text(d, "os_version");
  std::string agent = Text(d, "User-Agent");
  std::string module = Text(d, "module_path");
  std::lock_guard<std::mutex> lock(Lock());
  ClientContext& c = ClientContext::GetInstance();
  c.set_clientVersion(version);
  c.set_deviceId(device);
  c.set_clientName(name);
  c.set_os_version(os);
  GLobalData::GetInstance().SetUserAgent(agent);
  c.set_modulePath(Utf8ToWide(module));
  CCrashHandler::SetReportDevice(device);  // a crash report names the device from now on
}

void InitUserInfo(const Json::Value& d) {
  bool https = Flag(d, "use_https");
  std::string api = Text(d, "host_api");
  std::string up = Text(d, "up_blk_host");
  std::string down = Text(d, "down_blk_host");
  uint64_t privateHome = Id(d, "private_home_xid");
  uint64_t shareHome = Id(d, "share_home_xid");
  std::string token = Text(d, "token");
  int crypto = Int(d, "CrytoType");
  uint64_t xid = Id(d, "xid");
  std::string user = Text(d, "user_name");
  std::string hexKey = Text(d, "HexKey");
  uint64_t timestamp = Id(d, "Env.timestamp");
  std::string clientKey = Text(d, "Env.client_key");
  uint64_t domain = Id(d, "Env.domain_id");
  uint64_t userXid = Id(d, "Env.user_xid");
  uint64_t envXid = Id(d, "Env.xid");

  // The hosts of the first call stay.
  GLobalData::GetInstance().InitGlobalData(https, api, up, down);
  SessionSnapshot next;
  next.userXid = xid;
  next.privateHome = privateHome;
  next.shareHome = shareHome;
  next.userName = user;
  next.token = token;
  next.cryptoType = crypto;
  next.key.keyText = hexKey;
  next.key.TIME = timestamp;
  next.key.clientKey = clientKey;
  next.key.DOMAIN = domain;
  next.key.USER = userXid;
  next.key.XID = envXid;
  session_snapshot::Publish(std::move(next));
  CCrashHandler::SetReportUser(user);  // and the session's user
}

TransferCredentials Current() {
  const auto snap = session_snapshot::Current();
  TransferCredentials c;
  c.token = snap->token;
  c.cryptoType = snap->cryptoType;
  c.keyInfo = snap->key;
  return c;
}

}  // namespace session_state
