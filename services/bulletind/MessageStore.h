#pragma once
// The message store of the logged-in user: Data/messages/<domain>_<account>.json
// in the program home (the user as SystemContext.dat names them; the names are
// percent-encoded so they stay one file name), a JSON array of message
// records, 0600, replaced whole on every change. A store that cannot be read
// as an array is kept aside as "<file>.bad" and a fresh one started, so a
// broken file never stops the service.
#include <json/value.h>

#include <mutex>
#include <string>

class CMessageStore {
 public:
  // The records of the current user (an empty array when none).
  Json::Value Load();
  // Adds the records, each with a fresh "ID" (one above the highest) and
  // "OP_TIME" when missing; returns them as stored. False when not written.
  bool Add(const Json::Value& records, Json::Value& stored);
  // Removes every record with this "ID"; true when the store was written.
  bool DeleteOne(int64_t id);
  bool Clear();

  // The store file of the current user; empty when nobody is logged in.
  static std::string StorePath();

 private:
  Json::Value ReadLocked(const std::string& path);
  bool WriteLocked(const std::string& path, const Json::Value& records);
  std::mutex m_lock;
};
