#include "UploadFolderParser.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <deque>
#include <thread>
#include <vector>

#include "LedgerJson.h"
#include "RpcClient/DataBaseRpcClient.h"
#include "RunLog.h"
#include "http/ErrorNo.h"
#include "operations/ItemNames.h"
#include "task/LongPath.h"
#include "task/UploadSource.h"
#include "transfer/download/DownFileHlp.h"

namespace {

constexpr int kFailedStatus = 5;

uint64_t Now() { return static_cast<uint64_t>(std::time(nullptr)); }
std::string W(const Json::Value& v) { return ledger_json::WriteCompact(v); }

std::string NormalRoot(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string LastComponent(const std::string& path) {
  size_t p = path.find_last_of('/');
  return p == std::string::npos ? path : path.substr(p + 1);
}

upload_file_table_data FolderRow(const std::string& path, const std::string& remote, const std::string& root,
                                 const UploadTarget& t) {
  upload_file_table_data f;
  f.CTIME = Now();
  f.P_XID = t.p_xid;
  f.PATH = path;
  f.NAME = LastComponent(path);
  f.FILE_TYPE = 1;
  f.SPACE_TYPE = t.space_type;
  f.REMOTE_PATH = remote;
  f.TASK_ROOT_LOCAL_PATH = root;
  return f;
}

upload_folder_parse_table_data ParseRow(const std::string& path, const std::string& remote, const std::string& root,
                                        const UploadTarget& t) {
  upload_folder_parse_table_data p;
  p.root_xid = t.p_xid;
  p.space_type = t.space_type;
  p.name = LastComponent(path);
  p.local_path = path;
  p.remote_path = remote;
  p.root_path = root;
  return p;
}

// One entry of a listed folder: its path (the name shown as UTF-8 where it
// is not: ShownAsUtf8), and for a file its size.
struct Entry {
  std::string path;
  uint64_t size = 0;
  // Not 0 for a name the server cannot hold (Err_Local_Name_Not_Utf8,
  // Err_File_Name_Invalid): its row ends with this; a folder so named is
  // not walked.
  int nameRefused = 0;
};

struct Listing {
  int code = 0;  // 0, or why the folder cannot be read
  std::string error;
  std::vector<Entry> folders, files;
};

int CodeOfErrno(int e) {
  if (e == ENOENT || e == ENOTDIR) return Err_File_Not_Exist;
  if (e == EACCES || e == EPERM) return Err_FileAccessDenied;
  return Err_Local_FileSystem;
}

// Why the server cannot hold a local `name`, or 0. A name that is not UTF-8
// cannot even be written into a row as it is; "\" separates the levels of
// REMOTE_PATH.
int NameRefusal(const std::string& name) {
  if (!item_names::IsUtf8(name)) return Err_Local_Name_Not_Utf8;
  if (name.find('\\') != std::string::npos) return Err_File_Name_Invalid;
  return 0;
}

// Lists a folder through its handle, and each entry through the folder's
// (fstatat): a tree deeper than a path may be long (PATH_MAX) is walked to
// its bottom all the same.
Listing ListLocalFolder(const std::string& path) {
  Listing out;
  // The folder itself is opened without following a link either.
  const int fd = long_path::Open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    const int e = errno;
    const bool notFolder = e == ENOTDIR || e == ELOOP;
    out.code = notFolder ? Err_File_Not_Exist : CodeOfErrno(e);
    out.error = path + (notFolder ? "不是一个目录" : "不是一个合法的路径");
    return out;
  }
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    out.code = CodeOfErrno(errno);
    out.error = path + "不是一个合法的路径";
    ::close(fd);
    return out;
  }
  for (;;) {
    errno = 0;
    const struct dirent* d = ::readdir(dir);
    if (d == nullptr) {
      if (errno != 0) {
        out.code = CodeOfErrno(errno);
        out.error = path + "：" + std::strerror(errno);
        out.folders.clear();
        out.files.clear();
      }
      break;
    }
    const std::string name = d->d_name;
    if (name == "." || name == "..") continue;
    Entry e;
    e.nameRefused = NameRefusal(name);
    e.path = path + "/" + item_names::ShownAsUtf8(name);
    struct stat st {};
    if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // Gone meanwhile: nothing to upload. Any other failure: a row that
      // ends with what its upload finds.
      if (errno != ENOENT) out.files.push_back(std::move(e));
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      RUNLOG_INFO("跳过符号链接：%s", e.path.c_str());
    } else if (S_ISDIR(st.st_mode)) {
      out.folders.push_back(std::move(e));
    } else if (!S_ISREG(st.st_mode)) {
      RUNLOG_INFO("跳过非普通文件：%s", e.path.c_str());
    } else if (e.nameRefused == 0 && VRFILE_UPDOWN::IsWorkingFile(e.path)) {
      // A download landing in this folder: its partial and progress files
      // are the program's own, never the user's.
      RUNLOG_INFO("跳过下载的临时文件：%s", e.path.c_str());
    } else {
      e.size = static_cast<uint64_t>(st.st_size);
      out.files.push_back(std::move(e));
    }
  }
  ::closedir(dir);
  return out;
}

