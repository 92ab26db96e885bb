#include "download_folder_parser.h"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <thread>

#include "LedgerJson.h"
#include "RpcClient/DataBaseRpcClient.h"
#include "RunLog.h"
#include "http/ErrorNo.h"
#include "operations/FileHelper.h"
#include "operations/ItemNames.h"

namespace fs = std::filesystem;

bool IsPlainName(const std::string& name) { return item_names::IsLocalFileName(name); }

namespace {

constexpr int kFailedStatus = 5;

uint64_t Now() { return static_cast<uint64_t>(std::time(nullptr)); }

std::string W(const Json::Value& v) { return ledger_json::WriteCompact(v); }

// True when `path` lies inside `root` once links and dots are resolved, as
// far as the folders exist.
bool StaysInside(const std::string& root, const std::string& path) {
  std::error_code ec;
  fs::path r = fs::weakly_canonical(fs::path(root), ec);
  if (ec) return false;
  fs::path p = fs::weakly_canonical(fs::path(path), ec);
  if (ec) return false;
  auto [ri, pi] = std::mismatch(r.begin(), r.end(), p.begin(), p.end());
  return ri == r.end() && pi != p.end();
}

// The folder the user chose: the requested folder's LOCAL_PATH less its own
// name.
std::string ChosenFolder(const download_folder_table_data& f) { return fs::path(f.LOCAL_PATH).parent_path().string(); }

class DownloadFolderOperation : public WorkOperation {
 public:
  DownloadFolderOperation(download_folder_parser* p, Json::Value rows) : m_p(p), m_rows(std::move(rows)) {}
  void run() override {
    if (!isCanceled()) m_p->handle_download_folder(m_rows);
  }

 private:
  download_folder_parser* m_p;
  Json::Value m_rows;
};

class ParseDownloadFolderOperation : public WorkOperation {
 public:
  explicit ParseDownloadFolderOperation(download_folder_parser* p) : m_p(p) {}
  void run() override {
    if (!isCanceled()) m_p->do_parse(this);
  }

 private:
  download_folder_parser* m_p;
};

class LoadDownloadFoldersOperation : public WorkOperation {
 public:
  explicit LoadDownloadFoldersOperation(download_folder_parser* p) : m_p(p) {}
  void run() override {
    m_p->_loadDownloadFolders();
    m_p->_loadDataFromDownloadFolderParse();
    m_p->postParse();
  }

 private:
  download_folder_parser* m_p;
};

}  // namespace

download_folder_parser::download_folder_parser(DataBaseRpcClient& db, Hooks hooks)
    : m_db(db), m_hooks(std::move(hooks)) {
  m_lister.setPageMax(RemoteFolderLister::kDefaultPageMax);
  m_worker.setCompletionCallback([this] { allCancleSuccessed(); });
}

download_folder_parser::~download_folder_parser() { m_worker.stop(); }

void download_folder_parser::startLoad() { m_worker.post(std::make_shared<LoadDownloadFoldersOperation>(this)); }

void download_folder_parser::postParse() { m_worker.post(std::make_shared<ParseDownloadFolderOperation>(this)); }

int download_folder_parser::addDownloadFolders(const Json::Value& request, std::string& msg) {
  if (!request.isNull() && !request.isArray()) {
    msg = "the request must be a JSON array";
    RUNLOG_ERROR("addDownloadFolders : %s", msg.c_str());
    return Err_ParamError;
  }
  Json::Value rows(Json::arrayValue);
  for (const Json::Value& e : request) {
    download_folder_table_data f;
    try {
      f.fromJson(e);
    } catch (const std::exception& ex) {
      msg = std::string("bad download folder row: ") + ex.what();
      RUNLOG_ERROR("addDownloadFolders : %s", msg.c_str());
      return Err_ParamError;
    }
    // The folder's own copy goes directly inside the chosen folder.
    if (!IsPlainName(f.NAME) || f.LOCAL_PATH.empty() || f.LOCAL_PATH[0] != '/' ||
        f.LOCAL_PATH.find('\0') != std::string::npos) {
      msg = "a folder name must be one plain name and the target folder an absolute path";
      RUNLOG_ERROR("addDownloadFolders : %s (%s)", msg.c_str(), f.NAME.c_str());
      return Err_ParamError;
    }
    if (f.LOCAL_PATH.size() > 1 && f.LOCAL_PATH.back() == '/') f.LOCAL_PATH.pop_back();
    f.LOCAL_PATH += (f.LOCAL_PATH == "/" ? "" : "/") + f.NAME;
    // The rows keep no token: every listing and download uses the session's
    // current one, so nothing secret is stored and a resumed walk does not
    // run on an expired token.
    f.TOKEN.clear();
    f.STATUS = 1;
    f.ERROR_CODE = 0;
    rows.append(f.toJson());
  }
  const std::string text = W(rows);
  int code = m_db._invoke("insertToDownloadFolder", text, msg);
  for (int repeat = 0; code != 0 && repeat < 3; ++repeat) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    RUNLOG_ERROR("insertToDownloadFolder ret = %d error = %s", code, msg.c_str());
    code = m_db._invoke("insertToDownloadFolder", text, msg);
  }
  if (code != 0) return code;
  m_worker.post(std::make_shared<DownloadFolderOperation>(this, rows));
  return 0;
}

