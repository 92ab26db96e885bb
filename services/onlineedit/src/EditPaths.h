#pragma once
// Where working copies and previews live, and which files may be handed to
// the desktop's "open".
//
// Item names come from the server through the interface program, so they
// are checked before they become part of a path: a working copy is always
// <home>Data/edit/<xid>/<name> and a preview <home>Data/preview/<xid>/<name>,
// with <name> one plain path component.
#include <cstdint>
#include <string>

namespace editpaths {

// <program home>Data/edit/ and <program home>Data/preview/ (ending in "/").
std::string EditRoot();
std::string PreviewRoot();

// Whether `name` can be used as one file name (item_names::IsLocalFileName).
bool IsSafeItemName(const std::string& name);

// <root><xid>/<name> when the name is safe, the xid is not 0 and the result
// stays inside <root><xid>/ (checked after resolving links of the existing
// part); empty otherwise.
std::string ItemPath(const std::string& root, uint64_t xid, const std::string& name);

// The folder <root><xid>/ of a path built by ItemPath.
std::string ItemFolder(const std::string& root, uint64_t xid);

// Whether a downloaded file may be opened with the program the desktop
// associates with it: refused are executable, script and launcher types (by
// extension, and by content: an ELF binary or a "#!" script whatever its
// name). `reason` tells why a file was refused.
bool MayOpen(const std::string& path, std::string& reason);
// The extension check alone (also used before anything is downloaded).
bool IsRefusedType(const std::string& name);

}  // namespace editpaths
