#pragma once
// What the two download engines share: the request record and the files it
// names, the caller's delegates and the progress they are told, the item's
// record with the whole-file SHA-1 the bytes must have, and the final move
// of the data file to its name.
//
// The whole file: a download takes its final name only after its bytes had
// the whole-file SHA-1 of the item's record. The record is asked for once
// per attempt, before any block; an attempt without a usable digest fails
// (the record's own failure, 817 for a record without a usable digest, 4057
// for a record of another version) and is never completed unchecked. The
// one exception is an earlier version than the item's current one (from its
// history): the record describes the current version, and no answer of the
// file service gives an earlier one's digest, so such a download is checked
// by its blocks' digests alone.
#include <atomic>
#include <string>

#include "http/HttpOutcome.h"
#include "operations/FileHelper.h"
#include "transfer/Digests.h"
#include "transfer/download/BlockFetch.h"
#include "transfer/download/DownFileHlp.h"
#include "transfer/download/IFileDownload.h"

namespace VRFILE_UPDOWN {

class CDownloadEngine : public IFileDownload {
 public:
  void setCancelDelegate(CancelDelegate cancel) override { m_cancel = std::move(cancel); }
  void setProgressDelegate(ProgressDelegate progress) override { m_progress.SetDelegate(std::move(progress)); }
  void RemoveFiles() override {
    // A file under the target's name that this download never replaces is
    // not its own (the user's, or another download's that finished first);
    // a placeholder its landing left is, while it is still empty.
    if (!m_request.neverReplace) FileHelper::remove(m_request.targetPath);
    if (const auto mine = PlaceholderRecordedIn(m_request.cfgPath, m_request.targetPath))
      FileHelper::removeOwnPlaceholder(*mine);
    FileHelper::remove(m_request.tempPath);
    FileHelper::remove(m_request.cfgPath);
  }
  uint64_t GetFileVersion() override { return m_request.fileVersion; }
  uint64_t GetFileId() override { return m_request.xid; }
  std::wstring GetFinalPath() override { return m_finalPath; }
  int FailedStatus() override { return m_failedStatus.Status(); }
  HttpOutcome::PathRefusal FailedPath() override { return m_failedStatus.Path(); }
  int FailedCause() override { return m_hlp.Cause(); }
  bool BadBlockAnswer() override { return m_badBlock.load(); }
  HttpOutcome::Met AnswersMet() override { return m_failedStatus.Answers(); }
  void Init(const DlInfo& info) override {
    m_request = info;
    m_askedVersion = info.fileVersion;
    m_finalPath = info.targetPath;
    m_hlp.request = &m_request;
    // RemoveFiles must never act on a caller's own temporary names.
    m_hlp.BuildPaths();
  }

 protected:
  // Asks for the item's record: its whole-file SHA-1 goes to m_wholeSha1,
  // and its version becomes the one asked for when the caller named none.
  // Err_None, the request's own failure (transport or server code) as it
  // came, 817 when the record has no usable digest or version, 4057 when it
  // describes an earlier version than the caller named. When the caller
  // named an earlier version than the record's, m_wholeSha1 stays empty.
  ErrorNo FetchItemDigest(const char* owner);
  // A block's own check (FetchBlock, FetchBody, CheckBody and their kin)
  // ended with `rc`: a 9000 there is a bad block answer (BadBlockAnswer).
  ErrorNo NoteBlockCheck(ErrorNo rc) {
    if (rc == Err_DATA_BAD_INOPERABLE) m_badBlock.store(true);
    return rc;
  }
  // After each listing answer: 4057 unless the version served is the
  // record's.
  ErrorNo ServedIsRecorded(const char* owner) const;
  // Finishes `digest` and compares it with the record's (always true for an
  // earlier version, which has none); a mismatch is logged under `owner`.
  bool WholeDigestMatches(const char* owner, SHA1_CTX& digest) const;
  // With neverReplace, where the target's folder keeps a name only through
  // a placeholder (FileHelper::KeepsNamesOnlyByPlaceholder: exFAT through
  // FUSE, Samba and rclone mounts), the target's name is reserved from the
  // start of the download, as browsers do: an empty file of the final name
  // beside the data file, remembered in the progress file. A program that
  // saves under that name meanwhile writes to or replaces that file, so the
  // landing sees it is the user's and takes the next free name; nothing is
  // left to do between the landing's last look at the name and its rename.
  // The reservation an earlier attempt left is kept while it is still its
  // own. Called once the data file is claimed: Err_None, also when the name
  // is taken or cannot be made (left to the landing), except for a name the
  // folder refuses (NameSharesRefuse: a share through smbnetfs), which ends
  // the attempt with 801 and that cause before anything is fetched.
  ErrorNo ReserveTargetName(const char* owner);
  // The data file to targetPath (replacing what is there), or with
  // neverReplace to the first free one of targetPath and its numbered names:
  // over the placeholder this download reserved or an earlier attempt's
  // landing left, when that is still this download's own and empty, else
  // beside it. The data file is no longer open (an SMB share renames no open
  // file).
  ErrorNo MoveIntoPlace(const char* owner);
  // After MoveIntoPlace: the folder of the final name is synced, so that the
  // rename (and what else changed names there) is on the disk before the
  // file is said done. 812, or 15 for no room, when the sync fails. A folder
  // this process cannot open for reading (write and search permission only)
  // or whose file system syncs no folder (EINVAL) cannot be synced: logged,
  // and the file is done.
  ErrorNo SyncFolder(const char* owner);

  CancelDelegate m_cancel;
  DlInfo m_request;
  uint64_t m_askedVersion = 0;  // the caller's version, before the server's replaced it
  CDownFileHlp m_hlp;
  CDownloadProgress m_progress;
  std::string m_wholeSha1;       // the record's, 40 hexadecimal digits; empty for an earlier version
  uint64_t m_recordVersion = 0;  // the version the record describes
  std::wstring m_finalPath;
  // Told by the requests of Perform and its workers (HttpOutcome::StatusNoteScope).
  HttpOutcome::StatusNote m_failedStatus;
  // A block of this Perform failed its own digest (NoteBlockCheck).
  std::atomic<bool> m_badBlock{false};
};

}  // namespace VRFILE_UPDOWN
