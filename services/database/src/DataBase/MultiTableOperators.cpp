/*
 * Carries out the changes that span several tables, so that either all of a request's rows are
 * changed or none. Each DoHandle follows the same path: decode the whole request, begin a
 * transaction, run the statements, then commit or roll back, and write the answer text. Decoding
 * comes first so that a malformed request is answered with code -1 without touching the database.
 * The helpers that return false have already filled the answer, so their caller just returns. New
 * keys come from the database's in-memory counters, which a rollback does not wind back, so failed
 * requests leave gaps in the numbering.
 */
#include "MultiTableOperators.h"

#include "IDGenerator/IDGenerator.h"
#include "LedgerJson.h"
#include "OperatorSupport.h"
#include "RunLog.h"
#include "TableData.h"

using namespace ledger_op;

namespace {

// The three rows decoded from one request element, kept together so that they are stored one after
// the other.
struct FolderElement {
  upload_folder_table_data folder;
  upload_folder_parse_table_data folderParse;
  upload_file_table_data file;
};

// Answers a request that cannot be read, before any transaction begins.
template <typename Fn>
bool ReadOrAnswer(Fn&& read, std::string& answer) {
  try {
    read();
    return true;
  } catch (const std::exception& e) {
    RUNLOG_ERROR("bad request: %s", e.what());
    answer = ledger_json::WriteFast(CodeMsg(-1, std::string("bad request: ") + e.what()));
    return false;
  }
}

// Begins the transaction of a completion; a failure is logged and answered.
bool BeginOrAnswer(Transaction& txn, user_db& db, std::string& msg, std::string& answer) {
  // begin_result gives only a code, so the text has to be fetched from the connection before
  // anything else uses it.
  const int r = txn.begin_result();
  if (!IsSqliteError(r)) return true;
  msg = db.connection().errmsg();
  RUNLOG_ERROR("pUserDb->begin_transaction() = %d msg = %s", r, msg.c_str());
  answer = ledger_json::WriteFast(CodeMsg(r, msg));
  return false;
}

// Commits; a failure is answered.
bool CommitOrAnswer(Transaction& txn, std::string& msg, std::string& answer) {
  // Callers write their success answer only after this returns true, so a client is not told of
  // rows whose commit failed.
  const int r = txn.commit(&msg);
  if (!IsSqliteError(r)) return true;
  answer = ledger_json::WriteFast(CodeMsg(r, msg));
  return false;
}

template <typename Record>
int InsertOne(db_table& table, const Record& record, std::string& msg) {
  // The list takes a copy of the record, so a new key must be set on the record before this call.
  db_table::List list;
  list.emplace_back(record);
  return table._insert_items(list, msg);
}

}  // namespace

void AddUploadFoldersOperator::DoHandle(const std::string& request, std::string& answer) {
  std::vector<FolderElement> elements;
  if (!ReadOrAnswer(
          [&] {
            Json::Value v = ParseRequest(request);
            const Json::Value& items = Elements(v);
            for (Json::ArrayIndex i = 0; i < items.size(); ++i) {
              const Json::Value& e = items[i];
              // Members can be looked up by name only in an object or null. A null element passes
              // and gives three rows read from null, while an element such as 5 makes the whole
              // request a bad one.
              if (!e.isNull() && !e.isObject()) throw std::invalid_argument("an element must be a JSON object");
              FolderElement fe;
              fe.folder.fromJson(e["folder"]);
              fe.folderParse.fromJson(e["folder_parse"]);
              fe.file.fromJson(e["file"]);
              elements.push_back(std::move(fe));
            }
          },
          answer)) {
    return;
  }

  Transaction txn(m_db.connection());
  int r = txn.begin_result();
  if (IsSqliteError(r)) {
    answer = ledger_json::WriteFast(CodeMsg(r, m_db.connection().errmsg()));
    return;
  }
  auto folderTable = m_db.getTable(dbtables::upload_folder);
  auto parseTable = m_db.getTable(dbtables::upload_folder_parse);
  auto fileTable = m_db.getTable(dbtables::upload_file);
  std::string msg;
  for (auto& e : elements) {
    // Each element is stored as folder, then parse row, then file row. The first failure leaves
    // the loop with its code in r and its text in msg, which the code after the loop relies on.
    r = InsertOne(*folderTable, e.folder, msg);
    if (IsDbFailure(r)) break;
    // Replaces whatever id the request carried; the same goes for the file's ID below.
    e.folderParse.id = m_db.ids().generateUploadFolderParseTableID();
    r = InsertOne(*parseTable, e.folderParse, msg);
    if (IsDbFailure(r)) break;
    e.file.ID = m_db.ids().generateUploadFileTableID();
    r = InsertOne(*fileTable, e.file, msg);
    if (IsDbFailure(r)) break;
  }
  if (IsDbFailure(r)) {
    // The rollback's own result goes into r2 for the log only, so the answer still carries the
    // failure that caused it.
    int r2 = txn.rollback();
    RUNLOG_ERROR("AddUploadFoldersOperator::DoHandle error，do rollback ret = %d", r2);
    answer = ledger_json::WriteFast(CodeMsg(r, msg));
    return;
  }
  if (!CommitOrAnswer(txn, msg, answer)) return;
  answer = ledger_json::WriteFast(CodeMsg(0, ""));
}

