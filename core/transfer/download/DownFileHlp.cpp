#include "transfer/download/DownFileHlp.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "StringHelper.h"
#include "http/BlockRecords.h"
#include "operations/FileHelper.h"
#include "transfer/StepLog.h"
#include "transfer/download/FileHandle.h"

namespace VRFILE_UPDOWN {

namespace {
constexpr char kTag[] = "corvanta";  // with its NUL: 9 bytes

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

// The item id an earlier version's progress file names; 0 when it has none
// (missing, short, another tag).
uint64_t ProgressFileXid(const std::wstring& path) {
  FileHandle cfg(::open(NativePath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  DownloadCfgHeader h{};
  if (!cfg || !cfg.readAll(&h, sizeof h) || std::memcmp(h.tag, kTag, sizeof kTag) != 0) return 0;
  return CDownFileHlp::HeaderXid(h);
}
}  // namespace

PartialPaths PartialPathsOf(const std::wstring& targetPath, uint64_t taskId, uint64_t xid) {
  constexpr size_t kNameMax = 255;
  constexpr char kData[] = ".vtd", kProgress[] = ".cfg";
  const size_t cut = targetPath.find_last_of(L"/\\");
  const std::wstring folder = cut == std::wstring::npos ? std::wstring() : targetPath.substr(0, cut + 1);
  std::string name = WideToUtf8(cut == std::wstring::npos ? targetPath : targetPath.substr(cut + 1));
  const std::string id = "." + (taskId != 0 ? std::to_string(taskId) : "x" + std::to_string(xid));
  // The longer of the two, the progress file, fits: so does the data file.
  CutAtCharacter(name, kNameMax - id.size() - (sizeof kData - 1) - (sizeof kProgress - 1));
  const std::wstring data = folder + Utf8ToWide(name + id + kData);
  return {data, data + Utf8ToWide(kProgress)};
}

PartialPaths LegacyPartialPathsOf(const std::wstring& targetPath) {
  return {targetPath + L".vtd", targetPath + L".vtd.cfg"};
}

void RemovePartialFiles(const std::wstring& targetPath, uint64_t taskId, uint64_t xid) {
  const PartialPaths own = PartialPathsOf(targetPath, taskId, xid);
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

ErrorNo CDownFileHlp::Claim() {
  if (m_data) return Err_None;
  m_cause = Cause_None;
  // A folder that cannot be made shows up as the failed open below.
  const std::wstring folder = ParentOf(request->targetPath);
  if (!folder.empty()) FileHelper::createFolders(folder);
  // Never truncated here: a resume keeps what the file holds.
  FileHandle data(::open(NativePath(request->tempPath).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (!data) {
    const int err = errno;
    LogTools::LogPrintf("CDownFileHlp::Claim 数据文件打开失败:%d,%s", err, NativePath(request->tempPath).c_str());
    // A name legal on the server that this folder's file system refuses
    // (FAT and exFAT take no ':' or '?'): the data file bears the item's
    // name, so the refusal comes here, as EINVAL (the kernel's FAT) or as
    // "no such file" in a folder that is there (exfat-fuse). Nothing is
    // renamed behind the user's back; the end says why.
    if (err == EINVAL || (err == ENOENT && !folder.empty() && FileHelper::is_directory(folder)))
      m_cause = Cause_Name_Refused;
    return Err_Local_Open;
  }
  // Whoever holds the lock is the one download working on these files; its
  // bytes are the ones it checks.
  if (::flock(data.get(), LOCK_EX | LOCK_NB) != 0) {
    LogTools::LogPrintf("CDownFileHlp::Claim 数据文件正被另一个下载使用:%d,%s", errno,
                        NativePath(request->tempPath).c_str());
    return Err_Local_Open;
  }
  m_data = std::move(data);
  return Err_None;
}

void CDownFileHlp::Release() { m_data.close(); }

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
    // The claimed file itself is emptied (its lock stays with it), then gets
    // its final length before any block arrives.
    if (::ftruncate(m_data.get(), 0) != 0) return rc = WriteFailure(errno);
    if (request->fileSize > 0 && ::ftruncate(m_data.get(), static_cast<off_t>(request->fileSize)) != 0) {
      const int err = errno;
      if (err == EFBIG || err == EINVAL) {
        LogTools::LogPrintf("CTinyFileDownload::PrepareFile Seek文件错误:%d,Pos:%llu", err,
                            static_cast<unsigned long long>(request->fileSize - 1));
        return rc = Err_Local_Seek;
      }
      return rc = WriteFailure(err);
    }
    return rc;
  }
  FileHelper::remove(request->cfgPath);
  FileHandle cfg(::open(NativePath(request->cfgPath).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!cfg) rc = Err_Local_Open;
  {
    std::lock_guard<std::mutex> g(m_bitmapLock);
    std::memset(m_header.tag, 0, sizeof m_header.tag);
    std::memcpy(m_header.tag, kTag, sizeof kTag);
    ResetBitmapLocked(BlockCountOf(request->fileSize));
  }
  // Nothing is written yet: header and bitmap arrive with the first block.
  return rc;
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
