// Local file helpers and tools: error mapping, removal, folders, attributes,
// copies that never lose the target, the lock probe, time and GUID texts.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>

#include <gtest/gtest.h>

#include "FsFaults.h"
#include "HomeTest.h"
#include "StringHelper.h"
#include "TempHome.h"
#include "operations/CoreTools.h"
#include "operations/FileHelper.h"

namespace {

namespace fs = std::filesystem;

class FileHelperTest : public testsupport::HomeTest {
 protected:
  std::wstring W(const std::string& name) const { return Utf8ToWide(home.file(name)); }
  void Put(const std::string& name, const std::string& text) {
    fs::create_directories(fs::path(home.file(name)).parent_path());
    testsupport::WriteAll(home.file(name), text);
  }
  std::string Get(const std::string& name) const { return testsupport::ReadAll(home.file(name)); }
  static bool Root() { return ::geteuid() == 0; }

  // Runs `check` as a caller who may not write to `closed` (a folder of the
  // home): as this user with the folder made read-only, or, when the tests
  // run as root (never denied), in a child that drops to "nobody" and owns
  // `own` (a path inside `closed`) instead. True when `check` held.
  bool AsDeniedCaller(const std::string& closed, const std::string& own, const std::function<bool()>& check) {
    if (!Root()) {
      fs::permissions(home.file(closed), fs::perms::owner_read | fs::perms::owner_exec);
      bool ok = check();
      fs::permissions(home.file(closed), fs::perms::owner_all);
      return ok;
    }
    for (fs::path p = home.path(); p.has_relative_path(); p = p.parent_path())
      if (!p.filename().empty()) fs::permissions(p, fs::perms::others_exec, fs::perm_options::add);
    fs::permissions(home.file(closed), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    if (!own.empty())
      for (auto& e : fs::recursive_directory_iterator(home.file(own)))
        if (::lchown(e.path().c_str(), 65534, 65534) != 0) return false;
    if (!own.empty() && ::chown(home.file(own).c_str(), 65534, 65534) != 0) return false;
    pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
      ::_exit(check() ? 0 : 1);
    }
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
};

TEST_F(FileHelperTest, SizesAndTimesOfMissingFiles) {
  uint64_t size = 77;
  EXPECT_EQ(FileHelper::getFileSize(W("none"), size), Err_File_Not_Exist);
  EXPECT_EQ(size, 0u);
  int64_t mtime = 77;
  EXPECT_EQ(FileHelper::getFileLastMTime(W("none"), mtime), Err_File_Not_Exist);
  EXPECT_EQ(mtime, 77);
  EXPECT_EQ(FileHelper::getFileSize(W("none/deeper"), size), Err_File_Not_Exist);
  EXPECT_NE(AllLogs().find("FileHelper::PostFileSystemErr"), std::string::npos);
  std::string tooLong(5000, 'n');
  EXPECT_EQ(FileHelper::getFileSize(Utf8ToWide(home.file(tooLong)), size), Err_filePathTooLen);

  Put("f.txt", "12345");
  ASSERT_EQ(FileHelper::getFileSize(W("f.txt"), size), Err_None);
  EXPECT_EQ(size, 5u);
  ASSERT_EQ(FileHelper::modifyFileLastModTime(W("f.txt"), 1600000000), Err_None);
  ASSERT_EQ(FileHelper::getFileLastMTime(W("f.txt"), mtime), Err_None);
  EXPECT_EQ(mtime, 1600000000);
  uint64_t utime = 0;
  ASSERT_EQ(FileHelper::getFileTime(W("f.txt"), utime), Err_None);
  EXPECT_EQ(utime, 1600000000u);
  std::string text;
  ASSERT_EQ(FileHelper::getFileTime(W("f.txt"), text), Err_None);
  EXPECT_EQ(text, Tools::timeToString(1600000000));
}

TEST_F(FileHelperTest, RemoveFilesAndFolders) {
  EXPECT_EQ(FileHelper::remove(W("none")), Err_None);
  fs::create_directories(home.file("empty"));
  EXPECT_EQ(FileHelper::remove(W("empty")), Err_None);
  EXPECT_FALSE(fs::exists(home.file("empty")));
  EXPECT_NE(AllLogs().find("不是文件，使用remove删除可能失败,请使用remove_all"), std::string::npos);
  Put("full/a.txt", "a");
  EXPECT_EQ(FileHelper::remove(W("full")), Err_Local_FileSystem);
  EXPECT_TRUE(fs::exists(home.file("full/a.txt")));

  Put("ro.txt", "x");
  ASSERT_EQ(FileHelper::setAttribute(W("ro.txt"), FileHelper::FA_READONLY), Err_None);
  EXPECT_EQ(fs::status(home.file("ro.txt")).permissions() & fs::perms::owner_write, fs::perms::none);
  EXPECT_EQ(FileHelper::remove(W("ro.txt")), Err_None);
  EXPECT_FALSE(fs::exists(home.file("ro.txt")));

  // A tree with a folder that denies writing to its entries.
  Put("tree/a/b/c.txt", "c");
  Put("tree/d.txt", "d");
  fs::permissions(home.file("tree/a/b"), fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_EQ(FileHelper::removeFolder(W("tree")), Err_None);
  EXPECT_FALSE(fs::exists(home.file("tree")));
  EXPECT_EQ(FileHelper::removeFolder(W("tree")), Err_None);
}

TEST_F(FileHelperTest, FoldersAttributesAndNames) {
  EXPECT_EQ(FileHelper::createFolders(W("x\\y/z")), Err_None);
  EXPECT_TRUE(fs::is_directory(home.file("x/y/z")));
  EXPECT_EQ(FileHelper::createFolders(W("x/y/z")), Err_None);
  EXPECT_EQ(FileHelper::createFolder(W("x/y/z")), Err_None);  // existing: no error
  EXPECT_EQ(FileHelper::createFolder(W("p/q")), Err_File_Not_Exist);
  Put("file", "f");
  EXPECT_EQ(FileHelper::createFolders(W("file/sub")), Err_Local_FileSystem);
  EXPECT_NE(AllLogs().find("Create directory failed.Error code:"), std::string::npos);

  EXPECT_TRUE(FileHelper::is_directory(W("x/y")));
  EXPECT_TRUE(FileHelper::is_directory(W("x\\y\\")));
  EXPECT_FALSE(FileHelper::is_directory(W("file")));
  const std::string before = AllLogs();
  EXPECT_FALSE(FileHelper::is_directory(W("missing")));
  EXPECT_EQ(AllLogs(), before);  // a missing path is no event

  Put("attr.txt", "a");
  EXPECT_EQ(FileHelper::setAttribute(W("attr.txt"), FileHelper::FA_READONLY), Err_None);
  EXPECT_EQ(FileHelper::setAttribute(W("attr.txt"), FileHelper::FA_READONLY), Err_None);
  EXPECT_EQ(FileHelper::setAttribute(W("attr.txt"), FileHelper::FA_HIDDEN), Err_None);
  EXPECT_EQ(FileHelper::setAttribute(W("attr.txt"), static_cast<FileHelper::FileAttribute_e>(9)), Err_None);
  EXPECT_NE(fs::status(home.file("attr.txt")).permissions() & fs::perms::owner_write, fs::perms::none);
  EXPECT_EQ(FileHelper::setAttribute(W("gone.txt"), FileHelper::FA_NORMAL), Err_Local_FileSystem);

  const std::wstring unique = FileHelper::uniquePathAt(W("name.txt"));
  EXPECT_TRUE(std::regex_match(WideToUtf8(unique), std::regex(".*/name\\.txt[0-9A-F]{8}-[0-9A-F]{4}-[0-9a-f]{4}-"
                                                              "[0-9A-F]{4}-[0-9A-F]{12}")))
      << WideToUtf8(unique);
  EXPECT_EQ(Tools::CreateGuidString().size(), 36u);
  EXPECT_TRUE(FileHelper::exists(W("attr.txt")));
  EXPECT_TRUE(FileHelper::fileIsReadable(W("attr.txt")));
  EXPECT_FALSE(FileHelper::fileIsReadable(W("gone.txt")));
  EXPECT_GT(FileHelper::getfile_diskAvailSpace(W("not/yet/made.txt")), 0u);
  EXPECT_EQ(FileHelper::getfile_diskAvailSpace(L""), 0u);

  char version[32] = "unset";
  FileHelper::GetCurrentFileVersion(version, sizeof version, "");
  EXPECT_TRUE(std::regex_match(version, std::regex(R"(\d+\.\d+\.\d+\.\d+)"))) << version;
  char cut[4] = "xyz";
  FileHelper::GetCurrentFileVersion(cut, sizeof cut, "");
  EXPECT_EQ(std::string(cut), std::string(version).substr(0, 3));
  FileHelper::GetCurrentFileVersion(nullptr, 8, "");
}

TEST_F(FileHelperTest, TakenUpMeansLockedByAnotherHolder) {
  EXPECT_FALSE(FileHelper::IsFileTakenUp(W("none")));
  fs::create_directories(home.file("dir"));
  EXPECT_FALSE(FileHelper::IsFileTakenUp(W("dir")));
  Put("busy.txt", "b");
  EXPECT_FALSE(FileHelper::IsFileTakenUp(W("busy.txt")));
  int fd = ::open(home.file("busy.txt").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_SH), 0);
  EXPECT_TRUE(FileHelper::IsFileTakenUp(W("busy.txt")));
  ::close(fd);
  EXPECT_FALSE(FileHelper::IsFileTakenUp(W("busy.txt")));
}

// A failed copy is reported and never costs the target its old content.
TEST_F(FileHelperTest, CopiesReportFailuresAndKeepTargets) {
  Put("src.txt", "new content");
  Put("dst.txt", "old content");
  EXPECT_EQ(FileHelper::copy_file(W("src.txt"), W("dst.txt")), Err_None);
  EXPECT_EQ(Get("dst.txt"), "new content");
  EXPECT_EQ(FileHelper::copy_file(W("none.txt"), W("dst.txt")), Err_File_Not_Exist);
  EXPECT_EQ(Get("dst.txt"), "new content");
  EXPECT_EQ(FileHelper::copy_file(W("src.txt"), W("no/such/dir/x.txt")), Err_File_Not_Exist);

  EXPECT_EQ(FileHelper::copy_dir(W("nothere"), W("target")), Err_File_Not_Exist);
  Put("from/a.txt", "A");
  Put("from/sub/b.txt", "B");
  ASSERT_EQ(FileHelper::copy_dir(W("from"), W("to")), Err_None);
  EXPECT_EQ(Get("to/a.txt"), "A");
  EXPECT_EQ(Get("to/sub/b.txt"), "B");
  // Merging into an existing target: its other files stay, copies replace.
  Put("to/keep.txt", "K");
  Put("from/a.txt", "A2");
  ASSERT_EQ(FileHelper::copy_dir(W("from"), W("to/")), Err_None);
  EXPECT_EQ(Get("to/a.txt"), "A2");
  EXPECT_EQ(Get("to/keep.txt"), "K");
  size_t entries = 0;
  for (auto& e : fs::directory_iterator(home.path())) entries += e.path().filename().string().rfind("to", 0) == 0;
  EXPECT_EQ(entries, 1u) << "no temporary folder is left behind";

  // A source entry that cannot be copied (a pipe) fails the copy; the target
  // keeps its files and no half-built folder appears.
  ASSERT_EQ(::mkfifo(home.file("from/pipe").c_str(), 0600), 0);
  EXPECT_NE(FileHelper::copy_dir(W("from"), W("fresh")), Err_None);
  EXPECT_FALSE(fs::exists(home.file("fresh")));
  entries = 0;
  for (auto& e : fs::directory_iterator(home.path())) entries += e.path().filename().string().rfind("fresh", 0) == 0;
  EXPECT_EQ(entries, 0u);
  EXPECT_NE(FileHelper::copy_dir(W("from"), W("to")), Err_None);
  EXPECT_EQ(Get("to/keep.txt"), "K");
}

TEST_F(FileHelperTest, RenameRetriesOnlyWhenAccessIsDenied) {
  Put("r1.txt", "r");
  EXPECT_EQ(FileHelper::rename(W("r1.txt"), W("r2.txt")), Err_None);
  EXPECT_EQ(Get("r2.txt"), "r");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(FileHelper::rename(W("r1.txt"), W("r3.txt")), Err_File_Not_Exist);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
  // A folder the caller may not write to denies the rename every time.
  fs::create_directories(home.file("closed"));
  Put("closed/in.txt", "i");
  EXPECT_TRUE(AsDeniedCaller("closed", "", [&] {
    const auto begin = std::chrono::steady_clock::now();
    const ErrorNo rc = FileHelper::rename(W("closed/in.txt"), W("closed/out.txt"));
    const auto waited = std::chrono::steady_clock::now() - begin;
    return rc == Err_FileAccessDenied && waited >= std::chrono::milliseconds(1150) &&
           waited < std::chrono::milliseconds(5000);
  })) << "four tries, about 1200 ms, then 9111";
  EXPECT_TRUE(fs::exists(home.file("closed/in.txt")));
}

// A rename that never replaces: a taken name (a file or a folder) is told
// apart from other failures, and neither side changes.
TEST_F(FileHelperTest, RenameNoReplaceLeavesATakenNameAlone) {
  Put("n1.txt", "new");
  Put("mine.txt", "mine");
  fs::create_directories(home.file("folder"));
  bool taken = false;
  for (const char* to : {"mine.txt", "folder"}) {
    SCOPED_TRACE(to);
    EXPECT_EQ(FileHelper::renameNoReplace(W("n1.txt"), W(to), taken), Err_Already_Exist);
    EXPECT_TRUE(taken);
    EXPECT_EQ(Get("n1.txt"), "new");
  }
  EXPECT_EQ(Get("mine.txt"), "mine");
  EXPECT_EQ(FileHelper::renameNoReplace(W("n1.txt"), W("free.txt"), taken), Err_None);
  EXPECT_FALSE(taken);
  EXPECT_EQ(Get("free.txt"), "new");
  EXPECT_FALSE(fs::exists(home.file("n1.txt")));
  EXPECT_EQ(FileHelper::renameNoReplace(W("n1.txt"), W("other.txt"), taken), Err_File_Not_Exist);
  EXPECT_FALSE(taken);
}

// Where the file system has neither a no-replace rename nor hard links (as
// exfat-fuse and rclone's mount answer), the file still lands without ever
// replacing one: a free name takes it, a taken name is left alone, and a
// failure that is a real refusal (of the link, of the folder) still fails,
// with nothing left under the name.
TEST_F(FileHelperTest, RenameNoReplaceLandsWithoutSuchRenameOrHardLinks) {
  struct Case {
    const char* renameat2;
    const char* link;
    ErrorNo rc;  // into a free name
  } cases[] = {
      {"EINVAL", "EPERM", Err_None},                    // exfat-fuse
      {"EINVAL", "EIO", Err_None},                      // rclone mount
      {"ENOSYS", "EOPNOTSUPP", Err_None},               // no such calls at all
      {"EINVAL", "EACCES", Err_FileAccessDenied},       // the link was refused
      {"EINVAL", "EROFS", Err_FileAccessDenied},        // a read-only mount
      {"EINVAL", "ENOSPC", Err_Local_No_Enough_Space},  // no room for the entry
      {"EACCES", "EPERM", Err_FileAccessDenied},        // the rename was refused
  };
  const std::string dir = home.file("mount");
  fs::create_directories(dir);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.renameat2) + ", " + c.link);
    corvanta_fs_faults_set(("under=" + dir + ";renameat2=" + c.renameat2 + ";link=" + c.link).c_str());
    Put("mount/part.vtd", "checked bytes");
    Put("mount/taken.txt", "mine");
    bool taken = false;
    EXPECT_EQ(FileHelper::renameNoReplace(W("mount/part.vtd"), W("mount/taken.txt"), taken),
              c.rc == Err_None ? Err_Already_Exist : c.rc);
    EXPECT_EQ(taken, c.rc == Err_None);
    EXPECT_EQ(Get("mount/taken.txt"), "mine");
    EXPECT_EQ(FileHelper::renameNoReplace(W("mount/part.vtd"), W("mount/free.txt"), taken), c.rc);
    EXPECT_FALSE(taken);
    if (c.rc == Err_None) {
      EXPECT_EQ(Get("mount/free.txt"), "checked bytes");
      EXPECT_FALSE(fs::exists(home.file("mount/part.vtd")));
    } else {
      EXPECT_FALSE(fs::exists(home.file("mount/free.txt")));
      EXPECT_EQ(Get("mount/part.vtd"), "checked bytes");
    }
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  // Neither call exists, and the step that is left meets a real refusal:
  // a folder the caller may not write to, a name the file system does not
  // take, a source gone before the rename. Nothing stays under the name.
  corvanta_fs_faults_set(("under=" + dir + ";renameat2=EINVAL;link=EPERM;refuse=:").c_str());
  Put("mount/part.vtd", "checked bytes");
  bool taken = false;
  EXPECT_TRUE(AsDeniedCaller("mount", "", [&] {
    bool t = false;
    return FileHelper::renameNoReplace(W("mount/part.vtd"), W("mount/free.txt"), t) == Err_FileAccessDenied && !t &&
           !fs::exists(home.file("mount/free.txt"));
  }));
  EXPECT_EQ(FileHelper::renameNoReplace(W("mount/part.vtd"), W("mount/a:b.txt"), taken), Err_Local_FileSystem);
  EXPECT_FALSE(fs::exists(home.file("mount/a:b.txt")));
  EXPECT_EQ(FileHelper::renameNoReplace(W("mount/gone.vtd"), W("mount/free.txt"), taken), Err_File_Not_Exist);
  EXPECT_FALSE(fs::exists(home.file("mount/free.txt")));
  EXPECT_EQ(Get("mount/part.vtd"), "checked bytes");
  corvanta_fs_faults_set("");
}

