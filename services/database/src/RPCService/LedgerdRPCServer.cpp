#include "LedgerdRPCServer.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <utility>

#include "DBTransferTables.h"
#include "FolderExpandOperators.h"
#include "JsonPullReader.h"
#include "LedgerJson.h"
#include "OnceCall.h"
#include "OperatorSupport.h"
#include "RunLog.h"
#include "TableData.h"

using ledger_op::CodeMsg;
using ledger_op::Guarded;
using ledger_op::MaxIdAnswer;

namespace {

using Handler = std::function<Json::Value(LedgerdRPCServer&, user_db&, const std::string&)>;

// The handler of the getMaxID of task table `Table`, answered under `Key`.
template <const std::string& Table, const char* Key>
Json::Value MaxIdOf(LedgerdRPCServer&, user_db& db, const std::string&) {
  return Guarded([&] { return MaxIdAnswer(*db.getTable(Table), Key); });
}

constexpr char kUpperId[] = "ID";
constexpr char kLowerId[] = "id";

}  // namespace

// The handlers of the names, in the order of registration. Operators marked
// "per call" are made for the one call, as their tables are cheap to bind.
struct LedgerdHandlers {
  static Json::Value Request(const std::string& text) { return ledger_op::ParseRequest(text); }

  static const std::vector<std::pair<std::string, Handler>>& Table() {
    using S = LedgerdRPCServer;
    static const std::vector<std::pair<std::string, Handler>> kTable = {
        {"insertToDownloadFile", [](S& s, user_db&, const std::string& q) { return s.m_downloadFile.insertItems(q); }},
        // Pages of task rows are written straight from their records; see Call.
        {"getFromDownloadFile", nullptr},
        {"deleteInDownloadFile",
         [](S&, user_db& db, const std::string& q) {
           return Guarded([&] {
             uint64_t id = Request(q)["id"].asUInt64();
             std::string msg;
             auto table = db.getTable(dbtables::download_file);
             int r = table->delete_item(boost::any(id), msg);
             return ledger_op::CodeOnly(r, msg);
           });
         }},
        {"deleteItemsInDownloadFile",
         [](S& s, user_db&, const std::string& q) { return s.m_downloadFile.deleteItems(q); }},
        {"getMaxIDFromDownloadFile", MaxIdOf<dbtables::download_file, kUpperId>},
        {"deleteAllInDownloadFile", [](S& s, user_db&, const std::string&) { return s.m_downloadFile.deleteAll(); }},
        {"getDownloadTaskCount", [](S& s, user_db&, const std::string&) { return s.m_downloadFile.getCount(); }},
        {"insertToDownloadFolder",
         [](S&, user_db& db, const std::string& q) { return DownloadFolderTableOperator(db).addItems(q); }},
        {"getFromDownloadFolder",
         [](S&, user_db& db, const std::string&) { return DownloadFolderTableOperator(db).getAllItems(); }},
        {"deleteInDownloadFolder",
         [](S&, user_db& db, const std::string& q) { return DownloadFolderTableOperator(db).deleteItems(q); }},
        {"insertToDownloadFolderParse",
         [](S&, user_db& db, const std::string& q) { return DownloadFolderParseTableOperator(db).insertItems(q); }},
        {"getMaxIDFromDownloadFolderParse", [](S&, user_db&, const std::string&) { return NotProvided(); }},
        {"deleteInDownloadFolderParse",
         [](S&, user_db& db, const std::string& q) { return DownloadFolderParseTableOperator(db).deleteItems(q); }},
        {"getFromDownloadFolderParse",
         [](S&, user_db& db, const std::string& q) { return DownloadFolderParseTableOperator(db).getItems(q); }},
        {"insertToUploadFile", [](S& s, user_db&, const std::string& q) { return s.m_uploadFile.insertItems(q); }},
        {"getFromUploadFile", nullptr},
        {"deleteInUploadFile", [](S& s, user_db&, const std::string& q) { return s.m_uploadFile.deleteItem(q); }},
        {"deleteItemsInUploadFile", [](S& s, user_db&, const std::string& q) { return s.m_uploadFile.deleteItems(q); }},
        {"getMaxIDFromUploadFile", MaxIdOf<dbtables::upload_file, kUpperId>},
        {"deleteAllInUploadFile", [](S& s, user_db&, const std::string&) { return s.m_uploadFile.deleteAll(); }},
        {"getUploadTaskCount", [](S& s, user_db&, const std::string&) { return s.m_uploadFile.getCount(); }},
        {"insertToUploadFolder",
         [](S&, user_db& db, const std::string& q) { return UploadFolderTableOperator(db).addItems(q); }},
        {"getFromUploadFolder", [](S& s, user_db&, const std::string&) { return s.m_uploadFolder.getAllItems(); }},
        {"getMaxIDFromUploadFolder",
         [](S&, user_db& db, const std::string&) { return UploadFolderTableOperator(db).getMaxID(); }},
        {"deleteFromUploadFolder", [](S& s, user_db&, const std::string& q) { return s.m_uploadFolder.deleteItem(q); }},
        {"insertToUploadFolderParse",
         [](S& s, user_db&, const std::string& q) { return s.m_uploadFolderParse.insertItems(q); }},
        {"getFromUploadFolderParse",
         [](S& s, user_db&, const std::string& q) { return s.m_uploadFolderParse.getItems(q); }},
        {"getMaxIDFromUploadFolderParse", [](S&, user_db&, const std::string&) { return NotProvided(); }},
        {"deleteFromUploadFolderParse",
         [](S& s, user_db&, const std::string& q) { return s.m_uploadFolderParse.deleteItem(q); }},
        {"insertToCompleteFile",
         [](S&, user_db& db, const std::string& q) { return CompleteFileTableOperator(db).insertItem(q); }},
        {"deleteItemInCompleteFile",
         [](S& s, user_db&, const std::string& q) { return s.m_completeFile.deleteItem(q); }},
        {"deleteItemsInCompleteFile",
         [](S& s, user_db&, const std::string& q) { return s.m_completeFile.deleteItems(q); }},
        {"deleteAllInCompleteFile",
         [](S&, user_db& db, const std::string&) {
           return Guarded([&] {
             std::string msg;
             int r = db.getTable(dbtables::complete_file)->delete_all(msg);
             return CodeMsg(IsDbFailure(r) ? r : 0, IsDbFailure(r) ? msg : "");
           });
         }},
        {"getFromCompleteFile", [](S& s, user_db&, const std::string& q) { return s.m_completeFile.getItems(q); }},
        {"getMaxIDFromCompleteFile", MaxIdOf<dbtables::complete_file, kLowerId>},
        {"insertToFileChangeMessage",
         [](S& s, user_db&, const std::string& q) { return s.m_changeMessage.insertItems(q); }},
        {"deleteItemInFileChangeMessage",
         [](S& s, user_db&, const std::string& q) { return s.m_changeMessage.deleteItem(q); }},
        {"deleteAllInFileChangeMessage",
         [](S& s, user_db&, const std::string&) { return s.m_changeMessage.deleteAll(); }},
        {"loadItemsInFileChangeMessage",
         [](S& s, user_db&, const std::string& q) { return s.m_changeMessage.loadItems(q); }},
        {"cancleAllUploadCairns", [](S& s, user_db&, const std::string&) { return CancelAllUploads(s); }},
        {"initializeTaskCount", [](S& s, user_db&, const std::string&) { return InitializeTaskCount(s); }},
        {"cancelAllDownloadTasks", [](S&, user_db& db, const std::string&) { return CancelAllDownloads(db); }},
        // These answer the operator's text; see Call.
        {"itemUploadComplete", nullptr},
        // Many finished uploads moved in one transaction.
        {"itemsUploadComplete", nullptr},
        {"itemDownloadComplete", nullptr},
        {"addUploadFolders", nullptr},
        {"updateDownloadFileTempMergeFile",
         [](S&, user_db& db, const std::string& q) { return UpdateTempMergeFile(db, q); }},
        // The transfer service keeps a paused or failed task's status here,
        // so it survives a restart of that service.
        {"updateDownloadFileStatus",
         [](S&, user_db& db, const std::string& q) { return UpdateStatus(db, dbtables::download_file, q); }},
        {"updateUploadFileStatus",
         [](S&, user_db& db, const std::string& q) { return UpdateStatus(db, dbtables::upload_file, q); }},
        // A folder walk's step as one transaction (children in, the walked
        // folder's parse row out), and a download folder that cannot be walked.
        {"expandUploadFolderParse",
         [](S&, user_db& db, const std::string& q) { return folder_expand::ExpandUploadFolderParse(db, q); }},
        {"expandDownloadFolderParse",
         [](S&, user_db& db, const std::string& q) { return folder_expand::ExpandDownloadFolderParse(db, q); }},
        {"failDownloadFolderParse",
         [](S&, user_db& db, const std::string& q) { return folder_expand::FailDownloadFolderParse(db, q); }},
        // Any writing name above, run at most once per request id however
        // often it is sent (OnceCall.h); answered in Call.
        {ledger_once::kFunction, nullptr},
        {"insertToOnlineEditFile", [](S& s, user_db&, const std::string& q) { return s.m_onlineEdit.insertItems(q); }},
        {"getFromOnlineEditFile", [](S& s, user_db&, const std::string& q) { return s.m_onlineEdit.getItems(q); }},
        {"deleteFromOnlineEditFile", [](S& s, user_db&, const std::string& q) { return s.m_onlineEdit.deleteItem(q); }},
    };
    return kTable;
  }