folder_parse_st* download_folder_parser::entryOf(uint64_t rootXid) {
  for (auto& e : m_folders)
    if (e->folder->XID == rootXid) return e.get();
  return nullptr;
}

void download_folder_parser::handle_download_folder(const Json::Value& rows) {
  Json::Value parses(Json::arrayValue);
  for (const Json::Value& e : rows) {
    auto f = std::make_shared<download_folder_table_data>();
    f->fromJson(e);
    // The resume of stored walks may already have read this folder's row
    // (stored just before it ran): that entry is the folder's one entry. A
    // second, empty one would be taken as finished and delete the row while
    // the walk goes on.
    if (!entryOf(f->XID)) {
      auto st = std::make_shared<folder_parse_st>();
      st->folder = f;
      m_folders.push_back(st);
    }
    download_folder_parse_table_data p;
    p.CTIME = f->CTIME;
    p.PXID = f->PXID;
    p.XID = f->XID;
    p.ROOT_XID = f->XID;
    p.NAME = f->NAME;
    p.LOCAL_PATH = f->LOCAL_PATH;
    p.SPACE_TYPE = f->SPACE_TYPE;
    parses.append(p.toJson());
  }
  if (parses.empty()) return;
  Json::Value answer = m_db._invoke("insertToDownloadFolderParse", W(parses));
  if (answer.isObject() && answer["code"].isInt() && answer["code"].asInt() == 0) {
    for (const Json::Value& r : answer["data"]) {
      auto row = std::make_shared<download_folder_parse_table_data>();
      row->fromJson(r);
      if (folder_parse_st* st = entryOf(row->ROOT_XID)) st->parses.push_back(row);
    }
  } else {
    RUNLOG_ERROR("insertToDownloadFolderParse = %s", W(parses).c_str());
  }
  postParse();
}

std::vector<download_folder_parser::ParseRow> download_folder_parser::snapshot() {
  std::vector<ParseRow> rows;
  for (auto& e : m_folders)
    for (auto& p : e->parses)
      if (p->ERROR_CODE == 0) rows.push_back(p);
  return rows;
}

void download_folder_parser::removeRow(const ParseRow& row) {
  if (folder_parse_st* st = entryOf(row->ROOT_XID)) st->parses.remove(row);
  m_attempts.erase(row->ID);
}

void download_folder_parser::failRow(const ParseRow& row, int code) {
  RUNLOG_ERROR("解析文件夹失败 xid = %llu code = %d", static_cast<unsigned long long>(row->XID), code);
  row->ERROR_CODE = code;
  Json::Value req(Json::objectValue);
  req["ID"] = Json::UInt64(row->ID);
  req["ROOT_XID"] = Json::UInt64(row->ROOT_XID);
  req["code"] = code;
  std::string msg;
  int r = m_db._invoke("failDownloadFolderParse", W(req), msg);
  if (r != 0)
    RUNLOG_ERROR("failDownloadFolderParse ret = %d msg = %s", r, msg.c_str());
  else
    row->STATUS = kFailedStatus;
  m_attempts.erase(row->ID);
}

