/*
 * Serves skin files by name from one source at a time, a folder or a zip archive held in memory,
 * and fills a shared string table from XML. LoadFile turns a name into bytes: for an archive it
 * finds the entry index and then unpacks it, for a folder it resolves the path and reads the file.
 * Minizip reads the archive through callbacks over m_zipBytes, so those bytes must not change
 * while m_unz is open. Zip look-ups, unpacking and changes of source take m_mutex, which is not
 * recursive. The string table has a reader-writer lock of its own.
 */
#include "ui/UIResource.h"

#include <dirent.h>
#include <minizip/unzip.h>
#include <pugixml.hpp>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include "StringHelper.h"

namespace DuiLib {

namespace {

std::string Lower(std::string s) {
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which
  // plain char can hold for UTF-8 bytes. Folding works byte by byte, not by whole UTF-8
  // characters.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Gives folder and zip look-ups one spelling: UTF-8, forward slashes, no leading slash. For
// example "\img\a.png" becomes "img/a.png".
std::string NormalizeName(const CDuiString& name) {
  std::string s = WideToUtf8(name);
  std::replace(s.begin(), s.end(), '\\', '/');
  while (!s.empty() && s[0] == '/') s.erase(0, 1);
  return s;
}

// False means only that the file could not be opened; an empty file gives true and an empty `out`.
bool ReadWholeFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return true;
}

// Finds `rel` under `folder`, matching each path part without case when the
// exact name is missing.
bool ResolveInFolder(const std::string& folder, const std::string& rel, std::string& path) {
  path = folder + "/" + rel;
  std::ifstream probe(path, std::ios::binary);
  if (probe) return true;
  // Walks down one directory per name part, collecting the spelling found on disk. With folder
  // "skin" and rel "Img/Ok.png", the first pass may match "img" and continue at offset 4, and the
  // second matches "ok.png" and ends the loop, giving "skin/img/ok.png".
  std::string current = folder;
  size_t start = 0;
  while (start <= rel.size()) {
    size_t slash = rel.find('/', start);
    std::string part = rel.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    DIR* dir = opendir(current.c_str());
    if (dir == nullptr) return false;
    std::string found;
    std::string lowerPart = Lower(part);
    while (dirent* e = readdir(dir)) {
      if (Lower(e->d_name) == lowerPart) {
        // The name is copied because d_name belongs to the directory stream and is gone after
        // closedir.
        found = e->d_name;
        break;
      }
    }
    closedir(dir);
    if (found.empty()) return false;
    current += "/" + found;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  path = current;
  return true;
}

// minizip reads archives in memory through these.
struct MemStream {
  const std::string* data;
  ZPOS64_T pos;
};

// The opaque pointer is the archive's byte string. Each stream borrows it and has its own
// position; MemClose frees the stream but not the bytes.
voidpf ZCALLBACK MemOpen(voidpf opaque, const void*, int) {
  return new MemStream{static_cast<const std::string*>(opaque), 0};
}
uLong ZCALLBACK MemRead(voidpf, voidpf stream, void* buf, uLong size) {
  auto* s = static_cast<MemStream*>(stream);
  // Reads are cut at the end of the data, and the short count tells minizip so: with 10 bytes,
  // position 8 and a request for 4, two bytes are copied and 2 is returned.
  ZPOS64_T left = s->data->size() > s->pos ? s->data->size() - s->pos : 0;
  uLong n = static_cast<uLong>(std::min<ZPOS64_T>(left, size));
  std::memcpy(buf, s->data->data() + s->pos, n);
  s->pos += n;
  return n;
}
uLong ZCALLBACK MemWrite(voidpf, voidpf, const void*, uLong) { return 0; }
ZPOS64_T ZCALLBACK MemTell(voidpf, voidpf stream) { return static_cast<MemStream*>(stream)->pos; }
long ZCALLBACK MemSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto* s = static_cast<MemStream*>(stream);
  ZPOS64_T base = 0;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_CUR:
      base = s->pos;
      break;
    case ZLIB_FILEFUNC_SEEK_END:
      base = s->data->size();
      break;
    default:
      base = 0;
      break;
  }
  ZPOS64_T target = base + offset;
  // A seek exactly to the end is allowed; one beyond it fails and leaves the position where it
  // was.
  if (target > s->data->size()) return -1;
  s->pos = target;
  return 0;
}
int ZCALLBACK MemClose(voidpf, voidpf stream) {
  delete static_cast<MemStream*>(stream);
  return 0;
}
int ZCALLBACK MemError(voidpf, voidpf) { return 0; }

}  // namespace

CResourceUI::CResourceUI() = default;

CResourceUI::~CResourceUI() { CloseZip(); }

CResourceUI& CResourceUI::Default() {
  static CResourceUI resource;
  return resource;
}