  // The largest keys of the two folder-parse tables are not served (their
  // keys are drawn here and no caller needs them); a caller learns so from
  // the code instead of an empty answer.
  static Json::Value NotProvided() { return CodeMsg(-1, "not provided"); }

  // Empties upload_file, upload_folder_parse and upload_folder; every step
  // runs whatever the one before gave. The first failure is the answer.
  static Json::Value CancelAllUploads(LedgerdRPCServer& s) {
    Json::Value answers[] = {s.m_uploadFile.deleteAll(), s.m_uploadFolderParse.deleteAll(),
                             s.m_uploadFolder.deleteAll()};
    for (const Json::Value& a : answers) {
      int code = a.isObject() && a["code"].isInt() ? a["code"].asInt() : 0;
      if (code != 0) return CodeMsg(code, a.isObject() && a["msg"].isString() ? a["msg"].asString() : "");
    }
    return CodeMsg(0, "");
  }

  static Json::Value InitializeTaskCount(LedgerdRPCServer& s) {
    return Guarded([&] {
      Json::Value u = s.m_uploadFile.getCount();
      Json::Value d = s.m_downloadFile.getCount();
      if (u["code"].asInt() != 0) return u;
      if (d["code"].asInt() != 0) return d;
      Json::Value v(Json::objectValue);
      v["code"] = 0;
      v["data"]["upload_count"] = u["data"]["count"].asInt();
      v["data"]["download_count"] = d["data"]["count"].asInt();
      return v;
    });
  }

