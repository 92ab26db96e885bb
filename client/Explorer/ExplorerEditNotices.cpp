// The end state of an online edit as the explorer handles it: an error box
// or a balloon, the lock on the server, the file window told about the item.
// (The progress dialog of the download and the upload back is
// OnlineEditProgress's.)
#include <json/json.h>

#include <filesystem>
#include <memory>

#include "AppGlobals.h"
#include "AppMessages.h"
#include "CairnInfo.h"
#include "ErrorText.h"
#include "ExplorerViewDlg.h"
#include "FileViewWnd.h"
#include "FormText.h"
#include "LogTools.h"
#include "RpcService.h"
#include "StringHelper.h"
#include "kernel/MessagePayload.h"
#include "win32/JsonText.h"

namespace {

using form_text::Str;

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

}  // namespace

void CExplorerViewDlg::OnEditStatusChange(LPARAM payload) {
  std::unique_ptr<Json::Value> data = TakePayload<Json::Value>(payload);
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
    if (fileWindow != nullptr) PostPayload(fileWindow, WM_UM_OPEN_FINISHED, 0, std::make_unique<uint64_t>(xid));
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
