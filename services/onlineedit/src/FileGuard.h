#pragma once
// One edit session: serves one "online_edit_download_file" request on a
// thread of its own. It reads the item from the request, puts the working
// copy at <home>Data/edit/<xid>/<name> (downloading it, or using the copy
// on disk when the request says so), opens it with the desktop's program
// for its type, registers it with the watch service and tells the interface
// program each step. A copy that cannot be opened ends the session with a
// failure notice and is not registered.
//
// Sessions of one item run one after the other. A working copy that holds
// edits not yet uploaded is never downloaded over: it is opened as it is
// and checked again (uploaded, or reported as a conflict). While a session
// downloads, the watch service ignores changes of that item.
#include <json/value.h>

#include <atomic>
#include <memory>
#include <string>

#include "CairnInfo.h"
#include "http/ErrorNo.h"

class CFileGuard {
 public:
  explicit CFileGuard(Json::Value request) : m_request(std::move(request)) {}

  // The whole session; the outcome goes out as notices.
  void Exec();

  ErrorNo ParseRequest();
  ErrorNo DownLoadFile();
  // 0 when the desktop's opener was started on the working copy; 9 for a
  // type that may not be opened (an executable or script), 12 when the copy
  // is not there, 801 when the opener could not be started.
  ErrorNo OpenFile();
  bool OnProgress(int type, double first, double second, double third);
  bool IsCancelled() const { return m_cancelled->load(); }
  void NotifyFailed(int code);
  void NotifyOpened();

  const std::string& workingPath() const { return m_workingPath; }
  const CairnInfoPtr& item() const { return m_item; }

 private:
  // The record the watch service (or the task database) holds for the
  // working copy; null when none.
  CairnInfoPtr KnownBase();
  // Moves a copy of unknown origin out of the download's way.
  void KeepAside();

  Json::Value m_request;
  std::string m_workingPath;
  CairnInfoPtr m_item;
  std::shared_ptr<std::atomic<bool>> m_cancelled = std::make_shared<std::atomic<bool>>(false);
  bool m_needUnlock = false;
  bool m_useLocalFile = false;
  bool m_onlyRemoveCache = false;
  bool m_recheck = false;    // the copy holds edits not yet uploaded
  bool m_suspended = false;  // the watch service ignores this item meanwhile
};
