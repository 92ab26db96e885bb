/*
 * Serves the three transfer-task tables with their column lists, page statements and row writers.
 * A page request arrives as JSON text inside a boost::any; the table's page_query supplies the
 * request key and the SQL, and the TASKID bound and row count are attached as parameters. From
 * there a page goes one of two ways: select_page fills a list of records, while select_text writes
 * JSON straight from the SQLite columns. The second way relies on the column order given in
 * layout(), because it finds each value by its position in a "select *" result.
 */
#include "DBTransferTables.h"

#include "JsonPullReader.h"

// A member missing from the request reads as 0. A count of 0 gives an empty page, since SQLite's
// "limit 0" returns nothing, while a negative count lifts the limit. The statement must have its
// TASKID bound as the first parameter and the limit as the second.
template <typename Record>
int db_task_table<Record>::select_page(const boost::any& request, const char* idKey, const std::string& sql, List& out,
                                       std::string& msg) {
  Json::Value v = ledger_json::ParseRequest(boost::any_cast<const std::string&>(request));
  uint64_t id = v[idKey].asUInt64();
  int count = v["count"].asInt();
  std::lock_guard<std::mutex> lock(StatementLock());
  return this->_query(
      sql, [&](sqlite3_stmt* s) { return sqlbind::Seq(s).put(sqlbind::U64Bound(s, 1, id)).i32(count).rc; }, out, msg);
}

template <typename Record>
int db_task_table<Record>::select_text(const boost::any& request, std::string& out, size_t& rows, std::string& msg) {
  const PageQuery q = page_query();
  Json::Value v = ledger_json::ParseRequest(boost::any_cast<const std::string&>(request));
  uint64_t id = v[q.idKey].asUInt64();
  int count = v["count"].asInt();
  // Keep this order, transaction lock before statement lock: a thread that took them the other way
  // round could deadlock with this one.
  std::lock_guard<std::mutex> txn(TransactionLock());
  std::lock_guard<std::mutex> lock(StatementLock());
  if (m_textSteps.empty()) {
    // The members in the order they are written, each from the column that
    // holds its field.
    const auto& columns = this->layout().columns;
    // Supplies the default values of members that have no column. Their text is made once here and
    // reused for each row.
    const Record fresh;
    for (const auto& m : ledger_rows::WrittenMembers<Record>()) {
      TextStep step{m.key, -1, m.field, std::string()};
      // The index in the layout becomes the index in the result row. This holds only while the
      // page query returns the columns in layout order, so a query that names columns in another
      // order would put values under the wrong keys.
      for (size_t c = 0; c < columns.size(); ++c)
        if (columns[c].field == m.field) step.column = static_cast<int>(c);
      if (step.column < 0) std::visit([&](auto f) { ledger_rows::AppendValue(fresh.*f, step.fixed); }, m.field);
      m_textSteps.push_back(std::move(step));
    }
  }
  // The count starts afresh, but `out` is not cleared, so the caller may already have put text
  // such as an opening bracket there.
  rows = 0;
  int r = this->m_conn->query_bound(
      q.sql, [&](sqlite3_stmt* s) { return sqlbind::Seq(s).put(sqlbind::U64Bound(s, 1, id)).i32(count).rc; },
      [&](sqlite3_stmt* s) {
        // The count doubles as the first-row test: it is 0 before the first row, so three rows get
        // two commas.
        if (rows++) out += ',';
        write_row_text(s, out);
      });
  // The text is fetched while both locks are held, before another statement can replace it. Rows
  // written before the error stay in `out`, so the result code must be checked before the text is
  // used.
  if (IsSqliteError(r)) msg = this->get_error_message();
  return r;
}

// Writes the row the statement stands on, following m_textSteps, which must already be built. No
// colon or quote is added around a key here, so step.key has to carry them itself.
template <typename Record>
void db_task_table<Record>::write_row_text(sqlite3_stmt* stmt, std::string& out) {
  out += '{';
  bool first = true;
  for (const TextStep& step : m_textSteps) {
    if (!first) out += ',';
    first = false;
    out += step.key;
    if (step.column < 0) {
      out += step.fixed;
      continue;
    }
    const int c = step.column;
    // The visit needs just the field's type, to pick the column reader at compile time; no Record
    // is created. A field that is none of the three integer types is read as text.
    std::visit(
        [&](auto field) {
          using T = std::remove_reference_t<decltype(std::declval<Record&>().*field)>;
          if constexpr (std::is_same_v<T, uint64_t>) {
            ledger_rows::AppendValue(sqlbind::ColU64(stmt, c), out);
          } else if constexpr (std::is_same_v<T, int64_t>) {
            ledger_rows::AppendValue(sqlbind::ColI64(stmt, c), out);
          } else if constexpr (std::is_same_v<T, int32_t>) {
            ledger_rows::AppendValue(sqlbind::ColI32(stmt, c), out);
          } else {
            // A NULL reads as the empty text, as ColText reads it.
            const unsigned char* text = sqlite3_column_text(stmt, c);
            // The byte count is asked for after sqlite3_column_text, which may convert the value
            // and so change its length. The view is valid only until the statement moves on, so it
            // is written out at once.
            ledger_rows::AppendValue(text ? std::string_view(reinterpret_cast<const char*>(text),
                                                             static_cast<size_t>(sqlite3_column_bytes(stmt, c)))
                                          : std::string_view(),
                                     out);
          }
        },
        step.field);
  }
  out += '}';
}

