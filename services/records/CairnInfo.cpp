/*
 * Converts a server item between its JSON object and the record, and access levels to bit masks.
 * Reading takes the mask from the member "role" and works the level out from it; writing sends
 * only the mask, so the next reader derives the level afresh. A member that cannot be converted
 * makes FromJson throw, which ReadCairnInfo turns into false.
 */
#include "CairnInfo.h"

#include <json/json.h>

#include "StringHelper.h"

namespace {

std::string Text(const Json::Value& v) { return v.isNull() ? std::string() : v.asString(); }

}  // namespace

void CairnInfo::FromJson(const Json::Value& v, CairnInfo& r) {
  r.parent_xid = v["parent_xid"].asUInt64();
  r.xid = v["xid"].asUInt64();
  r.name = Utf8ToWide(Text(v["name"]));
  r.file_version = v["file_version"].asInt64();
  r.xsize = v["xsize"].asUInt64();
  r.mtime = v["mtime"].asUInt64();
  r.ctime = v["ctime"].asUInt64();
  r.op_version = v["op_version"].asUInt64();
  r.sha1 = Text(v["sha1"]);
  r.status = v["status"].asInt();
  r.subscribe = v["subscribe"].asInt();
  // Only a signed integer counts: true, a text or a huge number is 0.
  const Json::Value& locked = v["locked"];
  r.locked = locked.type() == Json::intValue && locked.isInt() ? locked.asInt() : 0;
  r.is_share = v["is_share"].asInt() != 0 ? 1 : 0;
  r.is_folder = v["xtype"].asInt() == 1 ? 1 : 0;
  r.role_mask = v["role"].asInt64();
  // The cast would turn a negative mask into a huge unsigned number, so it gets level -1 without
  // asking RoleMaskToLevel.
  r.role_level = r.role_mask < 0 ? -1 : RoleMaskToLevel(static_cast<uint64_t>(r.role_mask));
  // Replaces the level only: role_mask keeps the server's value, so for a personal item the two
  // need not match.
  if (r.is_share == 0) r.role_level = 6;
  const Json::Value& h = v["highlight"];
  if (h.isObject()) {
    if (h["first"].isString()) r.highlight_first = Utf8ToWide(h["first"].asString());
    const Json::Value& matches = h["matches"];
    if (matches.isNumeric() || matches.isBool()) r.match_count = matches.asInt();
    if (h["hname"].isString()) r.highlight_name = Utf8ToWide(h["hname"].asString());
  }
}

void CairnInfo::ToJson(const CairnInfo& r, Json::Value& o) {
  o["parent_xid"] = Json::UInt64(r.parent_xid);
  o["xid"] = Json::UInt64(r.xid);
  o["name"] = WideToUtf8(r.name);
  o["file_version"] = Json::Int64(r.file_version);
  o["xsize"] = Json::UInt64(r.xsize);
  o["mtime"] = Json::Int64(r.mtime);
  o["ctime"] = Json::Int64(r.ctime);
  o["op_version"] = Json::UInt64(r.op_version);
  o["sha1"] = r.sha1;
  o["subscribe"] = r.subscribe;
  o["locked"] = r.locked;
  o["is_share"] = r.is_share ? 1 : 0;
  o["xtype"] = r.is_folder ? 1 : 0;
  o["role"] = Json::Int64(r.role_mask);
}

void CairnInfo::SetRoleLevel(int32_t level) {
  role_level = level;
  role_mask = RoleLevelToMask(level);
}

bool ReadCairnInfo(const Json::Value& value, CairnInfo& record) {
  if (!value.isObject()) return false;
  try {
    CairnInfo::FromJson(value, record);
    return true;
  } catch (const Json::Exception&) {
    return false;
  }
}

int64_t RoleLevelToMask(int32_t level) {
  // Each level up to 5 adds one hex digit 1 to the mask below it, and level 6 fills eight digits:
  // 3 gives 0x111, 6 gives 0x11111111.
  static const int64_t kMasks[] = {0x0, 0x1, 0x11, 0x111, 0x1111, 0x11111, 0x11111111};
  return level >= 0 && level <= 6 ? kMasks[level] : 0;
}