void CResourceUI::SetResourcePath(const std::string& folder) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // The handle is closed here directly because CloseZip would lock m_mutex a second time and
  // deadlock. It must happen before m_zipBytes is cleared, since the open archive reads from that
  // string.
  if (m_unz != nullptr) {
    unzClose(m_unz);
    m_unz = nullptr;
  }
  m_folder = folder;
  while (m_folder.size() > 1 && m_folder.back() == '/') m_folder.pop_back();
  m_bZip = false;
  m_zipBytes.clear();
  m_zipPath.clear();
  m_entries.clear();
}

bool CResourceUI::SetResourceZip(const void* data, size_t size, bool bCache) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_unz != nullptr) {
    unzClose(m_unz);
    m_unz = nullptr;
  }
  m_zipBytes.assign(static_cast<const char*>(data), size);
  m_zipPath.clear();
  // The source counts as a zip even if opening fails below, so LoadFile then fails instead of
  // going back to the folder.
  m_bZip = true;
  m_bCached = bCache;
  m_entries.clear();
  // Opening at once both checks the archive and fills m_entries. Without caching the handle is
  // closed again, but the entry list stays for later look-ups.
  bool ok = OpenZip();
  if (!m_bCached && m_unz != nullptr) {
    unzClose(m_unz);
    m_unz = nullptr;
  }
  return ok;
}

bool CResourceUI::SetResourceZipFile(const std::string& path, bool bCache) {
  std::string bytes;
  // An unreadable file returns before anything is changed, so the current source stays in use.
  if (!ReadWholeFile(path, bytes)) return false;
  return SetResourceZip(bytes.data(), bytes.size(), bCache);
}

// Opens the archive if it is not open yet; the caller must hold m_mutex. The name "memory" is only
// a label, as MemOpen ignores it and takes the bytes from `opaque`.
bool CResourceUI::OpenZip() {
  if (m_unz != nullptr) return true;
  zlib_filefunc64_def funcs{};
  funcs.zopen64_file = MemOpen;
  funcs.zread_file = MemRead;
  funcs.zwrite_file = MemWrite;
  funcs.ztell64_file = MemTell;
  funcs.zseek64_file = MemSeek;
  funcs.zclose_file = MemClose;
  funcs.zerror_file = MemError;
  funcs.opaque = &m_zipBytes;
  m_unz = unzOpen2_64("memory", &funcs);
  if (m_unz == nullptr) return false;
  // The entry list is built only when empty, so reopening an uncached archive skips the walk. Its
  // order gives the indexes that FastFindZipItem returns, so an index is good only until the
  // source changes.
  if (m_entries.empty()) {
    int rc = unzGoToFirstFile(m_unz);
    while (rc == UNZ_OK) {
      unz_file_info64 info{};
      char name[1024];
      if (unzGetCurrentFileInfo64(m_unz, &info, name, sizeof(name), nullptr, 0, nullptr, 0) != UNZ_OK) break;
      std::string n(name);
      std::replace(n.begin(), n.end(), '\\', '/');
      m_entries.push_back({n, Lower(n), static_cast<size_t>(info.uncompressed_size)});
      rc = unzGoToNextFile(m_unz);
    }
  }
  return true;
}

void CResourceUI::CloseZip() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_unz != nullptr) {
    unzClose(m_unz);
    m_unz = nullptr;
  }
}

int CResourceUI::FastFindZipItem(const CDuiString& name, bool bIgnoreCase, size_t* pSize) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_bZip || !OpenZip()) return -1;
  std::string n = NormalizeName(name);
  std::string ln = Lower(n);
  for (size_t i = 0; i < m_entries.size(); ++i) {
    // The first match in archive order wins. When case is ignored, an earlier "A.png" is therefore
    // returned for "a.png" even if an exact entry follows. `pSize` is left alone when nothing
    // matches.
    if (m_entries[i].name == n || (bIgnoreCase && m_entries[i].lowerName == ln)) {
      if (pSize != nullptr) *pSize = m_entries[i].size;
      return static_cast<int>(i);
    }
  }
  return -1;
}

// Returns -1 when the index is out of range or the entry cannot be opened, and -2 when reading or
// closing it fails. In the -2 case `out` may hold part of the data, so callers must check the
// result before using it.
int CResourceUI::FastUnzipItem(int index, std::string& out) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_bZip || index < 0 || index >= static_cast<int>(m_entries.size()) || !OpenZip()) return -1;
  int result = -1;
  if (unzLocateFile(m_unz, m_entries[index].name.c_str(), 1) == UNZ_OK && unzOpenCurrentFile(m_unz) == UNZ_OK) {
    out.clear();
    char buf[16384];
    int n = 0;
    while ((n = unzReadCurrentFile(m_unz, buf, sizeof(buf))) > 0) out.append(buf, static_cast<size_t>(n));
    // A count of 0 marks the end of the entry and a negative one an error. The close result
    // matters too, because minizip reports a CRC mismatch there once all data has been read.
    result = (n == 0 && unzCloseCurrentFile(m_unz) == UNZ_OK) ? 0 : -2;
    // After a read error the && above stops before the close, so the entry is closed here.
    if (n != 0) unzCloseCurrentFile(m_unz);
  }
  // Without caching, each unpacking ends by closing the archive, including a handle left open by
  // the preceding FastFindZipItem.
  if (!m_bCached) {
    unzClose(m_unz);
    m_unz = nullptr;
  }
  return result;
}

