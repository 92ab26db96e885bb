/*
 * Carries out one step of a folder walk as a single transaction. An expansion request is pulled
 * from its text directly into typed rows, and Expand then numbers and inserts those rows and
 * deletes the parse row they came from. The upload and download versions differ in their tables,
 * id key and key generators, which they pass to the shared template. A failed download folder
 * takes another path: two updates mark its parse row and its root folder, again both or neither.
 */
#include "FolderExpandOperators.h"

#include <mutex>

#include "IDGenerator/IDGenerator.h"
#include "JsonArgs.h"
#include "LedgerJson.h"
#include "OperatorSupport.h"
#include "RunLog.h"
#include "TableData.h"

using ledger_op::CodeMsg;
using ledger_op::Guarded;

namespace {

// An id the request must give, as a whole number from 0 up; a failure names
// the key as the callers log it.
uint64_t IdValue(const Json::Value& value, const char* key) {
  // A value that is present but not a valid id gives the same "missing" message as an absent one.
  try {
    return json_args::ToRequiredId(value, key);
  } catch (const json_args::ArgumentError&) {
    throw std::invalid_argument(std::string("missing ") + key);
  }
}

constexpr int kFailedStatus = 5;

// {"<id key>": parse row id, "folders": [parse rows], "files": [task rows]},
// the rows read straight from the text. Each list may be missing or null;
// its elements must be objects.
template <typename ParseRecord, typename FileRecord>
struct ExpandRequest {
  uint64_t id = 0;
  std::vector<ParseRecord> folders;
  std::vector<FileRecord> files;
};

// A null list counts as empty; any other value that is not an array is refused. The reader must
// stand at the list's value, which is consumed whole.
template <typename Record>
std::vector<Record> ReadList(ledger_json::PullReader& in) {
  using Kind = ledger_json::PullReader::Kind;
  std::vector<Record> rows;
  const Kind kind = in.peek();
  if (kind == Kind::Null) {
    in.skipValue();
    return rows;
  }
  if (kind != Kind::Array) throw std::invalid_argument("a row list must be a JSON array");
  in.beginArray();
  while (in.nextElement()) {
    if (in.peek() != Kind::Object) throw std::invalid_argument("a row must be a JSON object");
    // The row is added with its default values first and then filled in place, which avoids
    // copying it.
    rows.emplace_back();
    ledger_rows::Read(in, rows.back());
  }
  return rows;
}

// Members may come in any order and unknown ones are skipped. If a name appears twice, the later
// value replaces the earlier. A request that is not an object leaves the id null, which IdValue
// then refuses.
template <typename ParseRecord, typename FileRecord>
ExpandRequest<ParseRecord, FileRecord> ReadExpandRequest(const std::string& request, const char* idKey) {
  using Kind = ledger_json::PullReader::Kind;
  ledger_json::PullReader in(request);
  ExpandRequest<ParseRecord, FileRecord> out;
  Json::Value id;
  if (in.peek() == Kind::Object) {
    in.beginObject();
    std::string_view key;
    while (in.nextMember(key)) {
      if (key == idKey)
        id = in.readValue();
      else if (key == "folders")
        out.folders = ReadList<ParseRecord>(in);
      else if (key == "files")
        out.files = ReadList<FileRecord>(in);
      else
        in.skipValue();
    }
  } else {
    in.skipValue();
  }
  // Finishing comes before the id check, so whatever the reader rejects is reported ahead of a
  // missing id.
  in.finish();
  out.id = IdValue(id, idKey);
  return out;
}

uint64_t ReadId(const Json::Value& v, const char* key) { return IdValue(json_args::lenient::Member(v, key), key); }

// Inserts the parse rows and the task rows and deletes the parse row
// `parseId`, all or nothing. `assignParse` and `assignFile` draw the keys.
template <typename ParseRecord, typename FileRecord>
Json::Value Expand(user_db& db, const std::string& parseTable, const std::string& fileTable, uint64_t parseId,
                   std::vector<ParseRecord> folders, std::vector<FileRecord> files,
                   void (*assignParse)(IDGeneratorMgr&, ParseRecord&),
                   void (*assignFile)(IDGeneratorMgr&, FileRecord&)) {
  // SQLite does not nest BEGIN, so nothing called before the commit may open a transaction of its
  // own.
  Transaction txn(db.connection());
  int r = txn.begin_result();
  if (IsDbFailure(r)) return CodeMsg(r, db.connection().errmsg());
  std::string msg;
  auto pt = db.getTable(parseTable);
  auto ft = db.getTable(fileTable);
  db_table::List parseList;
  for (auto& f : folders) {
    // The key must be set before the row joins the list, because boost::any stores a copy. Setting
    // it on `folders` itself also puts the new key into the answer.
    assignParse(db.ids(), f);
    parseList.emplace_back(f);
  }
  // For a folder without children both inserts are skipped, r keeps the successful result of the
  // begin, and just the parse row is deleted.
  if (!parseList.empty()) r = pt->_insert_items(parseList, msg);
  if (!IsDbFailure(r) && !files.empty()) {
    db_table::List fileList;
    for (auto& f : files) {
      assignFile(db.ids(), f);
      fileList.emplace_back(f);
    }
    r = ft->_insert_items(fileList, msg);
  }
  // Runs only if the inserts succeeded; otherwise the folder would lose its parse row without its
  // children being stored.
  if (!IsDbFailure(r)) r = pt->_delete_item(boost::any(parseId), msg);
  if (IsDbFailure(r)) {
    txn.rollback();
    RUNLOG_ERROR("folder expansion of parse row %llu rolled back: %d %s", static_cast<unsigned long long>(parseId), r,
                 msg.c_str());
    return CodeMsg(r, msg);
  }
  r = txn.commit(&msg);
  if (IsDbFailure(r)) return CodeMsg(r, msg);
  if (!db.isOpen()) return CodeMsg(kDbUnknownTable, "database not open");
  Json::Value v(Json::objectValue);
  v["code"] = 0;
  // Only the parse rows go back, with their new keys; the keys given to the task rows are not
  // reported.
  v["data"] = ledger_op::RowsToJson(folders);
  return v;
}

}  // namespace

