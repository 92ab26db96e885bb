/*
 * Turns item records into a length-prefixed byte stream and back, and places that stream on the
 * clipboard beside a four-byte cut or copy mark. Integers go through WriteLe and ReadLe, while
 * texts carry their byte length in front, and a read position moves forward as fields are taken.
 * WriteItemStream and ReadItemStream must handle the same fields in the same order and widths,
 * since the stream has no field tags. CopyToClipboard stores the built stream and then collects
 * each offered format through GetData; the last two functions look at what the clipboard holds
 * now.
 */
#include "ParamStream.h"

#include <cstring>

#include "kernel/Display.h"

namespace {

// UTF-16 units of a text (wchar_t holds whole code points here).
std::u16string ToUtf16(const std::wstring& text) {
  std::u16string out;
  out.reserve(text.size());
  for (wchar_t wc : text) {
    uint32_t c = static_cast<uint32_t>(wc);
    // Surrogate values and numbers past 0x10FFFF are not characters, so U+FFFD stands in for them
    // and the output has only well-formed pairs.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c >= 0x10000) {
      // Example: 0x1F600 less 0x10000 is 0xF600; its upper bits 0x3D give 0xD83D and its low ten
      // bits 0x200 give 0xDE00.
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

std::wstring FromUtf16(const std::u16string& units) {
  std::wstring out;
  out.reserve(units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    const uint32_t u = units[i];
    // A high half is joined only with a low half right after it, and the extra ++i skips that
    // second unit. A lone half of either kind falls to the next branch and becomes U+FFFD.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      out.push_back(static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00)));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      out.push_back(static_cast<wchar_t>(0xFFFD));
    } else {
      out.push_back(static_cast<wchar_t>(u));
    }
  }
  return out;
}

// Throwing lets a field reader end ReadItemStream at once, without a check after each field.
[[noreturn]] void Short() { throw CParamStreamException(CLIP_E_FAIL); }

}  // namespace

// ---------------------------------------------------------------- CParamStream

void CParamStream::Write(const void* bytes, size_t n) {
  if (n != 0) m_bytes.append(static_cast<const char*>(bytes), n);
}

void CParamStream::WriteLe(uint64_t v, int width) {
  char b[8];
  // Taking the low byte first makes the layout independent of the machine's byte order: 0x0102
  // with width 2 gives 02 01. The width must not exceed 8, the size of the buffer.
  for (int i = 0; i < width; ++i) b[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  Write(b, static_cast<size_t>(width));
}

void CParamStream::WriteWString(const std::wstring& text) {
  const std::u16string units = ToUtf16(text);
  // Example: "ab" has two units, so 2 * (2 + 1) = 6 goes ahead of 61 00 62 00 00 00. A character
  // above 0xFFFF counts as two units.
  WriteInt32(static_cast<int32_t>(2 * (units.size() + 1)));
  for (char16_t u : units) WriteLe(u, 2);
  WriteLe(0, 2);
}

void CParamStream::WriteString(const std::string& text) {
  WriteInt32(static_cast<int32_t>(text.size() + 1));
  Write(text.data(), text.size());
  Write("", 1);
}

int32_t CParamStream::Read(void* out, size_t n) {
  if (Remaining() < n) return CLIP_E_FAIL;
  if (n != 0) std::memcpy(out, m_bytes.data() + m_at, n);
  m_at += n;
  return CLIP_S_OK;
}

uint64_t CParamStream::ReadLe(int width) {
  unsigned char b[8];
  if (Read(b, static_cast<size_t>(width)) != CLIP_S_OK) Short();
  uint64_t v = 0;
  for (int i = 0; i < width; ++i) v |= static_cast<uint64_t>(b[i]) << (8 * i);
  return v;
}

int32_t CParamStream::ReadInt32() { return static_cast<int32_t>(static_cast<uint32_t>(ReadLe(4))); }
uint64_t CParamStream::ReadUInt64() { return ReadLe(8); }
int64_t CParamStream::ReadInt64() { return static_cast<int64_t>(ReadLe(8)); }

void CParamStream::ReadWString(std::wstring& out) {
  const int32_t n = ReadInt32();
  // The length comes from outside: it must fit in what is there.
  if (n < 0 || static_cast<size_t>(n) > Remaining()) Short();
  std::u16string units;
  units.reserve(static_cast<size_t>(n) / 2);
  // Only whole units are taken: with n = 5 the loop reads bytes 0 to 3 and leaves the odd last one
  // out of the text.
  for (int32_t i = 0; i + 1 < n; i += 2) {
    const char16_t u = static_cast<char16_t>(static_cast<unsigned char>(m_bytes[m_at + i]) |
                                             (static_cast<unsigned char>(m_bytes[m_at + i + 1]) << 8));
    if (u == 0) break;
    units.push_back(u);
  }
  // Steps over the full declared length even when a zero unit ended the text early; otherwise the
  // next field would be read from the rest of this one.
  m_at += static_cast<size_t>(n);
  out = FromUtf16(units);
}

void CParamStream::ReadString(std::string& out) {
  const int32_t n = ReadInt32();
  // A length of 0 is refused here, while ReadWString takes it as an empty text.
  if (n <= 0 || static_cast<size_t>(n) > Remaining()) Short();
  const char* begin = m_bytes.data() + m_at;
  // The search is bounded by n, so a text without a zero byte yields its n bytes and does not run
  // into the next field.
  const void* zero = std::memchr(begin, 0, static_cast<size_t>(n));
  out.assign(begin, zero != nullptr ? static_cast<const char*>(zero) - begin : n);
  m_at += static_cast<size_t>(n);
}

bool CParamStream::CopyOut(void* memory, size_t n) const {
  if (Remaining() < n) return false;
  if (n != 0) std::memcpy(memory, m_bytes.data() + m_at, n);
  return true;
}

// ---------------------------------------------------------------- the item stream

std::string WriteItemStream(const std::vector<CairnInfoPtr>& records) {
  CParamStream s;
  s.WriteWString(L"CF_PLOVANEFILEINFO");
  // Must count only the non-null records, because the loop below skips the others; a larger count
  // would send the reader looking for records that were not written.
  int32_t count = 0;
  for (const CairnInfoPtr& r : records)
    if (r) ++count;
  s.WriteInt32(count);
  for (const CairnInfoPtr& r : records) {
    if (!r) continue;
    s.WriteInt32(r->is_folder == 1 ? 1 : 0);
    s.WriteUInt64(r->parent_xid);
    s.WriteUInt64(r->xid);
    s.WriteWString(r->name);
    s.WriteInt64(r->file_version);
    s.WriteUInt64(r->xsize);
    s.WriteInt64(static_cast<int64_t>(r->mtime));
    s.WriteInt64(static_cast<int64_t>(r->ctime));
    // The stream's field is 32 bits wide, a format every instance of the
    // program reads: an op version past 2^32 - 1 keeps its low 32 bits.
    s.WriteInt32(static_cast<int32_t>(r->op_version));
    s.WriteString(r->sha1);
    s.WriteInt32(r->is_share);
    s.WriteInt32(r->role_level);
    s.WriteInt32(r->locked);
    s.WriteInt32(r->subscribe);
  }
  return s.Bytes();
}

int32_t ReadItemStream(const std::string& block, std::vector<CairnInfoPtr>& records) {
  records.clear();
  CParamStream s(block);
  std::wstring header;
  s.ReadWString(header);
  if (header != L"CF_PLOVANEFILEINFO") return CLIP_E_UNEXPECTED;
  const int32_t count = s.ReadInt32();
  // Gathered apart from the caller's list, so a stream that ends inside a record throws with
  // `records` empty, not half filled.
  std::vector<CairnInfoPtr> read;
  // No reservation by the count: it comes from outside, and each record
  // takes at least 76 bytes, so a short stream ends the loop.
  for (int32_t i = 0; i < count; ++i) {
    auto r = std::make_shared<CairnInfo>();
    r->is_folder = s.ReadInt32();
    r->parent_xid = s.ReadUInt64();
    r->xid = s.ReadUInt64();
    s.ReadWString(r->name);
    r->file_version = s.ReadInt64();
    r->xsize = s.ReadUInt64();
    r->mtime = static_cast<uint64_t>(s.ReadInt64());
    r->ctime = static_cast<uint64_t>(s.ReadInt64());
    // The cast through uint32_t prevents sign extension: the bytes FF FF FF FF are read as -1 and
    // become 4294967295.
    r->op_version = static_cast<uint32_t>(s.ReadInt32());
    s.ReadString(r->sha1);
    r->is_share = s.ReadInt32();
    r->SetRoleLevel(s.ReadInt32());
    r->locked = s.ReadInt32();
    r->subscribe = s.ReadInt32();
    read.push_back(std::move(r));
  }
  records = std::move(read);
  return CLIP_S_OK;
}

// ---------------------------------------------------------------- CDropFileSource

namespace {
std::string DropEffectBytes(bool cut) {
  CParamStream s;
  s.WriteInt32(cut ? 2 : 1);
  return s.Bytes();
}
}  // namespace

CDropFileSource::CDropFileSource() : m_formats{kDropEffectClipboardFormat, kItemClipboardFormat} {}

bool CDropFileSource::QueryGetData(const std::string& format) const {
  for (const std::string& f : m_formats)
    if (f == format) return true;
  return false;
}

int32_t CDropFileSource::GetData(const std::string& format, std::string& bytes) const {
  // Built from the cut flag at each call, so bytes stored for this format through SetData are not
  // what comes back.
  if (format == kDropEffectClipboardFormat) {
    bytes = DropEffectBytes(m_cut);
    return CLIP_S_OK;
  }
  // Searches the stored bytes, not the offered names: the item format is offered from construction
  // on, but gives CLIP_DV_E_FORMATETC until something has been stored for it.
  for (const auto& s : m_stored) {
    if (s.first != format) continue;
    bytes = s.second;
    return CLIP_S_OK;
  }
  return CLIP_DV_E_FORMATETC;
}

void CDropFileSource::SetData(const std::string& format, std::string bytes) {
  for (auto& s : m_stored) {
    if (s.first != format) continue;
    s.second = std::move(bytes);
    return;
  }
  m_stored.emplace_back(format, std::move(bytes));
}

int32_t CDropFileSource::CopyToClipboard(bool cut) {
  // The flag and the item stream must both be in place before the loop, which gets its bytes
  // through GetData.
  m_cut = cut;
  SetData(kItemClipboardFormat, BuildItemStream());
  display::ClipboardFormats formats;
  for (const std::string& f : m_formats) {
    std::string bytes;
    if (GetData(f, bytes) == CLIP_S_OK) formats.emplace_back(f, std::move(bytes));
  }
  return display::SetClipboardFormats(formats) ? CLIP_S_OK : CLIP_E_OUTOFMEMORY;
}

int32_t ReadPreferredDropEffect(int32_t& effect) {
  std::string bytes;
  // The size test has to come before ReadInt32, which would throw on fewer than four bytes.
  if (!display::GetClipboardData(kDropEffectClipboardFormat, bytes) || bytes.size() < 4) return CLIP_DV_E_FORMATETC;
  CParamStream s(bytes);
  effect = s.ReadInt32();
  return CLIP_S_OK;
}

// Compares target names only and does not fetch the item bytes, so a true result does not promise
// that ReadItemStream will accept them.
bool ClipboardHasItems() {
  std::vector<std::string> targets;
  if (!display::GetClipboardTargets(targets)) return false;
  for (const std::string& t : targets)
    if (t == kItemClipboardFormat) return true;
  return false;
}
