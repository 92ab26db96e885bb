#pragma once
// The online-edit table (online_edit_file, keyed by the item's XID) and the
// change-message table (file_change_message, keyed by a message ID).
#include "TableData.h"
#include "db_table.h"

// _delete_item key: int64_t file_xid; _delete_items keys: uint64_t each.
// Select request: std::string holding the JSON object {"file_xid"}.
class DBOnLineEditTable : public db_record_table<online_edit_file_table_data> {
 public:
  using db_record_table::db_record_table;
  int _select(const boost::any& request, List& out, std::string& msg) override;
  int _delete_item(const boost::any& key, std::string& msg) override;

 protected:
  const Layout& layout() const override;
  int _delete_by_key(const boost::any& key, std::string& msg) override;
};

// Keys: uint64_t ID. Select request: std::string xid.
class DBFileChangeMessageTable : public db_record_table<file_change_message_table_data> {
 public:
  using db_record_table::db_record_table;

 protected:
  const Layout& layout() const override;
};
