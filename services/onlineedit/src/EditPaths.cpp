#include "EditPaths.h"

#include <filesystem>

#include "win32/OpenGuard.h"
#include "win32/ProgramHome.h"

namespace editpaths {

namespace fs = std::filesystem;

std::string EditRoot() { return win32::ProgramHome() + "Data/edit/"; }
std::string PreviewRoot() { return win32::ProgramHome() + "Data/preview/"; }

namespace {

bool ValidUtf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 && c >= 0xC2 ? 2 : (c & 0xF0) == 0xE0 ? 3
                 : (c & 0xF8) == 0xF0 && c <= 0xF4 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

}  // namespace

bool IsSafeItemName(const std::string& name) {
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
  return ValidUtf8(name);
}

std::string ItemFolder(const std::string& root, uint64_t xid) { return root + std::to_string(xid) + "/"; }

std::string ItemPath(const std::string& root, uint64_t xid, const std::string& name) {
  if (xid == 0 || !IsSafeItemName(name) || root.empty()) return {};
  std::string base = root.back() == '/' ? root.substr(0, root.size() - 1) : root;
  // Links in the part that exists are resolved: a folder or file replaced by
  // a link must not lead the copy out of its place.
  std::error_code ec;
  fs::path realRoot = fs::weakly_canonical(fs::path(base), ec);
  if (ec) return {};
  fs::path expected = realRoot / std::to_string(xid) / name;
  fs::path real = fs::weakly_canonical(fs::path(base) / std::to_string(xid) / name, ec);
  if (ec || real != expected) return {};
  // A link that leads nowhere yet is not resolved above; it is refused too.
  fs::path folder = fs::path(base) / std::to_string(xid);
  if (fs::is_symlink(fs::symlink_status(folder, ec)) || fs::is_symlink(fs::symlink_status(folder / name, ec)))
    return {};
  return ItemFolder(root, xid) + name;
}

bool IsRefusedType(const std::string& name) { return win32::IsRefusedOpenType(name); }

bool MayOpen(const std::string& path, std::string& reason) { return win32::MayOpenDownloaded(path, reason); }

}  // namespace editpaths