  static Json::Value CancelAllDownloads(user_db& db) {
    return Guarded([&] {
      for (const std::string* name : {&dbtables::download_folder_parse, &dbtables::download_folder}) {
        std::string msg;
        int r = db.getTable(*name)->delete_all(msg);
        if (IsDbFailure(r)) return CodeMsg(r, msg);
      }
      return CodeMsg(0, "");
    });
  }

  // The path is bound as a value, so any text (quotes included, any length)
  // is stored as it is. Runs under the transaction lock, never inside another
  // caller's transaction.
  static Json::Value UpdateTempMergeFile(user_db& db, const std::string& q) {
    return Guarded([&] {
      Json::Value v = Request(q);
      uint64_t id = v["id"].asUInt64();
      std::string file = v["file"].asString();
      std::string msg;
      int r;
      {
        std::lock_guard<std::mutex> lock(TransactionLock());
        r = db.execBound(
            "update " + dbtables::download_file + " set TEMP_MERGE_FILE = ? where TASKID = ?",
            [&](sqlite3_stmt* s) { return sqlbind::Seq(s).text(file).u64(id).rc; }, msg);
      }
      if (!db.isOpen() && r == 0) return CodeMsg(kDbUnknownTable, "database not open");
      return CodeMsg(r, msg);
    });
  }

  struct Change {
    uint64_t id;
    int status, code;
  };

