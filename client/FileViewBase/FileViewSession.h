#pragma once
// What the file browser needs of the session, as a copy: tasks take one when
// they are queued (on the window thread) and never read the session
// singleton from the pool thread.
#include <cstdint>
#include <string>

struct FileViewSession {
  std::string token;  // the session token (never logged)
  uint64_t userXid = 0;
  uint64_t companyRoot = 0;   // the account's share_home
  uint64_t personalRoot = 0;  // the account's private_home
};

// The current session's values.
FileViewSession CurrentFileViewSession();
