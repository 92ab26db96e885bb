#pragma once
// The download engines' file helper: names the working files, creates and
// pre-sizes the temporary data file, owns the block engine's progress file
// (format, creation, validation for resumption, the in-memory block bitmap)
// and decrypts encrypted blocks with the engine's dynamic key.
//
// Working files of a download to targetPath (PartialPathsOf), beside it:
//   "<name>.<id>.vtd"      exactly fileSize bytes, block i at i * 4 MiB
//   "<name>.<id>.vtd.cfg"  the 536-byte header below, then one byte per
//                          block (0 = not stored, 1 = stored)
// <id> is the download's own identity (DlInfo::taskId, else "x" and the item
// id), so two downloads to one name never share a file, and a resume of the
// same task finds its own again. An engine holds an exclusive lock on its
// data file from the moment it opens it until its attempt ends: a second
// engine of the same identity is refused (801) instead of writing into it.
// Earlier versions named the pair targetPath + ".vtd" / ".vtd.cfg"; the block
// engine takes such a pair over for its own when it names the same item.
// Header (little-endian): tag "corvanta" + NUL padded to 16 bytes, cursor
// u64, block count u64, 500 reserved bytes, 4 bytes padding. The reserved
// bytes start with the item id (u64) and the file version (u64) the stored
// blocks belong to, so that blocks of two versions never mix. Then the
// landing's placeholder (FileHelper::Placeholder), when the landing made one
// and has not replaced it yet: device u64, inode u64, modification time
// seconds i64 and nanoseconds i64, the name's length u16 (0: none) and the
// name (at most 255 bytes, in the target's folder). The rest stays zero.
//
// The progress file is written anew whenever it is written (never opened
// for reading and writing, never kept open: gvfs refuses the one, SMB
// refuses to rename or remove a file held open), and neither working file
// is open when the landing renames the data file.
//
// Folders that write only in order (rclone's plain mount, fusefat: a file
// cannot grow by ftruncate, a write lands only at the file's end): the data
// file is not pre-sized and its bytes are written in order (InOrder). Such a
// folder cannot resume a download, and neither can one that refuses to open
// an existing file for reading and writing (gvfs): there the data file is
// opened anew, empty, each time (Resumable is false), and a failed attempt
// leaves no working file behind but a progress file that remembers a
// placeholder.
//
// Threads: the block engine's workers call IsBlockDone, MarkBlockDone,
// AdvanceCursor, ProgressBytes and DecryptBlock concurrently; the bitmap
// lock and the key's own lock make that safe.
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "operations/FileHelper.h"

#include "http/ErrorNo.h"
#include "transfer/BlockCrypto.h"
#include "transfer/download/DlInfo.h"
#include "transfer/download/FileHandle.h"

