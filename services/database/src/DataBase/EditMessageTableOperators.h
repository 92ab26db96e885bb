#pragma once
// Operators of the online-edit table and the change-message table.
#include <mutex>

#include "TableOperator.h"

class OnLineEditFileTableOperator : public TableOperator {
 public:
  explicit OnLineEditFileTableOperator(user_db& db) : TableOperator(db, dbtables::online_edit_file) {}
  // Array of rows, keys (xid) kept, one transaction: {"code":0,"msg":""}.
  Json::Value insertItems(const std::string& request) override;
  // {"file_xid"}: {"code":0,"data":[row]|null}.
  Json::Value getItems(const std::string& request);
  // {"file_xid"}: {"code":0,"msg":m}.
  Json::Value deleteItem(const std::string& request);
};

// Numbers its rows with a counter of its own, seeded like the ID generator's.
class FileChangeMessageTableOperator {
 public:
  explicit FileChangeMessageTableOperator(user_db& db);
  // Array of rows, new IDs, one transaction: {"code":0,"data":[stored rows]|null,"msg":m}.
  Json::Value insertItems(const std::string& request);
  // {"count"}: the newest rows first, {"code":0,"data":[rows]|null,"msg":m}.
  Json::Value loadItems(const std::string& request);
  // {"id"}: {"code":0,"msg":m}.
  Json::Value deleteItem(const std::string& request);
  Json::Value deleteAll();

 private:
  uint64_t nextId();

  std::shared_ptr<db_table> m_table;
  uint64_t lastId = 0;
  std::mutex idLock;
};
