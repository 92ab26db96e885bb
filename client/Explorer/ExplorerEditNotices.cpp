// The explorer's part of an online edit: the progress dialog on the service's
// show, progress and end notices, the cancel answer back to the service, and
// the end state of an edit (an error box or a balloon, the lock on the
// server, the file window told about the item).
#include <json/json.h>

#include <cmath>
#include <filesystem>
#include <memory>

#include "AppGlobals.h"
#include "AppMessages.h"
#include "CairnInfo.h"
#include "ErrorText.h"
#include "ExplorerViewDlg.h"
#include "FileViewWnd.h"
#include "LogTools.h"
#include "RpcService.h"
#include "StringHelper.h"
#include "win32/JsonText.h"

namespace {

constexpr const char* kSource = "ExplorerViewDlg";

std::wstring Str(const wchar_t* id) { return DuiLib::CStringResourceUI::GetString(id); }

std::unique_ptr<Json::Value> TakePayload(LPARAM lParam) {
  return std::unique_ptr<Json::Value>(reinterpret_cast<Json::Value*>(lParam));
}

// A notice is answered before the handler waits on the user, so the service
// never waits on a box.
void AnswerSenderNow() {
  if (InSendMessage()) ReplyMessage(0);
}

// The file name of a working copy's path; the whole text when it has none.
std::wstring DisplayName(const std::wstring& path) {
  std::wstring name = path;
  const size_t cut = name.find_last_of(L"/\\");
  if (cut != std::wstring::npos) name = name.substr(cut + 1);
  return name.empty() ? path : name;
}

// The percentage of a progress notice; 0 when the total is not above 0 or the
// numbers are not finite.
int Percent(double now, double total) {
  if (!(total > 0) || !std::isfinite(now) || !std::isfinite(total)) return 0;
  double p = std::floor(now * 100.0 / total);
  if (p < 0) p = 0;
  if (p > 100) p = 100;
  return static_cast<int>(p);
}

}  // namespace

void CExplorerViewDlg::OnEditBeginShowProUI(LPARAM payload) {
  LOG_ERROR_LINE_AT("在线编辑启动进度UI事件进入", kSource, "CExplorerViewDlg::OnEditBeginShowProUI");
  bool upload = false;
  if (std::unique_ptr<Json::Value> data = TakePayload(payload)) {
    const Json::Value& v = (*data)["bIsUpload"];
    upload = v.isBool() ? v.asBool() : (v.isIntegral() && v.asInt64() != 0);
  }
  if (m_progress == nullptr && m_seams.makeEditProgress) {
    OnlineEditCancelFlag() = false;
    m_progress = m_seams.makeEditProgress(m_hWnd, [this](bool cancel) {
      // The window went without the program closing it (the user's system
      // close): its cancel request is the answer the service gets next.
      if (m_progress != nullptr) OnlineEditCancelFlag() = cancel;
      m_progress = nullptr;
    });
    if (m_progress != nullptr) m_progress->SetStepText(Str(upload ? L"STR_EDIT_SAVE" : L"STR_EDIT_LOADING"));
  }
  LOG_ERROR_LINE_AT("在线编辑启动进度UI事件退出", kSource, "CExplorerViewDlg::OnEditBeginShowProUI");
}

void CExplorerViewDlg::OnEditUpdateProUI(LPARAM payload) {
  double now = 0, total = 0;
  if (std::unique_ptr<Json::Value> data = TakePayload(payload)) {
    const Json::Value& n = (*data)["now"];
    const Json::Value& t = (*data)["total"];
    if (n.isNumeric()) now = n.asDouble();
    if (t.isNumeric()) total = t.asDouble();
  }
  if (m_progress == nullptr) return;
  m_progress->SetProgress(Percent(now, total));
  OnlineEditCancelFlag() = m_progress->CancelRequested();
}

void CExplorerViewDlg::EndProgress() {
  IEditProgressView* dialog = m_progress;
  m_progress = nullptr;  // from now on its end writes no answer
  if (dialog != nullptr) dialog->CloseByProgram();
}

