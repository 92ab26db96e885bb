/*
 * Turns the JSON members of the two hand-over requests into process-wide state. Both functions
 * copy all members into locals or a local snapshot first and only then write the singletons, so
 * the reads that can throw are over before the first store. The context goes to ClientContext and
 * GLobalData, the session through session_snapshot::Publish, and both also pass CCrashHandler a
 * name for its reports.
 */
#include "session/HandOver.h"

#include <string>

#include "CrashHandler.h"
#include "JsonArgs.h"
#include "StringHelper.h"
#include "context/ClientContext.h"
#include "context/GLobalData.h"
#include "session/SessionSnapshot.h"

namespace hand_over {

using json_args::Flag;
using json_args::Id;
using json_args::Int;
using json_args::Text;

void ApplyClientContext(const Json::Value& d) {
  const std::string version = Text(d, "clientVersion");
  const std::string device = Text(d, "deviceId");
  const std::string name = Text(d, "clientName");
  const std::string os = Text(d, "os_version");
  const std::string agent = Text(d, "User-Agent");
  const std::string module = Text(d, "module_path");
  ClientContext& c = ClientContext::GetInstance();
  c.set_clientVersion(version);
  c.set_deviceId(device);
  c.set_clientName(name);
  c.set_os_version(os);
  GLobalData::GetInstance().SetUserAgent(agent);
  c.set_modulePath(Utf8ToWide(module));
  CCrashHandler::SetReportDevice(device);
}

void PublishSession(const Json::Value& d) {
  SessionSnapshot s;
  s.userXid = Id(d, "xid");
  s.privateHome = Id(d, "private_home_xid");
  s.shareHome = Id(d, "share_home_xid");
  s.userName = Text(d, "user_name");
  s.token = Text(d, "token");
  s.cryptoType = Int(d, "CrytoType");
  s.key.keyText = Text(d, "HexKey");
  s.key.TIME = Id(d, "Env.timestamp");
  s.key.clientKey = Text(d, "Env.client_key");
  s.key.DOMAIN = Id(d, "Env.domain_id");
  s.key.USER = Id(d, "Env.user_xid");
  s.key.XID = Id(d, "Env.xid");
  const bool https = Flag(d, "use_https");
  const std::string api = Text(d, "host_api");
  const std::string up = Text(d, "up_blk_host");
  const std::string down = Text(d, "down_blk_host");
  GLobalData::GetInstance().InitGlobalData(https, api, up, down);
  CCrashHandler::SetReportUser(s.userName);
  // Comes last: the hosts are set by then, and SetReportUser above still needed s.userName, which
  // the move leaves without a dependable value.
  session_snapshot::Publish(std::move(s));
}

}  // namespace hand_over
