#pragma once
// The personal messages the message window holds: copies of the records the
// message service delivered, ordered by their "OP_TIME" (seconds since 1970,
// compared as signed 64-bit; a record without it counts as 0). Records with
// equal times are all kept, a newer insertion after the older ones. After
// every insertion batch only the 500 with the greatest times stay.
//
// Each record gets a serial number when it comes in: the list shows records
// by it and keeps its selection on it. Window thread only.
#include <json/value.h>

#include <cstdint>
#include <map>
#include <vector>

class CMessageRecordStore {
 public:
  static constexpr size_t kMaxRecords = 500;

  struct Entry {
    uint64_t serial = 0;
    Json::Value record;
  };

  // The number of elements a history answer or a push carries: an array's
  // length, an object's member count, 0 for anything else.
  static size_t ElementCount(const Json::Value& value);
  // The record's "OP_TIME" as the store orders it.
  static int64_t TimeOf(const Json::Value& record);

  // Inserts the elements of an array (index 0 upwards) or the members of an
  // object, then trims to kMaxRecords. Elements that are no JSON objects
  // carry no message and are left out. Answers how many went in.
  size_t Insert(const Json::Value& value);
  // Removes the first record, in ascending time, equal to `record`.
  bool RemoveFirstEqual(const Json::Value& record);
  void Clear();

  size_t Size() const { return m_byTime.size(); }
  // The records newest first (ties: the later inserted first), as the list
  // shows them. Valid until the next change.
  const std::vector<const Entry*>& NewestFirst() const { return m_newestFirst; }
  // The index in NewestFirst of the record with `serial`; -1 when gone.
  int IndexOf(uint64_t serial) const;

 private:
  void Reindex();

  std::multimap<int64_t, Entry> m_byTime;
  std::vector<const Entry*> m_newestFirst;
  std::map<uint64_t, int> m_indexBySerial;
  uint64_t m_nextSerial = 1;
};
