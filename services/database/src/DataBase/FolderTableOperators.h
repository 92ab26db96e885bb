#pragma once
// Operators of the folder transfer tables and their expansion tables.
#include "TableOperator.h"

class DownloadFolderTableOperator : public TableOperator {
 public:
  explicit DownloadFolderTableOperator(user_db& db) : TableOperator(db, dbtables::download_folder) {}
  // Array of rows, keys (XID) kept, one transaction: {"code":0,"msg":""}.
  Json::Value addItems(const std::string& request);
  // {"code":0,"data":[rows]|null}
  Json::Value getAllItems();
  // [{"xid"}]: {"code": the table's result as it is, "msg": m}.
  Json::Value deleteItems(const std::string& request);
};

class DownloadFolderParseTableOperator : public TableOperator {
 public:
  explicit DownloadFolderParseTableOperator(user_db& db) : TableOperator(db, dbtables::download_folder_parse) {}
  // Array of rows, new IDs, one transaction: {"code":0,"data":[stored rows]|null}.
  Json::Value insertItems(const std::string& request) override;
  // [{"ID"}]: {"code":0,"msg":""}.
  Json::Value deleteItems(const std::string& request);
  // {"ID","MaxCount"}: {"code":0,"data":[rows]|null}.
  Json::Value getItems(const std::string& request);
};

class UploadFolderTableOperator {
 public:
  explicit UploadFolderTableOperator(user_db& db) : m_table(db.getTable(dbtables::upload_folder)) {}
  // Array of rows, keys (path and parent) kept, one transaction: {"code":0,"msg":""}.
  Json::Value addItems(const std::string& request);
  // {"data":[rows]} without "code", or the null value when there are none.
  Json::Value getAllItems();
  // {"code":0,"data":{"ID":0}}: the table has no numeric key.
  Json::Value getMaxID();
  // {"path"}: {"code": the table's result as it is, "msg": m}.
  Json::Value deleteItem(const std::string& request);
  // {"code":0,"msg":""}
  Json::Value deleteAll();

 private:
  std::shared_ptr<db_table> m_table;
};

class UploadFolderParseTableOperator : public TableOperator {
 public:
  explicit UploadFolderParseTableOperator(user_db& db) : TableOperator(db, dbtables::upload_folder_parse) {}
  // Array of rows, new ids, one transaction: {"code":0,"data":[stored rows]|null}.
  Json::Value insertItems(const std::string& request) override;
  // {"id","rootPath","MaxCount"}: {"code":0,"data":[rows]|null}.
  Json::Value getItems(const std::string& request);
  // {"id"}: {"code":0,"msg":m}.
  Json::Value deleteItem(const std::string& request);
  // {"code":0}
  Json::Value deleteAll();
};