namespace {

template <typename R>
std::vector<db_column<R>> Concat(std::vector<db_column<R>> head, std::initializer_list<db_column<R>> tail) {
  head.insert(head.end(), tail);
  return head;
}

// A task table's columns: its own first ones, then the eight every task
// table has, then its own last ones.
template <typename R>
std::vector<db_column<R>> TaskColumns(std::vector<db_column<R>> head, std::initializer_list<db_column<R>> tail) {
  // Where a shared column lands depends on the length of `head`: STATUS is fifth among the eight,
  // so its index is 7 in upload_file (three columns before them), 9 in download_file (five) and 10
  // in complete_file (six).
  return Concat(Concat(std::move(head), {{"LOCAL_PATH", "varchar(2048)", &R::PATH},
                                         {"NAME", "varchar(256)", &R::NAME},
                                         {"SPACE_TYPE", "INTEGER", &R::SPACE_TYPE},
                                         {"FILE_TYPE", "INTEGER", &R::FILE_TYPE},
                                         {"STATUS", "INTEGER", &R::STATUS},
                                         {"FILE_SIZE", "INTEGER", &R::FILE_SIZE},
                                         {"TRANSFER_SIZE", "INTEGER", &R::TRANSFER_SIZE},
                                         {"ERROR_CODE", "INTEGER", &R::ERROR_CODE}}),
                tail);
}

// The first columns of the tables of a known server file's tasks.
template <typename R>
std::vector<db_column<R>> ServerFileColumns() {
  // In SQLite an INTEGER PRIMARY KEY is the rowid itself, so paging by TASKID needs no extra
  // index.
  return {{"TASKID", "INTEGER", &R::ID, "PRIMARY KEY NOT NULL"},
          {"TASK_CTIME", "INTEGER", &R::CTIME},
          {"FILE_XID", "INTEGER", &R::XID},
          {"PARENT_XID", "INTEGER", &R::P_XID},
          {"FILE_VER", "INTEGER", &R::VERSION}};
}

}  // namespace

// ---- upload_file ----

const DBUploadFileTable::Layout& DBUploadFileTable::layout() const {
  using R = upload_file_table_data;
  static const Layout kLayout = {
      .columns = TaskColumns<R>({{"TASKID", "INTEGER", &R::ID, "PRIMARY KEY NOT NULL"},
                                 {"C_TIME", "INTEGER", &R::CTIME},
                                 {"PARENT_XID", "INTEGER", &R::P_XID}},
                                {{"REMOTE_PATH", "varchar(256)", &R::REMOTE_PATH},
                                 {"TASK_ROOT_LOCAL_PATH", "varchar(256)", &R::TASK_ROOT_LOCAL_PATH}}),
      .maxQuery = "select MAX(TASKID) from ",
      .keyColumn = "TASKID"};
  return kLayout;
}

// The bound is exclusive, so the last id of one page is the "id" of the next: with rows 4, 7 and
// 9, id 4 and count 2 give 7 and 9.
DBUploadFileTable::PageQuery DBUploadFileTable::page_query() const {
  return {"id", "select * from upload_file where TASKID > ? order by taskid ASC limit ?"};
}

// Takes its statement from page_query, as select_text does, so both forms of the page hold the
// same rows.
int DBUploadFileTable::_select(const boost::any& request, List& out, std::string& msg) {
  const PageQuery q = page_query();
  return select_page(request, q.idKey, q.sql, out, msg);
}

// ---- download_file ----

const DBDownloadFileTable::Layout& DBDownloadFileTable::layout() const {
  using R = download_file_table_data;
  static const Layout kLayout = {
      .columns = TaskColumns<R>(ServerFileColumns<R>(), {{"TOKEN", "varchar(2048)", &R::token},
                                                         {"TEMP_MERGE_FILE", "varchar(2048)", &R::TEMP_MERGE_FILE}}),
      .maxQuery = "select MAX(TASKID) from ",
      .keyColumn = "TASKID"};
  return kLayout;
}

DBDownloadFileTable::PageQuery DBDownloadFileTable::page_query() const {
  return {"id", "select * from download_file where taskid > ? order by taskid ASC limit ?"};
}

int DBDownloadFileTable::_select(const boost::any& request, List& out, std::string& msg) {
  const PageQuery q = page_query();
  return select_page(request, q.idKey, q.sql, out, msg);
}

// ---- complete_file ----

const DBCompleteFileTable::Layout& DBCompleteFileTable::layout() const {
  using R = complete_file_table_data;
  // SQLite gives text affinity to a type name containing CHAR and does not enforce the length.
  // NOCASE makes SQL comparisons of this column ignore ASCII case.
  static const Layout kLayout = {
      .columns =
          TaskColumns<R>(Concat(ServerFileColumns<R>(), {{"FILE_SHA_FLAG", "VACHAR(42)", &R::SHA1, "COLLATE NOCASE"}}),
                         {{"CTASK_TYPE", "INTEGER", &R::CTASK_TYPE}}),
      .maxQuery = "select MAX(TASKID) from ",
      .keyColumn = "TASKID"};
  return kLayout;
}

// Pages backwards: with rows 4, 7 and 9, taskid 9 and count 2 give 7 and 4. The first page
// therefore needs a bound above the newest id.
DBCompleteFileTable::PageQuery DBCompleteFileTable::page_query() const {
  return {"taskid", "select * from " + m_name + " where TASKID < ? order by taskid DESC limit ?"};
}

int DBCompleteFileTable::_select(const boost::any& request, List& out, std::string& msg) {
  const PageQuery q = page_query();
  return select_page(request, q.idKey, q.sql, out, msg);
}

// The template members are defined in this source file, so other sources can link only to the
// record types instantiated here. A new task table needs its own line.
template class db_task_table<upload_file_table_data>;
template class db_task_table<download_file_table_data>;
template class db_task_table<complete_file_table_data>;
