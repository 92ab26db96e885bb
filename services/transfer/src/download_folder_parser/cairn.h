#pragma once
// One server item as a folder listing gives it. Every key is read with
// tolerant conversions: a missing key or a value of another JSON type reads
// as 0 or the empty text, so a malformed item never throws.
#include <json/json.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct cairn {
  std::string sha1;
  std::string name;
  std::string extname;
  int status = 0;
  uint64_t parent_xid = 0;
  uint64_t xid = 0;
  uint64_t ctime = 0;
  uint64_t home_xid = 0;
  uint64_t old_user_xid = 0;
  uint64_t user_xid = 0;
  uint64_t file_version = 0;
  int is_share = 0;
  uint64_t mtime = 0;
  uint64_t xsize = 0;
  uint64_t quota_id = 0;
  uint64_t op_version = 0;
  uint64_t domain_id = 0;
  int xtype = 0;   // 1 folder, 0 file
  int access = 0;  // level derived from "role" (see AccessLevel)

  static std::shared_ptr<cairn> FromJson(const Json::Value& item);

  // The access level of an item: 5 outside the company space (is_share 0);
  // otherwise the role mask 0 -> 0, 0x11 -> 1, 0x111 -> 2, 0x1111 -> 3,
  // 0x11111 -> 4, 0x11111111 -> 5, anything else -1.
  static int AccessLevel(int isShare, uint64_t role);
};

using CairnList = std::vector<std::shared_ptr<cairn>>;

// The remote folder a listing is asked for.
struct folder {
  int space_type = 0;  // 0 personal space, 1 company space
  uint64_t xid = 0;
  std::string name;
};
