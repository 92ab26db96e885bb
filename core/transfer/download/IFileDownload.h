#pragma once
// The download engine as its callers see it. Calling protocol:
//   1. fill a DlInfo (fileVersion, xid, fileSize, encrypt, token, targetPath,
//      keyInfo = GLobalData::GetEncryptKeyInfo());
//   2. CDLFileFactory::GetInstance().CreateObj(info) (DLFileFactory.h);
//   3. setCancelDelegate, then setProgressDelegate;
//   4. Perform() on the caller's own thread: it returns when the download
//      has ended, successfully or not, with every engine thread finished;
//   5. read GetFileVersion / GetFileId / GetFinalPath, or call RemoveFiles
//      for a download the caller abandons;
//   6. delete the engine through this interface.
// A failed or cancelled download leaves its partial files (PartialPathsOf,
// DownFileHlp.h) on disk, so the next Perform with the same targetPath and
// taskId resumes.
//
// Threads: one caller thread drives an engine; the delegates are called from
// that thread and from the engine's worker threads (progress calls of one
// engine never overlap), so both must be safe to call from several threads.
#include <cstdint>
#include <string>

#include "context/Delegates.h"
#include "http/ErrorNo.h"
#include "http/HttpOutcome.h"
#include "transfer/download/DlInfo.h"

namespace VRFILE_UPDOWN {

class IFileDownload {
 public:
  IFileDownload() = default;
  IFileDownload(const IFileDownload&) = default;
  IFileDownload& operator=(const IFileDownload&) = default;
  virtual ~IFileDownload() = default;

  virtual void setCancelDelegate(CancelDelegate cancel) = 0;
  // Told (PT_DOWNLOAD, file size, bytes received so far, bytes received in
  // the last interval of at least one second), at most about once a second.
  virtual void setProgressDelegate(ProgressDelegate progress) = 0;
  // Runs the whole download.
  virtual ErrorNo Perform() = 0;
  // Deletes the temporary data file, the progress file and, unless the
  // request says never to replace it, the target file; failures are ignored.
  virtual void RemoveFiles() = 0;
  // The version and id the server answered (the request's until then).
  virtual uint64_t GetFileVersion() = 0;
  virtual uint64_t GetFileId() = 0;
  // Copies the record into the engine; the factory calls it once.
  virtual void Init(const DlInfo& info) { (void)info; }
  // Where the file is: targetPath, or the free name it took instead
  // (DlInfo::neverReplace) once Perform succeeded.
  virtual std::wstring GetFinalPath() = 0;
  // After a Perform that failed with 3: the HTTP status behind it
  // (HttpOutcome::StatusNote), 0 when none is known; after one that failed
  // with 49, the proxy's. A status that HttpOutcome::IsRefusal names will be
  // refused again: no use trying.
  virtual int FailedStatus() { return 0; }
  // After a Perform that failed with 48, 49 or 51: what stood in the way
  // (HttpOutcome::PathRefusal; for 49 whether the proxy refused the user and
  // password sent); its code is Err_None otherwise.
  virtual HttpOutcome::PathRefusal FailedPath() { return {}; }
  // After a Perform that failed: what lies behind a local failure when the
  // code alone does not say it (LocalCause of ErrorNo.h), Cause_None
  // otherwise.
  virtual int FailedCause() { return Cause_None; }
  // After a Perform that failed with 9000: true when a block's bytes did not
  // match the block's own digest (an answer spoiled on the way, by a captive
  // portal or any other middle-man, which another attempt may not meet);
  // false when the whole file's digest did not match, which is final.
  virtual bool BadBlockAnswer() { return false; }
  // After a Perform: what its requests met (the server's answers and
  // diversions by a network in between, HttpOutcome::Met).
  virtual HttpOutcome::Met AnswersMet() { return {}; }
};

}  // namespace VRFILE_UPDOWN
