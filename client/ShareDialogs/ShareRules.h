#pragma once
// The rules behind the sharing dialogs, kept apart from their windows so
// they can be checked on their own: the role levels the dialogs offer and
// write back, the organisation tree built from the server's flat list, the
// members a role change sends, and the fields and texts of share links.
//
// Threads: plain functions and values; any thread.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <json/value.h>

#include "session/AccountInfo.h"

namespace share {

// ---- roles -----------------------------------------------------------------

// The levels offered in a member row's role choice, in their order.
inline constexpr int kChoosableLevels[] = {0, 2, 3, 4, 5};
// The level a new member row starts with (editor).
inline constexpr int kDefaultLevel = 3;
inline constexpr int kOwnerLevel = 6;

// The mask written for a level: 0 -> 0, 1 -> 0x1 ... 5 -> 0x11111,
// 6 -> 0x11111111; any other level is written as a viewer (0x11).
int64_t RoleMaskOfLevel(int level);
// The role name's string id of a level 0..6 ("STR_POWER_..."); null for any
// other level, which shows as an unknown role.
const wchar_t* RoleNameId(int level);
// The role name in the current language.
std::wstring RoleName(int level);

// ---- organisation tree ----------------------------------------------------

// The organisation as a forest: every element of the last request by id, and
// each one's children and the roots, in ascending id order. An id that comes
// twice keeps its later element. An element that names itself as its parent
// is left out: it would be its own child.
class DeptForest {
 public:
  void Build(const std::vector<ZenloDeptElementInfo>& list);
  bool Empty() const { return m_elements.empty(); }
  const ZenloDeptElementInfo* Find(uint64_t id) const;
  const std::vector<uint64_t>& Roots() const { return m_roots; }
  const std::vector<uint64_t>& Children(uint64_t id) const;
  // The roots left when only the elements in `keep` stay with all their
  // descendants, and any other element stays only while one of its children
  // stays (with its children pruned by the same rule); order kept.
  std::vector<uint64_t> PrunedRoots(const std::set<uint64_t>& keep);
  // For a pruned tree: the children of `id` that stayed.
  const std::vector<uint64_t>& KeptChildren(uint64_t id) const;
  bool IsPruned() const { return m_pruned; }

 private:
  bool Prune(uint64_t id, const std::set<uint64_t>& keep, std::set<uint64_t>& visited);

  std::map<uint64_t, ZenloDeptElementInfo> m_elements;
  std::map<uint64_t, std::vector<uint64_t>> m_children;
  std::map<uint64_t, std::vector<uint64_t>> m_keptChildren;
  std::vector<uint64_t> m_roots;
  bool m_pruned = false;
};

// ---- member roles ----------------------------------------------------------

// One row of a member list as the dialog holds it.
struct MemberRow {
  uint64_t id = 0;
  int level = kDefaultLevel;
};

// The changes to send for a folder's members: for every row (in list order)
// other than the user's own whose id had no level at opening or whose level
// differs, {"role": mask, "user_xid": id}; then for every member at opening
// (in its order) without a row, {"role": -1, "user_xid": id}. `opening` is
// the member list as fetched (an array, or an object of members).
Json::Value MemberRoleChanges(const Json::Value& opening, const std::vector<MemberRow>& rows, uint64_t ownId);

// The members of a new public root: {"role": mask, "user_xid": id} per row.
Json::Value NewRootPermissions(const std::vector<MemberRow>& rows);

// ---- share links -----------------------------------------------------------

// The out link's three fields as typed. One rule decides every field and the
// make button: the password is empty or 4 to 20 characters of letters,
// digits and ! @ # $ % ^ & * ( ) ~ - _ + = : ' , . ? [ ] `; the lifetime is
// empty (the longest, 365 days) or a whole number of days from 1 to 365; the
// download limit is empty (no limit) or a whole number from 0 to
// 2147483647. Blanks around a field do not count; anything else in a number
// field (signs, letters) makes it unacceptable.
struct OutLinkFields {
  std::wstring password;
  std::wstring lifetime;
  std::wstring downloadLimit;
};
struct OutLinkCheck {
  bool password = false;
  bool lifetime = false;
  bool downloadLimit = false;
  bool Acceptable() const { return password && lifetime && downloadLimit; }
};
OutLinkCheck CheckOutLinkFields(const OutLinkFields& fields);

// What the out-link request is sent with, from acceptable fields.
struct OutLinkRequest {
  uint64_t lifeDays = 365;
  int32_t maxCount = -1;  // no limit
};
OutLinkRequest OutLinkRequestOf(const OutLinkFields& fields);

// "https:" or "http:", the web site setting, then "/l/s/" (out) or "/l/i/"
// (inner) and the code. A web site setting that begins with its own scheme
// ("http:" or "https:") is not prefixed again.
std::string LinkAddress(bool useHttps, const std::string& webSite, bool inner, const std::string& code);

// The local address of an item from its ancestor answer's "data" (the item
// first, then its folders up to the space root): "cfl://public_box" and, for
// every element but the last, a backslash and its name, the top folder first.
std::string LocalLinkAddress(const Json::Value& ancestorData);

// Trims blanks (space, tab, CR, LF) at both ends.
std::wstring TrimBlanks(const std::wstring& text);

}  // namespace share
