#include "operations/FileHelper.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "LogTools.h"
#include "StringHelper.h"
#include "SysHelp.h"
#include "Tools.h"
#include "operations/CoreTools.h"
#include "operations/FileOp.h"
#include "transfer/Digests.h"

namespace fs = std::filesystem;

namespace FileHelper {

namespace {

constexpr const char* kSource = "FileHelper";
// Rounds of clearing a folder by hand before removeFolder gives up.
constexpr int kRemoveRounds = 3;
constexpr size_t kSha1Chunk = 655360;

// "\" separates like "/": callers still build paths both ways.
std::string Native(const std::wstring& path) {
  std::string p = WideToUtf8(path);
  std::replace(p.begin(), p.end(), '\\', '/');
  return p;
}

ErrorNo MapErrno(int err) {
  switch (err) {
    case 0:
      return Err_None;
    case ENOENT:
    case ENOTDIR:
      return Err_File_Not_Exist;
    case EACCES:
    case EPERM:
    case EROFS:
      return Err_FileAccessDenied;
    case EBUSY:
    case ETXTBSY:
      return Err_FileIsTokenUp;
    case ENAMETOOLONG:
      return Err_filePathTooLen;
    case ENOSPC:
    case EDQUOT:
      return Err_Local_No_Enough_Space;
    default:
      return Err_Local_FileSystem;
  }
}

ErrorNo PostFileSystemErr(const std::error_code& ec, int line = __builtin_LINE()) {
  LogTools::LogErrorLine(ec.message() + "错误码:" + std::to_string(ec.value()), kSource,
                         "FileHelper::PostFileSystemErr", line);
  return ec.category() == std::generic_category() || ec.category() == std::system_category() ? MapErrno(ec.value())
                                                                                             : Err_Local_FileSystem;
}

ErrorNo PostErrno(int err, int line = __builtin_LINE()) {
  return PostFileSystemErr(std::error_code(err, std::generic_category()), line);
}

bool StatPath(const std::wstring& path, struct stat& st, int& err) {
  if (::stat(Native(path).c_str(), &st) == 0) return true;
  err = errno;
  return false;
}

// Owner write (and search, for folders) so that the entry and what it holds
// can be deleted: the counterpart of clearing a read-only attribute.
void MakeWritable(const fs::path& p, bool folder) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return;
  mode_t want = st.st_mode | S_IWUSR | (folder ? S_IXUSR | S_IRUSR : 0);
  if (want != st.st_mode) ::chmod(p.c_str(), want & 07777);
}

// Removes the folder's contents entry by entry; the first error ends it.
ErrorNo ClearFolder(const fs::path& folder) {
  MakeWritable(folder, true);
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return PostFileSystemErr(ec);
  for (const fs::directory_entry& entry : it) {
    std::error_code kind;
    if (entry.is_directory(kind) && !entry.is_symlink(kind)) {
      ErrorNo rc = ClearFolder(entry.path());
      if (rc != Err_None) return rc;
      fs::remove_all(entry.path(), ec);
    } else {
      MakeWritable(entry.path(), false);
      fs::remove(entry.path(), ec);
    }
    if (ec) return PostFileSystemErr(ec);
  }
  return Err_None;
}

// Copies `from` over `to` through a complete temporary copy beside it.
ErrorNo CopyReplacing(const fs::path& from, const fs::path& to) {
  const fs::path temp = Native(uniquePathAt(Utf8ToWide(to.string())));
  std::error_code ec;
  fs::copy_file(from, temp, fs::copy_options::overwrite_existing, ec);
  if (!ec) fs::rename(temp, to, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return PostFileSystemErr(ec);
  }
  return Err_None;
}

ErrorNo CopyTree(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::directory_iterator it(from, ec);
  if (ec) return PostFileSystemErr(ec);
  for (const fs::directory_entry& entry : it) {
    const fs::path target = to / entry.path().filename();
    std::error_code kind;
    if (entry.is_directory(kind)) {
      if (!fs::exists(target, kind)) {
        ErrorNo rc = createFolders(Utf8ToWide(target.string()));
        if (rc != Err_None) return rc;
      }
      ErrorNo rc = CopyTree(entry.path(), target);
      if (rc != Err_None) return rc;
    } else {
      ErrorNo rc = CopyReplacing(entry.path(), target);
      if (rc != Err_None) return rc;
    }
  }
  return Err_None;
}

// A no-replace rename that fails with one of these says the file system
// has no such rename (FUSE file systems answer EINVAL), not that the rename
// was refused.
bool NoSuchRename(int err) { return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP; }

// link() failing with one of these says the file system keeps no hard links
// (EPERM is what POSIX names; FUSE file systems that lack the call answer
// EPERM, ENOSYS, EOPNOTSUPP, EINVAL or even EIO). A real refusal (EACCES,
// EROFS, ENOSPC) is not among them; were the folder really failing, the
// exclusive create that follows fails the same way.
bool NoHardLinks(int err) {
  return err == EPERM || err == ENOSYS || err == EOPNOTSUPP || err == EINVAL || err == EIO || err == EMLINK;
}

// True when `path` is still the empty file we created as `mine` (`now`: what
// the path holds).
bool StillOurPlaceholder(const std::string& path, const struct stat& mine, struct stat& now) {
  return ::lstat(path.c_str(), &now) == 0 && S_ISREG(now.st_mode) && now.st_dev == mine.st_dev &&
         now.st_ino == mine.st_ino && now.st_size == 0;
}

Placeholder PlaceholderOf(const std::string& path, const struct stat& st) {
  Placeholder p;
  p.path = Utf8ToWide(path);
  p.device = static_cast<uint64_t>(st.st_dev);
  p.inode = static_cast<uint64_t>(st.st_ino);
  p.mtimeSec = static_cast<int64_t>(st.st_mtim.tv_sec);
  p.mtimeNsec = static_cast<int64_t>(st.st_mtim.tv_nsec);
  return p;
}

// Makes `dst` an empty file of our own, created exclusively (mknod, else
// O_EXCL, which every file system keeps), and tells it by what a lookup of
// the name finds once it is made. 0, EEXIST when the name is taken (also
// when something else took its place at once), or the create's error.
//
// mknod first: it opens nothing. A FUSE mount that stores a file as its
// handle is released (rclone's plain mount) finishes a file created open in
// its own time after close() returned: it stamps the file's modification
// time again, so the placeholder no longer looks like ours, and it may
// write the empty file over what a landing renamed onto the name meanwhile.
int MakeOwnEmptyFile(const std::string& dst, mode_t mode, Placeholder& made) {
  if (::mknod(dst.c_str(), S_IFREG | mode, 0) == 0) {
    struct stat now {};
    if (::lstat(dst.c_str(), &now) != 0) {
      const int err = errno;
      ::unlink(dst.c_str());
      return err;
    }
    if (!S_ISREG(now.st_mode) || now.st_size != 0) return EEXIST;
    made = PlaceholderOf(dst, now);
    return 0;
  }
  if (errno == EEXIST) return EEXIST;
  const int fd = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return errno;
  struct stat mine {};
  const int known = ::fstat(fd, &mine) == 0 ? 0 : errno;
  ::close(fd);
  if (known != 0) {
    ::unlink(dst.c_str());
    return known;
  }
  struct stat now {};
  if (!StillOurPlaceholder(dst, mine, now)) return EEXIST;
  made = PlaceholderOf(dst, now);
  return 0;
}

// Where the file system has neither a no-replace rename nor hard links: the
// name is reserved by an empty file of our own, and the plain rename then
// replaces only that file. 0, EEXIST when the name is taken (also when
// something else took the placeholder's place meanwhile), or the error of
// the create or rename. A process that ends between the two leaves an empty
// file of the final name; `note` is told of it first, so that its caller can
// know it as its own afterwards (a file of anyone else's cannot be told from
// it by its name and emptiness alone). Nothing comes between the last look
// at the placeholder and the rename: a file another program saves under the
// name before that look is never replaced.
int RenameOverPlaceholder(const std::string& src, const std::string& dst, const PlaceholderNote& note) {
  Placeholder made;
  const int err = MakeOwnEmptyFile(dst, 0600, made);
  if (err != 0) return err;
  if (note) note(made);
  if (!IsOwnPlaceholder(made)) return EEXIST;
  if (::rename(src.c_str(), dst.c_str()) == 0) return 0;
  const int failed = errno;
  removeOwnPlaceholder(made);
  return failed;
}

}  // namespace

