// The in-memory parts of folder transfers: the remote folder cache, the
// item record's access level, the REMOTE_PATH split, the local-name rule
// and the relative paths of an upload walk.
#include <gtest/gtest.h>

#include "UploadFolderParser/RemoteFolderCache.h"
#include "UploadFolderParser/UploadFolderParser.h"
#include "download_folder_parser/cairn.h"
#include "download_folder_parser/download_folder_parser.h"
#include "task/FileUploadTaskWithFolder.h"

namespace {

upload_folder_table_data Rec(uint64_t xid, uint64_t parent, const std::string& path) {
  upload_folder_table_data r;
  r.XID = xid;
  r.P_XID = parent;
  r.FULL_PATH = path;
  return r;
}

TEST(RemoteFolderCache, FindsLinkedChildrenAndUnlinkedNodes) {
  RemoteFolderCache c;
  // 30 is added before its parent 20: it stays unlinked.
  EXPECT_TRUE(c.add(Rec(30, 20, "A/B")));
  EXPECT_TRUE(c.add(Rec(20, 10, "A")));
  EXPECT_TRUE(c.add(Rec(31, 20, "A/C")));
  EXPECT_EQ(c.find(10, "A"), 20u);    // no node 10: every node is looked at
  EXPECT_EQ(c.find(20, "A/C"), 31u);  // node 20 exists: its children only
  EXPECT_EQ(c.find(20, "A/B"), 0u);   // 30 is not one of them
  // A second record for a known xid changes nothing.
  EXPECT_FALSE(c.add(Rec(31, 99, "other")));
  EXPECT_EQ(c.find(20, "A/C"), 31u);
  // Removing the parent leaves its children findable by their P_XID.
  c.remove(20);
  EXPECT_EQ(c.find(10, "A"), 0u);
  EXPECT_EQ(c.find(20, "A/C"), 31u);
  EXPECT_EQ(c.find(20, "A/B"), 30u);
  EXPECT_EQ(c.size(), 2u);
  // Paths compare byte for byte.
  EXPECT_EQ(c.find(20, "a/c"), 0u);
}

TEST(RemoteFolderCache, FailureRecords) {
  RemoteFolderCache c;
  c.setFailure(1, "x", {5, 7, 9});  // no record: nothing happens
  EXPECT_EQ(c.getFailure(1, "x").count, 0);
  c.addFailure("x", 1, 4003);
  c.addFailure("x", 1, 28);
  auto f = c.getFailure(1, "x");
  EXPECT_EQ(f.count, 2);
  EXPECT_EQ(f.code, 4003);
  EXPECT_EQ(f.time, 0u);
  c.setFailure(1, "x", {10, 4003, 123});
  EXPECT_EQ(c.getFailure(1, "x").time, 123u);
  EXPECT_EQ(c.getFailure(2, "x").count, 0);  // keyed by parent and name
  c.clearFailure(1, "x");
  EXPECT_EQ(c.getFailure(1, "x").count, 0);
}

TEST(Cairn, AccessLevelsAndTolerantReading) {
  struct Case {
    int isShare;
    uint64_t role;
    int level;
  } cases[] = {{0, 0, 5},     {0, 0x1, 5},    {1, 0, 0},       {1, 0x1, -1},       {1, 0x11, 1},
               {1, 0x111, 2}, {1, 0x1111, 3}, {1, 0x11111, 4}, {1, 0x11111111, 5}, {1, 0x1111111111ull, -1}};
  for (const Case& c : cases) EXPECT_EQ(cairn::AccessLevel(c.isShare, c.role), c.level) << c.role;
  Json::Value item;
  item["name"] = 5;    // a number as a name: its digits, as every answer's text
  item["xid"] = "12";  // wrong type: 0
  item["xsize"] = Json::UInt64(5000000000ull);
  item["xtype"] = 1;
  auto c = cairn::FromJson(item);
  EXPECT_EQ(c->name, "5");
  EXPECT_EQ(c->xid, 0u);
  EXPECT_EQ(c->xsize, 5000000000ull);
  EXPECT_EQ(c->access, 5);
  EXPECT_EQ(cairn::FromJson(Json::Value("text"))->xid, 0u);
}

TEST(FolderPaths, SplitNamesAndRelativePaths) {
  struct Split {
    const wchar_t* text;
    std::vector<std::wstring> segments;
  } splits[] = {
      {L"A\\B\\f.txt", {L"A", L"B", L"f.txt"}}, {L"A\\B\\", {L"A", L"B"}}, {L"A\\\\B", {L"A", L"", L"B"}}, {L"", {}}};
  for (const Split& s : splits) {
    std::vector<std::wstring> out;
    split_string(s.text, out);
    EXPECT_EQ(out, s.segments);
  }
  for (const char* bad : {"", ".", "..", "a/b", "a\\b", "/"}) EXPECT_FALSE(IsPlainName(bad)) << bad;
  EXPECT_FALSE(IsPlainName(std::string("a\0b", 3)));
  for (const char* good : {"a", "...", ".hidden", "名字 with space"}) EXPECT_TRUE(IsPlainName(good)) << good;
  EXPECT_EQ(UploadFolderParser::RelativePath("/home/u/Root", "/home/u/Root/sub/file.txt"), "Root\\sub\\file.txt");
  EXPECT_EQ(UploadFolderParser::RelativePath("/home/u/Root/", "/home/u/Root/a"), "Root\\a");
  EXPECT_EQ(UploadFolderParser::RelativePath("/home/u/Root", "/home/u/Root"), "Root");
}

}  // namespace
