#pragma once
// The online-edit service's record of one server item, read from the item
// object that the interface program sends with an edit or preview request,
// and written back into every notice about that item.
//
// The item's "role" is kept as the server's bit mask and written back
// unchanged, so an online edit never changes the rights the interface
// program shows for the item.
//
// Records are shared (std::shared_ptr) between an edit session and the
// watch service; the watch service changes them only under its own lock.
#include <json/value.h>

#include <cstdint>
#include <memory>
#include <string>

struct CairnInfo {
  int32_t is_folder = 0;
  uint64_t parent_xid = 0;
  uint64_t xid = 0;
  std::string name;  // UTF-8
  int32_t op_version = 0;
  int32_t is_share = 0;
  int64_t file_version = 0;
  uint64_t xsize = 0;
  uint64_t mtime = 0;
  uint64_t ctime = 0;
  std::string sha1;
  int32_t subscribe = 0;
  int64_t role = 0;  // the server's mask, as received
  int32_t locked = 0;

  // The item object of the notices.
  Json::Value ToJson() const;
};
using CairnInfoPtr = std::shared_ptr<CairnInfo>;

// Fills `item` from a request's item object, member by member; a missing or
// null member reads as 0 or empty text. Throws Json::Exception when a member
// has a kind that cannot be converted (text where a number is expected, a
// negative number for an unsigned field).
void ReadCairnInfo(const Json::Value& request, CairnInfo& item);

// Digest texts compared without letter case; an empty text equals nothing.
bool SameSha1(const std::string& a, const std::string& b);