ErrorNo ErrorOf(int err) { return MapErrno(err); }

ErrorNo getFileTime(const std::wstring& path, std::string& time) {
  int64_t t = 0;
  ErrorNo rc = getFileLastMTime(path, t);
  if (rc != Err_None) return rc;
  time = Tools::timeToString(t < 0 ? 0 : t);
  return Err_None;
}

ErrorNo getFileTime(const std::wstring& path, uint64_t& time) {
  time = 0;
  int64_t t = 0;
  ErrorNo rc = getFileLastMTime(path, t);
  if (rc == Err_None) time = t < 0 ? 0 : static_cast<uint64_t>(t);
  return rc;
}

ErrorNo getFileLastMTime(const std::wstring& path, int64_t& time) {
  struct stat st {};
  int err = 0;
  if (!StatPath(path, st, err)) return PostErrno(err);
  time = static_cast<int64_t>(st.st_mtime);
  return Err_None;
}

ErrorNo getFileSize(const std::wstring& path, uint64_t& size) {
  size = 0;
  struct stat st {};
  int err = 0;
  if (!StatPath(path, st, err)) return PostErrno(err);
  size = static_cast<uint64_t>(st.st_size);
  return Err_None;
}

std::wstring uniquePathAt(const std::wstring& path) {
  std::wstring guid = Tools::CreateGuidStringW();
  return path + (guid.empty() ? std::wstring(L"temp.tmp") : guid);
}