namespace VRFILE_UPDOWN {

struct DownloadCfgHeader {
  char tag[16];
  uint64_t cursor;
  uint64_t blockCount;
  unsigned char reserved[500];  // [0, 8) item id, [8, 16) file version
  unsigned char padding[4];
};
static_assert(sizeof(DownloadCfgHeader) == 536, "progress file header layout");
static_assert(offsetof(DownloadCfgHeader, reserved) == 32 && offsetof(DownloadCfgHeader, padding) == 532,
              "progress file header layout");
static_assert(std::endian::native == std::endian::little, "the progress file is written as it lies in memory");

// "\" separates like "/", as in FileHelper, so every helper names one file.
std::string NativePath(const std::wstring& path);
// Blocks of a file of `size` bytes: ceil(size / 4 MiB).
uint64_t BlockCountOf(uint64_t size);
// Real length of block `index` of a file of `size` bytes (0 past the end).
uint64_t BlockLengthOf(uint64_t size, uint64_t index);

// The n-th name a download tries when `name` (UTF-8) is taken, as desktop
// browsers do: "stem (n).ext" with the last extension kept; a name without
// one, or whose only dot leads it (".bashrc"), gets " (n)" at its end. The
// stem is cut at a character boundary so that the name stays within 255
// bytes.
std::string NumberedName(const std::string& name, unsigned n);

// The code of a failed write, size change or sync of a working file, from
// the system's error: out of room (a full disk or quota) is 15, as when the
// space check refuses; anything else 812. A file system that reports no
// size passes the space check and ends here when it fills up.
ErrorNo WriteFailure(int err);
// True when a failed ftruncate or positioned write says the file system
// writes only in order (rclone: EPERM, ESPIPE), not that it is failing.
bool OffsetsRefused(int err);

// The two working files of one download.
struct PartialPaths {
  std::wstring data, progress;
  bool operator==(const PartialPaths&) const = default;
};
// The longest name the file system of `folder` takes: 255 bytes, or fewer
// where its statvfs says so (encfs: 189); 255 when it cannot be asked.
size_t NameMaxOf(const std::string& folder);
// The working files of the download `taskId` (0: the one named after item
// `xid`) to `targetPath`: "<name>.<id>.vtd" and "<name>.<id>.vtd.cfg" in the
// target's folder, the name cut at a character boundary so that both stay
// within the folder's longest name (NameMaxOf) however long the target's
// name is, and further while looking the progress file's name up there
// answers that it is too long (a folder that holds less than its statvfs
// says: encfs).
PartialPaths PartialPathsOf(const std::wstring& targetPath, uint64_t taskId, uint64_t xid);
// Whether the file at `path` is a working file of a download, never one of
// the user's (a folder upload leaves it out): a progress file ("*.vtd.cfg")
// that is empty or bears this program's tag, or a data file ("*.vtd")
// beside such a progress file or claimed by a download of this process
// (in order none is kept beside it).
bool IsWorkingFile(const std::string& path);
// The pair earlier versions used: targetPath + ".vtd" and ".vtd.cfg".
PartialPaths LegacyPartialPathsOf(const std::wstring& targetPath);
// Removes the working files of a download that no engine runs for any more
// (PartialPathsOf), and the earlier versions' pair when its progress file
// names item `xid`. A landing's placeholder the progress file remembers
// goes too while it is still the download's own and empty. Failures are
// ignored.
void RemovePartialFiles(const std::wstring& targetPath, uint64_t taskId, uint64_t xid);
// Whether the last part of `path` is a name a Windows share refuses (a
// character such names may not hold: control characters and \ : * ? " < > |,
// or a dot or space at its end). Such a share reached through FUSE
// (smbnetfs) answers its create with EIO.
bool NameSharesRefuse(const std::wstring& path);
// The landing's placeholder the progress file `progressPath` of a download
// to `targetPath` remembers, if any.
std::optional<FileHelper::Placeholder> PlaceholderRecordedIn(const std::wstring& progressPath,
                                                             const std::wstring& targetPath);

class CDownFileHlp {
 public:
  enum PrepareHalf { kDataFile, kProgressFile };

  CDownFileHlp() = default;
  ~CDownFileHlp() { Release(); }
  CDownFileHlp(const CDownFileHlp&) = delete;
  CDownFileHlp& operator=(const CDownFileHlp&) = delete;

  // tempPath and cfgPath from PartialPathsOf.
  void BuildPaths();
  // Whether the target's folder may be written: 9118 when it is the user's
  // (DlInfo::userFolder) and not there (no such file, not a folder). Any
  // other error reading it is not "missing": Err_None, and the step that
  // meets the error says it.
  ErrorNo FolderThere() const;
  // Whether the folder can hold the target's name (NameMaxOf, and looking
  // the name up there does not answer that it is too long): 9112 with
  // Cause_Name_Too_Long when it cannot, before anything is asked or made.
  ErrorNo NameFits();
  // 801 with the cause Cause_Name_Refused: the folder's file system does not
  // take the name.
  ErrorNo NameRefused();
  // Creates the target's folder (not a user's: FolderThere), opens
  // (creating) the data file and takes its exclusive lock, held until
  // Release, and reads the placeholder the progress file remembers: 801
  // when the data file cannot be opened or another engine holds it, 9118,
  // 9112 (Cause_Name_Too_Long) when the folder takes no name that long.
  // Where an existing file cannot be opened for reading and writing, the
  // data file is opened for writing only and emptied. Without effect while
  // held.
  ErrorNo Claim();
  // Lets the data file go (its lock with it): false when closing it failed
  // (a FUSE folder that uploads on close says so there). The claimed
  // descriptor is the only one of the data file that is ever closed: a
  // FUSE folder takes any close as the end of the writing (rclone's plain
  // mount then refuses every later write).
  bool Release();
  // Why the last Claim could not create the data file, when its code does
  // not say it (LocalCause of ErrorNo.h).
  int Cause() const { return m_cause; }
  // The claimed data file's descriptor (-1 when not claimed).
  int DataFd() const { return m_data.get(); }
  // Data half: claims the data file and makes it fileSize zero bytes (what
  // it held is dropped); where the file system writes only in order, an
  // empty file instead (InOrder). Progress half: an empty progress file (none
  // in order; the header when a placeholder is remembered), a tagged header
  // and a zeroed bitmap in memory. 800, 801, 812, 15.
  ErrorNo PrepareFile(PrepareHalf half);
  // The data file takes its bytes in order only (set by the data half).
  bool InOrder() const { return m_inOrder; }
  // An attempt that fails leaves working files a later one resumes from.
  bool Resumable() const { return !m_inOrder && !m_writeOnly; }
  // The code of a failed write of the data file from the system's error
  // (WriteFailure): where even writes in order are refused, 812 with the
  // cause Cause_Writes_Refused.
  ErrorNo WriteFailed(int err);
  // The header, the bitmap and the remembered placeholder written anew as
  // the progress file: 801, 812, 15.
  ErrorNo WriteProgressFile();
  // After a failed attempt that left nothing to resume from (Resumable, or
  // a data file that cannot be opened again for reading and writing): the
  // data file goes, and the progress file unless it remembers a
  // placeholder. Not while claimed.
  void DropUnresumable();
  // The landing made `mine` under the final name: remembered in memory and
  // in the progress file (written anew), before the rename replaces it.
  void NotePlaceholder(const FileHelper::Placeholder& mine);
  // The placeholder an earlier attempt's landing made, as the progress file
  // told Claim (or NotePlaceholder since).
  bool KnownPlaceholder(FileHelper::Placeholder& mine);
  // It is not this download's any more (or is replaced): forgotten in memory.
  void ForgetPlaceholder();
  // Claims the data file, then resumes from the existing pair of working
  // files (a data file of more than one block with exactly fileSize bytes
  // and a valid progress file), or prepares both afresh. Without a pair of
  // its own, the earlier versions' pair of the same item becomes this
  // download's (renamed, so that only one download can take it).
  ErrorNo CheckDownloadFile();
  // Loads an existing progress file: 801 open, 802 short header, 813 wrong
  // tag, wrong block count or short bitmap.
  ErrorNo GetExistBlock();

