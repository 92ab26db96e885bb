#pragma once
// The edit sessions kept in the task database (Ledgerd's online-edit rows),
// so that a working copy saved just before this service stopped is still
// checked and uploaded after it starts again. One row per item id: the
// working path, the server version the copy is based on, and the SHA-1 of
// the contents that version holds.
//
// Calls go to Ledgerd's port as config.ini gives it at the moment of the
// call; a failed call is logged and the session goes on without its row.
#include <cstdint>
#include <optional>
#include <string>

struct EditRow {
  uint64_t xid = 0;
  int64_t version = 0;
  std::string path;
  bool needUnlock = false;
  std::string sha1;
};

namespace edit_store {

// Writes the row of `row.xid`, replacing an earlier one. False on failure.
bool Save(const EditRow& row);
// The row of `xid`; nullopt when none (or Ledgerd does not answer).
std::optional<EditRow> Load(uint64_t xid);

}  // namespace edit_store
