/*
 * Seeds one key counter per task table and hands out keys from it in memory, so drawing a key
 * needs no query. getTableMaxID reads the starting point from the database, init builds the five
 * counters from it, and the public generate methods pass a pointer to the right member into one
 * shared generate. Two locks are involved: the manager's guards which counter objects are
 * installed, and each counter's own guards its number. Until init has run, or after reset, a draw
 * yields 0.
 */
#include "IDGenerator.h"

#include <algorithm>
#include <chrono>

#include "RunLog.h"
#include "user_db.h"

// Reserves the block in one step under the lock, so two callers can't get overlapping keys. With
// m_last at 41 and a count of 3 it returns 42 and leaves m_last at 44, so the next caller starts
// at 45. A count of 0 returns 42 as well but reserves nothing.
uint64_t IDGenerator::take(uint64_t count) {
  std::lock_guard<std::mutex> lock(m_lock);
  const uint64_t first = m_last + 1;
  m_last += count;
  return first;
}

uint64_t getTableMaxID(user_db& db, const std::string& table) {
  std::shared_ptr<db_table> t = db.getTable(table);
  uint64_t maxId = 0;
  std::string msg;
  int r = t->get_max_id(maxId, msg);
  uint64_t highWater = 0;
  // The mark is read only when the largest key could be read; otherwise h stays 0 and the log line
  // below reports r.
  int h = IsDbFailure(r) ? 0 : db.readIdHighWater(table, highWater, msg);
  if (IsDbFailure(r) || IsDbFailure(h)) {
    RUNLOG_ERROR("%s TableOperator getMaxID = %d", table.c_str(), IsDbFailure(r) ? r : h);
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  }
  // Deleted rows can have held larger keys than those left: with rows up to 7 and a mark of 12 the
  // seed is 12 and the first new key 13.
  return std::max(maxId, highWater);
}

void IDGeneratorMgr::init(user_db& db) {
  auto complete = std::make_shared<IDGenerator>(getTableMaxID(db, dbtables::complete_file));
  auto upload = std::make_shared<IDGenerator>(getTableMaxID(db, dbtables::upload_file));
  auto download = std::make_shared<IDGenerator>(getTableMaxID(db, dbtables::download_file));
  auto downloadParse = std::make_shared<IDGenerator>(getTableMaxID(db, dbtables::download_folder_parse));
  auto uploadParse = std::make_shared<IDGenerator>(getTableMaxID(db, dbtables::upload_folder_parse));
  // The database reads above are finished before this lock is taken, so m_membersLock is not held
  // while getTableMaxID waits for the transaction lock.
  std::lock_guard<std::mutex> lock(m_membersLock);
  m_pCompleteFileTableIDGenerator = complete;
  m_pUploadFileTableIDGenerator = upload;
  m_pDownloadFileTableIDGenerator = download;
  m_pDownloadFolderParseTableIDGenerator = downloadParse;
  m_pUploadFolderParseTableIDGenerator = uploadParse;
}

void IDGeneratorMgr::reset() {
  std::lock_guard<std::mutex> lock(m_membersLock);
  m_pCompleteFileTableIDGenerator.reset();
  m_pUploadFileTableIDGenerator.reset();
  m_pDownloadFileTableIDGenerator.reset();
  m_pDownloadFolderParseTableIDGenerator.reset();
  m_pUploadFolderParseTableIDGenerator.reset();
}

uint64_t IDGeneratorMgr::generate(std::shared_ptr<IDGenerator> IDGeneratorMgr::*member, const char* name,
                                  uint64_t count) {
  std::shared_ptr<IDGenerator> gen;
  {
    std::lock_guard<std::mutex> lock(m_membersLock);
    // The copy keeps the counter alive for the take below, even if reset or init replaces the
    // member once the lock is released.
    gen = this->*member;
  }
  if (!gen) {
    RUNLOG_ERROR("%s = NULL", name);
    return 0;
  }
  return gen->take(count);
}

uint64_t IDGeneratorMgr::generateCompleteFileTableID() {
  return generate(&IDGeneratorMgr::m_pCompleteFileTableIDGenerator, "m_pCompleteFileTableIDGenerator");
}
uint64_t IDGeneratorMgr::generateUploadFileTableID() {
  return generate(&IDGeneratorMgr::m_pUploadFileTableIDGenerator, "m_pUploadFileTableIDGenerator");
}
uint64_t IDGeneratorMgr::generateDownloadFileTableID() {
  return generate(&IDGeneratorMgr::m_pDownloadFileTableIDGenerator, "m_pDownloadFileTableIDGenerator");
}
uint64_t IDGeneratorMgr::generateDownloadFolderParseTableID() {
  return generate(&IDGeneratorMgr::m_pDownloadFolderParseTableIDGenerator, "m_pDownloadFolderParseTableIDGenerator");
}
uint64_t IDGeneratorMgr::generateUploadFolderParseTableID() {
  return generate(&IDGeneratorMgr::m_pUploadFolderParseTableIDGenerator, "m_pUploadFolderParseTableIDGenerator");
}
uint64_t IDGeneratorMgr::generateUploadFileTableIDs(uint64_t count) {
  return generate(&IDGeneratorMgr::m_pUploadFileTableIDGenerator, "m_pUploadFileTableIDGenerator", count);
}
uint64_t IDGeneratorMgr::generateDownloadFileTableIDs(uint64_t count) {
  return generate(&IDGeneratorMgr::m_pDownloadFileTableIDGenerator, "m_pDownloadFileTableIDGenerator", count);
}
uint64_t IDGeneratorMgr::generateDownloadFolderParseTableIDs(uint64_t count) {
  return generate(&IDGeneratorMgr::m_pDownloadFolderParseTableIDGenerator, "m_pDownloadFolderParseTableIDGenerator",
                  count);
}
uint64_t IDGeneratorMgr::generateUploadFolderParseTableIDs(uint64_t count) {
  return generate(&IDGeneratorMgr::m_pUploadFolderParseTableIDGenerator, "m_pUploadFolderParseTableIDGenerator", count);
}
