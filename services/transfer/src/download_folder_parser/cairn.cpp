/*
 * Turns one JSON item of a folder listing into a cairn, deriving its access level from the share
 * flag and role so that the lister can drop folders below level 1.
 */
#include "cairn.h"

#include "JsonArgs.h"

using json_args::lenient::Int;
using json_args::lenient::Text;
using json_args::lenient::UInt64;

int cairn::AccessLevel(int isShare, uint64_t role) {
  if (isShare == 0) return 5;
  switch (role) {
    case 0:
      return 0;
    case 0x11:
      return 1;
    case 0x111:
      return 2;
    case 0x1111:
      return 3;
    case 0x11111:
      return 4;
    case 0x11111111:
      return 5;
    // Masks match only as a whole: 0x10 gives -1, so parsePage leaves such a shared folder out
    // just as it does for role 0.
    default:
      return -1;
  }
}

std::shared_ptr<cairn> cairn::FromJson(const Json::Value& item) {
  auto c = std::make_shared<cairn>();
  // Still a non-null cairn with its defaults, because parsePage dereferences the result unchecked.
  if (!item.isObject()) return c;
  c->sha1 = Text(item, "sha1");
  c->name = Text(item, "name");
  c->extname = Text(item, "extname");
  c->status = Int(item, "status");
  c->parent_xid = UInt64(item, "parent_xid");
  c->xid = UInt64(item, "xid");
  c->ctime = UInt64(item, "ctime");
  c->home_xid = UInt64(item, "home_xid");
  c->old_user_xid = UInt64(item, "old_user_xid");
  c->user_xid = UInt64(item, "user_xid");
  c->file_version = UInt64(item, "file_version");
  c->is_share = Int(item, "is_share");
  c->mtime = UInt64(item, "mtime");
  c->xsize = UInt64(item, "xsize");
  c->quota_id = UInt64(item, "quota_id");
  c->op_version = UInt64(item, "op_version");
  c->domain_id = UInt64(item, "domain_id");
  c->xtype = Int(item, "xtype");
  // Needs is_share read above; a shared item without a role gets 0.
  c->access = AccessLevel(c->is_share, UInt64(item, "role"));
  return c;
}