bool CResourceUI::LoadFile(const CDuiString& name, std::string& bytes) {
  if (m_bZip) {
    // The two calls lock separately because each takes m_mutex itself.
    int index = FastFindZipItem(name, true, nullptr);
    return index >= 0 && FastUnzipItem(index, bytes) == 0;
  }
  std::string rel = NormalizeName(name);
  if (rel.empty()) return false;
  std::string folder = m_folder.empty() ? "." : m_folder;
  std::string path;
  if (rel[0] == '/' || !ResolveInFolder(folder, rel, path)) return false;
  return ReadWholeFile(path, bytes);
}

// ---------------------------------------------------------------- strings

namespace {
std::shared_mutex g_stringsMutex;
// The table is built on first use. Callers hold g_stringsMutex for as long as they use the
// returned reference.
std::map<CDuiString, CDuiString>& Strings() {
  static std::map<CDuiString, CDuiString> table;
  return table;
}
}  // namespace

bool CStringResourceUI::LoadFromString(const std::string& xml) {
  pugi::xml_document doc;
  if (!doc.load_buffer(xml.data(), xml.size())) return false;
  pugi::xml_node root = doc.document_element();
  if (!root) return false;
  // Entries are gathered in a local map first, so parsing runs without the lock and a document
  // that fails to parse leaves the table as it was.
  std::map<CDuiString, CDuiString> loaded;
  for (pugi::xml_node n : root.children()) {
    if (n.type() != pugi::node_element) continue;
    const char* id = n.attribute("id").value();
    if (*id == '\0') continue;
    pugi::xml_attribute value = n.attribute("value");
    // A "value" attribute wins even when it is empty; the element's text is used only when the
    // attribute is absent.
    std::string text = value ? value.value() : n.child_value();
    loaded[Utf8ToWide(id)] = Utf8ToWide(text);
  }
  std::unique_lock<std::shared_mutex> lock(g_stringsMutex);
  // Loading merges: ids in the new document replace existing ones and other ids stay. Within one
  // document the last duplicate wins.
  for (auto& kv : loaded) Strings()[kv.first] = std::move(kv.second);
  return true;
}

bool CStringResourceUI::Load(CResourceUI& resource, const CDuiString& fileName) {
  std::string bytes;
  if (!resource.LoadFile(fileName, bytes)) return false;
  return LoadFromString(bytes);
}

CDuiString CStringResourceUI::GetString(const CDuiString& id) {
  std::shared_lock<std::shared_mutex> lock(g_stringsMutex);
  auto it = Strings().find(id);
  // The text is returned as a copy made under the lock, so later changes to the table cannot
  // affect it. An unknown id gives an empty string, which only HasString can tell from an empty
  // entry.
  return it == Strings().end() ? CDuiString() : it->second;
}

bool CStringResourceUI::HasString(const CDuiString& id) {
  std::shared_lock<std::shared_mutex> lock(g_stringsMutex);
  return Strings().count(id) != 0;
}

void CStringResourceUI::SetString(const CDuiString& id, const CDuiString& text) {
  std::unique_lock<std::shared_mutex> lock(g_stringsMutex);
  Strings()[id] = text;
}

void CStringResourceUI::Clear() {
  std::unique_lock<std::shared_mutex> lock(g_stringsMutex);
  Strings().clear();
}

CDuiString CStringResourceUI::Expand(const CDuiString& text) {
  if (text.find(L"%[") == CDuiString::npos) return text;
  CDuiString out;
  size_t i = 0;
  while (i < text.size()) {
    size_t start = text.find(L"%[", i);
    if (start == CDuiString::npos) break;
    size_t end = text.find(L']', start + 2);
    if (end == CDuiString::npos) break;
    // In "a%[X]b" start is 1 and end is 4, so the id is the one character at 3. "a" and the string
    // of X are appended, and the scan goes on at 5. Inserted text is not scanned again, so a
    // string holding "%[...]" cannot cause a loop.
    CDuiString id = text.substr(start + 2, end - start - 2);
    out.append(text, i, start - i);
    if (HasString(id))
      out += GetString(id);
    else
      out.append(text, start, end - start + 1);
    i = end + 1;
  }
  // Adds what follows the last complete marker, including a "%[" that has no closing bracket.
  out.append(text, i, CDuiString::npos);
  return out;
}

}  // namespace DuiLib
