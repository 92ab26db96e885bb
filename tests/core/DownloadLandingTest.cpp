// Where a download lands, against real file systems and the stand-in file
// service over real HTTP: a Samba share mounted the GNOME way (gvfs), and
// loop images of ext4, xfs and btrfs copied as their devices hold them right
// after the last file was said done, as a power cut leaves them; and the
// order of the calls a landing makes (its data synced before its rename,
// its folder after) whichever way the folder keeps a name.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "FsFaults.h"
#include "GvfsShare.h"
#include "LoopImage.h"
#include "StandInFixture.h"
#include "StringHelper.h"
#include "TempHome.h"
#include "TestData.h"
#include "context/GLobalData.h"
#include "http/BlockRecords.h"
#include "transfer/download/DLFileFactory.h"

namespace {

using namespace VRFILE_UPDOWN;
namespace fs = std::filesystem;
using testsupport::Bytes;
using testsupport::ReadAll;
using testsupport::Sha1Hex;

struct Outcome {
  ErrorNo rc = Err_None;
  std::string finalPath;
};

struct Item {
  std::string name, bytes;
  Json::Value record;
};

class Landing : public coretest::StandInFixture {
 protected:
  void SetUp() override { Start(0); }
  void TearDown() override { corvanta_fs_faults_set(""); }

