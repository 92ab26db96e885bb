// The file browser's plain records and rules, in-process: the item record's
// JSON forms, the name rules, the icon table, the rights over a selection,
// the keywords of a search and the hits of a search page.
#include <gtest/gtest.h>
#include <json/json.h>

#include "AppGlobals.h"
#include "CairnInfo.h"
#include "FileIconStyle.h"
#include "FileViewControl.h"
#include "FileViewNames.h"
#include "GcContainer.h"
#include "ItemNameRule.h"
#include "SpaceRoots.h"
#include "StringHelper.h"
#include "TempHome.h"
#include "session/UserContext.h"
#include "ui/UIResource.h"

namespace {

Json::Value Parse(const std::string& text) {
  Json::Value v;
  Json::CharReaderBuilder b;
  std::string errors;
  std::unique_ptr<Json::CharReader> r(b.newCharReader());
  EXPECT_TRUE(r->parse(text.data(), text.data() + text.size(), &v, &errors)) << text;
  return v;
}

CairnInfo From(const std::string& text) {
  CairnInfo r;
  CairnInfo::FromJson(Parse(text), r);
  return r;
}

TEST(CairnInfoJson, ReadsEveryMemberAndTheRoleAsAMask) {
  const CairnInfo r =
      From(R"({"parent_xid":18446744073709551615,"xid":42,"name":"季度报告.docx","file_version":7,"xsize":5368709120,)"
           R"("mtime":1700000001,"ctime":1700000000,"op_version":4294967295,"sha1":"abc","status":2,"subscribe":1,)"
           R"("locked":1,"is_share":5,"xtype":1,"role":4369})");
  EXPECT_EQ(r.parent_xid, 18446744073709551615ull);
  EXPECT_EQ(r.xid, 42u);
  EXPECT_EQ(r.name, L"季度报告.docx");
  EXPECT_EQ(r.file_version, 7);
  EXPECT_EQ(r.xsize, 5368709120ull);  // 5 GiB keeps its 64 bits
  EXPECT_EQ(r.mtime, 1700000001u);
  EXPECT_EQ(r.op_version, 4294967295u);
  EXPECT_EQ(r.sha1, "abc");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.subscribe, 1);
  EXPECT_EQ(r.locked, 1);
  EXPECT_EQ(r.is_share, 1);  // any non-zero value is the company space
  EXPECT_EQ(r.is_folder, 1);
  EXPECT_EQ(r.role_level, 4);
  EXPECT_EQ(r.role_mask, 0x1111);
}

// An op version is any unsigned 64-bit number, read and written back exactly
// (past 2^53 a double would lose its last digits).
TEST(CairnInfoJson, OpVersionsKeepAllSixtyFourBits) {
  for (const std::string text : {"4294967297", "9007199254740993", "18446744073709551615"}) {
    SCOPED_TRACE(text);
    CairnInfo r;
    ASSERT_TRUE(ReadCairnInfo(Parse("{\"op_version\":" + text + "}"), r));
    EXPECT_EQ(std::to_string(r.op_version), text);
    Json::Value back;
    CairnInfo::ToJson(r, back);
    EXPECT_EQ(back["op_version"].asString(), text);
  }
}

