#pragma once
// Turns requests to download whole server folders into file downloads. Each
// requested folder is a download_folder row; each server folder still to be
// listed is a download_folder_parse row. The walk runs pass by pass on the
// parser's own worker ("DownloadFolderParserWorker"): every pending row is
// listed, its local folder made, and its children stored together with the
// removal of the row itself in one transaction, so a walk cut short by the
// end of the process resumes at the next start without listing a stored
// folder twice.
//
// A folder whose listing keeps failing is tried kListingAttempts times, then
// kept with its error code (row and requested folder status 5): it is not
// walked again in this run and its requested folder is not taken as
// complete. A folder whose local folder cannot be made or used (a path too
// long, no access, a name that is no plain name, a link in the way) is kept
// so at once, with the cause's code, and its failure reaches the transfer
// window as a failed download row of the folder. Names from the server become local paths only when they are one
// plain path component; the path must stay inside the folder the user chose.
//
// All walk state lives on the worker thread; addDownloadFolders may be
// called from any thread.
#include <json/json.h>

#include <atomic>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "RemoteFolderLister.h"
#include "SingleThreadWorker/SigleThreadWorker.h"
#include "TableData.h"

class DataBaseRpcClient;

struct folder_parse_st {
  std::shared_ptr<download_folder_table_data> folder;
  std::list<std::shared_ptr<download_folder_parse_table_data>> parses;
};

class download_folder_parser {
 public:
  static constexpr int kListingAttempts = 5;
  static constexpr int kLoadPage = 50;

  struct Hooks {
    // New download_file rows were stored (the transfer manager loads them).
    std::function<void()> filesAdded;
    // The cancel-all step has emptied the folder tables.
    std::function<void()> allCancelled;
  };

  download_folder_parser(DataBaseRpcClient& db, Hooks hooks);
  ~download_folder_parser();

  SigleThreadWorker& worker() { return m_worker; }
  void start() { m_worker.start(); }
  // Posts the resume of the walks left in the task database.
  void startLoad();
  // A JSON array of download_folder rows; returns the task database's code
  // (9 when a row names no plain folder or no absolute target folder).
  int addDownloadFolders(const Json::Value& request, std::string& msg);
  void postParse();

  // Pause after each listed row (tests shorten it).
  void setRowPause(std::chrono::milliseconds p) { m_rowPause = p; }

  // ---- on the worker ----
  void handle_download_folder(const Json::Value& rows);
  void do_parse(WorkOperation* op);
  void allCancleSuccessed();
  void _loadDownloadFolders();
  void _loadDataFromDownloadFolderParse();

 private:
  using ParseRow = std::shared_ptr<download_folder_parse_table_data>;
  folder_parse_st* entryOf(uint64_t rootXid);
  std::vector<ParseRow> snapshot();
  void handleRow(const ParseRow& row);
  // Stores the children of `row` and removes it; 0 or the database's code.
  int expand(const ParseRow& row, const CairnList& folders, const CairnList& files);
  void failRow(const ParseRow& row, int code);
  // A row whose local folder cannot be made or used (failRow), shown in the
  // transfer window: a failed download row of the folder (FILE_TYPE 1, its
  // code as ERROR_CODE) that the transfer manager lists like any other and
  // never hands to an engine.
  void failFolder(const ParseRow& row, int code);
  void removeRow(const ParseRow& row);
  void deleteFolder();

  DataBaseRpcClient& m_db;
  Hooks m_hooks;
  RemoteFolderLister m_lister;
  std::list<std::shared_ptr<folder_parse_st>> m_folders;
  std::map<uint64_t, int> m_attempts;  // failed listings per parse row ID
  std::chrono::milliseconds m_rowPause{200};
  SigleThreadWorker m_worker{"DownloadFolderParserWorker"};
};

// True when `name` can be one local path component
// (item_names::IsLocalFileName).
bool IsPlainName(const std::string& name);
