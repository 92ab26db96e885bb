#pragma once
// What the interface program hands a service after a login at the stand-in
// file service: the user ("init_user_info") and the client context
// ("init_client_context"), in the program's own shape, for the demo user
// without a transfer key.
#include <json/json.h>

#include <cstdint>
#include <string>

#include "FileServiceProcess.h"

namespace testsupport {

struct HandOverUser {
  std::string token;
  uint64_t cage = 0, share = 0;  // the homes of the personal and the company space
  uint64_t xid = 0;              // the user
  uint64_t domainId = 1;
};

inline Json::Value UserInfoJson(const FileServiceProcess& fs, const HandOverUser& u) {
  Json::Value d(Json::objectValue);
  d["use_https"] = fs.base_url().rfind("https://", 0) == 0;
  d["host_api"] = fs.api_host();
  d["up_blk_host"] = fs.host_slashes();
  d["down_blk_host"] = fs.host_slashes();
  d["private_home_xid"] = Json::UInt64(u.cage);
  d["share_home_xid"] = Json::UInt64(u.share);
  d["token"] = u.token;
  d["CrytoType"] = 0;
  d["xid"] = Json::UInt64(u.xid);
  d["user_name"] = "demo";
  d["HexKey"] = "";
  d["Env.timestamp"] = 0;
  d["Env.client_key"] = "";
  d["Env.domain_id"] = Json::UInt64(u.domainId);
  d["Env.user_xid"] = Json::UInt64(u.xid);
  d["Env.xid"] = 0;
  return d;
}

// The program in `home` (its module path).
inline Json::Value ClientContextJson(const std::string& home) {
  Json::Value d(Json::objectValue);
  d["clientVersion"] = "1.0.0";
  d["deviceId"] = "dev-1";
  d["clientName"] = "CorvantaApp";
  d["os_version"] = "6.1";
  d["User-Agent"] = "CorvantaApp/1.0";
  d["module_path"] = home;
  return d;
}

}  // namespace testsupport
