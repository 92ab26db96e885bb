#pragma once
// Which downloaded files may be handed to the desktop's "open": never an
// executable, a script, an installer or a launcher, so that a file from the
// server is opened as a document and never run.
#include <string>

namespace win32 {

// By the file name's extension (any case).
bool IsRefusedOpenType(const std::string& name);
// By the extension and by the content (an ELF or DOS/Windows executable, a
// "#!" script or a Java archive, whatever its name); `reason` tells why a
// file was refused.
bool MayOpenDownloaded(const std::string& path, std::string& reason);

}  // namespace win32
