/*
 * Runs one block-wise download from the free-space check to the finished target. perform calls
 * PreDownloadV3, which settles the block count, decides which blocks of an earlier merge file
 * survive and merges the blocks described in that first answer; a loop then asks for the first
 * gap, up to 16 blocks at a time, until nothing is missing. DownloadVrBlocks takes each block
 * through its cache file into the merge file: acquire the path, reuse or fetch, merge, release.
 * m_done is the state the steps share, so a fetched block may be marked there only after its merge
 * succeeded.
 */
#include "transfer/legacy/VRFileDownload.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "LogTools.h"
#include "StringHelper.h"
#include "context/GLobalData.h"
#include "http/DownloadAPI.h"
#include "operations/FileHelper.h"
#include "transfer/BlockCrypto.h"
#include "transfer/legacy/BlockMerger.h"
#include "transfer/legacy/StoredBlock.h"

namespace VRFILE_UPDOWN {

namespace {

// An index times this value is the block's offset in the merge file, so resuming, checking and
// cutting all rest on it: block 2 starts at byte 8388608.
constexpr uint64_t kBlock = 4194304;
constexpr uint64_t kBatch = 16;
// Counts attempts, not repeats: five failures in a row mean four waits of 500 ms, 2 seconds
// besides the requests themselves.
constexpr int kAttempts = 5;
constexpr unsigned kRetryWaitMs = 500;
// The diff answer that asking again cannot change.
constexpr ErrorNo kDiffFinal = static_cast<ErrorNo>(4004);

// Users of one block cache file in this process. The first user fetches the
// file; later ones wait for a permit, which every waiter gets once the first
// user has merged the block, so they all read the same file.
struct _CountSemaphore {
  // The holder and the waiters together; the entry leaves the map when this falls to 0.
  int users = 0;
  // Passes handed out by Release that no waiter has taken yet.
  int permits = 0;
  std::condition_variable cv;
};

// Process-wide: the registry of cache files in use (its own lock guards the
// map and the counts of every entry) and the cache lock, held while a cache
// file is checked or deleted. A user of a path releases it before it asks
// for the cache lock again, so the two locks never wait on each other.
struct BlockRegistry {
  std::mutex mapMu;
  std::map<std::wstring, std::shared_ptr<_CountSemaphore>> paths;
  std::mutex cacheMu;

  // Returns at once for the first user of a path and blocks for a later one until a Release hands
  // out permits. Each call needs exactly one matching Release, on failure too, or the next user of
  // the path waits without end.
  void Acquire(const std::wstring& path) {
    std::unique_lock<std::mutex> lock(mapMu);
    // operator[] inserts an empty pointer for an unknown path, which is how the first user is told
    // from the later ones.
    auto& entry = paths[path];
    if (!entry) {
      entry = std::make_shared<_CountSemaphore>();
      entry->users = 1;
      return;
    }
    std::shared_ptr<_CountSemaphore> s = entry;
    ++s->users;
    // The wait gives up mapMu while it sleeps, so the holder can get into Release; the predicate
    // guards against wake-ups without a permit.
    s->cv.wait(lock, [&] { return s->permits > 0; });
    --s->permits;
  }

  // Traced with two users: A acquires (users 1), B acquires (users 2) and waits. A releases: users
  // 1, permits 1, B wakes and takes the permit. B releases: users 0 and the entry is erased, so
  // the next arrival counts as a first user again.
  void Release(const std::wstring& path) {
    std::lock_guard<std::mutex> lock(mapMu);
    auto it = paths.find(path);
    if (it == paths.end()) return;
    std::shared_ptr<_CountSemaphore> s = it->second;
    if (--s->users <= 0) {
      paths.erase(it);
      return;
    }
    s->permits += s->users;
    s->cv.notify_all();
  }