void CExplorerViewDlg::OnEditEndShowProUI(LPARAM payload) {
  LOG_ERROR_LINE_AT("在线编辑关闭进度UI事件进入", kSource, "CExplorerViewDlg::OnEditEndShowProUI");
  TakePayload(payload);
  if (m_progress != nullptr) {
    m_progress->SetProgress(100);
    EndProgress();
  }
  LOG_ERROR_LINE_AT("在线编辑关闭进度UI事件退出", kSource, "CExplorerViewDlg::OnEditEndShowProUI");
}

void CExplorerViewDlg::OnEditServiceStopped() {
  if (m_progress == nullptr) return;
  EndProgress();
  SetEnabledFileWindows(false);
  Box(Str(L"STR_EDIT_SERVICE_STOPPED"), 0);
  SetEnabledFileWindows(true);
}

void CExplorerViewDlg::OnEditStatusChange(LPARAM payload) {
  std::unique_ptr<Json::Value> data = TakePayload(payload);
  if (!data) return;
  int code = 0;
  bool upload = false, onlyRemoveCache = false, notModified = false, needUnlock = false;
  std::wstring path;
  CairnInfo item;
  try {
    const Json::Value& v = *data;
    if (!v.isObject()) throw Json::LogicError("not an object");
    code = v["Code"].isNull() ? 0 : v["Code"].asInt();
    upload = v["IsUpload"].isNull() ? false : v["IsUpload"].asBool();
    onlyRemoveCache = v["IsOnlyRemoveCache"].isNull() ? false : v["IsOnlyRemoveCache"].asBool();
    notModified = v["FileNotModify"].isNull() ? false : v["FileNotModify"].asBool();
    needUnlock = v["NeedUnlock"].isNull() ? false : v["NeedUnlock"].asBool();
    path = Utf8ToWide(v["FilePathName"].isNull() ? std::string() : v["FilePathName"].asString());
    CairnInfo::FromJson(v["Data"], item);
  } catch (const Json::Exception& e) {
    LogTools::LogPrintf("CExplorerViewDlg::OnEditEndShowProUI：解析json出错:%s", e.what());
    return;
  } catch (const std::exception&) {
    LogTools::LogPrintf("CExplorerViewDlg::OnEditEndShowProUI：解析json出错,Json:%s",
                        jsontext::WriteCompact(*data).c_str());
    return;
  }

  const bool company = item.is_share == 1;
  HWND fileWindow = GetWindowRegistry().Lookup(company ? APP_WND_COMPANY_FILES : APP_WND_PERSONAL_FILES);
  const std::wstring name = DisplayName(path);
  auto postFinished = [fileWindow, xid = item.xid] {
    if (fileWindow == nullptr) return;
    auto* heap = new uint64_t(xid);
    if (!::PostMessage(fileWindow, WM_UM_OPEN_FINISHED, 0, reinterpret_cast<LPARAM>(heap))) delete heap;
  };
  auto postItem = [fileWindow, &item] {
    if (fileWindow != nullptr) PostItemRecord(fileWindow, WM_UM_ITEM_CHANGED, item);
  };

  if (code != 0) {
    if (upload) {
      Balloon(name, Str(L"Err_CODE_ONLINE_EDIT_UPLOAD_FAIL") + L"," + ErrorCodeToText(code), 1);
    } else {
      AnswerSenderNow();
      Box(ErrorCodeToText(code), 0);
    }
    postFinished();
    return;
  }
  if (onlyRemoveCache) return;

  if (upload) {
    if (!notModified) Balloon(name, Str(L"Err_CODE_ONLINE_EDIT_UPLOAD_SUCCESS"), 3);
    if (needUnlock && company && m_seams.isLocked && m_seams.setLock) {
      AnswerSenderNow();  // the lock requests go to the file service
      if (m_seams.isLocked(item.xid)) {
        if (m_seams.setLock(item.xid, false))
          item.locked = 0;
        else
          Balloon(name, Str(L"Err_CODE_ONLINE_EDIT_UNLOCK"), 1);
      }
    }
    postItem();
    postFinished();
    return;
  }
  if (needUnlock && company && m_seams.isLocked && m_seams.setLock) {
    AnswerSenderNow();
    if (!m_seams.isLocked(item.xid)) {
      if (m_seams.setLock(item.xid, true)) {
        item.locked = 1;
        postItem();
      } else {
        Balloon(name, Str(L"Err_CODE_ONLINE_EDIT_LOCK"), 1);
      }
    }
  }
}
