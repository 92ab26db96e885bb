#pragma once
// What the block and the one-block upload engines share: the request record,
// the caller's delegates, the upload helper, the progress meter and the
// file's stamp taken before hashing; the check that the file is there, and
// what an upload's outcome becomes (held content taken over, a cancel or a
// changed file rolled back).
#include <cstdint>
#include <functional>
#include <string>

#include <json/value.h>

#include "http/HttpOutcome.h"
#include "transfer/IFileUpload.h"
#include "transfer/upload/UpFileHlp.h"

namespace VRFILE_UPDOWN {

// Size and modification time (ns) of a local file, to see it change.
struct FileStamp {
  bool ok = false;
  uint64_t size = 0;
  int64_t mtimeNs = 0;
  static FileStamp Of(const std::wstring& path);
  bool operator==(const FileStamp& o) const { return ok && o.ok && size == o.size && mtimeNs == o.mtimeNs; }
};

class CUploadEngine : public IFileUpload {
 public:
  void Encrypt(bool on) override { m_info.encrypt = on; }
  void setCancelDelegate(CancelDelegate cancel) override { m_cancel = std::move(cancel); }
  void setProgressDelegate(ProgressDelegate progress) override { m_progress = std::move(progress); }
  uint64_t GetFileVersion() override { return m_info.fileVersion; }
  const std::string& GetFileSha1() const override { return m_info.sha1; }
  const std::string& GetFileInfoFinal() const override { return m_info.fileInfoFinal; }
  uint64_t GetFileId() override { return m_info.xid; }
  int FailedStatus() override { return m_failedStatus.Status(); }
  HttpOutcome::PathRefusal FailedPath() override { return m_failedStatus.Path(); }
  HttpOutcome::Met AnswersMet() override { return m_failedStatus.Answers(); }
  void Init(const UpInfo& info) override { m_info = info; }

 protected:
  // The class name the engine's log lines start with.
  virtual const char* Name() const = 0;
  // The huge flag and sampled digest its requests carry.
  virtual int Huge() const { return 0; }
  virtual std::string Rsum() const { return std::string(); }
  // Sends the bytes again from a new create: the service answered that it
  // held the content (4010) and then could not take it over (4009), or the
  // name was taken by another item before the commit.
  virtual ErrorNo SendAgain() = 0;

  // The first steps of every upload: the file must exist (else
  // Err_File_Not_Exist), its stamp is taken before hashing and the helper
  // gets the delegates and the record.
  ErrorNo BeginUpload();
  // The upload's result as the caller sees it: content the service already
  // holds is a success (a held name is taken over as a new version of that
  // content), a cancel or a changed file rolls the open upload back.
  ErrorNo ResultMap(ErrorNo code);
  // The bytes a block transfer reports, for the caller's progress; true
  // stops the transfer (the caller cancelled).
  bool OnBlockProgress(ProgressType type, double a, double bytes, double c);
  // A PUT of `block` (its URL) has sent its first `sent` bytes: bytes of the
  // block counted before (an earlier PUT of it whose answer was lost) are
  // not counted again. True stops the transfer.
  bool OnBlockSent(const std::string& block, uint64_t sent);
  // A progress tick of a PUT, also while nothing moves: the caller hears
  // the speed fall. True stops the transfer.
  bool OnBlockTick();
  // Bytes the service already holds, for the caller's progress (not its speed).
  void OnBytesHeld(double bytes) { m_meter.Found(bytes); }
  // One PUT of a block's bytes as they are sent, with the headers the
  // service named for the block, over the calling thread's kept-alive
  // connection (and its kept easy handle when `keptHandle`); told to
  // OnBlockSent and OnBlockTick, stopped by the cancel delegate. A failure is logged and
  // returned; the caller decides whether to try again.
  ErrorNo PutBlock(const std::string& url, const Json::Value& headers, const char* body, size_t length,
                   bool keptHandle);
  // The same with the bytes made piece by piece as they go out: `source`
  // fills `n` bytes from position `at` (false fails the PUT).
  using BlockSource = std::function<bool(size_t at, char* out, size_t n)>;
  ErrorNo PutBlock(const std::string& url, const Json::Value& headers, BlockSource source, size_t length,
                   bool keptHandle);
  bool Cancelled() const { return m_cancel && m_cancel(); }
  // A commit answered 4010: another item took the name after this upload's
  // create (two uploads of one name at once). Unlike a create's 4010 it names
  // no existing file; ResultMap sends the bytes again as a new version.
  void NameTakenAtCommit() { m_takenAtCommit = true; }

  UpInfo m_info;
  CancelDelegate m_cancel;
  ProgressDelegate m_progress;
  CUpFileHlp m_hlp;
  CUploadProgressMeter m_meter;
  FileStamp m_stamp;  // the file as it was before hashing
  // Told by the requests of perform and the uploaders
  // (HttpOutcome::StatusNoteScope); a refused PUT is not sent again.
  HttpOutcome::StatusNote m_failedStatus;

 private:
  ErrorNo SafeCheck();
  ErrorNo SendOverTakenName();

  bool m_takenAtCommit = false;
  int m_nameRounds = 0;  // uploads sent again over a name taken at the commit
};

}  // namespace VRFILE_UPDOWN