namespace folder_expand {

// The template arguments are spelled out because a lambda cannot be deduced as a function pointer.
// The lambdas must stay without captures to convert to one.
Json::Value ExpandUploadFolderParse(user_db& db, const std::string& request) {
  return Guarded([&] {
    auto q = ReadExpandRequest<upload_folder_parse_table_data, upload_file_table_data>(request, "id");
    return Expand<upload_folder_parse_table_data, upload_file_table_data>(
        db, dbtables::upload_folder_parse, dbtables::upload_file, q.id, std::move(q.folders), std::move(q.files),
        [](IDGeneratorMgr& ids, upload_folder_parse_table_data& r) { r.id = ids.generateUploadFolderParseTableID(); },
        [](IDGeneratorMgr& ids, upload_file_table_data& r) { r.ID = ids.generateUploadFileTableID(); });
  });
}

Json::Value ExpandDownloadFolderParse(user_db& db, const std::string& request) {
  return Guarded([&] {
    auto q = ReadExpandRequest<download_folder_parse_table_data, download_file_table_data>(request, "ID");
    return Expand<download_folder_parse_table_data, download_file_table_data>(
        db, dbtables::download_folder_parse, dbtables::download_file, q.id, std::move(q.folders), std::move(q.files),
        [](IDGeneratorMgr& ids, download_folder_parse_table_data& r) {
          r.ID = ids.generateDownloadFolderParseTableID();
        },
        [](IDGeneratorMgr& ids, download_file_table_data& r) { r.ID = ids.generateDownloadFileTableID(); });
  });
}

// The whole request is checked before the transaction starts, so a bad one changes nothing. With
// ID 12, ROOT_XID 3 and code 7, parse row 12 and folder row 3 both get STATUS 5 and ERROR_CODE 7.
Json::Value FailDownloadFolderParse(user_db& db, const std::string& request) {
  return Guarded([&] {
    Json::Value v = ledger_op::ParseRequest(request);
    uint64_t id = ReadId(v, "ID");
    uint64_t root = ReadId(v, "ROOT_XID");
    // Without this test a missing code would read as 0 and be stored as the error.
    if (!v["code"].isInt()) throw std::invalid_argument("missing code");
    int code = v["code"].asInt();
    Transaction txn(db.connection());
    int r = txn.begin_result();
    if (IsDbFailure(r)) return CodeMsg(r, db.connection().errmsg());
    std::string msg;
    {
      // One lock covers both updates, so no other holder of it can run a statement between them.
      // The block releases it before the rollback or commit.
      std::lock_guard<std::mutex> lock(StatementLock());
      r = db.execBound(
          "update " + dbtables::download_folder_parse + " set STATUS = ?, ERROR_CODE = ? where ID = ?",
          [&](sqlite3_stmt* s) { return sqlbind::Seq(s).i32(kFailedStatus).i32(code).u64(id).rc; }, msg);
      if (!IsDbFailure(r))
        r = db.execBound(
            "update " + dbtables::download_folder + " set STATUS = ?, ERROR_CODE = ? where XID = ?",
            [&](sqlite3_stmt* s) { return sqlbind::Seq(s).i32(kFailedStatus).i32(code).u64(root).rc; }, msg);
    }
    if (IsDbFailure(r)) {
      txn.rollback();
      return CodeMsg(r, msg);
    }
    r = txn.commit(&msg);
    if (IsDbFailure(r)) return CodeMsg(r, msg);
    if (!db.isOpen()) return CodeMsg(kDbUnknownTable, "database not open");
    return CodeMsg(0, "");
  });
}

}  // namespace folder_expand
