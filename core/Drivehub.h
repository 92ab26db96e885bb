#pragma once
// Load and unload of the core library. At load the library sets up libcurl
// (and, in the transfer service, the hash log) and names its host program in
// the common log of that program; at unload it says goodbye and tears
// libcurl down. The static set-up below runs these; they are exposed
// for the entry-point contract and for tests.
#include <string>

namespace drivehub {

const char* LibraryVersion();

enum EntryReason : unsigned long {
  DLL_PROCESS_DETACH = 0,
  DLL_PROCESS_ATTACH = 1,
  DLL_THREAD_ATTACH = 2,
  DLL_THREAD_DETACH = 3,
};

// The library's entry point; returns true for every reason.
bool DllMain(void* module, unsigned long reason, void* reserved);

// True when the executable's file name names the transfer service
// ("Shuttled", with or without ".exe", in any case).
bool IsTransferServiceExecutable(const std::string& executable_path);

}  // namespace drivehub

namespace Tools {
// The parent folder of a path (no trailing separator); empty for a bare name
// or when the path cannot be taken apart.
std::wstring GetParentPath(const std::wstring& path);
}  // namespace Tools