  // One status change, or a list of them, when every change is an object
  // without blanks whose members are integers from 0 up (and below 10^18)
  // without sign, fraction or exponent, with "id" and "status" among them
  // and "status" and "code" in the int range: the values the parsed request
  // would give. False for any other text (the caller then reads it the long
  // way, which takes or refuses it).
  static bool ReadPlainChanges(const std::string& q, std::vector<Change>& changes) {
    try {
      ledger_json::PullReader in(q);
      auto one = [&]() {
        Change c{0, 0, 0};
        bool hasId = false, hasStatus = false;
        const bool plain = in.readPlainObject([](std::string_view, std::string_view) { return false; },
                                              [&](std::string_view key, uint64_t value) {
                                                constexpr uint64_t kIntMax = 2147483647;
                                                if (key == "id") {
                                                  c.id = value;
                                                  hasId = true;
                                                } else if (key == "status" || key == "code") {
                                                  if (value > kIntMax) return false;
                                                  (key == "status" ? c.status : c.code) = static_cast<int>(value);
                                                  hasStatus = hasStatus || key == "status";
                                                }
                                                return true;
                                              });
        if (!plain || !hasId || !hasStatus) return false;
        changes.push_back(c);
        return true;
      };
      const auto kind = in.peek();
      if (kind == ledger_json::PullReader::Kind::Object) {
        if (!one()) return false;
      } else if (kind == ledger_json::PullReader::Kind::Array) {
        in.beginArray();
        while (in.nextElement())
          if (in.peek() != ledger_json::PullReader::Kind::Object || !one()) return false;
      } else {
        return false;
      }
      in.finish();
      return true;
    } catch (const ledger_json::SyntaxError&) {
      return false;
    }
  }

  // {"id", "status", "code"}: STATUS and ERROR_CODE of one task row; a row
  // that is not there changes nothing. A list of such objects is written in
  // one transaction (all or none), so the statuses of many rows cost one
  // call and one commit. Values are bound, never formatted.
  static Json::Value UpdateStatus(user_db& db, const std::string& table, const std::string& q) {
    return Guarded([&] {
      std::vector<Change> changes;
      // A request as the transfer service writes it is read in place (see
      // ReadPlainChanges); any other text takes the long way, through a
      // parsed value, which decides what is taken and what refused.
      if (!ReadPlainChanges(q, changes)) {
        changes.clear();
        auto take = [&](const Json::Value& e) {
          if (!e.isObject() || !e["id"].isUInt64() || !e["status"].isInt() ||
              (!e["code"].isNull() && !e["code"].isInt()))
            return false;
          changes.push_back({e["id"].asUInt64(), e["status"].asInt(), e["code"].isInt() ? e["code"].asInt() : 0});
          return true;
        };
        const Json::Value v = Request(q);
        if (v.isArray()) {
          changes.reserve(v.size());
          for (const Json::Value& e : v)
            if (!take(e)) return CodeMsg(-1, "bad request");
        } else if (!take(v)) {
          return CodeMsg(-1, "bad request");
        }
      }
      const std::string sql = "update " + table + " set STATUS = ?, ERROR_CODE = ? where TASKID = ?";
      auto bind = [&](sqlite3_stmt* s, const Change& c) {
        return sqlbind::Seq(s).i32(c.status).i32(c.code).u64(c.id).rc;
      };
      std::string msg;
      int r = 0;
      if (changes.size() == 1) {
        std::lock_guard<std::mutex> lock(TransactionLock());
        r = db.execBound(
            sql, [&](sqlite3_stmt* s) { return bind(s, changes[0]); }, msg);
      } else if (!changes.empty()) {
        Transaction txn(db.connection());
        r = txn.begin_result();
        if (!IsDbFailure(r))
          r = db.connection().exec_batch(sql, changes.size(),
                                         [&](sqlite3_stmt* s, size_t i) { return bind(s, changes[i]); });
        if (IsDbFailure(r)) {
          msg = db.connection().errmsg();
          txn.rollback();
        } else {
          r = txn.commit(&msg);
        }
      }
      if (!db.isOpen() && r == 0) return CodeMsg(kDbUnknownTable, "database not open");
      return CodeMsg(IsDbFailure(r) ? r : 0, msg);
    });
  }
};