  // The answer is good enough to delete a file only while the caller holds cacheMu:
  // _useCachedBlock acquires under that lock, so no new user can slip in between the question and
  // the deletion.
  bool InUse(const std::wstring& path) {
    std::lock_guard<std::mutex> lock(mapMu);
    auto it = paths.find(path);
    return it != paths.end() && it->second->users > 0;
  }
};

BlockRegistry& Registry() {
  static BlockRegistry* registry = new BlockRegistry();  // outlives every engine, also at unload
  return *registry;
}

// "/a/b.txt" gives "b.txt"; a path without a slash is its own file name.
std::wstring FileNamePart(const std::wstring& path) {
  const size_t slash = path.find_last_of(L'/');
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// Empty for a path without a slash and also for "/b.txt", so perform tests the result before it
// creates folders.
std::wstring FolderPart(const std::wstring& path) {
  const size_t slash = path.find_last_of(L'/');
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

bool DebugLog() { return GLobalData::GetInstance().EnableDebugLog(); }

}  // namespace

CVRFileDownload::CVRFileDownload(const std::string& token, const std::string& extra, uint64_t xid, int64_t fileVersion,
                                 uint64_t fileSize, const std::wstring& targetPath, const std::wstring& tempFolder,
                                 const std::wstring& mergeName)
    : m_token(token),
      m_extra(extra),
      m_xid(xid),
      m_fileVersion(fileVersion),
      m_targetPath(legacy_blocks::NormalisePath(targetPath)),
      m_tempFolder(legacy_blocks::NormalisePath(tempFolder)),
      m_fileSize(fileSize),
      m_mergeName(mergeName) {
  // The name is settled here, from the version passed in. A version answered later by the server
  // does not move the merge file, so the next run with the same arguments finds it again.
  if (m_mergeName.empty()) m_mergeName = DefaultMergeName();
}

CVRFileDownload::~CVRFileDownload() = default;

// Item 7, version 3 and the target "/a/b.txt" give "7_3_b.txt"; item and version keep downloads to
// equally named targets apart.
std::wstring CVRFileDownload::DefaultMergeName() const {
  return Utf8ToWide(FormatString("%llu_%llu", static_cast<unsigned long long>(m_xid),
                                 static_cast<unsigned long long>(m_fileVersion))) +
         L"_" + FileNamePart(m_targetPath);
}

std::wstring CVRFileDownload::GetTempBlockMergeFilePath() const { return m_tempFolder + m_mergeName + L".aesdown"; }

// For a file of 10000000 bytes, blocks 0 and 1 are 4194304 long and block 2 has the remaining
// 1611392. With an exact multiple the short index lies just past the last block, so every real
// block is full.
uint64_t CVRFileDownload::BlockLength(int64_t index) const {
  const uint64_t i = static_cast<uint64_t>(index);
  return i == m_fileSize / kBlock ? m_fileSize % kBlock : kBlock;
}

uint64_t CVRFileDownload::MissingBlocks() const {
  return static_cast<uint64_t>(std::count(m_done.begin(), m_done.end(), false));
}

// The retry number does not matter: the pause is the same 500 ms each time.
unsigned CVRFileDownload::CalcRetryDelayTime(unsigned) const { return kRetryWaitMs; }

void CVRFileDownload::removeTempFile() {
  const std::wstring merge = GetTempBlockMergeFilePath();
  if (FileHelper::exists(merge)) FileHelper::remove(merge);
}

// Both places must have room for the whole file, since the merge file grows in one and the target
// appears in the other. The comparison is strict: free space of exactly the file size is refused.
bool CVRFileDownload::_checkFreeSpace() const {
  return m_fileSize < FileHelper::getfile_diskAvailSpace(m_targetPath) &&
         m_fileSize < FileHelper::getfile_diskAvailSpace(m_tempFolder);
}

// Sets just the block count and version; m_done and m_remaining, which the download loop relies
// on, are filled by PreDownloadV3.
ErrorNo CVRFileDownload::PreDownload() {
  uint64_t version = static_cast<uint64_t>(m_fileVersion);
  int64_t blockMax = -1;
  const ErrorNo rc = DownloadAPI::PreDownload(m_token, version, m_xid, blockMax);
  if (rc != Err_None) return rc;
  // blockMax is the last index, so the count is one more; the starting value of -1 stands for no
  // blocks.
  m_blockCount = static_cast<uint64_t>(blockMax + 1);
  m_fileVersion = static_cast<int64_t>(version);
  return Err_None;
}

ErrorNo CVRFileDownload::perform() {
  // The token stays out of the log.
  LogTools::LogPrintf("CVRFileDownload::perform下载token:%s", "***");
  if (DebugLog())
    LogTools::LogPrintfW(L"CVRFileDownload::perform开始调用，文件id=%llu,下载到【%s】",
                         static_cast<unsigned long long>(m_xid), m_targetPath.c_str());
  ErrorNo rc = Err_None;
  if (!_checkFreeSpace()) {
    rc = Err_Local_No_Enough_Space;
  } else {
    // The merger lives for this one run and is handed to each step that writes blocks.
    CBlockMerger merger(m_tempFolder, m_fileSize);
    rc = PreDownloadV3(merger);
    if (rc == Err_None && m_blockCount == 0) {
      // An empty file: no merge file, an empty target.
      if (FileHelper::exists(m_targetPath)) {
        // Clears attributes such as read-only first, which could otherwise make the removal fail.
        FileHelper::setAttribute(m_targetPath, FileHelper::FA_NORMAL);
        FileHelper::remove(m_targetPath);
      }
      const std::wstring parent = FolderPart(m_targetPath);
      if (!parent.empty()) FileHelper::createFolders(parent);
      FILE* f = std::fopen(WideToUtf8(m_targetPath).c_str(), "wb");
      // The result of fclose counts as well, because a write error can surface only when the file
      // is closed.
      if (f == nullptr || std::fclose(f) != 0) rc = Err_Local_FileSystem;
    } else if (rc == Err_None) {
      // Each pass either fills its whole range or sets rc, so the loop cannot turn for ever on a
      // server that keeps leaving blocks out.
      while (rc == Err_None && m_remaining > 0) {
        const uint64_t first = static_cast<uint64_t>(std::find(m_done.begin(), m_done.end(), false) - m_done.begin());
        // With 40 blocks and the first gap at 30 this asks for 10, not 16. The range may contain
        // blocks that are already merged; DownloadVrBlocks skips them.
        const uint64_t batch = std::min(kBatch, m_blockCount - first);
        // Made anew for each pass because DiffWithRetries appends to it.
        STORAGE::vr_file_block_info list;
        rc = DiffWithRetries(batch, first, list);
        if (rc == Err_None) rc = DownloadVrBlocks(list.blocks, merger);
        if (rc == Err_None) {
          // Every block asked for must have come back; a gap would end as a
          // file with a hole.
          for (uint64_t i = first; i < first + batch; ++i) {
            if (m_done[i]) continue;
            LogTools::LogPrintf("CVRFileDownload::perform第%llu块未在服务器的回答中,文件id=%llu",
                                static_cast<unsigned long long>(i), static_cast<unsigned long long>(m_xid));
            rc = Err_Block_Missing;
            break;
          }
        }
        m_remaining = MissingBlocks();
      }
      if (rc == Err_None) {
        uint64_t merged = 0;
        const std::wstring merge = GetTempBlockMergeFilePath();
        // Two separate proofs before the target is touched: every block is marked, and the merge
        // file on disk has the file's exact length.
        if (MissingBlocks() != 0) {
          rc = Err_Block_Missing;
        } else if (FileHelper::getFileSize(merge, merged) != Err_None || merged != m_fileSize) {
          LogTools::LogPrintf("CVRFileDownload::perform合并文件大小%llu与文件大小%llu不符",
                              static_cast<unsigned long long>(merged), static_cast<unsigned long long>(m_fileSize));
          rc = Err_Down_BlockCount;
        }
        if (rc == Err_None) {
          // rename() replaces an existing target in one step, so a failed
          // rename leaves the old target in place.
          if (FileHelper::exists(m_targetPath)) FileHelper::setAttribute(m_targetPath, FileHelper::FA_NORMAL);
          // The parent folder must exist before the rename, which does not create it.
          const std::wstring parent = FolderPart(m_targetPath);
          if (!parent.empty()) FileHelper::createFolders(parent);
          rc = FileHelper::rename(merge, m_targetPath, 0);
        }
      }
    }
  }
  if (DebugLog() || rc != Err_None)
    LogTools::LogPrintfW(L"CVRFileDownload::perform调用结束，下载文件【%s】,返回值【%d】", m_targetPath.c_str(),
                         static_cast<int>(rc));
  return rc;
}

// Counts whole blocks only: a merge file of 9000000 bytes gives 2, and the broken tail is cut off
// later. A file shorter than one block has nothing worth resuming. If the size cannot be read, the
// merge file is dropped, and if even that fails the run moves to the default name.
uint64_t CVRFileDownload::getExistBlockCount() {
  const std::wstring merge = GetTempBlockMergeFilePath();
  if (m_fileSize < kBlock || !FileHelper::exists(merge)) return 0;
  uint64_t size = 0;
  if (FileHelper::getFileSize(merge, size) == Err_None) return size / kBlock;
  if (FileHelper::remove(merge) != Err_None) m_mergeName = DefaultMergeName();
  return 0;
}

// Order matters here: the stored blocks are counted, the server's block list is fetched, the
// stored blocks are checked against it, the merge file is cut, and only then are new blocks
// merged. An error from the check returns before the cut, so the merge file stays for another run.
ErrorNo CVRFileDownload::PreDownloadV3(CBlockMerger& merger) {
  uint64_t existing = getExistBlockCount();
  // Provisional; it is replaced below once it is known how many of these blocks hold.
  m_completedBytes = existing * kBlock;
  int64_t blockMax = -1;
  STORAGE::vr_file_block_info list;
  ErrorNo rc = DownloadAPI::PreDownloadV3(m_token, m_fileVersion, m_xid, blockMax, list);
  if (rc != Err_None) return rc;
  // The server's block count must be the file size's, else the merge file
  // could never become the file.
  const uint64_t expected = (m_fileSize + kBlock - 1) / kBlock;
  // The test for values below -1 comes first, because the cast would turn them into huge numbers.
  // A file of 10000000 bytes needs blockMax 2, an empty one -1.
  if (blockMax < -1 || static_cast<uint64_t>(blockMax + 1) != expected) {
    LogTools::LogPrintf("CVRFileDownload::PreDownloadV3服务器块数%lld与文件大小%llu不符",
                        static_cast<long long>(blockMax + 1), static_cast<unsigned long long>(m_fileSize));
    return Err_Down_BlockCount;
  }
  m_blockCount = expected;
  m_remaining = m_blockCount;
  m_done.assign(m_blockCount, false);
  // An empty file ends here; perform creates the empty target itself.
  if (m_blockCount == 0) return Err_None;

  // Blocks an earlier run merged are kept only when they still hold the
  // server's bytes; the merge file is cut after the last one that does.
  existing = std::min(existing, m_blockCount);
  uint64_t kept = 0;
  if (existing > 0) {
    rc = VerifyStoredBlocks(existing, list, kept);
    if (rc != Err_None) return rc;
  }
  const std::wstring merge = GetTempBlockMergeFilePath();
  // This also runs when nothing was kept: the old file is then cut to 0 bytes, so no stale block
  // remains in it.
  if (FileHelper::exists(merge)) {
    std::error_code ec;
    std::filesystem::resize_file(WideToUtf8(merge), kept * kBlock, ec);
    if (ec) return Err_Local_FileSystem;
  }
  for (uint64_t i = 0; i < kept; ++i) m_done[i] = true;
  m_completedBytes = kept * kBlock;
  m_remaining = MissingBlocks();

  // The prepare has already described some blocks, so they are fetched without a diff request;
  // kept ones are skipped through m_done.
  rc = DownloadVrBlocks(list.blocks, merger);
  m_remaining = MissingBlocks();
  return rc;
}

// Walks from block 0 and stops at the first block that cannot be confirmed, so `kept` describes an
// unbroken start of the file. A mismatch or an unreadable block is not an error: it returns 0 with
// the count so far, and the rest is fetched again. Only a failed diff request is passed on.
ErrorNo CVRFileDownload::VerifyStoredBlocks(uint64_t existing, const STORAGE::vr_file_block_info& known,
                                            uint64_t& kept) {
  std::map<int64_t, std::string> sha1s;
  for (const auto& e : known.blocks) sha1s[e.index] = e.strong;
  const std::wstring merge = GetTempBlockMergeFilePath();
  VAesFileVR3::CBlockKey key("CVRFileDownload");
  VAesFileVR3::UsrEncryptKeyInfo_t keyInfo = GLobalData::GetInstance().GetEncryptKeyInfo();
  kept = 0;
  for (uint64_t i = 0; i < existing; ++i) {
    // Asks for missing digests in groups. With 20 stored blocks and digests known for 0 to 15,
    // block 16 triggers one request for the last 4.
    if (!sha1s.count(static_cast<int64_t>(i))) {
      STORAGE::vr_file_block_info more;
      const ErrorNo rc = DiffWithRetries(std::min(kBatch, existing - i), i, more);
      if (rc != Err_None) return rc;
      for (const auto& e : more.blocks) sha1s[e.index] = e.strong;
      if (!sha1s.count(static_cast<int64_t>(i))) return Err_None;  // nothing to check it against: fetch it
    }
    const std::string& want = sha1s[static_cast<int64_t>(i)];
    const uint64_t length = BlockLength(static_cast<int64_t>(i));
    std::string got;
    if (!m_encrypt) {
      if (!legacy_blocks::FileRangeSha1(merge, i * kBlock, length, got)) return Err_None;
    } else {
      // The server digests the encrypted block; with the fixed vector the
      // plain block encrypts to the same bytes again.
      std::string plain(length, '\0');
      FILE* f = std::fopen(WideToUtf8(merge).c_str(), "rb");
      const bool read = f != nullptr && fseeko(f, static_cast<off_t>(i * kBlock), SEEK_SET) == 0 &&
                        std::fread(plain.data(), 1, length, f) == length;
      if (f) std::fclose(f);
      std::string cipher;
      if (!read || key.EncryBlock(cipher, keyInfo, plain.data(), static_cast<int>(length)) != Err_None) return Err_None;
      legacy_blocks::StoredBlock encrypted;
      encrypted.payload = std::move(cipher);
      got = legacy_blocks::StoredBlockSha1(encrypted);
    }
    if (!legacy_blocks::SameSha1(got, want)) {
      LogTools::LogPrintf("CVRFileDownload::PreDownloadV3合并文件中第%llu块校验失败,从该块起重新下载",
                          static_cast<unsigned long long>(i));
      return Err_None;
    }
    // Raised only after the digest matched, so each early return above leaves the right count.
    kept = i + 1;
  }
  return Err_None;
}

ErrorNo CVRFileDownload::GetDownloadBundleInfo(const Json::Value& ids, STORAGE::vr_file_block_info& list) {
  return DownloadAPI::DiffDownloadBlocks(m_token, m_xid, static_cast<uint64_t>(m_fileVersion), ids, list);
}

// Lists consecutive indexes: first 16 and count 3 ask for 16, 17 and 18.
ErrorNo CVRFileDownload::DiffVrDownloadBlockInfo(uint64_t count, uint64_t first, STORAGE::vr_file_block_info& list) {
  Json::Value ids(Json::arrayValue);
  for (uint64_t i = 0; i < count; ++i) ids.append(static_cast<Json::UInt64>(first + i));
  return GetDownloadBundleInfo(ids, list);
}

ErrorNo CVRFileDownload::DiffWithRetries(uint64_t count, uint64_t first, STORAGE::vr_file_block_info& list) {
  ErrorNo rc = Err_None;
  unsigned wait = 0;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (!GLobalData::GetInstance().sleep(wait)) break;
    // A fresh answer per attempt keeps partial results of a failed request out of the caller's
    // list.
    STORAGE::vr_file_block_info answer;
    rc = DiffVrDownloadBlockInfo(count, first, answer);
    if (rc == Err_None) {
      list.blocks.insert(list.blocks.end(), answer.blocks.begin(), answer.blocks.end());
      list.xid = answer.xid;
      list.file_version = answer.file_version;
      break;
    }
    if (rc == kDiffFinal) break;
    wait = kRetryWaitMs;
  }
  return rc;
}

// The item id and the index play no part in the path, so equal blocks of different files meet in
// one cache file. The SHA-1 must have passed IsBlockSha1 before: substr(2) throws on a text
// shorter than two characters.
std::wstring CVRFileDownload::_formatBlockTmpPath(const std::wstring& folder, const std::string& sha1, uint64_t,
                                                  const std::string&, std::wstring& name) const {
  name = Utf8ToWide(sha1.substr(2)) + L".sha1";
  return folder + Utf8ToWide(sha1.substr(0, 2)) + L"/" + name;
}

// Returns true when the cache file holds the right bytes. In both cases the caller owns the path
// afterwards and must call Release.
bool CVRFileDownload::_useCachedBlock(const std::wstring& path, const std::string& sha1) {
  BlockRegistry& r = Registry();
  std::lock_guard<std::mutex> cache(r.cacheMu);
  // May wait here with cacheMu held. That works because the present holder needs only mapMu to
  // release the path.
  r.Acquire(path);
  if (!FileHelper::exists(path)) return false;
  std::string got;
  // The name alone proves nothing, so the content is digested again; a file that fails is deleted
  // and the block fetched anew.
  if (legacy_blocks::FileSha1(path, got) && legacy_blocks::SameSha1(got, sha1)) return true;
  LogTools::LogPrintfW(L"_useCachedBlock删除无效缓存块【%s】", path.c_str());
  FileHelper::remove(path);
  return false;
}

// Call it after the caller's own Release, otherwise InUse still counts the caller and the file
// stays. If another engine acquired the path meanwhile, that engine deletes the file after its own
// merge.
void CVRFileDownload::_removeBlockFromCache(const std::wstring& path) {
  BlockRegistry& r = Registry();
  std::lock_guard<std::mutex> cache(r.cacheMu);
  if (r.InUse(path) || !FileHelper::exists(path)) return;
  if (FileHelper::remove(path) != Err_None) LogTools::LogPrintfW(L"_removeBlockFromCache删除失败:%s", path.c_str());
}

ErrorNo CVRFileDownload::DownloadVrBlocks(const std::vector<STORAGE::vr_block_info>& list, CBlockMerger& merger) {
  if (DebugLog())
    LogTools::LogPrintf("CVRFileDownload::DownloadVrBlocks开始调用,输入文件块数：%d", static_cast<int>(list.size()));
  const std::wstring merge = GetTempBlockMergeFilePath();
  for (const auto& entry : list) {
    // Checked before the index is used on m_done, which has exactly m_blockCount entries.
    if (entry.index < 0 || static_cast<uint64_t>(entry.index) >= m_blockCount) {
      LogTools::LogPrintf("CVRFileDownload::DownloadVrBlocks块序号%lld超出文件范围",
                          static_cast<long long>(entry.index));
      return Err_Progress_Index;
    }
    if (m_done[static_cast<size_t>(entry.index)]) continue;  // already in the merge file
    // The SHA-1 names a file under the temporary folder: nothing but hex digits.
    if (!legacy_blocks::IsBlockSha1(entry.strong)) {
      LogTools::LogPrintf("CVRFileDownload::DownloadVrBlocks第%lld块的sha1不是40位十六进制数",
                          static_cast<long long>(entry.index));
      return Err_Parse_ServerResultError;
    }
    const auto start = std::chrono::steady_clock::now();
    const std::string indexText = std::to_string(entry.index);
    std::wstring name;
    const std::wstring cachePath = _formatBlockTmpPath(m_tempFolder, entry.strong, m_xid, indexText, name);
    const bool cached = _useCachedBlock(cachePath, entry.strong);
    FileHelper::createFolders(FolderPart(cachePath));
    BlockRegistry& registry = Registry();
    if (cached) {
      if (DebugLog()) LogTools::LogPrintfW(L"download use cache file 【%s】", cachePath.c_str());
    } else {
      // Cuts the five characters of ".sha1". The block is fetched under the ".d" name and renamed
      // after its SHA-1 was checked, so a half-written fetch is never found under the cache name.
      const std::wstring fetchPath = cachePath.substr(0, cachePath.size() - 5) + L".d";
      ErrorNo rc = DownloadRemoteBlock(entry, fetchPath, name);
      if (rc == Err_None) rc = FileHelper::rename(fetchPath, cachePath, 0);
      if (rc != Err_None) {
        FileHelper::remove(fetchPath);
        // Waiters must be let go on failure too; the next one finds no cache file and fetches the
        // block itself.
        registry.Release(cachePath);
        return rc;
      }
    }
    if (m_encrypt) merger.SetKeyInfo(GLobalData::GetInstance().GetEncryptKeyInfo());
    const ErrorNo merged = merger.write_block(cachePath, static_cast<int32_t>(entry.index), merge, m_encrypt);
    // Released before the merge result is looked at, so a failed merge cannot leave the path
    // occupied.
    registry.Release(cachePath);
    _removeBlockFromCache(cachePath);
    if (merged != Err_None) return merged;
    // Set before the progress call: a stop reported there ends the run, but the block is in the
    // merge file and counts as done.
    m_done[static_cast<size_t>(entry.index)] = true;
    const ErrorNo rc = UpdateProgress(entry, cached, start);
    if (rc != Err_None) return rc;
  }
  return Err_None;
}

// Retries the transfer, not the content: the SHA-1 is checked once after the loop, and a mismatch
// ends with 9000 without another fetch.
ErrorNo CVRFileDownload::DownloadRemoteBlock(const STORAGE::vr_block_info& entry, const std::wstring& path,
                                             const std::wstring&) {
  // Set before the request starts, because _blockProgress caps the reported bytes with it.
  m_blockBytes = BlockLength(entry.index);
  ErrorNo rc = Err_None;
  int failures = 0;
  unsigned wait = 0;
  while (failures < kAttempts) {
    if (!GLobalData::GetInstance().sleep(wait)) break;
    rc = DownloadAPI::DownloadBlock(
        entry, path,
        [this](ProgressType type, double total, double bytes, double speed) {
          return _blockProgress(type, total, bytes, speed);
        },
        m_cancel);
    // A stop request ends the block at once; a block that arrived anyway is
    // not kept, since it was never checked.
    if (m_cancel && m_cancel()) return rc == Err_None ? Err_UserCancel : rc;
    if (rc == Err_None) break;
    ++failures;
    LogTools::LogPrintf("block download error, download retry times : %d", failures);
    wait = kRetryWaitMs;
  }
  if (rc == Err_None && !block_check_base_sha1(path, entry.strong, entry.index)) rc = Err_DATA_BAD_INOPERABLE;
  return rc;
}

bool CVRFileDownload::block_check_base_sha1(const std::wstring& path, const std::string& sha1, int64_t index) const {
  std::string real;
  if (legacy_blocks::FileSha1(path, real) && legacy_blocks::SameSha1(real, sha1)) return true;
  LogTools::LogPrintf("%s", ("check sha1 error :xid = " + std::to_string(m_xid) +
                             ",block _id = " + std::to_string(index) + ",sha1 = " + sha1 + ",real_sha1 = " + real)
                                .c_str());
  return false;
}

// Reports the position in the whole file, not in the block: with 8388608 bytes completed and
// 1000000 of the current block received it reports 9388608, plus the offset set by the caller.
// True means stop, and the cancel delegate is asked even when no progress delegate is set.
bool CVRFileDownload::_blockProgress(ProgressType, double, double bytes, double speed) {
  if (m_progress) {
    const double block = std::min(bytes, static_cast<double>(m_blockBytes));
    m_progress(PT_DOWNLOAD, static_cast<double>(m_fileSize),
               block / m_divisor + static_cast<double>(m_completedBytes) + static_cast<double>(m_completedOffset),
               speed / m_divisor);
  }
  return _cancelCallback();
}

bool CVRFileDownload::_cancelCallback() const { return m_cancel ? m_cancel() : false; }

// Counts the block's real length. A fetched block has already reported through its transfer, so
// only a cached one reports here, with 0 current bytes because the total already includes it.
ErrorNo CVRFileDownload::UpdateProgress(const STORAGE::vr_block_info& entry, bool cached,
                                        std::chrono::steady_clock::time_point start) {
  m_completedBytes += BlockLength(entry.index);
  if (!cached) return Err_None;
  // At least one millisecond, so a block taken from the cache at once does
  // not divide by zero.
  const double ms =
      std::max(1.0, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  // The speed is a full block over the elapsed time: 4194304 bytes in 8 ms give 524288000 bytes
  // per second.
  return _blockProgress(PT_DOWNLOAD, 0, 0, static_cast<double>(kBlock) / (ms / 1000.0)) ? Err_UserCancel : Err_None;
}

}  // namespace VRFILE_UPDOWN
