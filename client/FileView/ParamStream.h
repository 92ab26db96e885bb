#pragma once
// The program's own clipboard content for cloud items: a byte stream of the
// item records ("CF_PLOVANEFILEINFO") and the standard "Preferred
// DropEffect" that tells a cut (2) from a copy (1). The stream is written and
// read with CParamStream; CDropFileSource holds what one copy or cut puts on
// the clipboard and hands it to the display layer's CLIPBOARD selection.
//
// Reading is for input from any process: every length and count is checked
// against the bytes that are actually there before anything is allocated,
// so a short or hostile stream is an error (CParamStreamException with
// E_FAIL), never a crash or a huge allocation.
//
// Threads: the window thread (the clipboard belongs to the display layer,
// which serialises its own work).
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "CairnInfo.h"

// Result codes of the clipboard calls (the values the system's COM results have).
constexpr int32_t CLIP_S_OK = 0;
constexpr int32_t CLIP_E_FAIL = static_cast<int32_t>(0x80004005u);
constexpr int32_t CLIP_E_UNEXPECTED = static_cast<int32_t>(0x8000FFFFu);
constexpr int32_t CLIP_E_OUTOFMEMORY = static_cast<int32_t>(0x8007000Eu);
constexpr int32_t CLIP_DV_E_FORMATETC = static_cast<int32_t>(0x80040064u);

// The clipboard formats (X11 target names).
inline constexpr const char* kItemClipboardFormat = "CF_PLOVANEFILEINFO";
inline constexpr const char* kDropEffectClipboardFormat = "Preferred DropEffect";
inline constexpr const char* kFileListClipboardFormat = "text/uri-list";

class CParamStreamException : public std::runtime_error {
 public:
  explicit CParamStreamException(int32_t code) : std::runtime_error("short clipboard item stream"), m_code(code) {}
  int32_t Code() const { return m_code; }

 private:
  int32_t m_code;
};

// A byte queue: writes append at the back, reads take from the front.
// Integers are little-endian.
class CParamStream {
 public:
  CParamStream() = default;
  explicit CParamStream(std::string bytes) : m_bytes(std::move(bytes)) {}

  void Write(const void* bytes, size_t n);
  void WriteInt32(int32_t v) { WriteLe(static_cast<uint64_t>(static_cast<uint32_t>(v)), 4); }
  void WriteUInt64(uint64_t v) { WriteLe(v, 8); }
  void WriteInt64(int64_t v) { WriteLe(static_cast<uint64_t>(v), 8); }
  // An int32 n = 2 × (UTF-16 units + 1), then the UTF-16LE text and its zero unit.
  void WriteWString(const std::wstring& text);
  // An int32 n = length + 1, then the bytes and a zero byte.
  void WriteString(const std::string& text);

  // CLIP_E_FAIL (nothing taken) when fewer than n bytes remain; else 0.
  int32_t Read(void* out, size_t n);
  // These throw CParamStreamException(CLIP_E_FAIL) on a short read.
  int32_t ReadInt32();
  uint64_t ReadUInt64();
  int64_t ReadInt64();
  // The text up to its first zero unit; a negative length or one beyond the
  // bytes present is an error.
  void ReadWString(std::wstring& out);
  // The text up to its first zero byte (the writer's terminator is not
  // kept); a length of 0 or less, or one beyond the bytes present, is an error.
  void ReadString(std::string& out);
  // Copies the first n bytes without taking them; false (nothing copied)
  // when fewer remain.
  bool CopyOut(void* memory, size_t n) const;

  size_t Remaining() const { return m_bytes.size() - m_at; }
  // The bytes not yet read.
  std::string Bytes() const { return m_bytes.substr(m_at); }

 private:
  void WriteLe(uint64_t v, int width);
  uint64_t ReadLe(int width);

  std::string m_bytes;
  size_t m_at = 0;
};

// The item stream of `records`: the header, the count, then each record.
std::string WriteItemStream(const std::vector<CairnInfoPtr>& records);
// Reads a whole item stream; bytes after the last record are ignored.
// CLIP_S_OK with the records (none for a count of 0 or less);
// CLIP_E_UNEXPECTED, no records, when the header is not the program's
// (case-sensitive). A stream cut short throws CParamStreamException.
int32_t ReadItemStream(const std::string& block, std::vector<CairnInfoPtr>& records);

// What one copy or cut puts on the clipboard: the records as the item
// stream and the preferred drop effect. It offers exactly the formats it can
// give (no file list: cloud items have no local paths).
class CDropFileSource {
 public:
  CDropFileSource();

  void SetRecords(std::vector<CairnInfoPtr> records) { m_records = std::move(records); }
  const std::vector<CairnInfoPtr>& Records() const { return m_records; }
  bool IsCut() const { return m_cut; }

  // The item stream of the held records.
  std::string BuildItemStream() const { return WriteItemStream(m_records); }
  // Keeps the cut flag, stores the item stream and takes the clipboard with
  // the offered formats. 0, or CLIP_E_OUTOFMEMORY when the content is too
  // large for the clipboard (nothing placed then).
  int32_t CopyToClipboard(bool cut);

  // The data object's answers: the offered format names in order;
  // whether a format is offered; its bytes ("Preferred DropEffect": 4 bytes,
  // 2 after a cut, 1 after a copy) or CLIP_DV_E_FORMATETC.
  const std::vector<std::string>& EnumFormatEtc() const { return m_formats; }
  bool QueryGetData(const std::string& format) const;
  int32_t GetData(const std::string& format, std::string& bytes) const;
  // Stores (replaces) the bytes of a format.
  void SetData(const std::string& format, std::string bytes);

 private:
  bool m_cut = false;
  std::vector<CairnInfoPtr> m_records;
  std::vector<std::string> m_formats;
  std::vector<std::pair<std::string, std::string>> m_stored;
};

// The clipboard's "Preferred DropEffect" as an int32 (its first four bytes);
// CLIP_S_OK, or CLIP_DV_E_FORMATETC when the clipboard has none (or fewer
// than four bytes).
int32_t ReadPreferredDropEffect(int32_t& effect);
// True when the clipboard currently offers the program's item format.
bool ClipboardHasItems();