LedgerdRPCServer::LedgerdRPCServer(user_db& db, int port)
    : m_db(db),
      m_server("127.0.0.1", port),
      m_downloadFile(db),
      m_uploadFile(db),
      m_uploadFolderParse(db),
      m_uploadFolder(db),
      m_completeFile(db),
      m_changeMessage(db),
      m_downloadFolderParse(db),
      m_downloadFolder(db),
      m_onlineEdit(db) {}

LedgerdRPCServer::~LedgerdRPCServer() { stop(); }

const std::vector<std::string>& LedgerdRPCServer::FunctionNames() {
  static const std::vector<std::string> kNames = [] {
    std::vector<std::string> names;
    for (const auto& entry : LedgerdHandlers::Table()) names.push_back(entry.first);
    return names;
  }();
  return kNames;
}

namespace {

// A page of task rows, written straight from the statement's columns (a
// table the database does not hold answers through the records' way).
template <typename Record>
std::string PageText(user_db& db, const std::string& table, const std::string& request) {
  return ledger_op::GuardedText([&] {
    const std::shared_ptr<db_table> held = db.getTable(table);
    auto* paged = dynamic_cast<db_task_table<Record>*>(held.get());
    if (paged == nullptr) return ledger_op::SelectRowsText<Record>(*held, boost::any(request));
    // The same bytes as RowsAnswerText: {"code":0,"data":[rows]|null} and a
    // line end, or the failure's code and text.
    static const std::string kHead = "{\"code\":0,\"data\":[";
    std::string out;
    out.reserve(16 * 1024);
    out = kHead;
    size_t rows = 0;
    std::string msg;
    const int r = paged->select_text(boost::any(request), out, rows, msg);
    if (IsDbFailure(r)) return ledger_json::WriteFast(CodeMsg(r, msg));
    if (rows == 0) {
      out.resize(kHead.size() - 1);
      out += "null}\n";
    } else {
      out += "]}\n";
    }
    return out;
  });
}

// The answer text of an operation on more than one table.
template <typename Operator>
std::string Handled(user_db& db, const std::string& request) {
  std::string answer;
  Operator(db).DoHandle(request, answer);
  return answer;
}

}  // namespace

std::string LedgerdRPCServer::Call(const std::string& name, const std::string& request) {
  if (name == "getFromDownloadFile") return PageText<download_file_table_data>(m_db, dbtables::download_file, request);
  if (name == "getFromUploadFile") return PageText<upload_file_table_data>(m_db, dbtables::upload_file, request);
  if (name == "itemUploadComplete") return Handled<ItemUploadCompleteOperator>(m_db, request);
  if (name == "itemsUploadComplete") return Handled<ItemsUploadCompleteOperator>(m_db, request);
  if (name == "itemDownloadComplete") return Handled<ItemDownloadCompleteOperator>(m_db, request);
  if (name == "addUploadFolders") return Handled<AddUploadFoldersOperator>(m_db, request);
  if (name == ledger_once::kFunction) {
    return ledger_op::GuardedText([&] {
      std::string func, id, inner;
      if (!ledger_once::Unwrap(request, func, id, inner) || func == ledger_once::kFunction) {
        // A head that is not JSON is refused as any unreadable request is.
        ledger_op::ParseRequest(request.substr(0, request.find('\n')));
        return ledger_json::WriteFast(ledger_op::CodeMsg(-1, "bad request: not a call made once"));
      }
      if (std::find(FunctionNames().begin(), FunctionNames().end(), func) == FunctionNames().end())
        return ledger_json::WriteFast(ledger_op::CodeMsg(-1, "function not found: " + func));
      return m_once.Answer(id, [&] { return Call(func, inner); });
    });
  }
  for (const auto& entry : LedgerdHandlers::Table())
    if (entry.first == name && entry.second) return ledger_json::WriteFast(entry.second(*this, m_db, request));
  return std::string();
}

void LedgerdRPCServer::registerFunctions() {
  for (const std::string& name : FunctionNames())
    regFunction(name, [this, name](const rpc::rpc_request& req, rpc::rpc_response& resp) {
      resp.setContent(Call(name, req.getContent()));
    });
}

void LedgerdRPCServer::start() {
  registerFunctions();
  m_server.bindService(*this, "");
  m_server.setLimits({.max_request_bytes = 64u << 20});  // row batches of large folder uploads
  m_server.start();
}

void LedgerdRPCServer::stop() { m_server.stop(); }