  void ResetBitmap(uint64_t count);
  void FreeBitmap();
  bool IsBlockDone(uint64_t index);
  // 815 without a bitmap or for an index outside it.
  ErrorNo MarkBlockDone(uint64_t index);
  // Moves the cursor over the run of stored blocks that follows it.
  void AdvanceCursor();
  // After the prepare answer: when the stored blocks belong to another item,
  // version or block count, every block becomes missing again (cursor 0).
  // The header then names the server's count, item and version. True when
  // blocks were dropped.
  bool MatchServerFile(uint64_t count, uint64_t xid, uint64_t version);
  uint64_t BlockCount();
  // Every block becomes missing again (cursor 0): the stored blocks cannot
  // be trusted, and the next attempt fetches them all.
  void ForgetBlocks();
  // The header and the bitmap as the progress file holds them.
  std::string ProgressBytes();
  // Header fields as loaded or set (for tests and the engine's checks).
  DownloadCfgHeader Header();
  static uint64_t HeaderXid(const DownloadCfgHeader& h);
  static uint64_t HeaderVersion(const DownloadCfgHeader& h);

  ErrorNo GenerateDynaicKey() { return m_key.GenerateDynaicKey(request->keyInfo); }
  // Appends the plain bytes to `out`: 804, 805, 806, 809, 9.
  ErrorNo DecryptBlock(std::string& out, const char* data, int count) {
    return m_key.DecryptBlock(out, request->keyInfo, data, count);
  }
  // Decrypts the bytes `bytes` holds over themselves: the same codes.
  ErrorNo DecryptBlockInPlace(std::string& bytes) { return m_key.DecryptBlockInPlace(bytes, request->keyInfo); }

  // Set by the engine before any other call.
  DlInfo* request = nullptr;
  VAesFileVR3::CBlockKey m_key{"CDownFileHlp"};

 private:
  void ResetBitmapLocked(uint64_t count);
  void AdoptLegacyPair();

  FileHandle m_data;                                       // the claimed data file, locked
  std::optional<std::pair<uint64_t, uint64_t>> m_claimed;  // its device and inode, known to IsWorkingFile
  std::atomic<int> m_cause{Cause_None};
  bool m_writeOnly = false;                              // the data file could be opened for writing only
  bool m_inOrder = false;                                // set by the data half before any block is written
  std::optional<FileHelper::Placeholder> m_placeholder;  // under m_bitmapLock

  DownloadCfgHeader m_header{};
  std::vector<unsigned char> m_bitmap;
  bool m_hasBitmap = false;
  std::mutex m_bitmapLock;
};

}  // namespace VRFILE_UPDOWN
