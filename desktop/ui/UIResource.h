#pragma once
// Skin resources: files from a folder, a zip file or zip bytes in memory, and
// the process-wide string table loaded from the skin's "strings.xml".
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "ui/UIDefs.h"

namespace DuiLib {

class CResourceUI {
 public:
  CResourceUI();
  ~CResourceUI();
  CResourceUI(const CResourceUI&) = delete;
  CResourceUI& operator=(const CResourceUI&) = delete;

  // The resource every manager without its own uses.
  static CResourceUI& Default();

  void SetInstance(void* instance) { m_instance = instance; }
  void* GetInstance() const { return m_instance; }
  // Files come from a folder ("\" in names is read as "/").
  void SetResourcePath(const std::string& folder);
  std::string GetResourcePath() const { return m_folder; }
  // Files come from zip bytes (copied); with bCache the archive stays open.
  bool SetResourceZip(const void* data, size_t size, bool bCache = true);
  // Files come from a zip file on disk.
  bool SetResourceZipFile(const std::string& path, bool bCache = true);
  bool IsCachedResourceZip() const { return m_bCached; }
  bool IsZip() const { return m_bZip; }

  // Reads one skin file; names compare without case in archives and fall back
  // to a case-insensitive match in folders. False when missing or unreadable.
  bool LoadFile(const CDuiString& name, std::string& bytes);
  // Zip look-ups by name: the entry index or -1, and its uncompressed size.
  int FastFindZipItem(const CDuiString& name, bool bIgnoreCase, size_t* pSize);
  // Unpacks entry `index` into `out`; 0 on success.
  int FastUnzipItem(int index, std::string& out);
  void CloseZip();

 private:
  struct ZipEntry {
    std::string name;
    std::string lowerName;
    size_t size = 0;
  };
  bool OpenZip();

  void* m_instance = nullptr;
  std::string m_folder;
  bool m_bZip = false;
  bool m_bCached = true;
  std::string m_zipBytes;
  std::string m_zipPath;
  void* m_unz = nullptr;  // unzFile while open
  std::vector<ZipEntry> m_entries;
  std::mutex m_mutex;
};

// The string table: id -> text, read from "<strings><string id=… value=…/></strings>"
// (or the text of the element). Safe to read from any thread.
class CStringResourceUI {
 public:
  static bool Load(CResourceUI& resource, const CDuiString& fileName = L"strings.xml");
  static bool LoadFromString(const std::string& xml);
  static CDuiString GetString(const CDuiString& id);
  static bool HasString(const CDuiString& id);
  static void SetString(const CDuiString& id, const CDuiString& text);
  static void Clear();
  // Replaces every "%[ID]" in text by the string of ID (unknown ids stay).
  static CDuiString Expand(const CDuiString& text);
};

}  // namespace DuiLib
