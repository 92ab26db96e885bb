/*
 * Fills an item record from a request's JSON object, writes it back as the object of the notices,
 * and compares digests for the change monitor. Both directions rely on the same member names.
 */
#include "CairnInfo.h"

#include <json/json.h>

#include <cctype>

Json::Value CairnInfo::ToJson() const {
  Json::Value v(Json::objectValue);
  v["parent_xid"] = Json::UInt64(parent_xid);
  v["xid"] = Json::UInt64(xid);
  v["name"] = name;
  v["file_version"] = Json::Int64(file_version);
  v["xsize"] = Json::UInt64(xsize);
  v["mtime"] = Json::Int64(mtime);
  v["ctime"] = Json::Int64(ctime);
  v["op_version"] = Json::Int64(op_version);
  v["sha1"] = sha1;
  v["subscribe"] = subscribe;
  v["locked"] = locked;
  v["is_share"] = is_share ? 1 : 0;
  v["xtype"] = is_folder ? 1 : 0;
  v["role"] = Json::Int64(role);
  return v;
}

// Members are assigned in order, so a throw part way leaves the earlier ones already replaced.
void ReadCairnInfo(const Json::Value& r, CairnInfo& item) {
  item.parent_xid = r["parent_xid"].asUInt64();
  item.xid = r["xid"].asUInt64();
  item.name = r["name"].isNull() ? std::string() : r["name"].asString();
  item.file_version = r["file_version"].asInt64();
  item.xsize = r["xsize"].asUInt64();
  item.mtime = r["mtime"].asUInt64();
  item.ctime = r["ctime"].asUInt64();
  item.op_version = r["op_version"].asInt();
  item.sha1 = r["sha1"].isNull() ? std::string() : r["sha1"].asString();
  item.subscribe = r["subscribe"].asInt();
  // Only a signed integer that fits counts; true, text or a huge number is 0.
  const Json::Value& locked = r["locked"];
  // asInt alone would read true as 1 and throw on 5000000000; the two checks turn both into 0.
  item.locked = locked.type() == Json::intValue && locked.isInt() ? locked.asInt() : 0;
  item.is_share = r["is_share"].asInt() != 0 ? 1 : 0;
  // Only 1 counts as a folder: an xtype of 2 becomes 0 and is written back as 0.
  item.is_folder = r["xtype"].asInt() == 1 ? 1 : 0;
  item.role = r["role"].asInt64();
}

bool SameSha1(const std::string& a, const std::string& b) {
  // The change monitor clears the digest when hashing fails; the empty text then matches no
  // record, and the copy goes on to the upload.
  if (a.empty() || a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}