TEST(CairnInfoJson, RoleFlagsAndSearchMembersFollowTheirRules) {
  struct Case {
    const char* json;
    int level;
    int locked;
    int folder;
  } cases[] = {
      {R"({})", 6, 0, 0},  // personal space: the owner's rights whatever the mask
      {R"({"is_share":0,"role":4369})", 6, 0, 0},
      {R"({"is_share":1,"role":0})", 0, 0, 0},
      {R"({"is_share":1,"role":1})", 1, 0, 0},
      {R"({"is_share":1,"role":17})", 2, 0, 0},
      {R"({"is_share":1,"role":286331153})", 6, 0, 0},    // 0x11111111
      {R"({"is_share":1,"role":2})", -1, 0, 0},           // no level has that mask
      {R"({"is_share":1,"role":4294967296})", -1, 0, 0},  // 2^32
      {R"({"locked":true})", 6, 0, 0},                    // only a signed integer counts
      {R"({"locked":"1"})", 6, 0, 0},
      {R"({"locked":4294967296})", 6, 0, 0},
      {R"({"locked":1,"xtype":2})", 6, 1, 0},  // only 1 makes a folder
  };
  for (const Case& c : cases) {
    const CairnInfo r = From(c.json);
    EXPECT_EQ(r.role_level, c.level) << c.json;
    EXPECT_EQ(r.locked, c.locked) << c.json;
    EXPECT_EQ(r.is_folder, c.folder) << c.json;
  }

  // The search members change their fields only when present and usable.
  CairnInfo r;
  r.match_count = 9;
  r.highlight_name = L"old";
  CairnInfo::FromJson(Parse(R"({"highlight":{"matches":"3","hname":5}})"), r);
  EXPECT_EQ(r.match_count, 9);
  EXPECT_EQ(r.highlight_name, L"old");
  CairnInfo::FromJson(Parse(R"({"highlight":{"matches":3,"hname":"<em>a</em>","first":"x <em>a</em>"}})"), r);
  EXPECT_EQ(r.match_count, 3);
  EXPECT_EQ(r.highlight_name, L"<em>a</em>");
  EXPECT_EQ(r.highlight_first, L"x <em>a</em>");
  CairnInfo fresh = From("{}");
  EXPECT_EQ(fresh.match_count, -1);

  // A member of an unusable kind: FromJson throws, ReadCairnInfo says no.
  CairnInfo bad;
  EXPECT_THROW(CairnInfo::FromJson(Parse(R"({"xid":"abc"})"), bad), Json::Exception);
  EXPECT_FALSE(ReadCairnInfo(Parse(R"({"xid":"abc"})"), bad));
  EXPECT_FALSE(ReadCairnInfo(Parse(R"([1,2])"), bad));
  EXPECT_TRUE(ReadCairnInfo(Parse(R"({"xid":3})"), bad));
}

// The item travels to the online-edit service and comes back in its notices
// with the server's mask, so a company item keeps its rights after an edit.
TEST(CairnInfoJson, ToJsonWritesTheMembersInOrderWithTheServerMask) {
  CairnInfo r =
      From(R"({"parent_xid":5,"xid":42,"name":"季度报告.docx","file_version":-1,"xsize":10,"mtime":2,"ctime":1,)"
           R"("op_version":3,"sha1":"s","status":9,"subscribe":1,"locked":1,"is_share":1,"xtype":0,"role":4369,)"
           R"("highlight":{"matches":2}})");
  Json::Value o(Json::objectValue);
  CairnInfo::ToJson(r, o);
  EXPECT_EQ(o.getMemberNames(),
            (std::vector<std::string>{"ctime", "file_version", "is_share", "locked", "mtime", "name", "op_version",
                                      "parent_xid", "role", "sha1", "subscribe", "xid", "xsize", "xtype"}));
  EXPECT_EQ(o["name"].asString(), "季度报告.docx");
  EXPECT_EQ(o["role"].asInt64(), 0x1111);
  EXPECT_EQ(o["file_version"].asInt64(), -1);
  CairnInfo back;
  CairnInfo::FromJson(o, back);  // what an edit notice brings back
  EXPECT_EQ(back.role_level, 4);
  EXPECT_EQ(back.name, r.name);
  EXPECT_EQ(back.xid, 42u);

  // Records made here (the space roots) carry the owner's mask.
  CairnInfo root;
  FillShareSpaceRootInfo(root);
  CairnInfo::ToJson(root, o);
  EXPECT_EQ(o["role"].asInt64(), 0x11111111);
  EXPECT_EQ(root.name, L"共享空间");
  EXPECT_EQ(root.is_share, 1);
}

