#include "EditPaths.h"

#include <filesystem>

#include "operations/ItemNames.h"
#include "win32/OpenGuard.h"
#include "win32/ProgramHome.h"

namespace editpaths {

namespace fs = std::filesystem;

std::string EditRoot() { return win32::ProgramHome() + "Data/edit/"; }
std::string PreviewRoot() { return win32::ProgramHome() + "Data/preview/"; }

bool IsSafeItemName(const std::string& name) { return item_names::IsLocalFileName(name); }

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