class ParseFolderOperation : public WorkOperation {
 public:
  ParseFolderOperation(UploadFolderParser* p, std::string root, UploadTarget t)
      : m_p(p), m_root(std::move(root)), m_target(t) {}
  void run() override { m_p->parseRoot(m_root, m_target, this); }

 private:
  UploadFolderParser* m_p;
  std::string m_root;
  UploadTarget m_target;
};

class LoadUploadFolderOperation : public WorkOperation {
 public:
  explicit LoadUploadFolderOperation(UploadFolderParser* p) : m_p(p) {}
  void run() override {
    if (!m_p->_loadUploadFolders()) {
      RUNLOG_ERROR("从数据库中加载上传文件夹出错，进行重试");
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      m_p->loadUploadFolders();
    }
  }

 private:
  UploadFolderParser* m_p;
};

}  // namespace

UploadFolderParser::UploadFolderParser(DataBaseRpcClient& db, Hooks hooks) : m_db(db), m_hooks(std::move(hooks)) {
  m_worker.setClearsUploadTables(true);
  m_worker.setCompletionCallback([this] {
    if (m_hooks.allCancelled) m_hooks.allCancelled();
  });
}

UploadFolderParser::~UploadFolderParser() { m_worker.stop(); }

std::string UploadFolderParser::RelativePath(const std::string& rootPath, const std::string& fullPath) {
  const std::string root = NormalRoot(rootPath);
  size_t cut = root.find_last_of('/');
  std::string rel = fullPath.substr(cut == std::string::npos ? 0 : cut + 1);
  for (char& c : rel)
    if (c == '/') c = '\\';
  return rel;
}