void download_folder_parser::failFolder(const ParseRow& row, int code) {
  // Once per folder: a row failed in an earlier run (status 5 in the task
  // database) that fails again after the restart already has its line. The
  // line is stored before the row is marked failed, so an end of the process
  // in between gives a second line rather than none.
  if (row->STATUS != kFailedStatus) {
    download_file_table_data d;
    d.CTIME = Now();
    d.XID = row->XID;
    d.P_XID = row->PXID;
    const fs::path local(row->LOCAL_PATH);
    // A name that is no plain name kept its parent's folder as its own.
    d.PATH = local.filename() == row->NAME ? local.parent_path().string() : row->LOCAL_PATH;
    d.NAME = row->NAME;
    d.SPACE_TYPE = row->SPACE_TYPE;
    d.FILE_TYPE = 1;
    d.STATUS = kFailedStatus;
    d.ERROR_CODE = code;
    Json::Value rows(Json::arrayValue);
    rows.append(d.toJson());
    std::string msg;
    const int r = m_db._invoke("insertToDownloadFile", W(rows), msg);
    if (r != 0)
      RUNLOG_ERROR("insertToDownloadFile code = %d msg = %s", r, msg.c_str());
    else if (m_hooks.filesAdded)
      m_hooks.filesAdded();
  }
  failRow(row, code);
}

int download_folder_parser::expand(const ParseRow& row, const CairnList& folders, const CairnList& files) {
  Json::Value req(Json::objectValue);
  req["ID"] = Json::UInt64(row->ID);
  Json::Value sub(Json::arrayValue);
  for (const auto& c : folders) {
    download_folder_parse_table_data p;
    p.CTIME = row->CTIME;
    p.PXID = c->parent_xid;
    p.XID = c->xid;
    p.ROOT_XID = row->ROOT_XID;
    p.NAME = c->name;
    p.SPACE_TYPE = c->is_share;
    if (IsPlainName(c->name)) {
      p.LOCAL_PATH = row->LOCAL_PATH + "/" + c->name;
    } else {
      // Kept as a failed row: never walked, and its requested folder is
      // not taken as complete.
      p.LOCAL_PATH = row->LOCAL_PATH;
      p.ERROR_CODE = Err_ParamError;
      RUNLOG_ERROR("服务器文件夹名称不可用：%s (xid = %llu)", c->name.c_str(), static_cast<unsigned long long>(c->xid));
    }
    sub.append(p.toJson());
  }
  Json::Value fileRows(Json::arrayValue);
  const uint64_t now = Now();
  for (const auto& c : files) {
    download_file_table_data d;
    d.CTIME = now;
    d.XID = c->xid;
    d.P_XID = c->parent_xid;
    d.VERSION = static_cast<int64_t>(c->file_version);
    d.PATH = row->LOCAL_PATH;
    d.NAME = c->name;
    d.SPACE_TYPE = c->is_share;
    d.FILE_TYPE = c->xtype;
    d.FILE_SIZE = c->xsize;
    if (!IsPlainName(c->name)) {
      // A failed task row with its code, never handed to an engine.
      d.STATUS = kFailedStatus;
      d.ERROR_CODE = Err_ParamError;
      RUNLOG_ERROR("服务器文件名称不可用：%s (xid = %llu)", c->name.c_str(), static_cast<unsigned long long>(c->xid));
    }
    fileRows.append(d.toJson());
  }
  req["folders"] = sub;
  req["files"] = fileRows;
  Json::Value answer = m_db._invoke("expandDownloadFolderParse", W(req));
  int code = DataBaseRpcClient::AnswerCode(answer);
  if (code != 0) {
    RUNLOG_ERROR("expandDownloadFolderParse code = %d msg = %s", code, DataBaseRpcClient::AnswerMsg(answer).c_str());
    return code;
  }
  removeRow(row);
  for (const Json::Value& r : answer["data"]) {
    auto child = std::make_shared<download_folder_parse_table_data>();
    child->fromJson(r);
    if (folder_parse_st* st = entryOf(child->ROOT_XID)) {
      st->parses.push_back(child);
      if (child->ERROR_CODE != 0) failFolder(child, child->ERROR_CODE);
    }
  }
  if (!files.empty() && m_hooks.filesAdded) m_hooks.filesAdded();
  return 0;
}

