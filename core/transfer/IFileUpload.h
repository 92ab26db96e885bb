#pragma once
// The contract between the upload engines and the programs that run uploads
// (the transfer service, the online-edit service): the request record UpInfo
// and the engine interface IFileUpload. A caller fills an UpInfo, asks
// CUpFileFactory (UpFileFactory.h) for an engine, sets the cancel and
// progress delegates, calls perform() on its own thread, reads the results
// and deletes the engine.
#include <cstdint>
#include <string>

#include "context/Delegates.h"
#include "context/GLobalData.h"
#include "http/ErrorNo.h"
#include "http/HttpOutcome.h"

namespace VRFILE_UPDOWN {

// One upload. The caller fills parentXid, token, localPath, fileName,
// encrypt and keyInfo; the engine fills the rest. A plain copyable value: an
// engine keeps its own copy (Init), so the caller's record may die after
// CreateObj returns.
struct UpInfo {
  std::string sha1;           // whole-file SHA-1 of the local file, 40 lower-case hex characters
  std::string fileInfoFinal;  // compact JSON of the server's record of the created file
  uint64_t parentXid = 0;     // server folder that receives the file
  uint64_t fileVersion = 0;   // version the server assigned
  uint64_t xid = 0;           // server item id of the uploaded file
  std::string token;          // the user's login token
  std::wstring localPath;     // full path of the local file
  // The file's own path where localPath reaches it another way (an open
  // descriptor's /proc/self/fd/N, for a path longer than a path may be):
  // what its hashing is remembered under. Empty: localPath.
  std::wstring ownPath;
  std::wstring fileName;                     // name of the item on the server
  bool encrypt = false;                      // blocks are encrypted before they are sent
  VAesFileVR3::UsrEncryptKeyInfo_t keyInfo;  // copy of GLobalData's transfer key record
  uint64_t fileSize = 0;                     // size of the local file
  std::string fileTime;                      // modification time text of the local file
};

// An upload engine. Created by CUpFileFactory, driven by one caller thread;
// its delegates are called from that thread and from the engine's workers,
// so they must be safe to call from several threads at once.
class IFileUpload {
 public:
  IFileUpload() = default;
  IFileUpload(const IFileUpload&) {}
  IFileUpload& operator=(const IFileUpload&) { return *this; }
  virtual ~IFileUpload() = default;

  virtual void Encrypt(bool on) = 0;
  virtual void setCancelDelegate(CancelDelegate cancel) = 0;
  virtual void setProgressDelegate(ProgressDelegate progress) = 0;
  // Runs the whole upload; every engine thread has ended when it returns.
  // 0 means the file's bytes are on the server (xid, version, info set).
  virtual ErrorNo perform() = 0;
  virtual uint64_t GetFileVersion() = 0;
  virtual const std::string& GetFileSha1() const = 0;
  virtual const std::string& GetFileInfoFinal() const = 0;
  virtual uint64_t GetFileId() = 0;
  // After a perform that failed with 3: the HTTP status behind it
  // (HttpOutcome::StatusNote), 0 when none is known; after one that failed
  // with 49, the proxy's. A status that HttpOutcome::IsRefusal names will be
  // refused again: no use trying.
  virtual int FailedStatus() { return 0; }
  // After a perform that failed with 48, 49 or 51: what stood in the way
  // (HttpOutcome::PathRefusal; for 49 whether the proxy refused the user and
  // password sent); its code is Err_None otherwise.
  virtual HttpOutcome::PathRefusal FailedPath() { return {}; }
  // After a perform: what its requests met (the server's answers and
  // diversions by a network in between, HttpOutcome::Met).
  virtual HttpOutcome::Met AnswersMet() { return {}; }
  // Copies the request record into the engine.
  virtual void Init(const UpInfo& info) { (void)info; }
};

}  // namespace VRFILE_UPDOWN
