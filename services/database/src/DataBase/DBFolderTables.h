#pragma once
// The tables of folder transfers and their expansion: upload_folder,
// upload_folder_parse, upload_file_parse, download_folder and
// download_folder_parse.
#include <json/json.h>

#include "TableData.h"
#include "db_table.h"

// Row of upload_file_parse, a table created with the others that no
// operation writes; it has no JSON form.
struct upload_file_parse_table_data {
  uint64_t task_id = 0;
  uint64_t parent_xid = 0;
  int32_t space_type = -1;
  std::string root_folder;
  std::string full_item_path;
};

// Keys: std::string folder path (deletes every row of that path).
// Select request: std::string folder path.
class DBUploadFolderTable : public db_record_table<upload_folder_table_data> {
 public:
  using db_record_table::db_record_table;

 protected:
  const Layout& layout() const override;
};

// Keys: uint64_t id. Select request: Json::Value {"id","rootPath","MaxCount"}.
class DBUploadFolderParseTable : public db_record_table<upload_folder_parse_table_data> {
 public:
  using db_record_table::db_record_table;
  int _select(const boost::any& request, List& out, std::string& msg) override;

 protected:
  const Layout& layout() const override;
};

// Keys and select request: std::string task_id.
class DBUploadFileParseTable : public db_record_table<upload_file_parse_table_data> {
 public:
  using db_record_table::db_record_table;

 protected:
  const Layout& layout() const override;
};

// Keys: uint64_t XID. Select request: std::string xid.
class DBDownloadFolderTable : public db_record_table<download_folder_table_data> {
 public:
  using db_record_table::db_record_table;

 protected:
  const Layout& layout() const override;
};

// Keys: uint64_t ID. Select request: Json::Value {"ID","MaxCount"}.
class DBDownloadFolderParseTable : public db_record_table<download_folder_parse_table_data> {
 public:
  using db_record_table::db_record_table;
  int _select(const boost::any& request, List& out, std::string& msg) override;

 protected:
  const Layout& layout() const override;
};