TEST(ItemNameRule, ClassifiesNamesByLengthThenPattern) {
  struct Case {
    std::string name;
    int code;
  } cases[] = {
      {"CON", 3},
      {"Con", 3},
      {"con", 3},
      {"con.txt", 0},
      {"console", 0},
      {"com10", 0},
      {"com1", 3},
      {"LPT9", 3},
      {"Pooldeck", 3},
      {"pooldeck2", 0},
      {"my pooldeck", 0},
      {"", 3},
      {"a/b", 3},
      {"a\\b", 3},
      {"a:b", 3},
      {"what?", 3},
      {"say \"hi\"", 3},
      {"a<b", 3},
      {"a|b", 3},
      {"a*b", 3},
      {" lead. ", 0},
      {"...", 0},
      {std::string(200, 'a'), 0},
      {std::string(201, 'a'), 2},
      {std::string(200, '?'), 3},
      {std::string(201, '?'), 2},  // the length is judged first
      {"报告", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(IsValidItemName(c.name), c.code) << c.name;

  // Chinese characters count two bytes each: 100 pass, 101 are too long.
  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred += "报";
  EXPECT_EQ(IsValidItemName(hundred), 0);
  EXPECT_EQ(IsValidItemName(hundred + "报"), 2);
  EXPECT_EQ(IsValidItemName("\xff\xfe"), 3);  // not UTF-8
}

TEST(ItemNameRule, LocalFileNamesStayOneEntryOfTheirFolder) {
  for (const char* ok : {"a.txt", "季度报告.docx", " x ", "..a", "a..", "CON"}) EXPECT_TRUE(IsLocalFileName(ok)) << ok;
  for (const std::string& bad : {std::string(), std::string("."), std::string(".."), std::string("../x"),
                                 std::string("a/b"), std::string("a\\b"), std::string("a\nb"), std::string("a\0b", 3),
                                 std::string(256, 'a'), std::string("\xc0\xaf"), std::string("\xed\xa0\x80")})
    EXPECT_FALSE(IsLocalFileName(bad)) << bad;
}

TEST(FileIconStyle, ComposesTheSizeClassAndTheFamily) {
  DuiLib::CStringResourceUI::Clear();
  DuiLib::CStringResourceUI::LoadFromString(
      testsupport::ReadAll(std::string(CORVANTA_SOURCE_DIR) + "/client/skin/english/strings.xml"));
  struct Case {
    int size;
    const wchar_t* ext;
    const wchar_t* family;
  } cases[] = {
      {2, L".DOCX", L"ICON_WORD"}, {3, L".docx", L"ICON_WORD"}, {0, L".dat", L"ICON_VIDEO"}, {1, L".xml", L"ICON_HTML"},
      {2, L".acc", L"ICON_MUSIC"}, {2, L".aac", L"ICON_OTHER"}, {2, L"", L"ICON_OTHER"},     {2, L".qs", L"ICON_EXCEL"},
      {2, L".qpr", L"ICON_QPR"},   {2, L".h", L"ICON_TEXT"},    {2, L".apk", L"ICON_APK"},   {2, L".Pdf", L"ICON_PDF"},
  };
  const wchar_t* prefixes[] = {L"ICON_SMALL", L"ICON_LARGER", L"ICON_SMALL_NEW", L"ICON_LARGER_NEW"};
  for (const Case& c : cases) {
    std::wstring out = L"left over";
    GetFileIconStyle(c.size, out, c.ext);
    EXPECT_EQ(out,
              DuiLib::CStringResourceUI::GetString(prefixes[c.size]) + DuiLib::CStringResourceUI::GetString(c.family))
        << WideToUtf8(c.ext);
  }
  std::wstring out = L"left over";
  GetFileIconStyle(4, out, L".docx");
  EXPECT_EQ(out, L"");
  GetFileIconStyle(-1, out, L".docx");
  EXPECT_EQ(out, L"");
  DuiLib::CStringResourceUI::Clear();  // no prefix text: nothing at all
  GetFileIconStyle(2, out, L".docx");
  EXPECT_EQ(out, L"");
}

class ItemRightsTest : public ::testing::Test {
 protected:
  static constexpr uint64_t kCompanyRoot = 1000;
  static constexpr uint64_t kPersonalRoot = 2000;

  void SetUp() override {
    CUserContext::GetInstance().updateUserInfo([](UserInfo& info) {
      info.share_home = kCompanyRoot;
      info.cage_home = kPersonalRoot;
    });
    control.InitItemRights(rights);
    GetFolderRoleTable().Clear();
  }
  void TearDown() override {
    CUserContext::GetInstance().updateUserInfo([](UserInfo& info) {
      info.share_home = 0;
      info.cage_home = 0;
    });
    GetFolderRoleTable().Clear();
  }

  static CairnInfoPtr Item(uint64_t xid, uint64_t parent, int share, int folder, int level, int subscribe = 0,
                           int locked = 0) {
    auto i = std::make_shared<CairnInfo>();
    i->xid = xid;
    i->parent_xid = parent;
    i->is_share = share;
    i->is_folder = folder;
    i->role_level = level;
    i->subscribe = subscribe;
    i->locked = locked;
    i->name = L"x";
    return i;
  }
  // The flags as a string of 0 and 1, flag 0 first.
  std::string Flags(const std::vector<CairnInfoPtr>& items) {
    if (items.size() == 1)
      control.GetItemRights(*items[0], rights);
    else
      control.GetSelectionRights(items, rights);
    std::string s;
    for (bool f : rights.flags) s += f ? '1' : '0';
    return s;
  }

  CFileViewControl control;
  ItemRights rights;
};

TEST_F(ItemRightsTest, EachFlagFollowsItsRule) {
  EXPECT_EQ(rights.companyRoot, kCompanyRoot);
  EXPECT_EQ(rights.personalRoot, kPersonalRoot);
  GetFolderRoleTable().SetRole(77, 3);
  //                                                           flag: 0123456789012345
  EXPECT_EQ(Flags({Item(5, kPersonalRoot, 0, 0, 6)}), "1011011111000011");  // personal file
  EXPECT_EQ(Flags({Item(77, 9, 1, 1, 3)}), "0111111101101010");             // company folder, recorded level 3
  EXPECT_EQ(Flags({Item(78, 9, 1, 1, 2, 1)}), "0011000001011010");          // subscribed viewer folder
  EXPECT_EQ(Flags({Item(79, 9, 1, 0, 1, 0, 1)}), "0001000001000100");       // locked preview-only file
  EXPECT_EQ(Flags({Item(80, 9, 1, 0, 0)}), "0000000001000000");             // hidden
  // A public root itself cannot be cut, even with the owner's level.
  EXPECT_EQ(Flags({Item(81, kCompanyRoot, 1, 1, 6)}), "1011011001101010");
  // The space roots: create inside the company root, never download either.
  EXPECT_EQ(Flags({Item(kCompanyRoot, 0, 1, 1, 6)}), "1101111101101010");
  EXPECT_EQ(Flags({Item(kPersonalRoot, 0, 0, 1, 6)}), "1001011101000010");
}

TEST_F(ItemRightsTest, ASelectionHoldsAFlagOnlyWhenEveryItemDoes) {
  // A file and a folder: no copy (a folder cannot be copied), open for both.
  const std::string both = Flags({Item(5, kPersonalRoot, 0, 0, 6), Item(6, kPersonalRoot, 0, 1, 6)});
  EXPECT_EQ(both[8], '0');
  EXPECT_EQ(both[3], '1');
  EXPECT_EQ(both, "1011011101000010");
  // The download right is decided by ids, whatever the item is called.
  auto named = Item(5, 9, 1, 0, 3);
  DuiLib::CStringResourceUI::SetString(L"STR_PUBLIC_SPACE", L"x");
  EXPECT_EQ(Flags({named})[2], '1');
  EXPECT_EQ(Flags({named, Item(kCompanyRoot, 0, 1, 1, 6)})[2], '0');
  // No item: every flag holds.
  control.GetSelectionRights(std::vector<CairnInfoPtr>{}, rights);
  for (bool f : rights.flags) EXPECT_TRUE(f);
}

TEST(FileViewSearch, KeywordsAndHitsOfAPage) {
  EXPECT_EQ(SplitKeywords(L"report  14"), (std::set<std::wstring>{L"report", L"14"}));
  EXPECT_EQ(SplitKeywords(L" a b a "), (std::set<std::wstring>{L"a", L"b"}));
  EXPECT_TRUE(SplitKeywords(L"   ").empty());
  EXPECT_EQ(SearchRecords(Parse(R"([{"xid":1},{"xid":2}])")).size(), 2u);
  EXPECT_EQ(SearchRecords(Parse(R"({"records":[{"xid":1}],"total":7,"x":1})")).size(), 1u);
  EXPECT_EQ(SearchRecords(Parse(R"({"total":7,"x":1})")).size(), 0u);
  EXPECT_EQ(SearchRecords(Json::Value(5)).size(), 0u);
}

}  // namespace
