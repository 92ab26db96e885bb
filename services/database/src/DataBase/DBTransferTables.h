#pragma once
// The tables of transfer tasks: upload_file, download_file and complete_file.
// Their selects page by TASKID: a std::string request holding the JSON object
// {"id","count"} (upload_file, download_file: rows after "id", ascending) or
// {"taskid","count"} (complete_file: rows below "taskid", descending). Keys
// are unsigned 64-bit TASKIDs.
#include "TableData.h"
#include "db_table.h"

class DBUploadFileTable : public db_record_table<upload_file_table_data> {
 public:
  using db_record_table::db_record_table;
  int _select(const boost::any& request, List& out, std::string& msg) override;

 protected:
  void _build_sql(const std::string& name) override;
  std::string _insert_sql() const override;
  int bind_insert(sqlite3_stmt* stmt, const upload_file_table_data& r) const override;
  void read_row(sqlite3_stmt* stmt, upload_file_table_data& r) const override;
  int _delete_by_key(const boost::any& key, std::string& msg) override;
};

class DBDownloadFileTable : public db_record_table<download_file_table_data> {
 public:
  using db_record_table::db_record_table;
  int _select(const boost::any& request, List& out, std::string& msg) override;

 protected:
  void _build_sql(const std::string& name) override;
  std::string _insert_sql() const override;
  int bind_insert(sqlite3_stmt* stmt, const download_file_table_data& r) const override;
  void read_row(sqlite3_stmt* stmt, download_file_table_data& r) const override;
  int _delete_by_key(const boost::any& key, std::string& msg) override;
};

class DBCompleteFileTable : public db_record_table<complete_file_table_data> {
 public:
  using db_record_table::db_record_table;
  int _select(const boost::any& request, List& out, std::string& msg) override;

 protected:
  void _build_sql(const std::string& name) override;
  std::string _insert_sql() const override;
  int bind_insert(sqlite3_stmt* stmt, const complete_file_table_data& r) const override;
  void read_row(sqlite3_stmt* stmt, complete_file_table_data& r) const override;
  int _delete_by_key(const boost::any& key, std::string& msg) override;
};

