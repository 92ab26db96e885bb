/*
 * Uploads a local file in blocks and commits it, with one engine each for one-block, ordinary and
 * huge files, chosen by the factory at the end. The ordinary perform runs PreUpload, which digests
 * the file and offers the first 16 blocks with the create request; Upload then offers the rest in
 * groups through diff requests, sends what the service asks for, and commits. Blocks the commit
 * reports missing start another pass. m_bytesCounted, m_blocksLeft and the block generator are
 * shared by these steps, so an engine handles one upload at a time. Commits go through one
 * process-wide worker thread.
 */
#include "transfer/legacy/VRFileUpload.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>
#include <thread>

#include "JsonArgs.h"
#include "LogTools.h"
#include "StringHelper.h"
#include "context/GLobalData.h"
#include "http/JsonRequest.h"
#include "http/RequestSupport.h"
#include "operations/FileHelper.h"
#include "transfer/Digests.h"
#include "transfer/HashCache.h"
#include "transfer/legacy/UploadCommitOp.h"

namespace VRFILE_UPDOWN {

namespace {

constexpr size_t kBatch = 16;
// Bounds the number of Upload passes when commits keep reporting missing blocks.
constexpr int kMaxPasses = 8;
constexpr uint64_t kCacheAbove = 125829120;  // 120 MiB: the hash cache keeps such files

// Steady clock, so changes of the system time cannot distort the measured durations; the value is
// useful only for differences.
uint64_t NowMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

std::string Narrow(const std::wstring& w) { return WideToUtf8(w); }

// The process-wide commit worker, made on first use and stopped when the
// library unloads.
CUploadCommitOp& CommitWorker() {
  static CUploadCommitOp worker;
  return worker;
}

// SHA-1 and MD5 of a block file, 40 and 32 lower-case hexadecimal digits,
// read 256 KiB at a time with `pause` after each read (it runs beside
// transfers). False when the file cannot be sized, opened or read whole. An
// empty file gets the upper-case SHA-1 of no bytes and no MD5.
bool GetFileSha1MD5(std::string& sha1, std::string& md5, const std::wstring& path, std::chrono::milliseconds pause) {
  uint64_t size = 0;
  try {
    // file_size throws when the file is missing or unreadable; the handler turns that into false.
    size = std::filesystem::file_size(std::filesystem::path(Narrow(path)));
  } catch (const std::exception& e) {
    LogTools::LogPrintf("%s,代码文件:%s,方法名称:%s,代码行%d", e.what(), "VR_UPDOWN\\VRFileUpload", "GetFileSha1MD5",
                        34);
    return false;
  }
  if (size == 0) {
    // md5 stays empty here, and OfferBlock refuses a block without one.
    sha1 = "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709";
    return true;
  }
  FILE* f = std::fopen(Narrow(path).c_str(), "rb");
  if (!f) {
    LogTools::LogPrintf("GetFileSha1MD5 打开文件错误:%s,错误代码:%d", Narrow(path).c_str(), errno);
    return false;
  }
  // Closes the file on every way out, whatever DigestFileRange returns.
  std::unique_ptr<FILE, int (*)(FILE*)> closer(f, &std::fclose);
  return DigestFileRange(f, size, pause, md5, sha1);
}

std::string CompactLine(const Json::Value& v) { return CJsonRequest::CompactJson(v) + "\n"; }

}  // namespace

// Without a given name the file is stored under its local file name.
CVRFileUpload::CVRFileUpload(const std::string& token, const std::string& second, uint64_t parentId,
                             const std::wstring& localPath, const std::wstring& workFolder, const std::wstring& name)
    : m_token(token),
      m_second(second),
      m_localPath(localPath),
      m_parentId(parentId),
      m_name(name),
      m_generator(workFolder) {
  if (m_name.empty()) m_name = std::filesystem::path(localPath).filename().wstring();
}

CVRFileUpload::~CVRFileUpload() = default;

void CVRFileUpload::getResult(uint64_t& fileId, uint64_t& fileVer, std::string& sha1, std::string& fileTime) const {
  fileId = m_fileId;
  fileVer = m_fileVersion;
  sha1 = m_fileSha1;
  fileTime = m_fileTime;
}

// With a file of two full blocks and 100 bytes, index 2 gives 100 and the others kBlockSize. When
// the size is an exact multiple, the remainder is 0 and the last block is full.
uint64_t CVRFileUpload::BlockBytes(int index) const {
  const uint64_t rest = m_fileSize % kBlockSize;
  if (rest != 0 && static_cast<uint64_t>(index) == m_fileSize / kBlockSize) return rest;
  return kBlockSize;
}

void CVRFileUpload::SetRatio(uint64_t blockFileSize, int index) {
  const uint64_t bytes = BlockBytes(index);
  // An encrypted block file is a little larger than its plain bytes; sent
  // bytes and speeds are scaled back by this ratio. Never 0.
  m_blockRatio =
      bytes == 0 || blockFileSize == 0 ? 1.0 : static_cast<double>(blockFileSize) / static_cast<double>(bytes);
}

// `sent` counts bytes of the block file, so it is scaled back to plain bytes. A block of 1000
// plain bytes in a file of 1024 has the ratio 1.024, and 512 sent bytes count as 500. The cap at
// the file size matters when blocks are sent again in a later pass. True means stop.
bool CVRFileUpload::_blockProgress(ProgressType, double, double sent, double speed) {
  if (m_progress) {
    const double ratio = m_blockRatio > 0 ? m_blockRatio : 1.0;
    const double now = std::min(static_cast<double>(m_bytesCounted) + sent / ratio, static_cast<double>(m_fileSize));
    m_progress(PT_UPLOAD, static_cast<double>(m_fileSize), now, speed / ratio);
  }
  return Cancelled();
}

// The callback holds a plain pointer to this engine, so it must not be used after the engine is
// gone.
ProgressDelegate CVRFileUpload::BlockProgress() {
  return [this](ProgressType type, double total, double sent, double speed) {
    return _blockProgress(type, total, sent, speed);
  };
}

// first 16 and count 3 give 16, 17, 18; a count of 0 gives an empty list.
std::vector<int> CVRFileUpload::GetUploadBidList(int first, int count) const {
  std::vector<int> ids;
  for (int i = 0; i < count; ++i) ids.push_back(first + i);
  return ids;
}

// The 32-bit sum is meant for one group: both callers pass at most 16 blocks.
uint32_t CVRFileUpload::CalcWantedUpBlockByteSize(const std::vector<int>& ids) const {
  uint32_t sum = 0;
  for (int id : ids) sum += static_cast<uint32_t>(BlockBytes(id));
  return sum;
}

// Counts a whole group as done without sending it, for the answer that the service already holds
// the blocks. True means the user asked to stop.
bool CVRFileUpload::UpdateExistBlockProgress(const std::vector<int>& ids, uint64_t startTick) {
  uint64_t sum = 0;
  for (int id : ids) sum += BlockBytes(id);
  m_bytesCounted += sum;
  // At least 1 ms: a batch the service already held can be answered faster
  // than the clock moves.
  const double seconds = static_cast<double>(std::max<uint64_t>(NowMs() - startTick, 1)) / 1000.0;
  return _blockProgress(PT_UPLOAD, 0, 0, static_cast<double>(sum) / seconds);
}

// `saved` is the counter before the group and `wanted` the size of the whole group. When the
// service asked for only some blocks, the counter is raised as if all had been sent: saved 100,
// wanted 50, counter 120 gives 150. It is never lowered, and the subtraction needs a counter that
// has not fallen below `saved`.
void CVRFileUpload::PacthBreakedProgress(uint64_t saved, uint64_t wanted) {
  if (m_bytesCounted - saved < wanted) m_bytesCounted = saved + wanted;
}

void CVRFileUpload::ReduceNonCommitBlockProgress(const std::vector<int>& ids) {
  for (int id : ids) m_bytesCounted -= std::min<uint64_t>(m_bytesCounted, BlockBytes(id));
}

// Cuts one block, digests it and enters it twice: in `info`, the JSON for the request, and in
// `map`, keyed by index. Both are filled only after every step succeeded, so they describe the
// same blocks. failLine is a format string that must take exactly one %d.
ErrorNo CVRFileUpload::OfferBlock(int index, Json::Value& info, vr_block_map& map, const char* failLine) {
  std::wstring path;
  uint64_t size = 0;
  ErrorNo result = m_generator.generate_block(path, index, size, m_encrypt);
  if (result != Err_None) {
    LogTools::LogPrintf(failLine, static_cast<int>(result));
    return result;
  }
  // Needs the size of the file generate_block just made, which with encryption differs from the
  // plain length.
  SetRatio(size, index);
  std::string sha1, md5;
  if (!GetFileSha1MD5(sha1, md5, path, m_digestPause) || sha1.empty() || md5.empty()) return Err_Local_FileSystem;
  Json::Value o(Json::objectValue);
  o["i"] = index;
  o["s"] = sha1;
  o["w"] = md5;
  o["z"] = static_cast<Json::UInt64>(size);
  info.append(o);
  STORAGE::vr_block_info& b = map[index];
  b.index = index;
  b.weak = md5;
  b.strong = sha1;
  return Err_None;
}

// PreUpload's result decides the way on: unchanged file, content already there, name taken, or
// blocks still to send. The first three end without a transfer; only the last leads to Upload or,
// for an empty file, straight to Commit.
ErrorNo CVRFileUpload::perform() {
  if (LogTools::DebugLogEnabled())
    LogTools::LogPrintf("CVRFileUpload::perform开始调用，开始上传文件：%s", Narrow(m_localPath).c_str());
  uint64_t itemId = 0, fileVer = 0;
  STORAGE::vr_file_block_info list;
  ErrorNo result = PreUpload(list, itemId, fileVer);
  switch (static_cast<int>(result)) {
    case Err_File_Not_Modify:
      m_fileId = itemId;
      m_fileVersion = fileVer;
      result = Err_None;
      break;
    // PreUploadSteps has already kept the created item in m_committed, so nothing remains to be
    // sent or committed.
    case Err_Upload_Content_Exists:
      result = Err_None;
      break;
    case Err_Already_Exist: {
      // The name is taken and the service holds the content: "exists" adds
      // the version from it, so nothing is left to send or commit.
      LogTools::LogPrintf("CVRFileUpload::perform开始调用UploadExist");
      upload_api_result res(m_huge ? 1 : 0, m_rsum);
      result = UploadAPI::UploadExists(m_token, res, itemId, m_fileSize, m_fileSha1, fileVer, itemId);
      if (result == Err_None) {
        m_fileId = itemId;
        m_fileVersion = fileVer;
      }
      break;
    }
    case Err_None:
      // An empty file has no blocks to offer, so Upload is skipped. Commit replaces fileVer with
      // the committed version.
      if (m_fileSize == 0) {
        std::vector<int> notCommitted;
        result = Commit(itemId, fileVer, notCommitted);
        if (result == Err_None) {
          m_fileId = itemId;
          m_fileVersion = fileVer;
        }
      } else {
        LogTools::LogPrintf("CVRFileUpload::perform开始调用GetUploadBidList");
        // Starts after the group PreUpload has dealt with: of 40 blocks 16 are done and 24 left,
        // so the list is 16 to 39. For a file of up to 16 blocks the list can be empty, and Upload
        // then goes directly to the commit.
        result =
            Upload(itemId, fileVer,
                   GetUploadBidList(static_cast<int>(m_totalBlocks - m_blocksLeft), static_cast<int>(m_blocksLeft)));
      }
      break;
    default:
      break;
  }
  // A finished upload no longer needs its cached digests; after a failure the entry stays for
  // another try.
  if (result == Err_None && m_fileSize > kCacheAbove) hash_cache::GetInstance().remove(m_localPath);
  if (LogTools::DebugLogEnabled() || result != Err_None)
    LogTools::LogPrintf("CVRFileUpload::perform调用结束,上传文件【%s】，返回值【%d】", Narrow(m_localPath).c_str(),
                        static_cast<int>(result));
  return result;
}

ErrorNo CVRFileUpload::PreUpload(STORAGE::vr_file_block_info& list, uint64_t& itemId, uint64_t& fileVer) {
  return PreUploadSteps(list, itemId, fileVer,
                        {"CVRFileUpload::PreUpload_V3开始调用", "CVRFileUpload::PreUpload_V3调用结束，返回：%d"},
                        false);
}

// Shared by ordinary and huge uploads; `huge` switches on the size decision and `lines` supplies
// the log texts. Prepares the generator and digests, offers the first group with the create
// request, and sends the blocks the answer asks for. On success m_blocksLeft tells perform where
// to go on.
ErrorNo CVRFileUpload::PreUploadSteps(STORAGE::vr_file_block_info& list, uint64_t& itemId, uint64_t& fileVer,
                                      const PreUploadLines& lines, bool huge) {
  if (LogTools::DebugLogEnabled()) LogTools::LogPrintf("%s", lines.start);
  auto end = [&](ErrorNo r) {
    LogTools::LogPrintf(lines.end, static_cast<int>(r));
    return r;
  };
  ErrorNo result = FileHelper::getFileTime(m_localPath, m_fileTime);
  if (result == Err_None) result = FileHelper::getFileSize(m_localPath, m_fileSize);
  if (result != Err_None) return end(result);
  // Cleared on each run, so a decision made for an earlier upload does not carry over.
  m_huge = false;
  m_useRunningSha1 = false;
  if (huge) DecideHuge();

  // A generator that already worked on this path keeps its calculation; another path needs a reset
  // first, or old digests would be sent for the new file.
  if (m_generator.GetSourcePath() != m_localPath) {
    m_generator.reset();
    m_generator.SetSourcePath(m_localPath);
  }
  m_generator.set_cancle_checker(m_cancel);
  m_generator.set_progress_callback(m_progress);
  // The argument chooses the running mode, in which the whole-file SHA-1 may still be missing
  // afterwards.
  if (!m_generator.IsCalculated() && (result = m_generator.calc_blocks(m_useRunningSha1)) != Err_None)
    return end(result);
  // An empty text tells the create request that the digest is not known yet; GetFullFileSha1
  // supplies it before the commit.
  m_fileSha1 = m_useRunningSha1 && !m_generator.IsCalculated() ? std::string() : m_generator.get_file_sha1();
  upload_api_result res(m_huge ? 1 : 0, m_rsum);

  const int count = static_cast<int>(m_generator.get_block_count());
  m_totalBlocks = m_blocksLeft = static_cast<uint32_t>(count);
  const int n = std::min<int>(count, static_cast<int>(kBatch));
  // Remembered for PacthBreakedProgress, which compares the counter with its value before this
  // group.
  const uint64_t saved = m_bytesCounted;
  const std::vector<int> batch = GetUploadBidList(0, n);
  const uint64_t wanted = CalcWantedUpBlockByteSize(batch);
  // The key must be set before OfferBlock, because that is where the blocks are encrypted and
  // digested.
  if (m_encrypt) m_generator.SetKeyInfo(GLobalData::GetInstance().GetEncryptKeyInfo());

  Json::Value info(Json::arrayValue);
  vr_block_map map;
  for (int id : batch) {
    if (Cancelled()) return Err_UserCancel;
    if ((result = OfferBlock(id, info, map, "CVRFileUpload::PreUpload generate_block返回结果:%d")) != Err_None)
      return result;
  }
  const uint64_t start = NowMs();
  result = UploadAPI::UploadCreateBundle(m_token, res, m_parentId, WideToUtf8(m_name), m_fileSize, m_fileSha1, info,
                                         map, list, fileVer, itemId);
  // Lets through the results that are dealt with below; any other ends the upload here.
  switch (static_cast<int>(result)) {
    case Err_None:
    case Err_Upload_Content_Exists:
    case Err_Already_Exist:
    case Err_File_Not_Modify:
    case Err_File_Block_Exists:
    case 4004:
      break;
    default:
      return end(result);
  }
  // A stop outranks the answers let through above, even one that says the content is already
  // there.
  if (Cancelled()) return end(Err_UserCancel);
  switch (static_cast<int>(result)) {
    case 4004:
      return end(result);
    case Err_Upload_Content_Exists:
      m_committed =
          CompactLine(json_args::lenient::Member(json_args::lenient::Member(res.answer, "data"), "upload_created"));
      return end(result);
    case Err_File_Not_Modify:
      m_blocksLeft -= static_cast<uint32_t>(n);
      return result;
    case Err_Already_Exist:
      // Handled by perform through "exists"; nothing was opened to send to.
      return end(result);
    case Err_File_Block_Exists:
      // The service holds the offered blocks, so they count as transferred without being sent.
      if (UpdateExistBlockProgress(batch, start)) return end(Err_UserCancel);
      break;
    default:
      break;
  }
  bool completed = false;
  result = UploadVrBlocks(list, 4, completed);
  // `completed` becomes true only when a block was cut, so an empty list also leaves here, with
  // result 0. m_blocksLeft then still includes the first group, and perform offers it again
  // through Upload.
  if (!completed) return end(result);
  // Fewer blocks asked for than offered means the service had the others; their bytes are added to
  // the progress.
  if (list.blocks.size() < static_cast<size_t>(n)) PacthBreakedProgress(saved, wanted);
  m_blocksLeft -= static_cast<uint32_t>(n);
  return result;
}

// Offers the given blocks for an item that already exists; `list` receives the ones to send. The
// blocks are cut and digested again for the request, and a stop is noticed between two blocks.
ErrorNo CVRFileUpload::DiffVrUploadBlockInfo(STORAGE::vr_file_block_info& list, const std::vector<int>& ids,
                                             uint64_t itemId, uint64_t fileVer) {
  if (LogTools::DebugLogEnabled()) LogTools::LogPrintf("CVRFileUpload::DiffVrUploadBlockInfo开始调用");
  Json::Value info(Json::arrayValue);
  vr_block_map map;
  for (int id : ids) {
    if (Cancelled()) return Err_UserCancel;
    ErrorNo result =
        OfferBlock(id, info, map, "CVRFileUpload::DiffVrUploadBlockInfo generate_block返回结果:%d,结束循环");
    if (result == Err_Local_FileSystem) LogTools::LogPrintf("CVRFileUpload::DiffVrUploadBlockInfo GetFileSha1MD5 Fail");
    if (result != Err_None) return result;
  }
  upload_api_result res(m_huge ? 1 : 0);
  ErrorNo result = UploadAPI::UploadDiffBundle(m_token, res, itemId, fileVer, info, map, list);
  m_requestResult = res.result;
  if (LogTools::DebugLogEnabled())
    LogTools::LogPrintf("CVRFileUpload::DiffVrUploadBlockInfo调用结束：UploadDiff返回结果:%s", m_requestResult.c_str());
  return result;
}

// Sends the listed blocks in order and confirms each one. k moves on only after a successful
// transfer, so a failed block is cut again and resent. On a failed cut, a stop or too many
// failures the opened version is rolled back and `completed` is false, which tells the caller not
// to go on.
ErrorNo CVRFileUpload::UploadVrBlocks(STORAGE::vr_file_block_info& list, int retries, bool& completed) {
  if (LogTools::DebugLogEnabled())
    LogTools::LogPrintf("CVRFileUpload::UploadVrBlocks开始调用：输入文件块数：%d",
                        static_cast<int>(list.blocks.size()));
  int retry = 0;
  unsigned wait = 0;
  ErrorNo result = Err_None;
  // The generator may hand out the source file itself as the block file; that one must never be
  // deleted.
  auto dropBlockFile = [&](const std::wstring& path) -> ErrorNo {
    return path == m_localPath ? Err_None : FileHelper::remove(path);
  };
  for (size_t k = 0; k < list.blocks.size();) {
    const int index = static_cast<int>(list.blocks[k].index);
    std::wstring path;
    uint64_t size = 0;
    result = m_generator.generate_block(path, index, size, m_encrypt);
    if (result != Err_None) {
      completed = false;
      LogTools::WriteLogW(L"cut block error re cut");
      LogTools::WriteWrenkitLog("cut block " + std::to_string(index) + "error re cut : " + std::to_string(index),
                                LogTools::LOG_WARN, COMMON_LOG);
      UploadAPI::UploadRollback(m_token, list.xid, static_cast<uint64_t>(list.file_version));
      return result;
    }
    completed = true;
    SetRatio(size, index);
    const ErrorNo put = UploadAPI::UploadBlock(path, list, k, BlockProgress(), m_cancel);
    if (Cancelled()) {
      dropBlockFile(path);
      UploadAPI::UploadRollback(m_token, list.xid, static_cast<uint64_t>(list.file_version));
      completed = false;
      // A block that went through just before the stop is still a stop.
      return put == Err_None ? Err_UserCancel : put;
    }
    if (put == Err_None) {
      upload_api_result res(m_huge ? 1 : 0);
      result = UploadAPI::ConfirmBlock(m_token, res, list, k);
      // Counted after the transfer, in plain bytes, so the next block's progress starts from here.
      m_bytesCounted += BlockBytes(index);
      // The limit applies to one block, not to the list.
      retry = 0;
      ++k;
      continue;
    }
    result = put;
    // With retries 4 the fifth failure of a block gives up. The first repeat follows at once when
    // nothing failed before, since wait starts at 0; the later ones wait for what
    // CalcRetryDelayTime gave for the failure before.
    if (++retry > retries) {
      const ErrorNo removed = dropBlockFile(path);
      if (path != m_localPath)
        LogTools::LogPrintf("CVRFileUpload::UploadVrBlocks remove文件：%s,返回值:%d", Narrow(path).c_str(),
                            static_cast<int>(removed));
      UploadAPI::UploadRollback(m_token, list.xid, static_cast<uint64_t>(list.file_version));
      completed = false;
      return put;
    }
    LogTools::WriteWrenkitLog("block upload error, retry upload : " + std::to_string(retry), LogTools::LOG_WARN,
                              COMMON_LOG);
    // False means the wait was broken off, so the last transfer error is returned instead of
    // trying again.
    if (!GLobalData::GetInstance().sleep(wait)) {
      LogTools::WriteWrenkitLog("user cancel retry", LogTools::LOG_WARN, COMMON_LOG);
      completed = false;
      return put;
    }
    wait = CalcRetryDelayTime(static_cast<unsigned>(retry));
  }
  return result;
}

// One pass over `ids`: offer, send, commit. If the commit names missing blocks, the method calls
// itself with just those, so a pass costs only what is still needed.
ErrorNo CVRFileUpload::Upload(uint64_t itemId, uint64_t fileVer, const std::vector<int>& ids) {
  ++m_uploadPasses;
  ErrorNo result = Err_None;
  // Resets the generator on each way out, errors and stops included. A nested pass runs before the
  // outer reset, so it still finds the calculated blocks.
  struct ResetAtEnd {
    CBlockGenerator& gen;
    ~ResetAtEnd() { gen.reset(); }
  } resetAtEnd{m_generator};
  m_blocksLeft = static_cast<uint32_t>(ids.size());
  size_t cursor = 0;
  while (m_blocksLeft > 0) {
    // 40 blocks go out as groups of 16, 16 and 8.
    const size_t n = std::min<size_t>(m_blocksLeft, kBatch);
    const uint64_t saved = m_bytesCounted;
    const std::vector<int> batch(ids.begin() + static_cast<std::ptrdiff_t>(cursor),
                                 ids.begin() + static_cast<std::ptrdiff_t>(cursor + n));
    const uint64_t wanted = CalcWantedUpBlockByteSize(batch);
    if (m_encrypt) m_generator.SetKeyInfo(GLobalData::GetInstance().GetEncryptKeyInfo());
    const uint64_t start = NowMs();
    STORAGE::vr_file_block_info list;
    result = DiffVrUploadBlockInfo(list, batch, itemId, fileVer);
    if (Cancelled()) return Err_UserCancel;
    // Nothing of this group has to be sent: it is counted as done and the loop moves on without
    // UploadVrBlocks.
    if (result == Err_File_Block_Exists) {
      m_blocksLeft -= static_cast<uint32_t>(n);
      cursor += n;
      result = Err_None;
      if (UpdateExistBlockProgress(batch, start)) return Err_UserCancel;
      continue;
    }
    if (result != Err_None) return result;  // 4004 and every other failure end the upload
    bool completed = false;
    result = UploadVrBlocks(list, 4, completed);
    if (!completed) return result;
    if (list.blocks.size() < n) PacthBreakedProgress(saved, wanted);
    // Both values move together, and only after the whole group is through; the cursor marks where
    // the next group starts in `ids`.
    m_blocksLeft -= static_cast<uint32_t>(n);
    cursor += n;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::vector<int> notCommitted;
  if ((result = Commit(itemId, fileVer, notCommitted)) != Err_None) return result;
  // fileVer is the committed version only when nothing is missing; otherwise it is still the
  // version the next pass sends to.
  m_fileId = itemId;
  m_fileVersion = fileVer;
  if (notCommitted.empty()) return Err_None;
  // The pass in which the counter reaches 8 is the last: if its commit still misses blocks, the
  // upload fails instead of calling itself again.
  if (m_uploadPasses >= kMaxPasses) return Err_Failded;
  return Upload(itemId, fileVer, notCommitted);
}

// Hands the commit to the worker thread and waits for the answer. 0 with an empty notCommitted
// means the file is complete and fileVer holds its version; 0 with entries means those blocks must
// be sent again.
ErrorNo CVRFileUpload::Commit(uint64_t itemId, uint64_t& fileVer, std::vector<int>& notCommitted) {
  // Must come first: an upload created without a whole-file SHA-1 gets it here, before it is
  // copied into the job.
  GetFullFileSha1();
  commit_request job;
  job.token = m_token;
  job.xid = itemId;
  job.fileVersion = fileVer;
  job.sha1 = m_fileSha1;
  const uint64_t count = (m_fileSize + kBlockSize - 1) / kBlockSize;
  // The last index, not the count: two full blocks and 100 bytes give count 3 and blockMax 2. An
  // empty file also uses 0.
  job.blockMax = count == 0 ? 0 : static_cast<int>(count - 1);
  job.huge = m_huge;
  // The worker gets a pointer to this local job, so the method may not return before the answer;
  // that is why the wait below does not look for a stop request.
  CommitWorker().Push(&job);
  // The worker answers every job, also one it refuses (no item id), and
  // never touches it afterwards; its request has its own time-out.
  while (job.answered.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Reading these fields needs no lock: the worker stores `answered` after them, and the atomic
  // load makes them visible here.
  notCommitted = job.notCommitted;
  m_committed = job.committed;
  if (job.result == Err_None && notCommitted.empty()) fileVer = job.committedVersion;
  return job.result;
}

// ------------------------------------------------------------------ tiny

ErrorNo CVRTinyFileUpload::perform() {
  if (LogTools::DebugLogEnabled())
    LogTools::LogPrintf("CVRTinyFileUpload::perform开始调用，开始上传文件：%s", Narrow(m_localPath).c_str());
  ErrorNo result = Err_None;
  auto end = [&](ErrorNo r) {
    if (LogTools::DebugLogEnabled() || r != Err_None)
      LogTools::LogPrintf("CVRTinyFileUpload::perform调用结束,上传文件【%s】，返回值【%d】",
                          Narrow(m_localPath).c_str(), static_cast<int>(r));
    return r;
  };
  if ((result = FileHelper::getFileTime(m_localPath, m_fileTime)) != Err_None) return end(result);
  if ((result = FileHelper::getFileSize(m_localPath, m_fileSize)) != Err_None) return end(result);
  if (m_generator.GetSourcePath() != m_localPath) {
    m_generator.reset();
    m_generator.SetSourcePath(m_localPath);
  }
  m_generator.set_cancle_checker(m_cancel);
  m_generator.set_progress_callback(m_progress);
  // The whole-file SHA-1 is always calculated here, since the create request carries it.
  if (!m_generator.IsCalculated() && (result = m_generator.calc_blocks(false)) != Err_None) return end(result);
  m_fileSha1 = m_generator.get_file_sha1();
  const int count = static_cast<int>(m_generator.get_block_count());
  m_totalBlocks = static_cast<uint32_t>(count);
  if (m_encrypt) m_generator.SetKeyInfo(GLobalData::GetInstance().GetEncryptKeyInfo());
  Json::Value info(Json::arrayValue);
  vr_block_map map;
  for (int i = 0; i < count; ++i) {
    if (Cancelled()) return end(Err_UserCancel);
    if ((result = OfferBlock(i, info, map, "CVRFileUpload::PreUpload_V3 generate_block返回结果:%d")) != Err_None)
      return end(result);
  }
  STORAGE::vr_file_block_info list;
  uint64_t itemId = 0, fileVer = 0;
  upload_api_result res(0, m_rsum);
  result = UploadAPI::TinyCreateBundle(m_token, res, m_parentId, WideToUtf8(m_name), m_fileSize, m_fileSha1, info, map,
                                       list, fileVer, itemId);
  LogTools::LogPrintf("TinyUploadCreate调用结束，返回：%d", static_cast<int>(result));
  // Taken over before the result is examined; after a commit UploadAndCommit replaces the version.
  m_fileId = itemId;
  m_fileVersion = fileVer;
  // Placed before the switch, so a stop during the create request prevents the commit.
  if (Cancelled()) result = Err_UserCancel;
  switch (static_cast<int>(result)) {
    case Err_None:
    // Even when the service already holds the block, the file still has to be committed.
    case Err_File_Block_Exists:
      result = UploadAndCommit(list, itemId, fileVer);
      break;
    case Err_Upload_Content_Exists:
      m_committed =
          CompactLine(json_args::lenient::Member(json_args::lenient::Member(res.answer, "data"), "upload_created"));
      result = Err_None;
      break;
    case Err_File_Not_Modify:
      result = Err_None;
      break;
    default:
      break;
  }
  return end(result);
}

// Sends block 0 if it was asked for, then commits. An empty list means the service has the bytes,
// and only the commit remains.
ErrorNo CVRTinyFileUpload::UploadAndCommit(const STORAGE::vr_file_block_info& list, uint64_t itemId, uint64_t fileVer) {
  ErrorNo result = Err_None;
  // A one-block file: the service can ask for block 0 and nothing else.
  // Anything more would be committed without its bytes.
  if (list.blocks.size() > 1 || (list.blocks.size() == 1 && list.blocks[0].index != 0)) {
    LogTools::LogPrintf("CVRTinyFileUpload::UploadAndCommit 服务端请求的块不符合单块文件,块数:%d",
                        static_cast<int>(list.blocks.size()));
    return Err_Server_Unknown;
  }
  if (list.blocks.size() == 1) {
    std::wstring path;
    uint64_t size = 0;
    if ((result = m_generator.generate_block(path, 0, size, m_encrypt)) != Err_None) return result;
    SetRatio(size, 0);
    result = UploadAPI::UploadBlock(path, list, 0, BlockProgress(), m_cancel);
    // Two failures do not end the upload: the block already being there, and 4004. In both cases
    // the commit decides.
    if (result != Err_None && result != Err_File_Block_Exists && static_cast<int>(result) != 4004) return result;
  }
  upload_api_result res(0);
  uint64_t committedVersion = 0;
  result = UploadAPI::TinyCommitBlocks(m_token, res, itemId, fileVer, m_fileSha1, list, m_committed, &committedVersion);
  // A failed commit leaves the version of the create request in place.
  if (result == Err_None) m_fileVersion = committedVersion;
  if (LogTools::DebugLogEnabled() || result != Err_None)
    LogTools::LogPrintf("TinyUploadCommit调用结束，返回：%d", static_cast<int>(result));
  return result;
}

// ------------------------------------------------------------------ huge

ErrorNo CVRHugeFileUpload::PreUpload(STORAGE::vr_file_block_info& list, uint64_t& itemId, uint64_t& fileVer) {
  return PreUploadSteps(list, itemId, fileVer,
                        {"CVRHugeFileUpload::PreUpload开始调用", "CVRHugeFileUpload::PreUpload调用结束，返回：%d"},
                        true);
}

// Runs before the blocks are calculated and chooses how. From 1073741824 bytes on, a sample digest
// is sent to the service; only its clear answer that no further check is needed permits the
// running mode. A smaller file, a failed sample or a failed request keeps the full SHA-1.
void CVRHugeFileUpload::DecideHuge() {
  m_huge = m_fileSize >= 1073741824ull;
  bool moreCheck = true;
  if (m_huge && CalcRsum() == Err_None) {
    bool answer = true;
    if (UploadAPI::HugeUploadCheck(m_token, answer, m_rsum, m_parentId) == Err_None) moreCheck = answer;
  }
  m_useRunningSha1 = !moreCheck;
}

// Digests a huge file by samples instead of reading it all: 1 MiB each from the start, the middle
// and the end, then the size as decimal text. For 1073741824 bytes the samples start at 0,
// 536870912 and 1072693248.
ErrorNo CVRHugeFileUpload::CalcRsum() {
  FILE* f = std::fopen(Narrow(m_localPath).c_str(), "rb");
  if (!f) return Err_Local_FileSystem;
  std::unique_ptr<FILE, int (*)(FILE*)> closer(f, &std::fclose);
  constexpr size_t kSample = 1048576;
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[kSample]);
  SHA1 sha;
  const uint64_t offsets[] = {0, m_fileSize / 2, m_fileSize >= kSample ? m_fileSize - kSample : 0};
  for (uint64_t at : offsets) {
    if (fseeko(f, static_cast<off_t>(at), SEEK_SET) != 0) return Err_Local_FileSystem;
    // A short read is an error, so the file must reach 1 MiB beyond its middle; the 1 GiB limit in
    // DecideHuge ensures that.
    if (std::fread(buffer.get(), 1, kSample, f) != kSample) return Err_Local_FileSystem;
    sha.Input(buffer.get(), kSample);
  }
  const std::string size = std::to_string(m_fileSize);
  // The size is part of the digest, so files with equal samples but different lengths get
  // different values.
  sha.Input(reinterpret_cast<const unsigned char*>(size.data()), size.size());
  uint32_t words[5];
  if (!sha.Result(words)) return Err_Local_FileSystem;
  m_rsum = BytesToHex(reinterpret_cast<const unsigned char*>(words), 20);
  return Err_None;
}

void CVRHugeFileUpload::GetFullFileSha1() {
  // Otherwise PreUploadSteps has already stored the whole-file SHA-1.
  if (!m_useRunningSha1) return;
  // The create went out without a whole-file SHA-1; the commit needs the
  // digest of every byte of the file, not of the blocks sent so far.
  if (!m_generator.IsCalculated() && m_generator.calc_blocks(false) != Err_None) return;
  m_fileSha1 = m_generator.get_file_sha1();
}

}  // namespace VRFILE_UPDOWN

CVRUploadFactory& CVRUploadFactory::GetInstance() {
  static CVRUploadFactory factory;
  return factory;
}

// Chooses the engine by file size. The object is made with plain new and not kept here, so the
// caller owns it, and the result is null when memory runs out.
VRFILE_UPDOWN::IFileUpload* CVRUploadFactory::CreateUploadObect(const std::string& token, const std::string& second,
                                                                uint64_t parentId, const std::wstring& localPath,
                                                                const std::wstring& workFolder,
                                                                const std::wstring& name) {
  uint64_t size = 0;
  // An unreadable size counts as 0 and gives the one-block engine, whose perform reads the size
  // again and reports the error.
  if (FileHelper::getFileSize(localPath, size) != Err_None) size = 0;
  using namespace VRFILE_UPDOWN;
  // Exactly kBlockSize bytes still fit the one-block engine; one byte more needs a second block.
  if (size <= kBlockSize)
    return new (std::nothrow) CVRTinyFileUpload(token, second, parentId, localPath, workFolder, name);
  // The same limit as in DecideHuge: a file of exactly 1073741824 bytes goes to the huge engine.
  if (size < 1073741824ull)
    return new (std::nothrow) CVRFileUpload(token, second, parentId, localPath, workFolder, name);
  return new (std::nothrow) CVRHugeFileUpload(token, second, parentId, localPath, workFolder, name);
}