void download_folder_parser::handleRow(const ParseRow& row) {
  folder_parse_st* st = entryOf(row->ROOT_XID);
  if (!st) return;
  // The row's own name must be the last level of its local folder.
  if (!IsPlainName(row->NAME) || fs::path(row->LOCAL_PATH).filename() != row->NAME) {
    failFolder(row, Err_ParamError);
    return;
  }
  std::error_code ec;
  fs::create_directory(fs::path(row->LOCAL_PATH), ec);
  if (ec) {
    // A folder that cannot be made (a path longer than the file system
    // takes, no access, a file of that name in the way) ends its row with
    // the cause's code: every file and folder below it would fail the same.
    RUNLOG_ERROR("create folder error %s", ec.message().c_str());
    int code = ec.category() == std::generic_category() || ec.category() == std::system_category()
                   ? FileHelper::ErrorOf(ec.value())
                   : Err_Local_FileSystem;
    // The folder it goes in is gone (the download folder's disk went away):
    // said as such, and nothing is made in its place.
    if (ec == std::errc::no_such_file_or_directory && !fs::is_directory(fs::path(row->LOCAL_PATH).parent_path(), ec))
      code = Err_Download_Folder_Missing;
    failFolder(row, code);
    return;
  }
  if (!StaysInside(ChosenFolder(*st->folder), row->LOCAL_PATH)) {
    // A link in the way would put the files elsewhere.
    failFolder(row, Err_ParamError);
    return;
  }
  auto target = std::make_shared<folder>();
  target->space_type = row->SPACE_TYPE;
  target->xid = row->XID;
  target->name = row->NAME;
  CairnList items;
  ErrorNo err = m_lister.list("", target, items);
  int code = err;
  if (err == Err_None) {
    CairnList folders, files;
    for (auto& c : items) {
      if (c->xtype == 1)
        folders.push_back(c);
      else if (c->xtype == 0)
        files.push_back(c);
    }
    code = expand(row, folders, files);
    if (code == 0) return;
  } else {
    RUNLOG_ERROR("解析文件夹发生错误 xid = %llu code = %d", static_cast<unsigned long long>(row->XID), code);
  }
  if (++m_attempts[row->ID] >= kListingAttempts) failRow(row, code);
}

void download_folder_parser::do_parse(WorkOperation* op) {
  for (const ParseRow& row : snapshot()) {
    handleRow(row);
    if (op && op->isCanceled()) {
      deleteFolder();
      m_folders.clear();
      return;
    }
    std::this_thread::sleep_for(m_rowPause);
  }
  deleteFolder();
  if (!snapshot().empty()) postParse();
}

void download_folder_parser::deleteFolder() {
  Json::Value xids(Json::arrayValue);
  for (auto it = m_folders.begin(); it != m_folders.end();) {
    if ((*it)->parses.empty()) {
      Json::Value k(Json::objectValue);
      k["xid"] = Json::UInt64((*it)->folder->XID);
      xids.append(k);
      it = m_folders.erase(it);
    } else {
      ++it;
    }
  }
  if (xids.empty()) return;
  std::string msg;
  m_db._invoke("deleteInDownloadFolder", W(xids), msg);
}

void download_folder_parser::_loadDownloadFolders() {
  Json::Value answer = m_db._invoke("getFromDownloadFolder", "");
  if (!answer.isObject() || !answer["code"].isInt() || answer["code"].asInt() != 0) return;
  for (const Json::Value& r : answer["data"]) {
    auto st = std::make_shared<folder_parse_st>();
    st->folder = std::make_shared<download_folder_table_data>();
    st->folder->fromJson(r);
    if (!entryOf(st->folder->XID)) m_folders.push_back(st);
  }
}

void download_folder_parser::_loadDataFromDownloadFolderParse() {
  uint64_t last = 0;
  for (;;) {
    Json::Value req(Json::objectValue);
    req["ID"] = Json::UInt64(last);
    req["MaxCount"] = kLoadPage;
    Json::Value answer = m_db._invoke("getFromDownloadFolderParse", W(req));
    int code = DataBaseRpcClient::AnswerCode(answer);
    if (code != 0) {
      RUNLOG_ERROR("_readDataFromDownloadFolderParse ret = %d msg = %s", code,
                   DataBaseRpcClient::AnswerMsg(answer).c_str());
      return;
    }
    const Json::Value& data = answer["data"];
    int n = 0;
    for (const Json::Value& r : data) {
      auto row = std::make_shared<download_folder_parse_table_data>();
      row->fromJson(r);
      ++n;
      if (row->ID > last) last = row->ID;
      // A row kept as failed in an earlier run gets a new round of attempts.
      row->ERROR_CODE = 0;
      if (folder_parse_st* st = entryOf(row->ROOT_XID)) st->parses.push_back(row);
    }
    if (n < kLoadPage) return;
  }
}

void download_folder_parser::allCancleSuccessed() {
  m_lister.reset();
  m_folders.clear();
  m_attempts.clear();
  std::string msg;
  int code = m_db.cancelAllDownloadTasks(msg);
  if (code != 0) {
    RUNLOG_ERROR("cancelAllDownloadFolderParse msg = %s", msg.c_str());
    return;
  }
  if (m_hooks.allCancelled) m_hooks.allCancelled();
}
