#pragma once
// Path helpers with Boost filesystem path rules.
#include <string>
#include <vector>

namespace FilePath {

std::wstring GetFileName(const std::wstring& path);
std::wstring GetExtension(const std::wstring& path);
std::wstring GetParentPath(const std::wstring& path);

// Lists one folder level. Files match when `filters` is empty, or their
// extension equals a filter, or their name ends with one (no case). Folders
// are listed only with `with_folders`. True when something was listed.
bool FindAllFiles(const std::wstring& folder, std::vector<std::wstring>& out, const std::vector<std::string>& filters,
                  bool with_folders);

}  // namespace FilePath
