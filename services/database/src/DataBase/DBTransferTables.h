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

  // The page of the select, as text: each row the JSON object that
  // ledger_rows::Write writes for the record the select would give, taken
  // straight from the statement's columns (read as the record reads them),
  // appended to `out` with a comma between two rows; `rows` counts them.
  // Holds the transaction lock for the call, as select does. A request that
  // is not JSON, or whose values have the wrong type, throws as it does
  // there.
  int select_text(const boost::any& request, std::string& out, size_t& rows, std::string& msg);

 protected:
  // Runs `sql` (its values: the TASKID bound, the row count) with the page
  // that the request's "<idKey>" and "count" give.
  int select_page(const boost::any& request, const char* idKey, const std::string& sql, List& out, std::string& msg);
  // The page query: its request key and statement (see select_page).
  struct PageQuery {
    const char* idKey;
    std::string sql;
  };
  virtual PageQuery page_query() const = 0;

 private:
  // One step of writing a row: the member's key, then the value of column
  // `column` read as `field` reads it, or, for a member no column holds,
  // `fixed` (the value a fresh record holds).
  struct TextStep {
    std::string key;
    int column;
    ledger_rows::Member<Record> field;
    std::string fixed;
  };
  void write_row_text(sqlite3_stmt* stmt, std::string& out);
  std::vector<TextStep> m_textSteps;  // made at the first use, under the statement lock
};

class DBUploadFileTable : public db_task_table<upload_file_table_data> {
 public:
  using db_task_table::db_task_table;
  int _select(const boost::any& request, List& out, std::string& msg) override;

 protected:
  const Layout& layout() const override;
  PageQuery page_query() const override;
};

class DBDownloadFileTable : public db_task_table<download_file_table_data> {
 public:
  using db_task_table::db_task_table;
  int _select(const boost::any& request, List& out, std::string& msg) override;

 protected:
  const Layout& layout() const override;
  PageQuery page_query() const override;
};

class DBCompleteFileTable : public db_task_table<complete_file_table_data> {
 public:
  using db_task_table::db_task_table;
  int _select(const boost::any& request, List& out, std::string& msg) override;

 protected:
  const Layout& layout() const override;
  PageQuery page_query() const override;
};
