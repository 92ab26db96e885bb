#pragma once
// The tables of transfer tasks: upload_file, download_file and complete_file.
// Their selects page by TASKID: a std::string request holding the JSON object
// {"id","count"} (upload_file, download_file: rows after "id", ascending) or
// {"taskid","count"} (complete_file: rows below "taskid", descending). Keys
// are unsigned 64-bit TASKIDs.
#include "TableData.h"
#include "db_table.h"

// What the three task tables share: the TASKID key and the paged select.
template <typename Record>
class db_task_table : public db_record_table<Record> {
 public:
  using db_record_table<Record>::db_record_table;
  using typename db_record_table<Record>::List;

 protected:
  // Runs `sql` (its values: the TASKID bound, the row count) with the page
  // that the request's "<idKey>" and "count" give.
  int select_page(const boost::any& request, const char* idKey, const std::string& sql, List& out, std::string& msg);
};

class DBUploadFileTable : public db_task_table<upload_file_table_data> {
 public:
  using db_task_table::db_task_table;
  int _select(const boost::any& request, List& out, std::string& msg) override;

 protected:
  const Layout& layout() const override;
};

class DBDownloadFileTable : public db_task_table<download_file_table_data> {
 public:
  using db_task_table::db_task_table;
  int _select(const boost::any& request, List& out, std::string& msg) override;

 protected:
  const Layout& layout() const override;
};

class DBCompleteFileTable : public db_task_table<complete_file_table_data> {
 public:
  using db_task_table::db_task_table;
  int _select(const boost::any& request, List& out, std::string& msg) override;

 protected:
  const Layout& layout() const override;
};