namespace {

// Moves one finished task row from its task table into complete_file.
template <typename TaskRecord>
void CompleteItem(user_db& db, const std::string& taskTableName, const std::string& request, std::string& answer,
                  complete_file_table_data (*makeCompleted)(const TaskRecord&)) {
  TaskRecord task;
  if (!ReadOrAnswer([&] { task = ReadRow<TaskRecord>(request); }, answer)) return;

  auto taskTable = db.getTable(taskTableName);
  auto completeTable = db.getTable(dbtables::complete_file);
  complete_file_table_data completed = makeCompleted(task);
  // Set after makeCompleted, so the completed row gets a key from complete_file's own counter. The
  // task's key stays in task.ID, which the delete below needs.
  completed.ID = db.ids().generateCompleteFileTableID();

  std::string msg;
  Transaction txn(db.connection());
  if (!BeginOrAnswer(txn, db, msg, answer)) return;
  int r = 0;
  // Captures msg by reference, so it answers with the text left by whichever statement failed.
  auto fail = [&](int failed) {
    txn.rollback();
    RUNLOG_ERROR("ItemDownloadCompleteOperator::DoHandle 出现异常");
    answer = ledger_json::WriteFast(CodeMsg(failed, msg));
  };
  // Only the key is used to find the task row. The completed row comes from the request's fields,
  // not from what the table held.
  r = taskTable->_delete_item(boost::any(task.ID), msg);
  if (IsDbFailure(r)) {
    RUNLOG_ERROR("spUploadFileTable->_delete_item = %d msg = %s", r, msg.c_str());
    return fail(r);
  }
  r = completeTable->_insert(boost::any(completed), msg);
  if (IsDbFailure(r)) {
    RUNLOG_ERROR("spCompleteFileTable->_insert = %d msg = %s", r, msg.c_str());
    return fail(r);
  }
  if (!CommitOrAnswer(txn, msg, answer)) return;
  Json::Value v(Json::objectValue);
  v["code"] = 0;
  // The answer is built from the record in memory, new key included, without reading the row back.
  v["data"] = completed.toJson();
  answer = ledger_json::WriteFast(v);
}

}  // namespace

// Shares CompleteItem with the download case; the record type, the table name and the conversion
// function must all belong to the same task table.
void ItemUploadCompleteOperator::DoHandle(const std::string& request, std::string& answer) {
  CompleteItem<upload_file_table_data>(m_db, dbtables::upload_file, request, answer,
                                       &complete_file_table_data::fromUpload);
}

void ItemsUploadCompleteOperator::DoHandle(const std::string& request, std::string& answer) {
  std::vector<upload_file_table_data> tasks;
  if (!ReadOrAnswer([&] { tasks = ReadRows<upload_file_table_data>(request); }, answer)) return;
  std::vector<complete_file_table_data> completed;
  completed.reserve(tasks.size());
  // completed[i] is made from tasks[i], which is what keeps the answer's rows in request order.
  for (const auto& t : tasks) {
    completed.push_back(complete_file_table_data::fromUpload(t));
    completed.back().ID = m_db.ids().generateCompleteFileTableID();
  }
  Json::Value done(Json::objectValue);
  done["code"] = 0;
  done["data"] = Json::Value();  // null for an empty batch, as the row lists answer
  // An empty batch is answered here, before a transaction is opened for nothing.
  if (tasks.empty()) {
    answer = ledger_json::WriteFast(done);
    return;
  }
  auto completeTable = m_db.getTable(dbtables::complete_file);
  std::string msg;
  Transaction txn(m_db.connection());
  if (!BeginOrAnswer(txn, m_db, msg, answer)) return;
  // Each statement runs for the whole batch and is logged once for it.
  int r = 0;
  {
    // Held until the error text has been read as well, so that msg belongs to this batch's
    // failure. The block ends before InsertRecords, which therefore runs without this lock being
    // held here.
    std::lock_guard<std::mutex> lock(StatementLock());
    // The statement is run once per task; for run i the callback binds tasks[i].ID to its single
    // parameter.
    r = m_db.connection().exec_batch("delete from " + dbtables::upload_file + " where TASKID = ?", tasks.size(),
                                     [&](sqlite3_stmt* s, size_t i) { return sqlbind::U64(s, 1, tasks[i].ID); });
    if (IsDbFailure(r)) {
      msg = m_db.connection().errmsg();
      RUNLOG_ERROR("spUploadFileTable->_delete_item = %d msg = %s", r, msg.c_str());
    }
  }
  // Skipped after a failed delete, so r and msg still describe that failure when the rollback
  // branch answers.
  if (!IsDbFailure(r)) {
    r = InsertRecords(*completeTable, completed, msg);
    if (IsDbFailure(r)) RUNLOG_ERROR("spCompleteFileTable->_insert = %d msg = %s", r, msg.c_str());
  }
  if (IsDbFailure(r)) {
    txn.rollback();
    RUNLOG_ERROR("ItemsUploadCompleteOperator::DoHandle rolled back %zu rows", tasks.size());
    answer = ledger_json::WriteFast(CodeMsg(r, msg));
    return;
  }
  if (!CommitOrAnswer(txn, msg, answer)) return;
  // Writes the rows straight from the records as text, without building a JSON tree for the whole
  // batch.
  answer = RowsAnswerText(0, msg, completed);
}

void ItemDownloadCompleteOperator::DoHandle(const std::string& request, std::string& answer) {
  CompleteItem<download_file_table_data>(m_db, dbtables::download_file, request, answer,
                                         &complete_file_table_data::fromDownload);
}
