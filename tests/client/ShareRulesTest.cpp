// The rules behind the sharing dialogs: role masks, the organisation tree
// built from a flat list (and pruned to a parent folder's members), the
// member changes a role edit sends, and the out link's fields and texts.
#include <gtest/gtest.h>

#include <json/json.h>

#include "ShareRules.h"
#include "StringHelper.h"
#include "win32/JsonText.h"

using namespace share;

namespace {

ZenloDeptElementInfo E(uint64_t parent, uint64_t id, const char* name, int32_t xtype = 1) {
  ZenloDeptElementInfo e;
  e.parent_xid = parent;
  e.xid = id;
  e.name = name;
  e.xtype = xtype;
  return e;
}

Json::Value Member(uint64_t id, uint64_t mask) {
  Json::Value m(Json::objectValue);
  m["user_xid"] = Json::UInt64(id);
  m["name"] = "m" + std::to_string(id);
  m["role"] = Json::UInt64(mask);
  return m;
}

TEST(ShareRoles, MasksOfEveryLevelAndOfAnUnknownOne) {
  const std::vector<std::pair<int, int64_t>> table{{0, 0},       {1, 0x1},        {2, 0x11}, {3, 0x111}, {4, 0x1111},
                                                   {5, 0x11111}, {6, 0x11111111}, {7, 0x11}, {-1, 0x11}};
  for (const auto& [level, mask] : table) EXPECT_EQ(RoleMaskOfLevel(level), mask) << level;
  EXPECT_EQ(RoleNameId(3), std::wstring(L"STR_POWER_EDITOR"));
  EXPECT_EQ(RoleNameId(9), nullptr);
}

TEST(DeptTree, RootsAndChildrenInIdOrderWithTheLaterDuplicateAndNoSelfParent) {
  DeptForest f;
  f.Build({E(0, 20, "B"), E(20, 31, "b2"), E(20, 30, "b1"), E(0, 10, "A"), E(10, 12, "a-old"), E(10, 12, "a"),
           E(99, 40, "orphan"), E(50, 50, "self"), E(50, 51, "under self")});
  // Its own parent: left out, so what hangs below it starts a tree of its own.
  EXPECT_EQ(f.Roots(), (std::vector<uint64_t>{10, 20, 40, 51}));
  EXPECT_EQ(f.Children(20), (std::vector<uint64_t>{30, 31}));
  EXPECT_EQ(f.Find(12)->name, "a");
  EXPECT_EQ(f.Find(50), nullptr);
  EXPECT_TRUE(f.Children(50).empty());
}

TEST(DeptTree, PruningKeepsMembersWithEverythingBelowAndTheirAncestors) {
  DeptForest f;
  // 1 company: 2 research (5 ann, 6 bob), 3 sales (7 cy: 8 team), 4 legal.
  f.Build({E(0, 1, "company"), E(1, 2, "research"), E(1, 3, "sales"), E(1, 4, "legal"), E(2, 5, "ann", 0),
           E(2, 6, "bob", 0), E(3, 7, "cy"), E(7, 8, "team")});
  EXPECT_EQ(f.PrunedRoots({3, 6}), (std::vector<uint64_t>{1}));
  EXPECT_EQ(f.KeptChildren(1), (std::vector<uint64_t>{2, 3}));
  EXPECT_EQ(f.KeptChildren(2), (std::vector<uint64_t>{6}));
  EXPECT_EQ(f.KeptChildren(3), (std::vector<uint64_t>{7}));
  EXPECT_EQ(f.KeptChildren(7), (std::vector<uint64_t>{8}));
  EXPECT_TRUE(f.PrunedRoots({99}).empty());
}

// The changes a role edit sends: exactly the changed and added rows (in
// list order, the user's own never), then the removed members.
TEST(MemberRoleChanges, OnlyTheChangedAddedAndRemovedMembers) {
  const uint64_t me = 1;
  const Json::Value opening = [] {
    Json::Value a(Json::arrayValue);
    a.append(Member(9, 0x11111111));  // owner
    a.append(Member(2, 0x111));       // editor
    a.append(Member(3, 0x11));        // viewer
    a.append(Member(1, 0x11111));     // me
    return a;
  }();
  struct Case {
    const char* what;
    std::vector<MemberRow> rows;
    const char* expected;
  };
  const std::vector<Case> cases{
      {"nothing changed", {{9, 6}, {2, 3}, {3, 2}, {1, 5}}, "[]"},
      {"editor to viewer", {{9, 6}, {2, 2}, {3, 2}, {1, 5}}, R"([{"role":17,"user_xid":2}])"},
      {"removed after added and changed",
       {{9, 6}, {2, 4}, {4, 3}, {1, 5}},
       R"([{"role":4369,"user_xid":2},{"role":273,"user_xid":4},{"role":-1,"user_xid":3}])"},
      {"own row changed is never sent", {{9, 6}, {2, 3}, {3, 2}, {1, 0}}, "[]"},
      {"hide role", {{9, 6}, {2, 0}, {3, 2}, {1, 5}}, R"([{"role":0,"user_xid":2}])"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(jsontext::WriteCompact(MemberRoleChanges(opening, c.rows, me)), c.expected) << c.what;
  // A removed member's role is a signed -1; an added one's an unsigned mask.
  const Json::Value sent = MemberRoleChanges(opening, {{9, 6}, {5, 3}, {1, 5}}, me);
  EXPECT_TRUE(sent[0]["role"].isUInt64());
  EXPECT_EQ(sent[1]["role"].asInt64(), -1);
  EXPECT_EQ(jsontext::WriteCompact(NewRootPermissions({{4, 3}, {7, 0}})),
            R"([{"role":273,"user_xid":4},{"role":0,"user_xid":7}])");
}

// One rule for every field and for the button.
TEST(OutLinkFields, OneRuleDecidesEveryFieldAndTheButton) {
  struct Case {
    const wchar_t* password;
    const wchar_t* lifetime;
    const wchar_t* count;
    bool pw, life, cnt;
  };
  const std::vector<Case> cases{
      {L"", L"", L"", true, true, true},
      {L"  ab1!  ", L" 7 ", L" 0 ", true, true, true},
      {L"abc", L"", L"", false, true, true},                    // 3 characters
      {L"abcdefghij0123456789x", L"", L"", false, true, true},  // 21
      {L"ab cd", L"", L"", false, true, true},                  // a blank inside
      {L"ab/cd", L"", L"", false, true, true},
      {L"ab;cd", L"", L"", false, true, true},
      {L"密码密码", L"", L"", false, true, true},
      {L"[a]~`'?", L"365", L"2147483647", true, true, true},
      {L"", L"0", L"", true, false, true},  // 0 days: refused like any value below 1
      {L"", L"366", L"", true, false, true},
      {L"", L"-3", L"", true, false, true},
      {L"", L"12abc", L"", true, false, true},
      {L"", L"", L"2147483648", true, true, false},
      {L"", L"", L"-1", true, true, false},
      {L"", L"", L"abc", true, true, false},
  };
  for (const Case& c : cases) {
    const OutLinkCheck r = CheckOutLinkFields({c.password, c.lifetime, c.count});
    EXPECT_EQ(r.password, c.pw) << WideToUtf8(c.password);
    EXPECT_EQ(r.lifetime, c.life) << WideToUtf8(c.lifetime);
    EXPECT_EQ(r.downloadLimit, c.cnt) << WideToUtf8(c.count);
    EXPECT_EQ(r.Acceptable(), c.pw && c.life && c.cnt);
  }
  const OutLinkRequest empty = OutLinkRequestOf({L"", L"", L""});
  EXPECT_EQ(empty.lifeDays, 365u);
  EXPECT_EQ(empty.maxCount, -1);
  const OutLinkRequest set = OutLinkRequestOf({L"", L" 30 ", L"0"});
  EXPECT_EQ(set.lifeDays, 30u);
  EXPECT_EQ(set.maxCount, 0);
}

TEST(LinkTexts, AddressesAndTheLocalPath) {
  EXPECT_EQ(LinkAddress(true, "", false, "abc"), "https:/l/s/abc");
  EXPECT_EQ(LinkAddress(false, "//disk.example", true, "Q1"), "http://disk.example/l/i/Q1");
  // A web site that names its scheme keeps it, and only it.
  EXPECT_EQ(LinkAddress(true, "https://127.0.0.1:49137", false, "c0"), "https://127.0.0.1:49137/l/s/c0");
  EXPECT_EQ(LinkAddress(true, "HTTP://disk.example", true, "c1"), "HTTP://disk.example/l/i/c1");
  Json::Value data(Json::arrayValue);
  EXPECT_EQ(LocalLinkAddress(data), "cfl://public_box");
  EXPECT_EQ(LocalLinkAddress(Json::Value()), "cfl://public_box");
  for (const char* name : {"A", "B", "C"}) {
    Json::Value item(Json::objectValue);
    item["name"] = name;
    data.append(item);
  }
  // The item first, the space root last: the root gives way to "public_box".
  EXPECT_EQ(LocalLinkAddress(data), "cfl://public_box\\B\\A");
}

}  // namespace
