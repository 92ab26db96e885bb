#include "cairn.h"

namespace {

uint64_t U64(const Json::Value& o, const char* key) {
  const Json::Value& v = o[key];
  if (v.isUInt64()) return v.asUInt64();
  if (v.isInt64() && v.asInt64() >= 0) return static_cast<uint64_t>(v.asInt64());
  if (v.isDouble() && v.asDouble() >= 0 && v.asDouble() < 1.8e19) return static_cast<uint64_t>(v.asDouble());
  return 0;
}

int Int(const Json::Value& o, const char* key) {
  const Json::Value& v = o[key];
  return v.isInt() ? v.asInt() : 0;
}

std::string Text(const Json::Value& o, const char* key) {
  const Json::Value& v = o[key];
  return v.isString() ? v.asString() : std::string();
}

}  // namespace

int cairn::AccessLevel(int isShare, uint64_t role) {
  if (isShare == 0) return 5;
  switch (role) {
    case 0: return 0;
    case 0x11: return 1;
    case 0x111: return 2;
    case 0x1111: return 3;
    case 0x11111: return 4;
    case 0x11111111: return 5;
    default: return -1;
  }
}

std::shared_ptr<cairn> cairn::FromJson(const Json::Value& item) {
  auto c = std::make_shared<cairn>();
  if (!item.isObject()) return c;
  c->sha1 = Text(item, "sha1");
  c->name = Text(item, "name");
  c->extname = Text(item, "extname");
  c->status = Int(item, "status");
  c->parent_xid = U64(item, "parent_xid");
  c->xid = U64(item, "xid");
  c->ctime = U64(item, "ctime");
  c->home_xid = U64(item, "home_xid");
  c->old_user_xid = U64(item, "old_user_xid");
  c->user_xid = U64(item, "user_xid");
  c->file_version = U64(item, "file_version");
  c->is_share = Int(item, "is_share");
  c->mtime = U64(item, "mtime");
  c->xsize = U64(item, "xsize");
  c->quota_id = U64(item, "quota_id");
  c->op_version = U64(item, "op_version");
  c->domain_id = U64(item, "domain_id");
  c->xtype = Int(item, "xtype");
  c->access = AccessLevel(c->is_share, U64(item, "role"));
  return c;
}
