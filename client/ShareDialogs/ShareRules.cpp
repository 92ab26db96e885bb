/*
 * Holds the calculations of the sharing dialogs, without any window. The organisation tree is
 * built first and may then be pruned, after which KeptChildren answers from the pruned copy while
 * Children still gives the full tree. Role changes come from comparing the opening list with the
 * rows, and levels become masks only as the entries are written. For out links, the check and the
 * request read number fields through the same helper, so they agree on what a number is.
 */
#include "ShareRules.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <cwctype>

#include "CairnInfo.h"
#include "StringHelper.h"
#include "ui/UIResource.h"

namespace share {

int64_t RoleMaskOfLevel(int level) {
  static const int64_t kMasks[] = {0x0, 0x1, 0x11, 0x111, 0x1111, 0x11111, 0x11111111};
  return level >= 0 && level <= 6 ? kMasks[level] : 0x11;
}

const wchar_t* RoleNameId(int level) {
  static const wchar_t* const kIds[] = {L"STR_POWER_HIDE",   L"STR_POWER_PREVIEW",  L"STR_POWER_VIEWER",
                                        L"STR_POWER_EDITOR", L"STR_POWER_OPERATOR", L"STR_POWER_MANAGER",
                                        L"STR_POWER_OWNER"};
  return level >= 0 && level <= 6 ? kIds[level] : nullptr;
}

std::wstring RoleName(int level) {
  // A level outside 0 to 6, such as the -1 of an unreadable role, has no string id and gets a
  // fixed text that does not follow the language.
  const wchar_t* id = RoleNameId(level);
  return id != nullptr ? std::wstring(DuiLib::CStringResourceUI::GetString(id)) : std::wstring(L"未知角色");
}

// ---------------------------------------------------------------- organisation tree

void DeptForest::Build(const std::vector<ZenloDeptElementInfo>& list) {
  m_elements.clear();
  m_children.clear();
  // Pruning of an earlier list must not outlive it, so the kept children and the flag are reset
  // too.
  m_keptChildren.clear();
  m_roots.clear();
  m_pruned = false;
  for (const ZenloDeptElementInfo& e : list) {
    if (e.xid == e.parent_xid) continue;  // its own parent: it would hang below itself
    m_elements[e.xid] = e;
  }
  // A second pass, because a child may precede its parent in the list. With 5 and 7 below 9, and 9
  // below an absent 1, the root is 9 and its children are 5 and 7. Walking the map gives the
  // ascending order.
  for (const auto& [id, e] : m_elements) {
    if (m_elements.count(e.parent_xid) != 0)
      m_children[e.parent_xid].push_back(id);
    else
      m_roots.push_back(id);
  }
}

const ZenloDeptElementInfo* DeptForest::Find(uint64_t id) const {
  auto it = m_elements.find(id);
  return it == m_elements.end() ? nullptr : &it->second;
}

const std::vector<uint64_t>& DeptForest::Children(uint64_t id) const {
  // One shared empty list lets a leaf or an unknown id return a valid reference.
  static const std::vector<uint64_t> kNone;
  auto it = m_children.find(id);
  return it == m_children.end() ? kNone : it->second;
}

const std::vector<uint64_t>& DeptForest::KeptChildren(uint64_t id) const {
  if (!m_pruned) return Children(id);
  static const std::vector<uint64_t> kNone;
  auto it = m_keptChildren.find(id);
  return it == m_keptChildren.end() ? kNone : it->second;
}

// Tells whether `id` stays and records which children stay with it. Say 1 has children 2 and 3, 2
// has child 4, and only 4 is in `keep`: 4 stays, so 2 keeps 4; 3 has nothing and goes; 1 keeps
// just 2.
bool DeptForest::Prune(uint64_t id, const std::set<uint64_t>& keep, std::set<uint64_t>& visited) {
  // An element met a second time is refused, which also bounds the recursion.
  if (!visited.insert(id).second) return false;
  // This reference stays valid while the recursion below adds entries, since inserting into a
  // std::map does not move the others.
  std::vector<uint64_t>& kept = m_keptChildren[id];
  kept.clear();
  if (keep.count(id) != 0) {
    // A member of the parent folder: it stays with everything below it.
    std::vector<uint64_t> stack{id};
    std::set<uint64_t> seen{id};
    while (!stack.empty()) {
      const uint64_t at = stack.back();
      stack.pop_back();
      m_keptChildren[at] = Children(at);
      for (uint64_t c : Children(at))
        if (seen.insert(c).second) stack.push_back(c);
    }
    return true;
  }
  for (uint64_t c : Children(id))
    if (Prune(c, keep, visited)) kept.push_back(c);
  return !kept.empty();
}

std::vector<uint64_t> DeptForest::PrunedRoots(const std::set<uint64_t>& keep) {
  // Starts afresh, so the same tree can be pruned again with another set. An empty `keep` leaves
  // no roots.
  m_keptChildren.clear();
  m_pruned = true;
  std::set<uint64_t> visited;
  std::vector<uint64_t> out;
  for (uint64_t r : m_roots)
    if (Prune(r, keep, visited)) out.push_back(r);
  return out;
}

// ---------------------------------------------------------------- member roles

namespace {

uint64_t IdOf(const Json::Value& member) {
  const Json::Value* v = member.isObject() ? member.find("user_xid", "user_xid" + 8) : nullptr;
  return v != nullptr && v->isIntegral() && (v->isUInt64() || v->isInt64()) ? v->asUInt64() : 0;
}

// The -1 for an unreadable role equals none of the levels 0 to 6, so a row holding one of those
// counts as changed.
int LevelOf(const Json::Value& member) {
  const Json::Value* v = member.isObject() ? member.find("role", "role" + 4) : nullptr;
  if (v == nullptr || !v->isIntegral() || !v->isUInt64()) return -1;
  return RoleMaskToLevel(v->asUInt64());
}

Json::Value Permission(int64_t role, uint64_t id) {
  Json::Value p(Json::objectValue);
  // Masks are stored unsigned and the removal mark signed; cast to unsigned, -1 would become a
  // huge positive number.
  if (role >= 0)
    p["role"] = static_cast<Json::UInt64>(role);
  else
    p["role"] = static_cast<Json::Int64>(role);
  p["user_xid"] = static_cast<Json::UInt64>(id);
  return p;
}

}  // namespace

// Example: at opening A has 3, B has 4 and C has 3; the rows are A 3, B 5 and D 3. A is skipped, B
// is sent with 0x11111, D with 0x111, and then C with -1.
Json::Value MemberRoleChanges(const Json::Value& opening, const std::vector<MemberRow>& rows, uint64_t ownId) {
  std::vector<const Json::Value*> members;
  if (opening.isArray() || opening.isObject())
    for (const Json::Value& m : opening) members.push_back(&m);
  std::map<uint64_t, int> atOpening;
  // An id listed twice is compared by its later entry.
  for (const Json::Value* m : members) atOpening[IdOf(*m)] = LevelOf(*m);

  Json::Value out(Json::arrayValue);
  std::set<uint64_t> rowIds;
  for (const MemberRow& r : rows) {
    // Recorded before the skip of the user's own row; otherwise the second loop would send the
    // user as removed.
    rowIds.insert(r.id);
    if (r.id == ownId) continue;
    auto it = atOpening.find(r.id);
    if (it == atOpening.end() || it->second != r.level) out.append(Permission(RoleMaskOfLevel(r.level), r.id));
  }
  for (const Json::Value* m : members) {
    const uint64_t id = IdOf(*m);
    if (rowIds.count(id) == 0) out.append(Permission(-1, id));
  }
  return out;
}

Json::Value NewRootPermissions(const std::vector<MemberRow>& rows) {
  Json::Value out(Json::arrayValue);
  for (const MemberRow& r : rows) out.append(Permission(RoleMaskOfLevel(r.level), r.id));
  return out;
}

// ---------------------------------------------------------------- share links

std::wstring TrimBlanks(const std::wstring& text) {
  auto blank = [](wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; };
  size_t b = 0, e = text.size();
  while (b < e && blank(text[b])) ++b;
  while (e > b && blank(text[e - 1])) --e;
  // For blanks only, both ends meet at the text's size, where substr is still valid and gives an
  // empty text.
  return text.substr(b, e - b);
}

namespace {

bool PasswordAcceptable(const std::wstring& typed) {
  // The length is measured without the outer blanks. A blank inside is refused, as it is not among
  // the marks.
  const std::wstring p = TrimBlanks(typed);
  if (p.empty()) return true;
  if (p.size() < 4 || p.size() > 20) return false;
  static const std::wstring kMarks = L"!@#$%`^&*()~-_+=:',.?[]";
  return std::all_of(p.begin(), p.end(), [](wchar_t c) {
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
           kMarks.find(c) != std::wstring::npos;
  });
}

// A field of digits only (after trimming) read as a number; false when it
// holds anything else or exceeds `max`. Empty: `empty` is set.
bool ReadCount(const std::wstring& typed, int64_t max, int64_t& value, bool& empty) {
  const std::wstring t = TrimBlanks(typed);
  empty = t.empty();
  value = 0;
  if (empty) return true;
  for (wchar_t c : t) {
    if (c < L'0' || c > L'9') return false;
    value = value * 10 + (c - L'0');
    // Checked after each digit, so the value cannot overflow however long the text is: for a
    // maximum of 365, "400" goes 4, 40, 400 and stops. Leading zeros do no harm.
    if (value > max) return false;
  }
  return true;
}

}  // namespace

OutLinkCheck CheckOutLinkFields(const OutLinkFields& fields) {
  OutLinkCheck check;
  check.password = PasswordAcceptable(fields.password);
  int64_t value = 0;
  bool empty = false;
  // "0" reads as a number but is no lifetime, while for the download limit below it is accepted.
  check.lifetime = ReadCount(fields.lifetime, 365, value, empty) && (empty || value >= 1);
  check.downloadLimit = ReadCount(fields.downloadLimit, 2147483647, value, empty);
  return check;
}

OutLinkRequest OutLinkRequestOf(const OutLinkFields& fields) {
  OutLinkRequest r;
  int64_t value = 0;
  bool empty = false;
  // An empty or unacceptable field leaves the default in place, 365 days here and -1 below. A
  // typed limit of 0 is sent as 0 and so stays distinct from no limit.
  if (ReadCount(fields.lifetime, 365, value, empty) && !empty && value >= 1) r.lifeDays = static_cast<uint64_t>(value);
  if (ReadCount(fields.downloadLimit, 2147483647, value, empty) && !empty) r.maxCount = static_cast<int32_t>(value);
  return r;
}

std::string LinkAddress(bool useHttps, const std::string& webSite, bool inner, const std::string& code) {
  // The setting normally holds the web site without a scheme ("//host");
  // one that names its own scheme keeps it, as the other pages built from it
  // do, so the link never reads "https:https://".
  const auto starts = [&](const char* scheme) {
    // Compares only the scheme's length and ignores case, so "HTTP:" counts too. Such a setting
    // keeps its scheme even when useHttps is set.
    return strncasecmp(webSite.c_str(), scheme, std::strlen(scheme)) == 0;
  };
  const std::string scheme = starts("http:") || starts("https:") ? "" : (useHttps ? "https:" : "http:");
  return scheme + webSite + (inner ? "/l/i/" : "/l/s/") + code;
}

std::string LocalLinkAddress(const Json::Value& ancestorData) {
  std::string path;
  if (ancestorData.isArray() && !ancestorData.empty()) {
    // Each name goes in front of the path so far: file, sub, top and root give "\file",
    // "\sub\file", then "\top\sub\file". The last element is left out.
    for (Json::ArrayIndex i = 0; i + 1 < ancestorData.size(); ++i) {
      CairnInfo record;
      ReadCairnInfo(ancestorData[i], record);
      path = "\\" + WideToUtf8(record.name) + path;
    }
  }
  return "cfl://public_box" + path;
}

}  // namespace share