Json::Value UploadFolderParser::addUploadFoldersV2(const Json::Value& request) {
  auto bad = [](const std::string& why) {
    RUNLOG_ERROR("addUploadFoldersV2 : %s", why.c_str());
    Json::Value v(Json::objectValue);
    v["code"] = Err_ParamError;
    v["msg"] = why;
    return v;
  };
  if (!request.isNull() && !request.isArray()) return bad("the request must be a JSON array");
  Json::Value elements(Json::arrayValue), refusedRows(Json::arrayValue);
  std::vector<std::pair<std::string, UploadTarget>> roots;
  for (const Json::Value& e : request) {
    if (!e.isObject() || !e["path"].isString() || !e["p_xid"].isUInt64())
      return bad("each folder needs p_xid and path");
    UploadTarget t;
    t.p_xid = e["p_xid"].asUInt64();
    t.space_type = e["space_type"].isInt() ? e["space_type"].asInt() : 0;
    const std::string root = NormalRoot(e["path"].asString());
    const std::string name = LastComponent(root);
    if (root.empty() || root[0] != '/' || name.empty() || root.find('\0') != std::string::npos ||
        name.find('\\') != std::string::npos)
      return bad("a folder must be an absolute path whose name holds no backslash");
    // A root that is no folder of the user's (a link, a device, a kernel
    // folder) is not walked: it gets one failed line with its reason.
    if (const int refused = upload_source::Check(root, true); refused != 0) {
      RUNLOG_ERROR("读取文件夹失败：%s code = %d", root.c_str(), refused);
      upload_file_table_data f = FolderRow(root, name, root, t);
      f.STATUS = kFailedStatus;
      f.ERROR_CODE = refused;
      refusedRows.append(f.toJson());
      continue;
    }
    upload_folder_table_data folder;
    folder.CTIME = Now();
    folder.P_XID = t.p_xid;
    folder.ROOT_XID = t.p_xid;
    folder.SPACE_TYPE = t.space_type;
    folder.FULL_PATH = root;
    Json::Value el(Json::objectValue);
    el["folder"] = folder.toJson();
    el["folder_parse"] = ParseRow(root, name, root, t).toJson();
    el["file"] = FolderRow(root, name, root, t).toJson();
    elements.append(el);
    roots.emplace_back(root, t);
  }
  if (!refusedRows.empty()) {
    std::string msg;
    const int code = m_db._invoke("insertToUploadFile", W(refusedRows), msg);
    if (code != 0) RUNLOG_ERROR("insertToUploadFile ret = %d msg = %s", code, msg.c_str());
    if (m_hooks.rowsAdded) m_hooks.rowsAdded();
    if (elements.empty()) {
      Json::Value v(Json::objectValue);
      v["code"] = code;
      v["msg"] = code == 0 ? "" : msg;
      return v;
    }
  }
  const std::string text = W(elements);
  Json::Value answer = m_db._invoke("addUploadFolders", text);
  auto code = [](const Json::Value& a) { return a.isObject() && a["code"].isInt() ? a["code"].asInt() : -1; };
  for (int repeat = 0; code(answer) != 0 && repeat < 3; ++repeat) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    RUNLOG_ERROR("addUploadFolder = %s", W(answer).c_str());
    answer = m_db._invoke("addUploadFolders", text);
  }
  if (code(answer) == 0) {
    for (const auto& [root, t] : roots) postParseFolder(root, t);
    if (!roots.empty() && m_hooks.rowsAdded) m_hooks.rowsAdded();
  }
  if (!answer.isObject()) {
    answer = Json::Value(Json::objectValue);
    answer["code"] = DataBaseRpcClient::kNoAnswer;
  }
  return answer;
}

void UploadFolderParser::postParseFolder(const std::string& rootPath, const UploadTarget& target) {
  m_worker.post(std::make_shared<ParseFolderOperation>(this, NormalRoot(rootPath), target));
}

void UploadFolderParser::loadUploadFolders() { m_worker.post(std::make_shared<LoadUploadFolderOperation>(this)); }

bool UploadFolderParser::_loadUploadFolders() {
  // This answer carries no "code": rows come as {"data":[...]}, none as null.
  Json::Value answer;
  if (!m_db.callWithoutCode("getFromUploadFolder", "", answer)) {
    RUNLOG_ERROR("getDataFromUploadFolder ret%d msg = %s", DataBaseRpcClient::kNoAnswer,
                 "no answer from the task database");
    return false;
  }
  if (answer.isObject() && answer["code"].isInt() && answer["code"].asInt() != 0) {
    RUNLOG_ERROR("getDataFromUploadFolder ret%d msg = %s", answer["code"].asInt(),
                 answer["msg"].isString() ? answer["msg"].asString().c_str() : "");
    return false;
  }
  if (answer.isObject())
    for (const Json::Value& r : answer["data"]) {
      upload_folder_table_data f;
      f.fromJson(r);
      UploadTarget t;
      t.p_xid = f.P_XID;
      t.space_type = f.SPACE_TYPE;
      postParseFolder(f.FULL_PATH, t);
    }
  return true;
}