// Where the name is reserved by a placeholder, nothing but that placeholder
// is ever replaced: an empty file of the user's under the name stays the
// same file (no placeholder is made over it), and a file another program
// puts at the name right after the placeholder was made survives the
// landing. Each time the name counts as taken and the source stays. The
// placeholder the caller is told of is its own until something else takes
// its place; only then is it left alone.
TEST_F(FileHelperTest, ThePlaceholderNeverStandsInForAnotherFile) {
  const std::string dir = home.file("mount");
  fs::create_directories(dir);
  const std::string faults = "under=" + dir + ";renameat2=EINVAL;link=EPERM";
  corvanta_fs_faults_set(faults.c_str());
  Put("mount/part.vtd", "checked bytes");
  Put("mount/empty.txt", "");
  struct stat before {};
  ASSERT_EQ(::stat(home.file("mount/empty.txt").c_str(), &before), 0);
  bool taken = false;
  EXPECT_EQ(FileHelper::renameNoReplace(W("mount/part.vtd"), W("mount/empty.txt"), taken), Err_Already_Exist);
  EXPECT_TRUE(taken);
  struct stat after {};
  ASSERT_EQ(::stat(home.file("mount/empty.txt").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the user's empty file was replaced";
  EXPECT_EQ(after.st_size, 0);

  corvanta_fs_faults_set((faults + ";excl_taken=another program's").c_str());
  int told = 0;
  EXPECT_EQ(FileHelper::renameNoReplace(W("mount/part.vtd"), W("mount/free.txt"), taken,
                                        [&](const FileHelper::Placeholder&) { ++told; }),
            Err_Already_Exist);
  EXPECT_TRUE(taken);
  EXPECT_EQ(Get("mount/free.txt"), "another program's");
  EXPECT_EQ(Get("mount/part.vtd"), "checked bytes");

  // The placeholder of a landing, as its caller is told of it.
  corvanta_fs_faults_set(faults.c_str());
  std::optional<FileHelper::Placeholder> made;
  ASSERT_EQ(FileHelper::renameNoReplace(W("mount/part.vtd"), W("mount/landed.txt"), taken,
                                        [&](const FileHelper::Placeholder& p) {
                                          EXPECT_TRUE(FileHelper::IsOwnPlaceholder(p));
                                          made = p;
                                        }),
            Err_None);
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(made->path, W("mount/landed.txt"));
  EXPECT_FALSE(FileHelper::IsOwnPlaceholder(*made)) << "the landed file still counts as the empty placeholder";
  // One left behind: replaced when still its own, else left alone.
  for (const char* meanwhile :
       {"nothing", "written to", "written to, its time put back", "replaced by another empty file", "gone"}) {
    SCOPED_TRACE(meanwhile);
    Put("mount/part.vtd", "checked bytes");
    Put("mount/left.txt", "");
    struct stat st {};
    ASSERT_EQ(::lstat(home.file("mount/left.txt").c_str(), &st), 0);
    FileHelper::Placeholder left{W("mount/left.txt"), static_cast<uint64_t>(st.st_dev),
                                 static_cast<uint64_t>(st.st_ino), st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    const std::string what = meanwhile;
    if (what.rfind("written to", 0) == 0) Put("mount/left.txt", "the user's");
    if (what == "written to, its time put back") {
      // A program that keeps a file's time (or a clock too coarse to move):
      // only its content tells that it is the user's now.
      const struct timespec times[2] = {st.st_mtim, st.st_mtim};
      ASSERT_EQ(::utimensat(AT_FDCWD, home.file("mount/left.txt").c_str(), times, 0), 0);
    }
    if (what == "replaced by another empty file") {
      Put("mount/other.txt", "");
      fs::rename(home.file("mount/other.txt"), home.file("mount/left.txt"));
    }
    if (what == "gone") fs::remove(home.file("mount/left.txt"));
    bool own = false;
    const ErrorNo rc = FileHelper::renameOverOwnPlaceholder(W("mount/part.vtd"), left, own);
    EXPECT_EQ(own, what == "nothing");
    EXPECT_EQ(rc, own ? Err_None : Err_Already_Exist);
    EXPECT_EQ(Get("mount/part.vtd"), own ? "" : "checked bytes");
    if (own) {
      EXPECT_EQ(Get("mount/left.txt"), "checked bytes");
    } else if (what.rfind("written to", 0) == 0) {
      EXPECT_EQ(Get("mount/left.txt"), "the user's");
    }
    // Removing a row removes its placeholder only while it is its own: the
    // landed file and the user's stay.
    FileHelper::removeOwnPlaceholder(left);
    EXPECT_EQ(fs::exists(home.file("mount/left.txt")), what != "gone");
    if (what.rfind("written to", 0) == 0) {
      EXPECT_EQ(Get("mount/left.txt"), "the user's");
    }
    fs::remove(home.file("mount/left.txt"));
  }
  EXPECT_EQ(told, 0) << "a placeholder that was not the caller's was reported as its own";
  // A reservation made ahead is the caller's until written to, and goes
  // with its row only then.
  FileHelper::Placeholder reserved;
  ASSERT_EQ(FileHelper::makePlaceholder(W("mount/reserved.txt"), reserved), Err_None);
  EXPECT_TRUE(FileHelper::IsOwnPlaceholder(reserved));
  FileHelper::Placeholder again;
  EXPECT_EQ(FileHelper::makePlaceholder(W("mount/reserved.txt"), again), Err_Already_Exist);
  FileHelper::removeOwnPlaceholder(reserved);
  EXPECT_FALSE(fs::exists(home.file("mount/reserved.txt")));
  corvanta_fs_faults_set("");
}

// The folder's contents go but the folder itself cannot (its parent denies
// it): removeFolder gives up after a few rounds instead of looping for ever.
TEST_F(FileHelperTest, RemoveFolderGivesUpWhenTheFolderStays) {
  Put("closed/victim/a/b.txt", "b");
  Put("closed/victim/c.txt", "c");
  EXPECT_TRUE(AsDeniedCaller("closed", "closed/victim", [&] {
    const auto begin = std::chrono::steady_clock::now();
    const ErrorNo rc = FileHelper::removeFolder(W("closed/victim"));
    return rc == Err_FileAccessDenied && std::chrono::steady_clock::now() - begin < std::chrono::seconds(5);
  }));
  EXPECT_TRUE(fs::exists(home.file("closed/victim")));
  EXPECT_FALSE(fs::exists(home.file("closed/victim/c.txt")));
}

TEST_F(FileHelperTest, TimeText) {
  EXPECT_TRUE(std::regex_match(Tools::timeToString(0), std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})")));
  const std::string now = Tools::timeToString(std::time(nullptr));
  EXPECT_EQ(Tools::timeToString(-5).substr(0, 13), now.substr(0, 13));
  EXPECT_NE(AllLogs().find("时间参数错误异常:-5不是有效的时间值"), std::string::npos);
}

}  // namespace
