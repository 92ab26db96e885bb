// Folder uploads of trees Linux allows and a naive walk misses, through the
// real services (Ledgerd and Shuttled as processes, the stand-in over
// HTTPS): a tree deeper than a path may be long (PATH_MAX) and a folder of
// names that are not UTF-8 or that the server refuses. Every local file and
// folder gets a row that ends: on the server byte for byte, or failed with
// its own reason, which the transfer window's line says in both languages.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <map>
#include <set>

#include "LineText.h"
#include "ProcessFixture.h"
#include "http/ErrorNo.h"
#include "operations/ItemNames.h"

using namespace shuttledtest;

namespace {

// Removes what `dir` holds, folder by folder through handles (a tree deeper
// than a path may be long cannot be removed by paths).
void EmptyThrough(int dir) {
  DIR* d = ::fdopendir(::dup(dir));
  if (d == nullptr) return;
  while (const struct dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (::unlinkat(dir, name.c_str(), 0) == 0) continue;
    const int below = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (below < 0) continue;
    EmptyThrough(below);
    ::close(below);
    ::unlinkat(dir, name.c_str(), AT_REMOVEDIR);
  }
  ::closedir(d);
}

// A local tree that the test's home cannot remove by paths goes first.
class DeepTree {
 public:
  explicit DeepTree(std::string root) : root_(std::move(root)) { std::filesystem::create_directories(root_); }
  ~DeepTree() {
    const int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    EmptyThrough(fd);
    ::close(fd);
  }
  const std::string& root() const { return root_; }

 private:
  std::string root_;
};

// A file made through its folder's handle: its name may be anything Linux
// takes, its path longer than a path may be.
bool WriteAt(int dir, const std::string& name, const std::string& bytes) {
  const int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  return ::close(fd) == 0 && ok;
}

class ShuttledFolderUploads : public ShuttledProcess {
 protected:
  ShuttledFolderUploads() { standIn.tls = true; }

  void SetUp() override {
    ShuttledProcess::SetUp();
    if (HasFatalFailure()) return;
    StartShuttled();
    HandOverAndStart();
  }

  // What became of one local entry's row.
  struct Row {
    uint64_t id = 0;
    int status = -1;  // 3 done, 5 failed (with its end's report)
    int code = 0;
    Json::Value end;  // the end reported for a failed row
  };

  void Upload(const std::string& root) {
    Json::Value request(Json::arrayValue);
    Json::Value& one = request.append(Json::Value(Json::objectValue));
    one["p_xid"] = Json::UInt64(home_);
    one["space_type"] = 0;
    one["path"] = root;
    ASSERT_EQ(Invoke("uploadFolders", request)["code"].asInt(), 0);
  }

  // Once the walk is over and every row has ended (done, or failed with its
  // end reported): the rows by local PATH as the rows hold it. A failure
  // names the rows that did not end within `limit`.
  std::map<std::string, Row> EndedRows(seconds limit) {
    std::map<std::string, Row> rows;
    std::string waiting;  // what did not end yet
    const auto all = [&] {
      rows.clear();
      waiting.clear();
      if (!Db("getFromUploadFolder").isNull()) waiting = "the walk";
      std::map<uint64_t, Json::Value> ends;
      for (const auto& e : ui->Ends())
        if (e["type"].asInt() == 1) ends[e["taskid"].asUInt64()] = e;
      const Json::Value listed = Db("getFromUploadFile", R"({"id":0,"count":1000})");
      for (const Json::Value& r : listed["data"]) {
        const uint64_t id = r["ID"].asUInt64();
        if (r["STATUS"].asInt() != 5 || !ends.count(id) || ends[id]["status"].asInt() != 5)
          waiting += " " + r["PATH"].asString();
        rows[r["PATH"].asString()] = {id, r["STATUS"].asInt(), r["ERROR_CODE"].asInt(), ends[id]};
      }
      const Json::Value done = Db("getFromCompleteFile", R"({"taskid":4611686018427387904,"count":1000})");
      for (const Json::Value& r : done["data"]) rows[r["PATH"].asString()] = {r["ID"].asUInt64(), 3, 0, Json::Value()};
      return waiting.empty() && !rows.empty();
    };
    ui->WaitFor([&](auto&) { return all(); }, limit);
    if (!all()) ADD_FAILURE() << "rows that did not end: " << item_names::ShownAsUtf8(waiting).substr(0, 2000);
    return rows;
  }