  // Items of the stand-in named and sized so, each of its own bytes.
  std::vector<Item> Items(const std::vector<std::pair<std::string, size_t>>& wanted) {
    std::vector<Item> items;
    uint32_t seed = 700;
    for (const auto& [name, size] : wanted) {
      Item i{name, Bytes(size, seed++), {}};
      i.record = Import(name, i.bytes);
      items.push_back(std::move(i));
    }
    return items;
  }
  // The item downloaded into `folder` as the transfer service asks for it:
  // the user's folder, never replacing a file there.
  Outcome Download(const Item& item, const std::string& folder) {
    DlInfo info;
    info.xid = item.record["xid"].asUInt64();
    info.fileVersion = item.record["file_version"].asUInt64();
    info.fileSize = item.bytes.size();
    info.token = token_;
    info.targetPath = Utf8ToWide(folder + "/" + item.name);
    info.taskId = 11;
    info.keyInfo = GLobalData::GetInstance().GetEncryptKeyInfo();
    info.neverReplace = true;
    info.userFolder = true;
    std::unique_ptr<IFileDownload> engine(CDLFileFactory::GetInstance().CreateObj(info));
    Outcome o;
    o.rc = engine->Perform();
    o.finalPath = WideToUtf8(engine->GetFinalPath());
    return o;
  }
  // Every name in `folder`.
  static std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

// A share mounted the GNOME way: a small file (20 bytes), one a byte past a
// block and one of a block and a quarter land byte for byte, as the server
// of the share holds them and as gvfs shows them, with no working file left;
// a file of the user's of the small one's name stays as it was and the
// download takes the next free name.
TEST_F(Landing, DownloadsIntoAGvfsShareLandByteForByte) {
  testsupport::GvfsShare share;
  std::string why;
  if (!share.Mount(home.file("gvfs"), why)) GTEST_SKIP() << "no Samba share through gvfs here: " << why;
  const std::vector<Item> items =
      Items({{"note.txt", 20}, {"block-and-a-byte.bin", kBlockSize + 1}, {"five.bin", 5 * 1024 * 1024}});
  testsupport::WriteAll(share.folder() + "/note.txt", "the user's own note\n");
  const std::vector<std::string> landed{"note (1).txt", "block-and-a-byte.bin", "five.bin"};
  for (size_t k = 0; k < items.size(); ++k) {
    SCOPED_TRACE(items[k].name);
    const Outcome o = Download(items[k], share.folder());
    EXPECT_EQ(o.rc, Err_None);
    if (o.rc != Err_None) continue;
    EXPECT_EQ(o.finalPath, share.folder() + "/" + landed[k]);
    EXPECT_EQ(Sha1Hex(ReadAll(share.shared() + "/" + landed[k])), Sha1Hex(items[k].bytes)) << "as the server holds it";
    EXPECT_EQ(Sha1Hex(ReadAll(share.folder() + "/" + landed[k])), Sha1Hex(items[k].bytes)) << "through gvfs";
  }
  EXPECT_EQ(ReadAll(share.shared() + "/note.txt"), "the user's own note\n");
  EXPECT_EQ(Names(share.shared()),
            (std::vector<std::string>{"block-and-a-byte.bin", "five.bin", "note (1).txt", "note.txt"}));
}

class LandingOnDisk : public Landing, public ::testing::WithParamInterface<testsupport::LoopImage::Kind> {};

// A small file, a middle one and one of three blocks downloaded onto a disk
// (a loop image); the image copied as its device holds it at once after the
// last of them was said done, as a power cut leaves the disk, and the copy
// mounted: each file is there whole under its final name.
TEST_P(LandingOnDisk, FilesSaidDoneAreWholeAfterAPowerCut) {
  const testsupport::LoopImage::Kind kind = GetParam();
  const std::string name = testsupport::LoopImage::Name(kind);
  testsupport::LoopImage disk;
  std::string why;
  const int mib = kind == testsupport::LoopImage::kXfs ? 300 : 256;
  if (!disk.Mount(kind, home.file(name + ".img"), home.file(name), why, mib))
    GTEST_SKIP() << "no " << name << " loop image here: " << why;
  const std::string folder = disk.at() + "/Downloads";
  fs::create_directories(folder);
  // The folder itself is on the disk before the downloads begin.
  {
    const int root = ::open(disk.at().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(root, 0);
    ASSERT_EQ(::syncfs(root), 0);
    ::close(root);
  }
  const std::vector<Item> items =
      Items({{"small.txt", 120000}, {"doc.pdf", 3000001}, {"video.mp4", 2 * kBlockSize + 12345}});
  for (const Item& item : items) ASSERT_EQ(Download(item, folder).rc, Err_None) << item.name;
  const auto done = std::chrono::steady_clock::now();
  const std::string copy = home.file(name + "-cut.img");
  ASSERT_TRUE(disk.CopyAsItStands(copy));
  const double copied = std::chrono::duration<double>(std::chrono::steady_clock::now() - done).count();
  std::cout << name << ": the image copied " << copied << " s after the last file was said done\n";
  ASSERT_TRUE(disk.Unmount());
  testsupport::LoopImage after;
  ASSERT_TRUE(after.MountCopy(kind, copy, home.file(name + "-cut"), why)) << why;
  for (const Item& item : items) {
    SCOPED_TRACE(item.name);
    const std::string path = after.at() + "/Downloads/" + item.name;
    ASSERT_TRUE(testsupport::FileExists(path)) << "missing after the cut";
    const std::string bytes = ReadAll(path);
    EXPECT_EQ(bytes.size(), item.bytes.size());
    EXPECT_EQ(Sha1Hex(bytes), Sha1Hex(item.bytes))
        << "not the file's bytes after the cut"
        << (bytes.find_first_not_of('\0') == std::string::npos ? " (only zeros)" : "");
  }
}

INSTANTIATE_TEST_SUITE_P(Disks, LandingOnDisk,
                         ::testing::Values(testsupport::LoopImage::kExt4, testsupport::LoopImage::kXfs,
                                           testsupport::LoopImage::kBtrfs),
                         [](const auto& info) { return std::string(testsupport::LoopImage::Name(info.param)); });

// How a folder keeps a name, as the file-fault library makes it answer: a
// no-replace rename, else a hard link, else a placeholder that a plain
// rename replaces.
struct KeepsNames {
  const char* name;
  const char* faults;
  friend void PrintTo(const KeepsNames& k, std::ostream* out) { *out << k.name; }
};

class LandingOrder : public Landing, public ::testing::WithParamInterface<KeepsNames> {};

// Whichever way the folder keeps a name, the calls a landing makes (as the
// file-fault library records them) sync each file's data before the call
// that gives it its final name, and its folder after that call, for a small
// file and for one of several blocks.
TEST_P(LandingOrder, DataIsSyncedBeforeTheRenameAndTheFolderAfter) {
  fs::create_directories(home.file(std::string("dl-") + GetParam().name));
  // As the record names it (the system's own path of an open folder).
  const std::string folder = fs::canonical(home.file(std::string("dl-") + GetParam().name)).string();
  const std::string record = home.file("calls.txt");
  corvanta_fs_faults_set(("under=" + folder + ";record=" + record + ";" + GetParam().faults).c_str());
  const std::vector<Item> items = Items({{"small.txt", 120000}, {"video.mp4", 2 * kBlockSize + 12345}});
  std::vector<Outcome> outcomes;
  for (const Item& item : items) outcomes.push_back(Download(item, folder));
  corvanta_fs_faults_set("");
  struct Call {
    std::string what, first, second;
  };
  std::vector<Call> calls;
  std::istringstream in(ReadAll(record));
  for (std::string line; std::getline(in, line);) {
    std::istringstream parts(line);
    Call c;
    std::getline(parts, c.what, '\t');
    std::getline(parts, c.first, '\t');
    std::getline(parts, c.second, '\t');
    calls.push_back(c);
  }
  for (size_t k = 0; k < items.size(); ++k) {
    SCOPED_TRACE(items[k].name);
    ASSERT_EQ(outcomes[k].rc, Err_None);
    const std::string landed = folder + "/" + items[k].name;
    ASSERT_EQ(outcomes[k].finalPath, landed);
    EXPECT_EQ(Sha1Hex(ReadAll(landed)), Sha1Hex(items[k].bytes));
    // The call that gave the file its final name, and the data file it
    // came from.
    size_t named = calls.size();
    for (size_t i = 0; i < calls.size(); ++i)
      if ((calls[i].what == "renameat2" || calls[i].what == "rename" || calls[i].what == "link") &&
          calls[i].second == landed)
        named = i;
    ASSERT_LT(named, calls.size()) << "no rename or link to the final name was recorded";
    const std::string data = calls[named].first;
    EXPECT_NE(data.find(".vtd"), std::string::npos) << data;
    bool dataSynced = false, folderSynced = false;
    for (size_t i = 0; i < named; ++i)
      dataSynced |= (calls[i].what == "fdatasync" || calls[i].what == "fsync") && calls[i].first == data;
    for (size_t i = named + 1; i < calls.size(); ++i)
      folderSynced |= calls[i].what == "fsync" && calls[i].first == folder;
    EXPECT_TRUE(dataSynced) << "the data was not synced before " << calls[named].what;
    EXPECT_TRUE(folderSynced) << "the folder was not synced after " << calls[named].what;
  }
}

INSTANTIATE_TEST_SUITE_P(Folders, LandingOrder,
                         ::testing::Values(KeepsNames{"NoReplaceRename", ""},
                                           KeepsNames{"HardLink", "renameat2=EINVAL"},
                                           KeepsNames{"Placeholder", "renameat2=EINVAL;link=EPERM"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
