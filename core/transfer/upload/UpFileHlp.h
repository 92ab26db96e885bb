#pragma once
// The work the three upload engines share: the whole-file SHA-1 before an
// upload (resumed from the hash cache for files above 120 MiB), the
// description of one block as it will be sent (weak and strong digest,
// size), the engine's dynamic key and block encryption.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "http/BlockRecords.h"
#include "http/ErrorNo.h"
#include "transfer/BlockCrypto.h"
#include "transfer/Digests.h"
#include "transfer/HashCache.h"
#include "transfer/IFileUpload.h"

namespace VRFILE_UPDOWN {

// Files above this size keep their SHA-1 state in the hash cache.
constexpr uint64_t kHashCacheThreshold = 125829120;

class CUpFileHlp {
 public:
  CUpFileHlp();

  // Copies of the engine's delegates and its record, before any other call.
  void Attach(CancelDelegate cancel, ProgressDelegate progress, UpInfo* request);

  // Size and time of the file into the record, then its SHA-1 (from the
  // cache when it is complete there, else resumed from the saved state).
  ErrorNo CalFileSha1();
  ErrorNo GetFileSha1();
  ErrorNo LoadHashState();
  void SaveHashState();
  // Records a whole-file SHA-1 computed elsewhere (the huge-file engine).
  ErrorNo SaveFinishedHash(const SHA1_CTX& object);

  // Weak, strong digest and size of the bytes as they will be sent. When
  // the upload is encrypted and `sealed` is given, the encryption is left
  // there (replacing what it held) for the PUT.
  static ErrorNo GetElemInfo(final_block_ptr& block, CUpFileHlp& hlp, const char* data, int count,
                             std::string* sealed = nullptr);
  ErrorNo GenerateDynaicKey();
  static ErrorNo EncryBlock(std::string& out, CUpFileHlp& hlp, const char* data, int count);

  uint64_t HashedBytes() const { return m_hashedBytes; }
  bool DigestFromCache() const { return m_digestComplete; }

 private:
  void Report();
  file_hash_info_ptr NewRecord(uint64_t mtime);

  CancelDelegate m_cancel;
  ProgressDelegate m_progress;
  UpInfo* request = nullptr;
  file_hash_info_ptr m_hashInfo;
  uint64_t m_hashedBytes = 0;
  bool m_digestComplete = false;
  SHA1_CTX m_sha1;
  VAesFileVR3::CBlockKey m_key{"CUpFileHlp"};
};

// Lower-case hex text of bytes.
std::string HexText(const unsigned char* data, size_t n);

// Counts the bytes the block transfers report and hands the total to the
// caller's progress delegate at most once a second. Transfers of several
// threads report at once.
class CUploadProgressMeter {
 public:
  void Add(double bytes, uint64_t fileSize, const ProgressDelegate& progress);

 private:
  std::mutex m_lock;
  int64_t m_lastReportMs = 0;
  double m_intervalBytes = 0;
  uint64_t m_uploadedBytes = 0;
};

// Size and modification time (ns) of a local file, to see it change.
struct FileStamp {
  bool ok = false;
  uint64_t size = 0;
  int64_t mtimeNs = 0;
  static FileStamp Of(const std::wstring& path);
  bool operator==(const FileStamp& o) const { return ok && o.ok && size == o.size && mtimeNs == o.mtimeNs; }
};

// What the one-block engine and the block engines share: the request
// record, the delegates, the helper, the progress meter and the file as it
// was before hashing; the check that the file exists, the PUT of one block
// with its retries, and the mapping of the upload's outcome to the result.
class CUploadEngine : public IFileUpload {
 public:
  void Encrypt(bool on) override { m_info.encrypt = on; }
  void setCancelDelegate(CancelDelegate cancel) override { m_cancel = std::move(cancel); }
  void setProgressDelegate(ProgressDelegate progress) override { m_progress = std::move(progress); }
  uint64_t GetFileVersion() override { return m_info.fileVersion; }
  const std::string& GetFileSha1() const override { return m_info.sha1; }
  const std::string& GetFileInfoFinal() const override { return m_info.fileInfoFinal; }
  uint64_t GetFileId() override { return m_info.xid; }
  void Init(const UpInfo& info) override { m_info = info; }

 protected:
  // The engine's class name, the first word of its log lines.
  virtual const char* Name() const = 0;
  virtual int Huge() const { return 0; }
  virtual std::string Rsum() const { return std::string(); }

  ErrorNo SafeCheck();
  bool Cancelled() const { return m_cancel && m_cancel(); }
  bool OnBlockProgress(ProgressType type, double a, double b, double c);
  // PUTs `length` bytes of `body` to the block address `slot` names, up to
  // four tries, over the calling thread's kept-alive connection (and its
  // easy handle too with `keptHandle`); `failed` hears of each failed try.
  ErrorNo PutBlock(const final_block_ptr& slot, const char* body, size_t length, bool keptHandle,
                   const std::function<void(const std::string& url, ErrorNo code, int attempt)>& failed);
  // The result of the upload whose last step returned `code`: content the
  // service holds already counts as uploaded; a cancel or a file changed
  // meanwhile rolls the open version back; a name that exists is moved to
  // the new content, or, when the service does not hold that content after
  // all, `again` sends the bytes as a new version.
  ErrorNo MapResult(ErrorNo code, const std::function<ErrorNo()>& again);

  UpInfo m_info;
  CancelDelegate m_cancel;
  ProgressDelegate m_progress;
  CUpFileHlp m_hlp;
  CUploadProgressMeter m_meter;
  FileStamp m_stamp;  // the file as it was before hashing
};

}  // namespace VRFILE_UPDOWN