bool IsFileTakenUp(const std::wstring& path) {
  if (!exists(path) || is_directory(path)) return false;
  int fd = ::open(Native(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  // No exclusive open exists here: a lock held by any other holder is what
  // tells that the file is in use.
  bool taken = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  if (!taken) {
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    taken = ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
  }
  ::close(fd);
  return taken;
}

bool fileIsReadable(const std::wstring& path) {
  if (!exists(path)) return false;
  int fd = ::open(Native(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

ErrorNo remove(const std::wstring& path) {
  if (!exists(path)) return Err_None;
  const fs::path p = Native(path);
  std::error_code ec;
  if (fs::is_directory(fs::symlink_status(p, ec))) {
    LogTools::LogErrorLineW(path + L"不是文件，使用remove删除可能失败,请使用remove_all", kSource, "FileHelper::remove",
                            __LINE__);
  } else {
    MakeWritable(p, false);
  }
  fs::remove(p, ec);
  return ec ? PostFileSystemErr(ec) : Err_None;
}

void GetCurrentFileVersion(char* buffer, size_t size, const std::string& module) {
  if (buffer == nullptr || size == 0) return;
  std::wstring version;
  if (!SysHelp::GetModuleVersion(Utf8ToWide(module), version)) return;
  const std::string text = WideToUtf8(version);
  const size_t n = std::min(text.size(), size - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

ErrorNo removeFolder(const std::wstring& path) {
  const fs::path p = Native(path);
  std::error_code ec;
  for (int round = 0; round < kRemoveRounds; ++round) {
    fs::remove_all(p, ec);
    if (!ec) return Err_None;
    ErrorNo rc = ClearFolder(p);
    if (rc != Err_None) return rc;
  }
  fs::remove_all(p, ec);
  return ec ? PostFileSystemErr(ec) : Err_None;
}

ErrorNo createFolder(const std::wstring& path) {
  std::error_code ec;
  fs::create_directory(Native(path), ec);
  return ec ? PostFileSystemErr(ec) : Err_None;
}

ErrorNo createFolders(const std::wstring& path) {
  if (exists(path)) return Err_None;
  std::error_code ec;
  fs::create_directories(Native(path), ec);
  if (ec) {
    LogTools::LogErrorLineW(FormatStringW(L"Create directory failed.Error code:%d, path=%ls", ec.value(), path.c_str()),
                            kSource, "FileHelper::createFolders", __LINE__);
    return Err_Local_FileSystem;
  }
  return Err_None;
}

ErrorNo modifyFileLastModTime(const std::wstring& path, int64_t time) {
  struct timeval times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(time);
  times[0].tv_usec = times[1].tv_usec = 0;
  if (::utimes(Native(path).c_str(), times) != 0) return PostErrno(errno);
  return Err_None;
}

ErrorNo setAttribute(const std::wstring& path, FileAttribute_e attribute) {
  if (attribute != FA_READONLY && attribute != FA_HIDDEN) attribute = FA_NORMAL;
  const std::string p = Native(path);
  struct stat st {};
  int rc = ::stat(p.c_str(), &st);
  if (rc == 0) {
    mode_t mode = st.st_mode & 07777;
    if (attribute == FA_HIDDEN) return Err_None;
    if (attribute == FA_READONLY) {
      if ((mode & 0222) == 0) return Err_None;
      mode &= ~static_cast<mode_t>(0222);
    } else {
      mode |= S_IWUSR;
    }
    rc = mode == (st.st_mode & 07777) ? 0 : ::chmod(p.c_str(), mode);
  }
  if (rc != 0) {
    LOG_ERROR_LINE_AT(std::string("设置文件(夹)属性失败。错误码:") + std::to_string(errno), kSource,
                      "FileHelper::setAttribute");
    return Err_Local_FileSystem;
  }
  return Err_None;
}

ErrorNo rename(const std::wstring& from, const std::wstring& to, int attempt) {
  std::error_code ec;
  fs::rename(Native(from), Native(to), ec);
  if (!ec) return Err_None;
  if (MapErrno(ec.value()) == Err_FileAccessDenied && attempt < 3) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200 * (attempt + 1)));
    LogTools::LogErrorLineW(L"重命名【" + from + L"】到【" + to + L"】失败，拒绝访问，重试一次", kSource,
                            "FileHelper::rename", __LINE__);
    return rename(from, to, attempt + 1);
  }
  return PostFileSystemErr(ec);
}

ErrorNo renameNoReplace(const std::wstring& from, const std::wstring& to, bool& taken, const PlaceholderNote& note) {
  taken = false;
  const std::string src = Native(from), dst = Native(to);
  int err = 0;
  if (::renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) != 0) {
    err = errno;
    if (NoSuchRename(err)) {
      // No such rename here: a link cannot replace a name either.
      err = ::link(src.c_str(), dst.c_str()) == 0 ? 0 : errno;
      // The file is in place once linked; an old name that stays is only logged.
      if (err == 0 && ::unlink(src.c_str()) != 0) PostErrno(errno);
      if (NoHardLinks(err)) err = RenameOverPlaceholder(src, dst, note);
    }
  }
  if (err == 0) return Err_None;
  if (err == EEXIST || err == ENOTEMPTY) {
    taken = true;
    return Err_Already_Exist;
  }
  return PostErrno(err);
}

bool IsOwnPlaceholder(const Placeholder& mine) {
  struct stat now {};
  return !mine.path.empty() && ::lstat(Native(mine.path).c_str(), &now) == 0 && S_ISREG(now.st_mode) &&
         now.st_size == 0 && static_cast<uint64_t>(now.st_dev) == mine.device &&
         static_cast<uint64_t>(now.st_ino) == mine.inode && static_cast<int64_t>(now.st_mtim.tv_sec) == mine.mtimeSec &&
         static_cast<int64_t>(now.st_mtim.tv_nsec) == mine.mtimeNsec;
}

ErrorNo renameOverOwnPlaceholder(const std::wstring& from, const Placeholder& mine, bool& own) {
  own = IsOwnPlaceholder(mine);
  if (!own) return Err_Already_Exist;
  if (::rename(Native(from).c_str(), Native(mine.path).c_str()) == 0) return Err_None;
  const int err = errno;
  const ErrorNo rc = PostErrno(err);
  // A rename replaces a file; one refused because the name is taken comes
  // from a share that cannot remove the placeholder while a program on
  // another machine holds it open (Samba through smbnetfs): it is busy.
  return err == EEXIST ? Err_FileIsTokenUp : rc;
}

void removeOwnPlaceholder(const Placeholder& mine) {
  if (IsOwnPlaceholder(mine)) ::unlink(Native(mine.path).c_str());
}

bool KeepsNamesOnlyByPlaceholder(const std::wstring& file, const std::wstring& probe, const std::wstring& moved) {
  const std::string from = Native(file), to = Native(probe);
  // A link first: `file` keeps its name throughout.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(to.c_str());
    return false;
  }
  if (!NoHardLinks(errno)) return false;
  // The rename is asked with an empty folder of its own, never with `file`:
  // gvfs ties an open file to its name, and once that file is renamed (even
  // back again) every later write to it fails (EOPNOTSUPP); and a file made
  // for the question would stay on rclone's plain mount, which stores a new
  // file once it is closed, after its removal. FUSE refuses a rename with
  // flags before anything moves; a file system that has one (FAT and exFAT
  // in the kernel, gvfs) moves the folder.
  const std::string there = Native(moved);
  if (::mkdir(to.c_str(), 0700) != 0) return false;
  bool onlyPlaceholder = false;
  if (::renameat2(AT_FDCWD, to.c_str(), AT_FDCWD, there.c_str(), RENAME_NOREPLACE) == 0)
    ::rmdir(there.c_str());
  else
    onlyPlaceholder = NoSuchRename(errno);
  ::rmdir(to.c_str());
  return onlyPlaceholder;
}

ErrorNo makePlaceholder(const std::wstring& path, Placeholder& mine) {
  const int err = MakeOwnEmptyFile(Native(path), 0666, mine);
  if (err == 0) return Err_None;
  if (err == EEXIST) return Err_Already_Exist;
  return PostErrno(err);
}

bool exists(const std::wstring& path) { return !path.empty() && ::access(Native(path).c_str(), F_OK) == 0; }

ErrorNo copy_file(const std::wstring& from, const std::wstring& to) { return CopyReplacing(Native(from), Native(to)); }

ErrorNo copy_dir(const std::wstring& from, const std::wstring& to) {
  if (!exists(from)) return Err_File_Not_Exist;
  const fs::path source = Native(from);
  fs::path target = Native(to);
  if (exists(to)) return CopyTree(source, target);
  // Build the whole copy aside; the target appears only when complete.
  while (!target.empty() && !target.has_filename()) target = target.parent_path();
  const std::wstring temp = uniquePathAt(Utf8ToWide(target.string()));
  ErrorNo rc = createFolders(temp);
  if (rc != Err_None) return rc;
  rc = CopyTree(source, Native(temp));
  if (rc == Err_None) rc = rename(temp, Utf8ToWide(target.string()));
  if (rc != Err_None) removeFolder(temp);
  return rc;
}

bool is_directory(const std::wstring& path) {
  // The runtime's test logs every path it cannot examine; a missing path is
  // no folder and no event.
  return exists(path) && Tools::PathIsDirectoryW(Utf8ToWide(Native(path)));
}

uint64_t getfile_diskAvailSpace(const std::wstring& path) {
  if (path.empty()) return 0;
  fs::path p = Native(path);
  std::error_code ec;
  while (!p.empty() && !fs::exists(p, ec)) {
    fs::path parent = p.parent_path();
    if (parent == p) break;
    p = parent;
  }
  if (p.empty()) p = ".";
  struct statvfs sv {};
  if (::statvfs(p.c_str(), &sv) != 0) return 0;
  if (sv.f_blocks == 0) return UINT64_MAX;
  return static_cast<uint64_t>(sv.f_bavail) * static_cast<uint64_t>(sv.f_frsize);
}

ErrorNo folderWritable(const std::wstring& path) {
  if (path.empty()) return Err_None;
  fs::path folder = fs::path(Native(path)).parent_path();
  std::error_code ec;
  while (!folder.empty() && !fs::exists(folder, ec)) {
    const fs::path parent = folder.parent_path();
    if (parent == folder) break;
    folder = parent;
  }
  if (folder.empty()) folder = ".";
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0) return Err_None;
  const int err = errno;
  if (err != EROFS && err != EACCES && err != EPERM) return Err_None;
  LogTools::LogErrorLine("文件夹不能写入,错误码:" + std::to_string(err) + "," + folder.string(), kSource,
                         "FileHelper::folderWritable", __LINE__);
  return Err_FileAccessDenied;
}

int32_t GetFileSha1(const std::wstring& path, std::string& sha1) {
  auto* raw = new vrfileop::CStdFile;
  vrfileop::CSmartFile file(raw);
  int rc = raw->Open(path, L"rb", vrfileop::SH_DENYNO);
  if (rc != 0) return rc;

  SHA1_CTX ctx{};
  SHA1Init(&ctx);
  // Tasks take chunks in file order under the read lock, each with its
  // sequence number, and add them to the digest strictly in that order.
  std::mutex readLock;
  std::mutex digestLock;
  std::condition_variable turn;
  uint64_t nextRead = 0;
  uint64_t nextDigest = 0;
  bool ended = false;

  auto task = [&]() -> int32_t {
    std::vector<unsigned char> buffer(kSha1Chunk);
    for (;;) {
      size_t got = 0;
      uint64_t seq = 0;
      {
        std::lock_guard<std::mutex> lock(readLock);
        if (ended) return 0;
        errno = 0;
        got = raw->Read(buffer.data(), 1, buffer.size());
        if (got == 0) {
          ended = true;
          if (raw->HasError()) return errno != 0 ? errno : EIO;
          return 0;
        }
        seq = nextRead++;
      }
      {
        std::unique_lock<std::mutex> lock(digestLock);
        turn.wait(lock, [&] { return nextDigest == seq; });
        SHA1Update(&ctx, buffer.data(), got);
        ++nextDigest;
        turn.notify_all();
      }
    }
  };

  const unsigned count = std::max(1u, std::thread::hardware_concurrency());
  std::vector<int32_t> results(count, 0);
  std::vector<std::thread> tasks;
  tasks.reserve(count);
  for (unsigned i = 0; i < count; ++i) tasks.emplace_back([&, i] { results[i] = task(); });
  for (std::thread& t : tasks) t.join();
  for (int32_t r : results)
    if (r != 0) return r;
  SHA1FinalText(&ctx);
  sha1.assign(ctx.text, 40);
  return 0;
}

}  // namespace FileHelper