  // The items of a stand-in folder by name.
  std::map<std::string, Json::Value> Listed(uint64_t folder) {
    Json::Value body(Json::objectValue);
    body["token"] = token;
    body["xid"] = Json::UInt64(folder);
    body["pageMax"] = 1000;
    body["pageIdx"] = 0;
    std::map<std::string, Json::Value> items;
    const Json::Value page = fs->Api("/v1/cairn/dir/cage/page/list", body);
    for (const Json::Value& item : page["data"]) items[item["name"].asString()] = item;
    return items;
  }
};

// 18 nested folders of 238-byte names, a file at each of the two deepest
// levels and an empty folder at the bottom, the deepest path some 4 350
// bytes: past what a path may be (4 096), though every name is short. The
// whole tree reaches the server: every folder, the empty one too, and both
// files byte for byte (the deepest through the block engine, three blocks),
// and every row is done.
TEST_F(ShuttledFolderUploads, ATreeDeeperThanAPathMayBeLongIsUploadedWhole) {
  DeepTree tree(uploadDir + "/Deep");
  constexpr int kLevels = 18;
  std::vector<std::string> names;
  for (int i = 0; i < kLevels; ++i) names.push_back("L" + std::to_string(10 + i) + std::string(235, 'a' + i % 26));
  const std::string near = Bytes(70000, 31), bottom = Bytes(2 * 4 * kMiB + 5, 32);
  std::vector<std::string> folders = {tree.root()};
  int dir = ::open(tree.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  for (int i = 0; i < kLevels; ++i) {
    ASSERT_EQ(::mkdirat(dir, names[i].c_str(), 0755), 0) << i;
    const int below = ::openat(dir, names[i].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(dir);
    dir = below;
    ASSERT_GE(dir, 0) << i;
    folders.push_back(folders.back() + "/" + names[i]);
    if (i == kLevels - 2) {
      ASSERT_TRUE(WriteAt(dir, "near.bin", near));
    }
  }
  ASSERT_TRUE(WriteAt(dir, "bottom.bin", bottom));
  ASSERT_EQ(::mkdirat(dir, "empty", 0755), 0);
  ::close(dir);
  const std::string nearPath = folders[kLevels - 1] + "/near.bin", bottomPath = folders[kLevels] + "/bottom.bin";
  ASSERT_GT(nearPath.size(), static_cast<size_t>(PATH_MAX));
  std::cout << "the deepest path is " << bottomPath.size() << " bytes\n";

  Upload(tree.root());
  const auto rows = EndedRows(seconds(180));
  // Each entry by what it is: "Deep", "level 1" ... "level 18", the files.
  std::map<std::string, std::string> entries = {
      {nearPath, "near.bin"}, {bottomPath, "bottom.bin"}, {folders[kLevels] + "/empty", "empty"}};
  for (size_t i = 0; i < folders.size(); ++i) entries[folders[i]] = i == 0 ? "Deep" : "level " + std::to_string(i);
  std::set<std::string> expected, got;
  for (const auto& [path, what] : entries) expected.insert(what);
  for (const auto& [path, row] : rows) {
    const std::string what = entries.count(path) ? entries[path] : "a " + std::to_string(path.size()) + "-byte path";
    got.insert(what);
    EXPECT_EQ(row.status, 3) << what << " failed with " << row.code;
  }
  EXPECT_EQ(got, expected);

  uint64_t at = 0;
  for (const auto& [name, item] : RootItems())
    if (name == "Deep") at = item["xid"].asUInt64();
  for (int i = 0; i < kLevels && at != 0; ++i) {
    const auto items = Listed(at);
    if (i == kLevels - 1) {
      ASSERT_TRUE(items.count("near.bin")) << "level " << i;
      EXPECT_EQ(items.at("near.bin")["sha1"].asString(), Sha1Hex(near));
    }
    at = items.count(names[i]) ? items.at(names[i])["xid"].asUInt64() : 0;
    EXPECT_NE(at, 0u) << "level " << i + 1 << " is not on the server";
  }
  ASSERT_NE(at, 0u);
  const auto deepest = Listed(at);
  EXPECT_TRUE(deepest.count("empty")) << "the empty folder at the bottom is not on the server";
  ASSERT_TRUE(deepest.count("bottom.bin"));
  EXPECT_EQ(deepest.at("bottom.bin")["xsize"].asUInt64(), bottom.size());
  EXPECT_EQ(deepest.at("bottom.bin")["sha1"].asString(), Sha1Hex(bottom));
}

// Names Linux takes in a folder upload: each file and folder gets a row that
// ends by itself. A name the server holds (a line end in it) is uploaded as
// it is; a name that is not UTF-8 (bytes of no encoding, Latin-1, every byte
// but "/" and NUL) and one holding a character the server refuses ("\",
// which the walk refuses before asking, and "?", which the server refuses)
// end failed, and their line says the name is why and how to mend it. A
// folder so named is not walked: its row says why for what it holds.
TEST_F(ShuttledFolderUploads, EveryNameLinuxTakesGetsARowThatEndsWithItsReason) {
  const std::string root = uploadDir + "/Odd";
  std::filesystem::create_directories(root);
  std::string everyByte;
  for (int b = 1; b < 256; ++b)
    if (b != '/') everyByte += static_cast<char>(b);
  ASSERT_EQ(everyByte.size(), 254u);
  const std::string plain = Bytes(5000, 41), lineEnd = Bytes(3000, 42);
  const int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  struct Local {
    std::string name;
    std::string bytes;  // for a file
    bool folder;
    int code;  // 0: uploaded
  };
  const std::vector<Local> locals = {
      {"plain.txt", plain, false, 0},
      {"nl\nname.txt", lineEnd, false, 0},
      {"back\\slash.txt", "b", false, Err_File_Name_Invalid},
      {"what?.txt", "w", false, Err_File_Name_Invalid},
      {"bad\xff\xfe.txt", "x", false, Err_Local_Name_Not_Utf8},
      {"lat1 caf\xe9.txt", "l", false, Err_Local_Name_Not_Utf8},
      {everyByte, "e", false, Err_Local_Name_Not_Utf8},
      {"q?folder", "", true, Err_File_Name_Invalid},
      {"sub\xe9", "", true, Err_Local_Name_Not_Utf8},
  };
  for (const Local& l : locals) {
    if (l.folder)
      ASSERT_EQ(::mkdirat(dir, l.name.c_str(), 0755), 0) << l.name;
    else
      ASSERT_TRUE(WriteAt(dir, l.name, l.bytes)) << l.name;
  }
  // Inside a folder whose name is not UTF-8: not walked.
  const int sub = ::openat(dir, "sub\xe9", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(sub, 0);
  ASSERT_TRUE(WriteAt(sub, "inner.txt", "i"));
  ::close(sub);
  ::close(dir);

  Upload(root);
  const auto rows = EndedRows(seconds(120));
  std::set<std::string> expected = {root};
  for (const Local& l : locals) expected.insert(root + "/" + item_names::ShownAsUtf8(l.name));
  std::set<std::string> got;
  for (const auto& [path, row] : rows) got.insert(path);
  EXPECT_EQ(got, expected);
  ASSERT_TRUE(rows.count(root));
  EXPECT_EQ(rows.at(root).status, 3);

  // Each language's line, then its tip.
  const std::wstring kRefused[] = {
      L"服务器不接受此名称，请改名",
      L"服务器不接受此名称（不能含有 \\ / : * ? \" < > |，也不能是 CON 等保留名称），请改名后重试",
      L"Server refuses this name; rename it",
      L"The server does not accept this name (no \\ / : * ? \" < > |, not a reserved name such as CON); rename it "
      L"and try again"};
  const std::wstring kNotUtf8[] = {
      L"名称不是 UTF-8，请改名",
      L"名称不是 UTF-8 编码的文字，服务器无法保存；请改名（例如用 convmv 转换编码）后重新上传",
      L"Name not UTF-8; rename it",
      L"The name is not UTF-8 text, which the server cannot hold; rename it (for example with convmv) and upload it "
      L"again"};
  uint64_t odd = 0;
  for (const auto& [name, item] : RootItems())
    if (name == "Odd") odd = item["xid"].asUInt64();
  ASSERT_NE(odd, 0u);
  const auto items = Listed(odd);
  for (const Local& l : locals) {
    const std::string path = root + "/" + item_names::ShownAsUtf8(l.name);
    SCOPED_TRACE(path);
    if (!rows.count(path)) {
      ADD_FAILURE() << "no row";
      continue;
    }
    const Row& row = rows.at(path);
    if (l.code == 0) {
      EXPECT_EQ(row.status, 3) << "failed with " << row.code;
      ASSERT_TRUE(items.count(l.name)) << "not on the server";
      EXPECT_EQ(items.at(l.name)["sha1"].asString(), Sha1Hex(l.bytes));
      continue;
    }
    EXPECT_EQ(row.status, 5);
    EXPECT_EQ(row.code, l.code);
    EXPECT_EQ(row.end["code"].asInt(), l.code) << ledger_json::WriteCompact(row.end);
    const std::wstring* text = l.code == Err_Local_Name_Not_Utf8 ? kNotUtf8 : kRefused;
    EXPECT_EQ(LineTextOf(row.end, 1, "zh-cn"), text[0]);
    EXPECT_EQ(LineTextOf(row.end, 1, "zh-cn", true), text[1]);
    EXPECT_EQ(LineTextOf(row.end, 1, "english"), text[2]);
    EXPECT_EQ(LineTextOf(row.end, 1, "english", true), text[3]);
  }
  // Only what was uploaded is on the server: no folder for the names split
  // at "\", none for the refused folders.
  std::set<std::string> listed;
  for (const auto& [name, item] : items) listed.insert(name);
  EXPECT_EQ(listed, (std::set<std::string>{"plain.txt", "nl\nname.txt"}));
}

}  // namespace
