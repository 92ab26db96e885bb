#include "transfer/upload/BigFileUpload.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>

#include <json/json.h>

#include "LogTools.h"
#include "StringHelper.h"
#include "context/GLobalData.h"
#include "http/BlockRequests.h"
#include "http/ServerApi.h"
#include "http/UploadAPI.h"
#include "operations/FileHelper.h"
#include "transfer/StepLog.h"

namespace VRFILE_UPDOWN {

namespace {

constexpr size_t kBatch = 16;
constexpr int kPutAttempts = 4;
constexpr int kCommits = 4;
// A block is read, sealed and digested in pieces of this size (a multiple of
// the cipher block), each piece still in the processor's cache for the next
// pass over it.
constexpr size_t kPiece = 256 * 1024;

struct FdCloser {
  int fd = -1;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// Up to `n` bytes at `offset`: how many came (fewer only at the end of the
// file), or -1 when the read failed.
ssize_t ReadAt(int fd, char* out, size_t n, uint64_t offset) {
  size_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd, out + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void StartLine(const std::string& text) {
  if (LogTools::DebugLogEnabled()) LogTools::LogPrintf("%s", text.c_str());
}

}  // namespace

CBigFileUpload::~CBigFileUpload() {
  // perform() always joins; this only guards an engine deleted mid-way.
  m_interrupt = true;
  for (auto& t : m_threads)
    if (t.joinable()) t.join();
  StopConfirms();
}

void CBigFileUpload::Log(const char* format, ...) const {
  char line[2048];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  LogTools::LogPrintf("%s::%s", Name(), line);
}

void CBigFileUpload::Record(std::atomic<int>& slot, ErrorNo code) {
  int none = 0;
  slot.compare_exchange_strong(none, static_cast<int>(code));
}

void CBigFileUpload::InterruptAll() {
  m_interrupt = true;
  m_carry.Wake();
  WakeWaiters();
}

void CBigFileUpload::SleepInterruptible(int ms) const {
  const int64_t until = NowMs() + ms;
  while (NowMs() < until) {
    InterruptionPoint();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  InterruptionPoint();
}

uint64_t CBigFileUpload::PlainLength(uint64_t index) const {
  const uint64_t start = index * kBlockSize;
  if (start >= m_info.fileSize) return 0;
  return std::min<uint64_t>(kBlockSize, m_info.fileSize - start);
}

ErrorNo CBigFileUpload::perform() {
  ErrorNo code = Err_None;
  CStepLog step(std::string(Name()) + "::perform开始调用", std::string(Name()) + "::perform结束调用,错误码:%d", code);
  m_failedStatus.Clear();
  HttpOutcome::StatusNoteScope noted(&m_failedStatus);
  if ((code = Prepare()) != Err_None) return code;
  code = Uploading();
  code = ResultMap(code);
  return code;
}

ErrorNo CBigFileUpload::Prepare() {
  ErrorNo code = Err_None;
  if ((code = BeginUpload()) != Err_None) return code;
  // The readers need the size; the create needs the whole file's SHA-1. The
  // readers take the blocks' digests while that one pass runs on this thread
  // (it is a single sequential digest, the rest of the machine would idle),
  // and the uploaders start once it is known.
  if ((code = FileHelper::getFileSize(m_info.localPath, m_info.fileSize)) != Err_None) return code;
  return HashWhileReading();
}

ErrorNo CBigFileUpload::HashWhileReading() {
  StartReaders();
  const ErrorNo code = m_hlp.CalFileSha1();
  if (code != Err_None) {
    InterruptAll();
    for (auto& t : m_threads)
      if (t.joinable()) t.join();
    m_threads.clear();
    // The blocks the readers sealed meanwhile are never sent: their buffers
    // go back now, not when the task ends.
    m_carry.Clear();
    return code;
  }
  StartUploaders();
  return Err_None;
}

ErrorNo CBigFileUpload::InitThread() {
  StartReaders();
  StartUploaders();
  return Err_None;
}

int CBigFileUpload::UploaderCount() { return std::max(1, GLobalData::GetInstance().GetUploadBlockThreadCount()); }

void CBigFileUpload::StartReaders() {
  m_readerError = 0;
  m_uploaderError = 0;
  const int readers = UploaderCount() / 2 + 1;
  // Room for a batch waiting for its offer and one block in each reader.
  m_carry.SetLimit(kBatch + static_cast<size_t>(readers), kBatch);
  for (int i = 0; i < readers; ++i) m_threads.emplace_back(&CBigFileUpload::FileBlockThread, this, i);
}

void CBigFileUpload::StartUploaders() {
  try {
    m_confirmer = std::thread(&CBigFileUpload::ConfirmThread, this);
    std::lock_guard<std::mutex> g(m_confirmLock);
    m_confirming = true;
  } catch (const std::system_error&) {
    // Without the thread every uploader confirms its own blocks.
  }
  for (int i = 0; i < UploaderCount(); ++i) m_threads.emplace_back(&CBigFileUpload::FileUploadThread, this, i);
  if (LogTools::DebugLogEnabled()) Log("InitThread结束调用");
}

ErrorNo CBigFileUpload::OnBlockRead(int64_t, const char*, size_t) { return Err_None; }

void CBigFileUpload::FileBlockThread(int i) {
  FdCloser file{::open(WideToUtf8(m_info.localPath).c_str(), O_RDONLY | O_CLOEXEC)};
  ReaderScratch scratch;
  try {
    if (file.fd < 0) {
      Record(m_readerError, Err_Local_Open);
      Log("FileBlockThread(%d)打开文件错误:%d", i, errno);
    } else {
      for (;;) {
        InterruptionPoint();
        int64_t k;
        {
          std::lock_guard<std::mutex> g(m_indexLock);
          k = m_nextIndex++;
        }
        const uint64_t offset = static_cast<uint64_t>(k) * kBlockSize;
        if (offset >= m_info.fileSize) break;
        InterruptionPoint();
        auto block = std::make_shared<final_block>();
        block->index = static_cast<uint64_t>(k);
        // An encrypted block is sealed into a buffer of the carry when there
        // is room, so that its PUT sends it as it is.
        block_buffer sealed;
        bool carry = false;
        if (m_info.encrypt) {
          const auto lent = m_carry.Lend(sealed, m_interrupt, [this] { return Cancelled(); });
          if (lent == sealed_carry::Lent::kStopped) {
            InterruptionPoint();
            Record(m_readerError, Err_UserCancel);
            break;
          }
          carry = lent == sealed_carry::Lent::kBuffer;
        }
        InterruptionPoint();
        ErrorNo code = DigestBlock(file.fd, block, carry ? &sealed : nullptr, scratch);
        if (carry) {
          if (code == Err_None)
            m_carry.Keep(block->index, std::move(sealed));
          else
            m_carry.GiveBack(std::move(sealed));
        }
        if (code != Err_None) {
          Record(m_readerError, code);
          if (code != Err_UserCancel) Log("FileBlockThread(%d)读取文件错误:%d", i, int(code));
          break;
        }
        m_readQueue.Push(block);
        RememberBlock(block);
        if (PlainLength(block->index) < kBlockSize) break;
        InterruptionPoint();
        if (Cancelled()) {
          Record(m_readerError, Err_UserCancel);
          break;
        }
      }
    }
  } catch (const thread_interrupted&) {
    Log("FileBlockThread(%d)退出", i);
  }
  const int err = m_readerError.load();
  if (LogTools::DebugLogEnabled() || err != 0) Log("FileBlockThread结束调用,错误代码：%d", err);
  if (err != 0) InterruptAll();
}

ErrorNo CBigFileUpload::DigestBlock(int fd, const final_block_ptr& block, block_buffer* sealed, ReaderScratch& s) {
  ErrorNo code = Err_None;
  CStepLog step("CUpFileHlp::GetElemInfo开始调用", "CUpFileHlp::GetElemInfo 结束调用,错误代码:%d", code);
  const uint64_t k = block->index;
  const uint64_t offset = k * kBlockSize;
  const size_t n = static_cast<size_t>(PlainLength(k));
  const bool encrypt = m_info.encrypt;
  if (encrypt && (code = m_hlp.BeginSeal(s.sealer)) != Err_None) return code;
  if (!s.piece) s.piece.reset(new unsigned char[kPiece + 32]);
  CBlockDigests digests;
  // `len` plain bytes at `in`, sealed to `out` (which may be `in`) when the
  // upload is encrypted, into the digests; at the end the last cipher block.
  auto pass = [&](const unsigned char* in, size_t len, unsigned char* out) {
    if (!encrypt) {
      digests.Add(in, len);
      return true;
    }
    size_t written = 0;
    if (!s.sealer.Update(in, len, out, written)) return false;
    digests.Add(out, written);
    return true;
  };
  auto finish = [&](unsigned char* out) {
    if (!encrypt) return true;
    size_t written = 0;
    if (!s.sealer.Finish(out, written)) return false;
    digests.Add(out, written);
    return true;
  };
  // What a read gave: nothing at all is a failed read, less than the size
  // hashed before means the file shrank (its blocks would never add up to
  // the announced file).
  auto readFailed = [&](ssize_t got, size_t want, size_t at) {
    if (got == static_cast<ssize_t>(want)) return Err_None;
    if (got < 0 || (got == 0 && at == 0)) return Err_Local_Read;
    return Err_Local_FileChanged;
  };
  auto* sealedBytes = sealed ? reinterpret_cast<unsigned char*>(sealed->data()) : nullptr;
  size_t out = 0;  // sealed bytes written into `sealed`
  if (WholeBlocks()) {
    // The plain block whole first (OnBlockRead), then sealed and digested
    // piece by piece: in place in the carried buffer, else through the
    // piece buffer.
    if (!sealedBytes && !s.whole && !(s.whole = block_buffer::Map())) return code = Err_Local_Read;
    auto* plain = sealedBytes ? sealedBytes : reinterpret_cast<unsigned char*>(s.whole.data());
    if ((code = readFailed(ReadAt(fd, reinterpret_cast<char*>(plain), n, offset), n, 0)) != Err_None) return code;
    InterruptionPoint();
    if ((code = OnBlockRead(static_cast<int64_t>(k), reinterpret_cast<const char*>(plain), n)) != Err_None) return code;
    for (size_t at = 0; at < n; at += kPiece) {
      const size_t len = std::min(kPiece, n - at);
      unsigned char* to = sealedBytes ? plain + at : s.piece.get();
      if (!pass(plain + at, len, to)) return code = Err_Crypt_Failed;
      if (sealedBytes) out = at + (len & ~size_t(15));
    }
    if (!finish(sealedBytes ? sealedBytes + out : s.piece.get())) return code = Err_Crypt_Failed;
  } else {
    // Read, sealed and digested piece by piece: into the carried buffer,
    // else through the piece buffer.
    for (size_t at = 0; at < n; at += kPiece) {
      const size_t len = std::min(kPiece, n - at);
      unsigned char* to = sealedBytes ? sealedBytes + at : s.piece.get();
      if ((code = readFailed(ReadAt(fd, reinterpret_cast<char*>(to), len, offset + at), len, at)) != Err_None)
        return code;
      if (!pass(to, len, to)) return code = Err_Crypt_Failed;
      if (sealedBytes) out = at + (len & ~size_t(15));
    }
    if (!finish(sealedBytes ? sealedBytes + out : s.piece.get())) return code = Err_Crypt_Failed;
  }
  digests.Finish(*block);
  if (sealed) sealed->resize(static_cast<size_t>(block->size));
  return code;
}

void CBigFileUpload::FileUploadThread(int i) {
  HttpOutcome::StatusNoteScope noted(&m_failedStatus);
  bool interrupted = false;
  try {
    InterruptionPoint();
    for (;;) {
      InterruptionPoint();
      if (Cancelled()) {
        Record(m_uploaderError, Err_UserCancel);
        break;
      }
      uint64_t skipped = 0;
      ErrorNo code = CreateAndDiff(skipped);
      if (code != Err_None && code != Err_File_Block_Exists) {
        Record(m_uploaderError, code);
        break;
      }
      InterruptionPoint();
      if (skipped > 0) OnBytesHeld(static_cast<double>(skipped));
      if (m_allQueued.load() && m_uploadQueue.Empty()) break;
      if (m_uploadQueue.Empty()) {
        SleepInterruptible(10);
        continue;
      }
      final_block_ptr block = m_uploadQueue.PopFront();
      if (!block) continue;
      code = UploadBlock(block);
      if (code != Err_None) {
        Record(m_uploaderError, code);
        break;
      }
    }
  } catch (const thread_interrupted&) {
    Log("FileUploadThread(%d)退出", i);
    interrupted = true;
  }
  const int err = m_uploaderError.load();
  if (LogTools::DebugLogEnabled() || err != 0) Log("FileUploadThread(%d)结束调用,错误代码：%d", i, err);
  if (err != 0 && !interrupted) InterruptAll();
}

ErrorNo CBigFileUpload::CreateAndDiff(uint64_t& skippedBytes) {
  ErrorNo code = Err_None;
  if (Huge()) StartLine(std::string(Name()) + "::CreateAndDiff开始调用");
  CStepLog end(std::string(Name()) + "::CreateAndDiff结束调用,错误码：%d", code);
  std::lock_guard<std::mutex> g(m_createLock);
  if (!m_uploadQueue.Empty()) return code;
  if (m_readQueue.Empty()) {
    // Every block read and every one of them offered (the last batch may
    // have been taken just before the last reader raised the all-read flag).
    if (m_allRead.load()) m_allQueued = true;
    return code;
  }
  final_block_list batch;
  if (m_readQueue.Size() >= kBatch)
    m_readQueue.Take(batch, kBatch);
  else if (!m_allRead.load())
    return code;
  else
    m_readQueue.Take(batch, kBatch);

  final_block_list needed;
  const std::string token = m_info.token;
  if (!m_created) {
    m_created = true;
    upload_api_result res(Huge(), Rsum());
    code = UploadAPI::UploadCreate(token, res, m_info.parentXid, WideToUtf8(m_info.fileName), m_info.fileSize,
                                   m_info.sha1, batch, needed, m_info.fileVersion, m_info.xid);
    if (code == Err_Upload_Content_Exists) {
      Json::FastWriter writer;
      m_info.fileInfoFinal = writer.write(res.answer["data"]["upload_created"]);
      return code;
    }
  } else {
    upload_api_result res(Huge());
    code = UploadAPI::UploadDiff(token, res, m_info.xid, m_info.fileVersion, batch, needed);
  }
  m_openXid = m_info.xid;
  m_openVersion = m_info.fileVersion;
  m_sentCount += static_cast<int>(batch.size());
  // Blocks the service already holds count as sent, with their real length.
  for (const auto& offered : batch) {
    bool asked = false;
    for (const auto& n : needed)
      if (n->index == offered->index) asked = true;
    if (!asked) {
      skippedBytes += PlainLength(offered->index);
      m_carry.Drop(offered->index);
    }
  }
  for (const auto& n : needed) {
    m_carry.Offered(n->index);
    m_uploadQueue.Push(n);
    if (ErrorNo miss = UpdateBlock(n); miss != Err_None) return code = miss;
  }
  if (m_allRead.load() && m_readQueue.Empty()) m_allQueued = true;
  if (!needed.empty()) code = Err_None;
  return code;
}

// A block's bytes as its PUT sends them, read (and sealed) from the file
// piece by piece as libcurl asks for them: no block-sized buffer for a block
// the carry did not keep. Asked again from an earlier position (libcurl
// sending the block again), it starts over.
class CBigFileUpload::BlockStream {
 public:
  BlockStream(CBigFileUpload& engine, uint64_t index)
      : m_engine(engine),
        m_offset(index * kBlockSize),
        m_plain(static_cast<size_t>(engine.PlainLength(index))),
        m_sealed(engine.m_info.encrypt) {}

  // Opens the file; a failure is logged and returned.
  ErrorNo Open() {
    m_file.fd = ::open(WideToUtf8(m_engine.m_info.localPath).c_str(), O_RDONLY | O_CLOEXEC);
    if (m_file.fd < 0) {
      m_engine.Log("GetFileBlock 打开文件错误,错误代码:%d", errno);
      return Err_Local_Open;
    }
    return Err_None;
  }
  size_t Length() const { return m_sealed ? static_cast<size_t>(VAesFileVR3::EncryptedSize(m_plain)) : m_plain; }
  // Why the stream stopped a PUT (none while it did not).
  ErrorNo Failure() const { return m_failure; }

  bool Read(size_t at, char* out, size_t n) {
    if (!m_sealed) {
      const ssize_t got = ReadAt(m_file.fd, out, n, m_offset + at);
      if (got == static_cast<ssize_t>(n)) return true;
      return Fail(got < 0 ? Err_Local_Read : Err_Local_FileChanged);
    }
    if (at < m_stageFrom && !Restart()) return false;
    while (n > 0) {
      if (at >= m_stageFrom + m_stageLength) {
        if (!Fill()) return false;
        continue;
      }
      const size_t from = at - m_stageFrom;
      const size_t k = std::min(n, m_stageLength - from);
      std::memcpy(out, m_stage.get() + from, k);
      out += k;
      at += k;
      n -= k;
    }
    return true;
  }

 private:
  bool Fail(ErrorNo why) {
    if (m_failure == Err_None) m_failure = why;
    if (why == Err_Local_Read) m_engine.Log("GetFileBlock读取文件错误:%d", errno);
    return false;
  }
  bool Restart() {
    m_plainRead = 0;
    m_stageFrom = m_stageLength = 0;
    m_begun = false;
    return true;
  }
  // The next piece of sealed bytes into the stage.
  bool Fill() {
    if (!m_begun) {
      if (m_engine.m_hlp.BeginSeal(m_sealer) != Err_None) return Fail(Err_Crypt_Failed);
      if (!m_stage) m_stage.reset(new unsigned char[kPiece + 32]);
      m_begun = true;
    }
    if (m_plainRead >= m_plain) return Fail(Err_Crypt_Failed);  // asked past the end
    const size_t len = std::min(kPiece, m_plain - m_plainRead);
    const ssize_t got = ReadAt(m_file.fd, reinterpret_cast<char*>(m_stage.get()), len, m_offset + m_plainRead);
    if (got != static_cast<ssize_t>(len)) return Fail(got < 0 ? Err_Local_Read : Err_Local_FileChanged);
    size_t written = 0, last = 0;
    if (!m_sealer.Update(m_stage.get(), len, m_stage.get(), written)) return Fail(Err_Crypt_Failed);
    m_plainRead += len;
    if (m_plainRead == m_plain && !m_sealer.Finish(m_stage.get() + written, last)) return Fail(Err_Crypt_Failed);
    m_stageFrom += m_stageLength;
    m_stageLength = written + last;
    return true;
  }

  CBigFileUpload& m_engine;
  const uint64_t m_offset;
  const size_t m_plain;
  const bool m_sealed;
  FdCloser m_file;
  ErrorNo m_failure = Err_None;
  VAesFileVR3::CBlockSealer m_sealer;
  bool m_begun = false;
  std::unique_ptr<unsigned char[]> m_stage;
  size_t m_plainRead = 0;  // plain bytes sealed so far
  size_t m_stageFrom = 0;  // position of the stage's first byte in the block as sent
  size_t m_stageLength = 0;
};

ErrorNo CBigFileUpload::UploadBlock(const final_block_ptr& block) {
  ErrorNo code = Err_None;
  if (Huge()) StartLine(std::string(Name()) + "::UploadBlock开始调用");
  CStepLog end(std::string(Name()) + "::UploadBlock结束调用,错误码：%d", code);
  // Sealed by its reader and kept, or (not kept, or sent again after the
  // commit) read and sealed again as it goes out.
  struct Carried {
    sealed_carry& carry;
    block_buffer bytes;
    bool taken = false;
    ~Carried() {
      if (taken) carry.Sent(std::move(bytes));
    }
  } carried{m_carry, {}, false};
  std::unique_ptr<BlockStream> stream;
  if (m_info.encrypt) carried.taken = m_carry.Take(block->index, carried.bytes);
  if (!carried.taken) {
    stream = std::make_unique<BlockStream>(*this, block->index);
    if ((code = stream->Open()) != Err_None) return code;
  }
  GLobalData& g = GLobalData::GetInstance();
  const std::string url = server_api::make_url_string(g.GetUploadHost(), block->stub, g.IsUseHttps());
  const std::string source = WideToUtf8(m_info.localPath);
  for (int attempt = 1; attempt <= kPutAttempts; ++attempt) {
    // The uploader's kept-alive connection, shared with its confirms.
    if (carried.taken)
      code = PutBlock(url, block->headers, carried.bytes.data(), carried.bytes.size(), false);
    else
      code = PutBlock(
          url, block->headers, [&](size_t at, char* out, size_t n) { return stream->Read(at, out, n); },
          stream->Length(), false);
    if (Cancelled()) return code = Err_UserCancel;
    if (code == Err_None) break;
    // The file could not be read as it was digested, or the server refuses
    // the upload: sending it again changes nothing. A server that said how
    // long to wait (Retry-After) is not asked again sooner: the task waits.
    if ((stream && stream->Failure() != Err_None) || m_failedStatus.Refused() || m_failedStatus.Answers().waitAsked > 0)
      break;
    if (attempt < kPutAttempts)
      Log("UploadBlock调用结束,上传url=【%s】,源文件【%s】,返回值【%d】,重试:%d", url.c_str(), source.c_str(),
          int(code), attempt);
    else
      Log("UploadBlock调用结束,上传url=【%s】,源文件【%s】,返回值【%d】", url.c_str(), source.c_str(), int(code));
  }
  if (code != Err_None) {
    // Bytes read again after the file changed no longer match the digest
    // the service was given, and it refuses them: that is the file's change.
    if (!(FileStamp::Of(m_info.localPath) == m_stamp) || (stream && stream->Failure() == Err_Local_FileChanged)) {
      Log("UploadBlock: 文件在上传过程中被修改");
      code = Err_Local_FileChanged;
    } else if (stream && stream->Failure() != Err_None) {
      code = stream->Failure();
    }
    return code;
  }
  ConfirmBlock(block);
  return code;
}

void CBigFileUpload::ConfirmBlock(const final_block_ptr& block) {
  PendingConfirm c{m_openXid.load(), m_openVersion.load(), block};
  {
    std::lock_guard<std::mutex> g(m_confirmLock);
    if (m_confirming) {
      m_confirms.push_back(std::move(c));
      m_confirmWake.notify_one();
      return;
    }
  }
  upload_api_result res(Huge());
  // Advisory only: its failure fails nothing, so it names no status.
  HttpOutcome::StatusNoteScope unnoted(nullptr);
  UploadAPI::BlockUploadConfirm(m_info.token, res, c.xid, c.version, c.block);
}

void CBigFileUpload::ConfirmThread() {
  std::unique_lock<std::mutex> g(m_confirmLock);
  for (;;) {
    m_confirmWake.wait(g, [this] { return !m_confirms.empty() || m_confirmsEnd; });
    // An interrupted upload rolls back or fails: its confirms are dropped.
    if (m_interrupt.load()) m_confirms.clear();
    if (m_confirms.empty()) break;
    PendingConfirm c = std::move(m_confirms.front());
    m_confirms.pop_front();
    g.unlock();
    upload_api_result res(Huge());
    UploadAPI::BlockUploadConfirm(m_info.token, res, c.xid, c.version, c.block);  // advisory only
    g.lock();
  }
}

void CBigFileUpload::StopConfirms() {
  {
    std::lock_guard<std::mutex> g(m_confirmLock);
    m_confirmsEnd = true;
  }
  m_confirmWake.notify_one();
  if (m_confirmer.joinable()) m_confirmer.join();
  std::lock_guard<std::mutex> g(m_confirmLock);
  m_confirms.clear();
  m_confirmsEnd = false;
  m_confirming = false;
}

ErrorNo CBigFileUpload::RememberBlock(const final_block_ptr& block) {
  std::lock_guard<std::mutex> g(m_mapLock);
  m_blocks.emplace(static_cast<int>(block->index), block);
  if (static_cast<uint64_t>(m_blocks.size()) * kBlockSize >= m_info.fileSize) m_allRead = true;
  return Err_None;
}

ErrorNo CBigFileUpload::UpdateBlock(const final_block_ptr& block) {
  std::lock_guard<std::mutex> g(m_mapLock);
  auto it = m_blocks.find(static_cast<int>(block->index));
  if (it == m_blocks.end()) return Err_Block_Unknown;
  it->second = block;
  return Err_None;
}

ErrorNo CBigFileUpload::Uploading() {
  ErrorNo code = Err_None;
  CStepLog step(std::string(Name()) + "::Uploading开始调用", std::string(Name()) + "::Uploading结束调用,错误代码:%d",
                code);
  for (auto& t : m_threads)
    if (t.joinable()) t.join();
  m_threads.clear();
  StopConfirms();
  m_carry.Clear();
  if (m_readerError.load() != 0) return code = static_cast<ErrorNo>(m_readerError.load());
  if (m_uploaderError.load() != 0) return code = static_cast<ErrorNo>(m_uploaderError.load());
  // What was hashed and sent must still be the file: never commit a mix of
  // old and new bytes.
  if (!(FileStamp::Of(m_info.localPath) == m_stamp) || m_stamp.size != m_info.fileSize) {
    Log("Uploading: 文件在上传过程中被修改");
    return code = Err_Local_FileChanged;
  }
  if ((code = BeforeCommit()) != Err_None) return code;
  for (int round = 1; round <= kCommits; ++round) {
    code = Commit();
    if (code != Err_Commit_Again) break;
    Log("Commit重试,错误码:%d", int(code));
  }
  return code;
}

ErrorNo CBigFileUpload::Commit() {
  ErrorNo code = Err_None;
  if (Huge()) StartLine(std::string(Name()) + "::Commit开始调用");
  std::vector<int32_t> notCommitted;
  upload_api_result res(Huge());
  uint64_t committedVersion = 0;
  code = UploadAPI::UploadCommit(m_info.token, res, m_info.xid, m_info.fileVersion, m_info.sha1, m_sentCount.load() - 1,
                                 notCommitted, m_info.fileInfoFinal, &committedVersion);
  // The version the service stored is the one its commit names, which need
  // not be the one the create announced.
  if (code == Err_None) m_info.fileVersion = committedVersion;
  if (code == Err_Already_Exist) NameTakenAtCommit();
  for (int32_t index : notCommitted) {
    auto it = m_blocks.find(index);  // every thread has ended
    if (it == m_blocks.end()) return code = Err_Block_Unknown;
    if (ErrorNo sent = UploadBlock(it->second); sent != Err_None) return code = sent;
  }
  if (!notCommitted.empty()) return code = Err_Commit_Again;
  return code;
}

void CBigFileUpload::ResetRound() {
  m_carry.Clear();
  m_readQueue.Clear();
  m_uploadQueue.Clear();
  m_blocks.clear();
  m_nextIndex = 0;
  m_allRead = false;
  m_allQueued = false;
  m_readerError = 0;
  m_uploaderError = 0;
  m_created = false;
  m_sentCount = 0;
  m_interrupt = false;
  m_info.xid = 0;
  m_info.fileVersion = 0;
  m_openXid = 0;
  m_openVersion = 0;
}

ErrorNo CBigFileUpload::SendAgain() {
  ResetRound();
  if (ErrorNo code = InitThread(); code != Err_None) return code;
  return Uploading();
}

}  // namespace VRFILE_UPDOWN
