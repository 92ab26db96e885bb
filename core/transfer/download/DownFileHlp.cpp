#include "transfer/download/DownFileHlp.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <thread>
#include <utility>

#include "LogTools.h"
#include "StringHelper.h"
#include "http/BlockRecords.h"
#include "operations/FileHelper.h"
#include "transfer/StepLog.h"
#include "transfer/download/FileHandle.h"

namespace VRFILE_UPDOWN {

namespace {
constexpr char kTag[] = "corvanta";  // with its NUL: 9 bytes
// The longest pause before the data file's open is asked again after a
// share's passing error (250 ms, doubled up to this: 3.75 s in all).
constexpr int kPassingPauseMostMs = 2000;

uint64_t ReadU64(const unsigned char* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
void WriteU64(unsigned char* p, uint64_t v) { std::memcpy(p, &v, sizeof v); }

std::wstring ParentOf(const std::wstring& path) {
  const size_t cut = path.find_last_of(L"/\\");
  if (cut == std::wstring::npos) return std::wstring();
  return path.substr(0, cut);
}

// UTF-8 `text` cut to at most `most` bytes, never inside a character.
void CutAtCharacter(std::string& text, size_t most) {
  if (text.size() <= most) return;
  size_t keep = most;
  // Back off over continuation bytes: text[keep] is the first byte dropped.
  while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
  text.resize(keep);
}

// Whether looking `name` up in the folder `dir` (a descriptor) answers that
// the name is longer than the folder holds. Nothing is made.
bool SaysTooLong(int dir, const std::string& name) {
  struct stat st {};
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENAMETOOLONG;
}

// The data files the downloads of this process hold (Claim to Release), by
// device and inode: IsWorkingFile knows them before a progress file is
// beside them, and where none ever is (in order).
std::mutex g_claimedLock;
std::set<std::pair<uint64_t, uint64_t>> g_claimed;

std::pair<uint64_t, uint64_t> IdentityOf(const struct stat& st) {
  return std::make_pair(static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino));
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The header of the progress file at `path`; false when it has none
// (missing, short, another tag).
bool ReadHeader(const std::wstring& path, DownloadCfgHeader& h) {
  FileHandle cfg(::open(NativePath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  return cfg && cfg.readAll(&h, sizeof h) && std::memcmp(h.tag, kTag, sizeof kTag) == 0;
}

// The item id an earlier version's progress file names; 0 when it has none.
uint64_t ProgressFileXid(const std::wstring& path) {
  DownloadCfgHeader h{};
  return ReadHeader(path, h) ? CDownFileHlp::HeaderXid(h) : 0;
}

// Where the landing's placeholder lies in the reserved bytes (DownFileHlp.h).
constexpr size_t kPlaceholderAt = 16, kPlaceholderNameAt = kPlaceholderAt + 34, kPlaceholderNameMax = 255;
static_assert(kPlaceholderNameAt + kPlaceholderNameMax <= sizeof DownloadCfgHeader::reserved,
              "the placeholder fits the reserved bytes");

void WritePlaceholder(unsigned char* reserved, const std::optional<FileHelper::Placeholder>& p) {
  std::memset(reserved + kPlaceholderAt, 0, kPlaceholderNameAt + kPlaceholderNameMax - kPlaceholderAt);
  if (!p) return;
  const std::string path = NativePath(p->path);
  const std::string name = path.substr(path.rfind('/') + 1);
  if (name.empty() || name.size() > kPlaceholderNameMax) return;
  WriteU64(reserved + kPlaceholderAt, p->device);
  WriteU64(reserved + kPlaceholderAt + 8, p->inode);
  WriteU64(reserved + kPlaceholderAt + 16, static_cast<uint64_t>(p->mtimeSec));
  WriteU64(reserved + kPlaceholderAt + 24, static_cast<uint64_t>(p->mtimeNsec));
  const uint16_t n = static_cast<uint16_t>(name.size());
  std::memcpy(reserved + kPlaceholderAt + 32, &n, sizeof n);
  std::memcpy(reserved + kPlaceholderNameAt, name.data(), n);
}

// The placeholder the reserved bytes remember, in the folder of `targetPath`.
std::optional<FileHelper::Placeholder> ReadPlaceholder(const unsigned char* reserved, const std::wstring& targetPath) {
  uint16_t n = 0;
  std::memcpy(&n, reserved + kPlaceholderAt + 32, sizeof n);
  if (n == 0 || n > kPlaceholderNameMax) return std::nullopt;
  const std::string name(reinterpret_cast<const char*>(reserved + kPlaceholderNameAt), n);
  // Only a name in the target's own folder.
  if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos || name == "." || name == "..")
    return std::nullopt;
  const std::string target = NativePath(targetPath);
  const size_t cut = target.rfind('/');
  FileHelper::Placeholder p;
  p.path = Utf8ToWide((cut == std::string::npos ? std::string() : target.substr(0, cut + 1)) + name);
  p.device = ReadU64(reserved + kPlaceholderAt);
  p.inode = ReadU64(reserved + kPlaceholderAt + 8);
  p.mtimeSec = static_cast<int64_t>(ReadU64(reserved + kPlaceholderAt + 16));
  p.mtimeNsec = static_cast<int64_t>(ReadU64(reserved + kPlaceholderAt + 24));
  return p;
}
}  // namespace

std::optional<FileHelper::Placeholder> PlaceholderRecordedIn(const std::wstring& progressPath,
                                                             const std::wstring& targetPath) {
  DownloadCfgHeader h{};
  if (!ReadHeader(progressPath, h)) return std::nullopt;
  return ReadPlaceholder(h.reserved, targetPath);
}

size_t NameMaxOf(const std::string& folder) {
  constexpr size_t kNameMax = 255;
  struct statvfs sv {};
  if (folder.empty() || ::statvfs(folder.c_str(), &sv) != 0 || sv.f_namemax == 0) return kNameMax;
  return std::min<size_t>(kNameMax, sv.f_namemax);
}

PartialPaths PartialPathsOf(const std::wstring& targetPath, uint64_t taskId, uint64_t xid) {
  constexpr char kData[] = ".vtd", kProgress[] = ".cfg";
  const size_t cut = targetPath.find_last_of(L"/\\");
  const std::wstring folder = cut == std::wstring::npos ? std::wstring() : targetPath.substr(0, cut + 1);
  std::string name = WideToUtf8(cut == std::wstring::npos ? targetPath : targetPath.substr(cut + 1));
  const std::string id = "." + (taskId != 0 ? std::to_string(taskId) : "x" + std::to_string(xid));
  // The longer of the two, the progress file, fits: so does the data file.
  const std::string native = NativePath(folder);
  const size_t most = NameMaxOf(native);
  const size_t suffix = id.size() + (sizeof kData - 1) + (sizeof kProgress - 1);
  CutAtCharacter(name, most > suffix ? most - suffix : 1);
  // A folder may hold shorter names than its statvfs says (encfs says 189
  // bytes and takes 175 where it encrypts names in blocks): the name is cut
  // further, a character at a time, while the folder says the progress
  // file's is too long. The folder answers alike each time, so every caller
  // (a resumed task, the removal of a row) comes to the same names.
  const FileHandle dir(::open(native.empty() ? "." : native.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  const size_t was = name.size();
  while (dir && name.size() > 1 && SaysTooLong(dir.get(), name + id + kData + kProgress))
    CutAtCharacter(name, name.size() - 1);
  if (name.size() != was)
    LogTools::LogPrintf("PartialPathsOf 文件夹容纳的文件名短于statvfs所说,临时文件名截为%d字节:%s%s",
                        static_cast<int>(name.size()), native.c_str(), name.c_str());
  const std::wstring data = folder + Utf8ToWide(name + id + kData);
  return {data, data + Utf8ToWide(kProgress)};
}

PartialPaths LegacyPartialPathsOf(const std::wstring& targetPath) {
  return {targetPath + L".vtd", targetPath + L".vtd.cfg"};
}

bool IsWorkingFile(const std::string& path) {
  // A progress file is empty until its first block is stored, then tagged.
  const auto progress = [](const std::string& cfg) {
    struct stat st {};
    if (::lstat(cfg.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    DownloadCfgHeader h{};
    return st.st_size == 0 || ReadHeader(Utf8ToWide(cfg), h);
  };
  if (EndsWith(path, ".vtd.cfg")) return progress(path);
  if (!EndsWith(path, ".vtd")) return false;
  if (progress(path + ".cfg")) return true;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::lock_guard<std::mutex> g(g_claimedLock);
  return g_claimed.count(IdentityOf(st)) != 0;
}

void RemovePartialFiles(const std::wstring& targetPath, uint64_t taskId, uint64_t xid) {
  const PartialPaths own = PartialPathsOf(targetPath, taskId, xid);
  if (const auto mine = PlaceholderRecordedIn(own.progress, targetPath)) FileHelper::removeOwnPlaceholder(*mine);
  FileHelper::remove(own.data);
  FileHelper::remove(own.progress);
  // The earlier versions' pair is one download's only when it names the item;
  // another item's download of the same name may still resume from it.
  const PartialPaths legacy = LegacyPartialPathsOf(targetPath);
  if (xid != 0 && ProgressFileXid(legacy.progress) == xid) {
    FileHelper::remove(legacy.progress);
    FileHelper::remove(legacy.data);
  }
}

std::string NativePath(const std::wstring& path) {
  std::string p = WideToUtf8(path);
  std::replace(p.begin(), p.end(), '\\', '/');
  return p;
}

ErrorNo WriteFailure(int err) { return err == ENOSPC || err == EDQUOT ? Err_Local_No_Enough_Space : Err_Local_Write; }

bool OffsetsRefused(int err) { return err == EPERM || err == ESPIPE || err == EOPNOTSUPP || err == ENOSYS; }

uint64_t BlockCountOf(uint64_t size) { return size / kBlockSize + (size % kBlockSize != 0 ? 1 : 0); }

uint64_t BlockLengthOf(uint64_t size, uint64_t index) {
  if (index >= BlockCountOf(size)) return 0;
  return std::min<uint64_t>(kBlockSize, size - index * kBlockSize);
}

std::string NumberedName(const std::string& name, unsigned n) {
  constexpr size_t kNameMax = 255;
  const size_t dot = name.rfind('.');
  // A dot that leads the name, or ends it, starts no extension.
  const bool hasExt = dot != std::string::npos && dot > 0 && dot + 1 < name.size();
  std::string stem = hasExt ? name.substr(0, dot) : name;
  std::string suffix = " (" + std::to_string(n) + ")" + (hasExt ? name.substr(dot) : std::string());
  if (suffix.size() >= kNameMax) {
    // An extension too long to keep goes with the stem.
    stem = name;
    suffix = " (" + std::to_string(n) + ")";
  }
  if (stem.size() + suffix.size() > kNameMax) {
    size_t keep = kNameMax - suffix.size();
    // Never inside a UTF-8 sequence: back off over continuation bytes.
    while (keep > 0 && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80) --keep;
    stem.resize(keep);
  }
  return stem + suffix;
}

void CDownFileHlp::BuildPaths() {
  const PartialPaths paths = PartialPathsOf(request->targetPath, request->taskId, request->xid);
  request->tempPath = paths.data;
  request->cfgPath = paths.progress;
}

ErrorNo CDownFileHlp::FolderThere() const {
  if (!request->userFolder) return Err_None;
  const std::wstring folder = ParentOf(request->targetPath);
  if (folder.empty()) return Err_None;
  struct stat st {};
  if (::stat(NativePath(folder).c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Err_None;
  } else if (errno != ENOENT && errno != ENOTDIR) {
    // Only a folder that is not there is missing. Any other answer (a
    // share's passing EIO) is an error reading it: the step that meets it
    // says so with its own code.
    LogTools::LogPrintf("CDownFileHlp::FolderThere 下载文件夹读取错误:%d,%s", errno, NativePath(folder).c_str());
    return Err_None;
  }
  LogTools::LogPrintf("CDownFileHlp::FolderThere 下载文件夹不存在:%s", NativePath(folder).c_str());
  return Err_Download_Folder_Missing;
}

ErrorNo CDownFileHlp::NameFits() {
  m_cause = Cause_None;
  const std::string target = NativePath(request->targetPath);
  const size_t cut = target.rfind('/');
  const std::string folder = cut == std::string::npos ? std::string(".") : target.substr(0, cut + 1);
  const std::string name = target.substr(cut == std::string::npos ? 0 : cut + 1);
  const size_t most = NameMaxOf(folder);
  if (name.size() > most) {
    LogTools::LogPrintf("CDownFileHlp::NameFits 文件名超过文件夹的上限(%d字节):%s", static_cast<int>(most),
                        target.c_str());
  } else {
    // Within what statvfs says, the folder may still hold less (encfs):
    // looking the name up there tells.
    const FileHandle dir(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir || !SaysTooLong(dir.get(), name)) return Err_None;
    LogTools::LogPrintf("CDownFileHlp::NameFits 文件名超过文件夹实际能容纳的长度:%s", target.c_str());
  }
  m_cause = Cause_Name_Too_Long;
  return Err_filePathTooLen;
}

bool NameSharesRefuse(const std::wstring& path) {
  const std::string p = NativePath(path);
  const std::string name = p.substr(p.rfind('/') + 1);
  if (name.empty()) return false;
  if (name.back() == '.' || name.back() == ' ') return true;
  return std::any_of(name.begin(), name.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || std::strchr("\\:*?\"<>|", c) != nullptr;
  });
}

ErrorNo CDownFileHlp::NameRefused() {
  m_cause = Cause_Name_Refused;
  return Err_Local_Open;
}

ErrorNo CDownFileHlp::Claim() {
  if (m_data) return Err_None;
  m_cause = Cause_None;
  m_writeOnly = false;
  // A user's folder is never made (FolderThere); the program's own folders
  // are, and one that cannot be made shows up as the failed open below.
  const std::wstring folder = ParentOf(request->targetPath);
  ErrorNo there = FolderThere();
  if (there != Err_None) return there;
  if (!request->userFolder && !folder.empty()) FileHelper::createFolders(folder);
  const std::string path = NativePath(request->tempPath);
  // Never truncated here: a resume keeps what the file holds.
  FileHandle data(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666));
  // A share's passing error is waited out (smbnetfs answers EIO for every
  // file of a share for a few seconds once the share refused a name), but
  // not for a name such a share refuses: asking again only brings the
  // error back for the share's other files.
  for (int pause = 250; !data && errno == EIO && pause <= kPassingPauseMostMs && !NameSharesRefuse(request->tempPath);
       pause *= 2) {
    LogTools::LogPrintf("CDownFileHlp::Claim 数据文件打开失败(%d),%dms后重试:%s", EIO, pause, path.c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    data = FileHandle(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666));
  }
  if (!data && (errno == EOPNOTSUPP || errno == EPERM)) {
    // gvfs and rclone's plain mount open an existing file for reading and
    // writing nowhere: written only, the file starts anew.
    LogTools::LogPrintf("CDownFileHlp::Claim 数据文件不能读写打开(%d),只写打开:%s", errno, path.c_str());
    data = FileHandle(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
    m_writeOnly = true;
  }
  if (!data) {
    const int err = errno;
    LogTools::LogPrintf("CDownFileHlp::Claim 数据文件打开失败:%d,%s", err, path.c_str());
    // The folder went away meanwhile.
    if (err == ENOENT && (there = FolderThere()) != Err_None) return there;
    // A folder whose names are shorter than its statvfs says (encfs).
    if (err == ENAMETOOLONG) {
      m_cause = Cause_Name_Too_Long;
      return Err_filePathTooLen;
    }
    // A name legal on the server that this folder's file system refuses
    // (FAT and exFAT take no ':' or '?'): the data file bears the item's
    // name, so the refusal comes here, as EINVAL (the kernel's FAT) or as
    // "no such file" in a folder that is there (exfat-fuse). Nothing is
    // renamed behind the user's back; the end says why.
    // A share's (through smbnetfs) comes as EIO, for a name with a
    // character Windows names may not hold.
    if (err == EINVAL || (err == ENOENT && !folder.empty() && FileHelper::is_directory(folder)) ||
        (err == EIO && NameSharesRefuse(request->tempPath)))
      m_cause = Cause_Name_Refused;
    return Err_Local_Open;
  }
  // Whoever holds the lock is the one download working on these files; its
  // bytes are the ones it checks.
  if (::flock(data.get(), LOCK_EX | LOCK_NB) != 0) {
    LogTools::LogPrintf("CDownFileHlp::Claim 数据文件正被另一个下载使用:%d,%s", errno, path.c_str());
    return Err_Local_Open;
  }
  m_data = std::move(data);
  struct stat st {};
  if (::fstat(m_data.get(), &st) == 0) {
    m_claimed = IdentityOf(st);
    std::lock_guard<std::mutex> g(g_claimedLock);
    g_claimed.insert(*m_claimed);
  }
  // The placeholder an earlier attempt's landing made and may have left.
  DownloadCfgHeader h{};
  std::lock_guard<std::mutex> g(m_bitmapLock);
  m_placeholder = ReadHeader(request->cfgPath, h) ? ReadPlaceholder(h.reserved, request->targetPath) : std::nullopt;
  return Err_None;
}

bool CDownFileHlp::Release() {
  if (m_claimed) {
    std::lock_guard<std::mutex> g(g_claimedLock);
    g_claimed.erase(*m_claimed);
    m_claimed.reset();
  }
  return m_data.close();
}

void CDownFileHlp::AdoptLegacyPair() {
  if (request->xid == 0 || FileHelper::exists(request->tempPath) || FileHelper::exists(request->cfgPath)) return;
  const PartialPaths legacy = LegacyPartialPathsOf(request->targetPath);
  if (ProgressFileXid(legacy.progress) != request->xid) return;
  // The progress file first and never over a name: of two downloads of the
  // item only the one whose rename succeeded goes on to take the data file.
  bool taken = false;
  if (FileHelper::renameNoReplace(legacy.progress, request->cfgPath, taken) != Err_None) return;
  const ErrorNo rc = FileHelper::renameNoReplace(legacy.data, request->tempPath, taken);
  if (rc != Err_None) {
    // A progress file without its data: the download starts afresh.
    LogTools::LogPrintf("CDownFileHlp::AdoptLegacyPair 数据文件未能接管:%d", static_cast<int>(rc));
    return;
  }
  LogTools::LogPrintf("CDownFileHlp::AdoptLegacyPair 接管旧的临时文件:%s", NativePath(request->tempPath).c_str());
}

ErrorNo CDownFileHlp::PrepareFile(PrepareHalf half) {
  ErrorNo rc = Err_None;
  CStepLog step("CDownFileHlp::PrepareFile开始调用", "CDownFileHlp::PrepareFile结束调用,错误码:%d", rc);
  if (half == kDataFile) {
    rc = Claim();
    if (rc != Err_None) return rc;
    m_inOrder = false;
    // The claimed file itself is emptied (its lock stays with it), then gets
    // its final length before any block arrives.
    if (::ftruncate(m_data.get(), 0) != 0) return rc = WriteFailure(errno);
    if (request->fileSize == 0) return rc;
    const off_t size = static_cast<off_t>(request->fileSize);
    int err = ::ftruncate(m_data.get(), size) == 0 ? 0 : errno;
    if (err == EFBIG || err == EINVAL) {
      LogTools::LogPrintf("CTinyFileDownload::PrepareFile Seek文件错误:%d,Pos:%llu", err,
                          static_cast<unsigned long long>(request->fileSize - 1));
      return rc = Err_Local_Seek;
    }
    // A file system may take the size yet write nowhere but at the file's
    // end: the last byte (a zero where the size put one) tells.
    const char zero = 0;
    if (err == 0 && ::pwrite(m_data.get(), &zero, 1, size - 1) != 1) err = errno != 0 ? errno : EIO;
    if (err == 0) return rc;
    if (!OffsetsRefused(err)) return rc = WriteFailure(err);
    // Written in order, from an empty file.
    LogTools::LogPrintf("CDownFileHlp::PrepareFile 文件系统只能顺序写入(%d):%s", err,
                        NativePath(request->tempPath).c_str());
    if (::ftruncate(m_data.get(), 0) != 0) return rc = WriteFailure(errno);
    m_inOrder = true;
    return rc;
  }
  bool remembers = false;
  {
    std::lock_guard<std::mutex> g(m_bitmapLock);
    std::memset(m_header.tag, 0, sizeof m_header.tag);
    std::memcpy(m_header.tag, kTag, sizeof kTag);
    ResetBitmapLocked(BlockCountOf(request->fileSize));
    remembers = m_placeholder.has_value();
  }
  // Keeps the placeholder an earlier landing left in mind.
  if (remembers) return rc = WriteProgressFile();
  FileHelper::remove(request->cfgPath);
  // In order nothing is resumed: no progress file.
  if (m_inOrder) return rc;
  FileHandle cfg(::open(NativePath(request->cfgPath).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!cfg) rc = Err_Local_Open;
  // Nothing is written yet: header and bitmap arrive with the first block.
  return rc;
}

ErrorNo CDownFileHlp::WriteFailed(int err) {
  if (m_inOrder && OffsetsRefused(err)) m_cause = Cause_Writes_Refused;
  return WriteFailure(err);
}

ErrorNo CDownFileHlp::WriteProgressFile() {
  const std::string bytes = ProgressBytes();
  FileHandle cfg(
      ::open(NativePath(request->cfgPath).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (!cfg) {
    LogTools::LogPrintf("CDownFileHlp::WriteProgressFile 打开失败:%d", errno);
    return Err_Local_Open;
  }
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = ::write(cfg.get(), bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    done += static_cast<size_t>(put);
  }
  const int err = errno;
  if (done != bytes.size()) {
    LogTools::LogPrintf("CBigFileDownload::FlushCache(Cfg) 写错误:%d,%d/%d", err, static_cast<int>(done),
                        static_cast<int>(bytes.size()));
    return WriteFailure(err);
  }
  if (!cfg.close()) return WriteFailure(errno);
  return Err_None;
}

void CDownFileHlp::DropUnresumable() {
  if (m_data) return;
  if (Resumable()) {
    // A file created here may still be one that cannot be opened again for
    // reading and writing (gvfs): it would only be emptied by the next
    // attempt.
    FileHandle again(::open(NativePath(request->tempPath).c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    if (again || (errno != EOPNOTSUPP && errno != EPERM)) return;
  }
  FileHelper::remove(request->tempPath);
  std::lock_guard<std::mutex> g(m_bitmapLock);
  if (!m_placeholder) FileHelper::remove(request->cfgPath);
}

void CDownFileHlp::NotePlaceholder(const FileHelper::Placeholder& mine) {
  {
    std::lock_guard<std::mutex> g(m_bitmapLock);
    m_placeholder = mine;
    // The small-file engine keeps no progress: the header says which file.
    if (std::memcmp(m_header.tag, kTag, sizeof kTag) != 0) {
      std::memset(m_header.tag, 0, sizeof m_header.tag);
      std::memcpy(m_header.tag, kTag, sizeof kTag);
      ResetBitmapLocked(BlockCountOf(request->fileSize));
    }
  }
  // Were it not written, a process ended before the rename leaves the
  // placeholder as before: the next landing goes beside it.
  const ErrorNo rc = WriteProgressFile();
  if (rc != Err_None) LogTools::LogPrintf("CDownFileHlp::NotePlaceholder 未能记下占位文件:%d", static_cast<int>(rc));
}

bool CDownFileHlp::KnownPlaceholder(FileHelper::Placeholder& mine) {
  std::lock_guard<std::mutex> g(m_bitmapLock);
  if (!m_placeholder) return false;
  mine = *m_placeholder;
  return true;
}

void CDownFileHlp::ForgetPlaceholder() {
  std::lock_guard<std::mutex> g(m_bitmapLock);
  m_placeholder.reset();
}

ErrorNo CDownFileHlp::CheckDownloadFile() {
  ErrorNo rc = Err_None;
  CStepLog step("CDownFileHlp::CheckDownloadFile开始调用", "CDownFileHlp::CheckDownloadFile 结束调用,错误代码:%d", rc);
  AdoptLegacyPair();
  rc = Claim();
  if (rc != Err_None) return rc;
  struct stat st {};
  if (::fstat(m_data.get(), &st) == 0 && static_cast<uint64_t>(st.st_size) > kBlockSize &&
      static_cast<uint64_t>(st.st_size) == request->fileSize && FileHelper::exists(request->cfgPath) &&
      GetExistBlock() == Err_None)
    return rc;
  rc = PrepareFile(kDataFile);
  if (rc == Err_None) rc = PrepareFile(kProgressFile);
  return rc;
}

ErrorNo CDownFileHlp::GetExistBlock() {
  ErrorNo rc = Err_None;
  CStepLog step("CDownFileHlp::GetExistBlock开始调用", "CDownFileHlp::GetExistBlock结束调用,错误码:%d", rc);
  FileHandle cfg(::open(NativePath(request->cfgPath).c_str(), O_RDONLY | O_CLOEXEC));
  if (!cfg) return rc = Err_Local_Open;
  DownloadCfgHeader h{};
  if (!cfg.readAll(&h, sizeof h)) return rc = Err_Local_Read;
  if (std::memcmp(h.tag, kTag, sizeof kTag) != 0) return rc = Err_Progress_Mismatch;
  const uint64_t count = BlockCountOf(request->fileSize);
  if (h.blockCount != count) return rc = Err_Progress_Mismatch;
  std::lock_guard<std::mutex> g(m_bitmapLock);
  m_header = h;
  ResetBitmapLocked(count);
  if (count > 0 && !cfg.readAll(m_bitmap.data(), count)) {
    m_bitmap.clear();
    m_hasBitmap = false;
    return rc = Err_Progress_Mismatch;
  }
  return rc;
}

void CDownFileHlp::ResetBitmapLocked(uint64_t count) {
  m_header.blockCount = count;
  if (m_hasBitmap && m_bitmap.size() == count) return;
  m_bitmap.assign(count, 0);
  m_hasBitmap = true;
}

void CDownFileHlp::ResetBitmap(uint64_t count) {
  std::lock_guard<std::mutex> g(m_bitmapLock);
  ResetBitmapLocked(count);
}

void CDownFileHlp::FreeBitmap() {
  std::lock_guard<std::mutex> g(m_bitmapLock);
  m_bitmap.clear();
  m_hasBitmap = false;
}

bool CDownFileHlp::IsBlockDone(uint64_t index) {
  std::lock_guard<std::mutex> g(m_bitmapLock);
  return m_hasBitmap && index < m_bitmap.size() && m_bitmap[index] != 0;
}

ErrorNo CDownFileHlp::MarkBlockDone(uint64_t index) {
  std::lock_guard<std::mutex> g(m_bitmapLock);
  if (!m_hasBitmap || index >= m_bitmap.size()) return Err_Progress_Index;
  m_bitmap[index] = 1;
  return Err_None;
}

void CDownFileHlp::AdvanceCursor() {
  std::lock_guard<std::mutex> g(m_bitmapLock);
  if (!m_hasBitmap) return;
  uint64_t c = m_header.cursor;
  while (c + 1 < m_header.blockCount && c + 1 < m_bitmap.size() && m_bitmap[c + 1] == 1) ++c;
  // Stopped before the end at a missing block: that run ends the cursor.
  if (c + 1 < m_header.blockCount) m_header.cursor = c;
}

bool CDownFileHlp::MatchServerFile(uint64_t count, uint64_t xid, uint64_t version) {
  std::lock_guard<std::mutex> g(m_bitmapLock);
  const bool same = m_header.blockCount == count && HeaderXid(m_header) == xid && HeaderVersion(m_header) == version;
  bool dropped = false;
  if (!same) {
    dropped = m_hasBitmap && std::any_of(m_bitmap.begin(), m_bitmap.end(), [](unsigned char b) { return b != 0; });
    m_header.cursor = 0;
    m_bitmap.assign(count, 0);
    m_hasBitmap = true;
  }
  m_header.blockCount = count;
  WriteU64(m_header.reserved, xid);
  WriteU64(m_header.reserved + 8, version);
  return dropped;
}

void CDownFileHlp::ForgetBlocks() {
  std::lock_guard<std::mutex> g(m_bitmapLock);
  std::fill(m_bitmap.begin(), m_bitmap.end(), 0);
  m_header.cursor = 0;
}

uint64_t CDownFileHlp::BlockCount() {
  std::lock_guard<std::mutex> g(m_bitmapLock);
  return m_header.blockCount;
}

std::string CDownFileHlp::ProgressBytes() {
  std::lock_guard<std::mutex> g(m_bitmapLock);
  WritePlaceholder(m_header.reserved, m_placeholder);
  std::string out(reinterpret_cast<const char*>(&m_header), sizeof m_header);
  out.append(reinterpret_cast<const char*>(m_bitmap.data()), m_bitmap.size());
  return out;
}

DownloadCfgHeader CDownFileHlp::Header() {
  std::lock_guard<std::mutex> g(m_bitmapLock);
  return m_header;
}

uint64_t CDownFileHlp::HeaderXid(const DownloadCfgHeader& h) { return ReadU64(h.reserved); }
uint64_t CDownFileHlp::HeaderVersion(const DownloadCfgHeader& h) { return ReadU64(h.reserved + 8); }

}  // namespace VRFILE_UPDOWN