void UploadFolderParser::parseRoot(const std::string& rootPath, const UploadTarget& target, WorkOperation* op) {
  // Resume: the folders of this root still to be walked.
  std::deque<upload_folder_parse_table_data> queue;
  bool complete = true;
  uint64_t last = 0;
  for (;;) {
    Json::Value req(Json::objectValue);
    req["id"] = Json::UInt64(last);
    req["MaxCount"] = kLoadPage;
    req["rootPath"] = rootPath;
    Json::Value answer = m_db._invoke("getFromUploadFolderParse", W(req));
    int code = DataBaseRpcClient::AnswerCode(answer);
    if (code != 0) {
      RUNLOG_ERROR("getDataFromUploadFolderParse ret = %d msg = %s", code,
                   DataBaseRpcClient::AnswerMsg(answer).c_str());
      complete = false;
      break;
    }
    const Json::Value& data = answer["data"];
    if (!data.isArray() || data.empty()) break;
    for (const Json::Value& r : data) {
      upload_folder_parse_table_data p;
      p.fromJson(r);
      if (p.id > last) last = p.id;
      queue.push_back(std::move(p));
    }
  }

  while (!queue.empty()) {
    if (op->isCanceled()) return;
    upload_folder_parse_table_data rec = std::move(queue.front());
    queue.pop_front();
    Listing l = ListLocalFolder(rec.local_path);
    Json::Value folders(Json::arrayValue), files(Json::arrayValue);
    if (l.code != 0) {
      // Kept as a failed row, so the user sees which folder was not read.
      RUNLOG_ERROR("读取文件夹失败：%s code = %d", l.error.c_str(), l.code);
      upload_file_table_data f = FolderRow(rec.local_path, rec.remote_path, rootPath, target);
      f.STATUS = kFailedStatus;
      f.ERROR_CODE = l.code;
      files.append(f.toJson());
    } else {
      for (const Entry& e : l.folders) {
        const std::string rel = RelativePath(rootPath, e.path);
        upload_file_table_data f = FolderRow(e.path, rel, rootPath, target);
        // A folder the server cannot hold by its name is not walked: its
        // row says why, for what it holds too.
        if (e.nameRefused != 0)
          f.ERROR_CODE = e.nameRefused;
        else
          folders.append(ParseRow(e.path, rel, rootPath, target).toJson());
        files.append(f.toJson());
      }
      for (const Entry& e : l.files) {
        upload_file_table_data f = FolderRow(e.path, RelativePath(rootPath, e.path), rootPath, target);
        f.FILE_TYPE = 0;
        f.FILE_SIZE = e.size;
        // Waiting like any other row: its task ends it with this code.
        f.ERROR_CODE = e.nameRefused;
        if (f.REMOTE_PATH == f.NAME) f.REMOTE_PATH.clear();
        files.append(f.toJson());
      }
    }
    Json::Value req(Json::objectValue);
    req["id"] = Json::UInt64(rec.id);
    req["folders"] = folders;
    req["files"] = files;
    const std::string text = W(req);
    Json::Value answer;
    int code = DataBaseRpcClient::kNoAnswer;
    for (int attempt = 0; attempt < kStoreAttempts && code != 0; ++attempt) {
      if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(200));
      answer = m_db._invoke("expandUploadFolderParse", text);
      code = DataBaseRpcClient::AnswerCode(answer);
    }
    if (code != 0) {
      // The folder stays to be walked at the next start, and so does its root.
      RUNLOG_ERROR("expandUploadFolderParse ret = %d msg = %s", code, DataBaseRpcClient::AnswerMsg(answer).c_str());
      complete = false;
      continue;
    }
    for (const Json::Value& r : answer["data"]) {
      upload_folder_parse_table_data p;
      p.fromJson(r);
      queue.push_back(std::move(p));
    }
    if (!files.empty() && m_hooks.rowsAdded) m_hooks.rowsAdded();
  }
  if (!complete) return;
  Json::Value req(Json::objectValue);
  req["path"] = rootPath;
  std::string msg;
  int code = m_db._invoke("deleteFromUploadFolder", W(req), msg);
  if (code != 0) RUNLOG_ERROR("deleteFromUploadFolder ret = %d msg = %s", code, msg.c_str());
}
