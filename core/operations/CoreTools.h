#pragma once
// The core library's own tools beside the runtime's (runtime/Tools.h, whose
// MD5 of a file, wide GUID text and directory test the library uses as they
// are): reading a whole file, the SHA-1 of a file with progress and cancel, the
// narrow GUID text and the date-and-time text of file times.
#include <cstdint>
#include <string>

#include "Tools.h"
#include "context/Delegates.h"

namespace Tools {

// Appends the file's bytes to `out`; false when it cannot be opened or read.
bool ReadWholeFile(std::string& out, const std::wstring& path);

// SHA-1 of a file as 40 lower-case hexadecimal characters, 64 KiB at a time
// with a 5 ms pause after each chunk (it runs beside transfers), reporting
// PT_HASH progress. False (and `out` untouched) when the file cannot be
// sized, opened or read, or when `cancel` says stop.
bool GetFileSha1(std::string& out, VRFILE_UPDOWN::CancelDelegate cancel, VRFILE_UPDOWN::ProgressDelegate progress,
                 const std::wstring& path);

// A new GUID as "%08X-%04X-%04x-%02X%02X-%02X%02X%02X%02X%02X%02X"; empty when
// none can be made.
std::string CreateGuidString();

// Local time as "%04d-%02d-%02d %02d:%02d:%02d"; a negative or unusable time
// is logged and the current time used instead.
std::string timeToString(int64_t seconds);

}  // namespace Tools
