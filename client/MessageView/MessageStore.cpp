/*
 * Keeps message records sorted by time, with a newest-first view for the list. m_byTime owns the
 * entries, while m_newestFirst holds pointers into it and m_indexBySerial maps serials to rows.
 * Each method that changes m_byTime calls Reindex before it returns, or those pointers could
 * dangle.
 */
#include "MessageStore.h"

size_t CMessageRecordStore::ElementCount(const Json::Value& value) {
  if (value.isArray() || value.isObject()) return value.size();
  return 0;
}

int64_t CMessageRecordStore::TimeOf(const Json::Value& record) {
  if (!record.isObject()) return 0;
  const Json::Value& t = record["OP_TIME"];
  // Read as unsigned 64-bit and ordered as signed: a value past INT64_MAX
  // sorts as the oldest.
  if (t.isUInt64()) return static_cast<int64_t>(t.asUInt64());
  // Reached by negative times, which the unsigned test rejects.
  if (t.isInt64()) return t.asInt64();
  return 0;
}

// Takes an array or an object of records and skips elements that are not objects. The result also
// counts records that the size limit drops again at once.
size_t CMessageRecordStore::Insert(const Json::Value& value) {
  size_t added = 0;
  auto add = [&](const Json::Value& element) {
    if (!element.isObject()) return;
    // upper bound of equal keys: a new record goes after those already there
    m_byTime.insert(m_byTime.upper_bound(TimeOf(element)), {TimeOf(element), Entry{m_nextSerial++, element}});
    ++added;
  };
  if (value.isArray()) {
    for (Json::ArrayIndex i = 0; i < value.size(); ++i) add(value[i]);
  } else if (value.isObject()) {
    for (const auto& name : value.getMemberNames()) add(value[name]);
  }
  while (m_byTime.size() > kMaxRecords) m_byTime.erase(m_byTime.begin());
  Reindex();
  return added;
}

bool CMessageRecordStore::RemoveFirstEqual(const Json::Value& record) {
  for (auto it = m_byTime.begin(); it != m_byTime.end(); ++it) {
    if (it->second.record == record) {
      m_byTime.erase(it);
      Reindex();
      return true;
    }
  }
  return false;
}

void CMessageRecordStore::Clear() {
  m_byTime.clear();
  Reindex();
}

int CMessageRecordStore::IndexOf(uint64_t serial) const {
  auto it = m_indexBySerial.find(serial);
  return it == m_indexBySerial.end() ? -1 : it->second;
}

void CMessageRecordStore::Reindex() {
  m_newestFirst.clear();
  m_indexBySerial.clear();
  m_newestFirst.reserve(m_byTime.size());
  for (auto it = m_byTime.rbegin(); it != m_byTime.rend(); ++it) {
    // The size before the push is the row number. Of two records with equal times, the one
    // inserted later comes first.
    m_indexBySerial[it->second.serial] = static_cast<int>(m_newestFirst.size());
    m_newestFirst.push_back(&it->second);
  }
}
