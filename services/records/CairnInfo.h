#pragma once
// The record of one server item (a file or a folder): the interface program's
// file windows, explorer, dialogs, preview and thumbnail loader show and pass
// it, and the online-edit service reads it from an edit or preview request
// and writes it back into every notice about that item. One record and one
// JSON rule on both sides of that RPC, so what one writes the other reads.
// Records are plain copyable values, shared between windows, tasks and edit
// sessions through CairnInfoPtr.
//
// Rights travel in two forms: `role_mask` is the file service's bit mask
// exactly as an answer gave it, and `role_level` the level 0..6 (or -1 for a
// mask no level has) that the windows test. ToJson hands the mask on, so the
// online-edit service and everything that reads its notices back see the
// server's own value, and an online edit never changes the rights shown; the
// level is always derived from it (personal items: 6, the owner's rights).
#include <json/value.h>

#include <cstdint>
#include <memory>
#include <string>

struct CairnInfo {
  int32_t is_folder = 0;  // 1 folder, 0 file
  uint64_t parent_xid = 0;
  uint64_t xid = 0;
  std::wstring name;
  uint64_t op_version = 0;  // the server's count of changes, the whole 64 bits
  int32_t is_share = 0;     // 1 company space, 0 personal space
  int64_t file_version = 0;
  int32_t status = 0;  // the server's status value (0 = alive)
  uint64_t xsize = 0;
  uint64_t mtime = 0;  // seconds since 1970, UTC
  uint64_t ctime = 0;
  std::string sha1;
  int32_t subscribe = 0;
  int32_t role_level = 0;  // 0 hidden .. 6 owner, -1 unknown
  int64_t role_mask = 0;   // the server's mask, as received
  int32_t cut_mark = 0;    // non-zero: the views dim the icon
  int32_t locked = 0;
  int32_t match_count = -1;      // search matches; -1: not a search hit
  std::wstring highlight_first;  // search passages, hits in <em>…</em>
  std::wstring highlight_name;

  // Fills `record` from one item object of an answer. Every member is read
  // and overwrites its field; a missing or null member reads as 0 or empty.
  // Throws Json::Exception when a member cannot be converted (text where a
  // number belongs, a negative id); callers reading server answers catch it
  // (ReadCairnInfo). The search members under "highlight" change their fields
  // only when present and of a usable kind.
  static void FromJson(const Json::Value& value, CairnInfo& record);
  // Writes the record's members into `object` (which the caller owns and may
  // extend): ids, name, versions, sizes, times, digest, flags and "role" as
  // the server's mask. "status" and the search members are not written.
  static void ToJson(const CairnInfo& record, Json::Value& object);

  // Sets the level and the mask that stands for it (records made here: the
  // space roots, a public root just created).
  void SetRoleLevel(int32_t level);
};

using CairnInfoPtr = std::shared_ptr<CairnInfo>;

// An item id where it travels beside other numbers (a target folder and its
// space, say): a distinct type, so that two arguments given in the wrong
// order do not compile.
struct ItemId {
  uint64_t value = 0;
  explicit constexpr ItemId(uint64_t v = 0) : value(v) {}
  friend constexpr bool operator==(ItemId, ItemId) = default;
};

// The space an item lies in, with the numbers the file service, the task rows
// and the record's `is_share` flag use for it.
enum class SpaceKind : int32_t { Personal = 0, Company = 1 };

// The record's id and space in those types.
inline ItemId IdOf(const CairnInfo& record) { return ItemId(record.xid); }
inline SpaceKind SpaceOf(const CairnInfo& record) {
  return record.is_share != 0 ? SpaceKind::Company : SpaceKind::Personal;
}

// FromJson that never throws: false (and `record` partly filled) when the
// object has a member of an unusable kind or is no object at all.
bool ReadCairnInfo(const Json::Value& value, CairnInfo& record);

// The server's mask of a level 0..6; 0 for any other value.
int64_t RoleLevelToMask(int32_t level);
