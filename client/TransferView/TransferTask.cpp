#include "TransferTask.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>

#include "ErrorText.h"
#include "StringHelper.h"
#include "TableData.h"
#include "Tools.h"
#include "http/ErrorNo.h"
#include "http/HttpOutcome.h"
#include "ui/UIResource.h"

namespace tfview {

namespace {

std::wstring Text(const wchar_t* id) { return DuiLib::CStringResourceUI::GetString(id); }

// A byte count from a JSON number: NaN, negatives and overflows cannot
// become undefined integer conversions.
uint64_t ToBytes(double v) {
  if (!(v > 0)) return 0;
  if (v >= 18446744073709549568.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(v);
}

template <class Record>
bool ReadInto(const Json::Value& row, Record& r) {
  if (!row.isObject()) return false;
  try {
    r.fromJson(row);
  } catch (const Json::Exception&) {
    return false;
  }
  return true;
}

void CopyBase(const FileData& r, TransferTask& t) {
  t.id = r.ID;
  t.xid = r.XID;
  t.pxid = r.P_XID;
  t.spaceType = r.SPACE_TYPE;
  t.fileType = r.FILE_TYPE;
  t.name = r.NAME;
  t.path = r.PATH;
  t.status = r.STATUS;
  t.fileSize = r.FILE_SIZE;
  t.transferSize = r.TRANSFER_SIZE;
  t.errorCode = r.ERROR_CODE;
  t.version = r.VERSION;
  t.sha1 = r.SHA1;
  t.mtime = r.MTIME;
  t.ctime = r.CTIME;
}

// A member of the service's record: null reads as 0, a value that `Stored`
// does not take fails the record.
template <class Stored, class T>
bool ReadMember(const Json::Value& v, T& out) {
  if (v.isNull()) {
    out = 0;
    return true;
  }
  if (!v.is<Stored>()) return false;
  out = static_cast<T>(v.as<Stored>());
  return true;
}

void SetStateText(TransferTask& t, std::wstring text) {
  t.stateText = std::move(text);
  t.stateTip.clear();
  t.stateColor = kStateTextColor;
}

void SetErrorText(TransferTask& t) {
  t.stateTip = FailureText(t);
  // A download folder that is gone: the line names it, the tip its path.
  // A name the server cannot hold: the line says so in short, the tip what
  // the server takes and how to mend it.
  const size_t cut = t.path.find_last_of('/');
  const std::string leaf = cut == std::string::npos ? t.path : t.path.substr(cut + 1);
  if (t.errorCode == Err_Download_Folder_Missing && !leaf.empty())
    t.stateText = FormatStringW(Text(L"STR_TF_FOLDER_MISSING_LINE_FMT").c_str(), Utf8ToWide(leaf).c_str());
  else if (t.errorCode == Err_File_Name_Invalid)
    t.stateText = Text(L"STR_TF_NAME_INVALID_LINE");
  else if (t.errorCode == Err_Local_Name_Not_Utf8)
    t.stateText = Text(L"STR_TF_NAME_NOT_UTF8_LINE");
  else
    t.stateText = t.stateTip;
  t.stateColor = kErrorTextColor;
}

}  // namespace

bool ReadTask(int serviceType, const Json::Value& row, TransferTask& out) {
  out = TransferTask();
  switch (serviceType) {
    case 0: {
      download_file_table_data r;
      if (!ReadInto(row, r)) return false;
      CopyBase(r, out);
      out.ctime = r.CTIME;  // a download row keeps its own creation time
      return true;
    }
    case 1: {
      upload_file_table_data r;
      if (!ReadInto(row, r)) return false;
      CopyBase(r, out);
      return true;
    }
    case 2: {
      complete_file_table_data r;
      if (!ReadInto(row, r)) return false;
      CopyBase(r, out);
      out.ctaskType = r.CTASK_TYPE;
      return true;
    }
    default:
      return false;
  }
}

bool ReadProgress(const Json::Value& v, ProgressRecord& out) {
  if (!v.isObject()) return false;
  return ReadMember<Json::UInt64>(v["taskid"], out.taskid) && ReadMember<double>(v["total"], out.total) &&
         ReadMember<double>(v["now"], out.now) && ReadMember<double>(v["speed"], out.speed) &&
         ReadMember<Json::Int>(v["type"], out.type) && ReadMember<Json::Int>(v["progressType"], out.progressType);
}

bool ReadStatus(const Json::Value& v, int type, StatusRecord& out) {
  if (!v.isObject()) return false;
  out.type = type;
  bool credentialsRefused = false, ticketMissing = false;
  if (!ReadMember<Json::UInt64>(v["taskid"], out.taskid) || !ReadMember<Json::Int>(v["status"], out.status) ||
      !ReadMember<Json::Int>(v["code"], out.code) || !ReadMember<Json::Int>(v["retry_in"], out.retryIn) ||
      !ReadMember<Json::Int>(v["http_status"], out.httpStatus) ||
      !ReadMember<Json::Int>(v["local_cause"], out.localCause) ||
      !ReadMember<bool>(v["credentials_refused"], credentialsRefused) ||
      !ReadMember<bool>(v["ticket_missing"], ticketMissing) || !ReadMember<bool>(v["server_page"], out.serverPage))
    return false;
  out.proxyDoubt = credentialsRefused ? HttpOutcome::ProxyDoubt::CredentialsRefused
                   : ticketMissing    ? HttpOutcome::ProxyDoubt::NoTicket
                                      : HttpOutcome::ProxyDoubt::Asks;
  return true;
}

std::wstring FailureText(const TransferTask& t) {
  // The code (801, a local file that cannot be opened) stays; the line says
  // what the user can act on: the folder's file system refuses the name.
  if (t.errorCode == Err_Local_Open && t.localCause == Cause_Name_Refused) return Text(L"STR_TF_NAME_REFUSED");
  if (t.errorCode == Err_Local_Write && t.localCause == Cause_Writes_Refused) return Text(L"STR_TF_WRITES_REFUSED");
  if (t.errorCode == Err_filePathTooLen && t.localCause == Cause_Name_Too_Long) return Text(L"STR_TF_NAME_TOO_LONG");
  // A download folder that is gone (a stick pulled, a share dropped): which
  // one, so that the user can bring it back and start the line again.
  if (t.errorCode == Err_Download_Folder_Missing && !t.path.empty())
    return FormatStringW(Text(L"STR_TF_FOLDER_MISSING_FMT").c_str(), Utf8ToWide(t.path).c_str());
  if (t.errorCode == Err_Proxy_Refused) return ProxyRefusedText(t.httpStatus, t.proxyDoubt);
  if (t.serverPage && (t.errorCode == Err_Server_Unknown || t.errorCode == Err_DATA_BAD_INOPERABLE))
    return Text(L"STR_SERVER_PAGE");
  return ErrorCodeToText(t.errorCode, t.httpStatus);
}

std::wstring FormatSizePair(uint64_t done, uint64_t total) {
  return Tools::FormatSizeW(done) + L" / " + Tools::FormatSizeW(total);
}

std::wstring FormatRemaining(uint64_t seconds) {
  const uint64_t hours = seconds / 3600;
  const uint64_t minutes = seconds / 60 - hours * 60;
  const uint64_t secs = seconds - (seconds / 60) * 60;
  wchar_t buf[64];
  std::swprintf(buf, 64, L"%02llu:%02llu:%02llu", static_cast<unsigned long long>(hours),
                static_cast<unsigned long long>(minutes), static_cast<unsigned long long>(secs));
  return buf;
}

int PercentOf(double now, double total) {
  if (!std::isfinite(now) || !std::isfinite(total) || !(total > 0)) return -1;
  const double p = now / total * 100.0;
  if (!(p > 0)) return 0;
  if (p >= 100) return 100;
  return static_cast<int>(p);
}

bool RemainingSeconds(double total, double now, double speed, uint64_t& seconds) {
  if (!std::isfinite(total) || !std::isfinite(now) || !std::isfinite(speed) || !(total > 0) || !(speed > 0))
    return false;
  // Bounded at about a hundred years: a crawl shows a long time, no overflow.
  constexpr double kLongest = 100.0 * 365 * 24 * 3600;
  const double left = (total - now) / speed;
  seconds = left > 0 ? static_cast<uint64_t>(std::min(left, kLongest)) : 0;
  return true;
}

void BindAsTransfer(TransferTask& t) {
  t.buttonState = t.status == TASK_FAILED || t.status == TASK_PAUSED ? BUTTON_PAUSED : BUTTON_RUNNING;
  ShowState(t);
}

void ShowState(TransferTask& t) {
  switch (t.status) {
    case TASK_WAITING:
      t.restText.clear();
      SetStateText(t, Text(L"STR_TASK_STATUS_WAITING"));
      break;
    case TASK_PAUSED:
      // The state says it is paused; no time is left to show beside it.
      t.restText.clear();
      SetStateText(t, Text(L"STR_STATE_PAUSE_TRANSFTER"));
      break;
    case TASK_FAILED:
      SetErrorText(t);
      t.restText.clear();
      break;
    default:
      break;
  }
}

void ApplyProgress(TransferTask& t, ProgressRecord p) {
  t.buttonState = BUTTON_RUNNING;
  t.retryAtMs = 0;
  t.transferSize = ToBytes(p.now);
  p.total = static_cast<double>(t.fileSize);
  if (p.progressType == 1) {
    const int percent = PercentOf(p.now, p.total);
    t.restText = FormatCount(Text(L"STR_TASK_HASH_FORMAT"), percent < 0 ? 0 : percent) + L"%";
    SetStateText(t, Text(L"STR_STATE_PREPARE_TRANSFTER"));
    return;
  }
  if (std::isfinite(p.speed) && p.speed > 0) {
    SetStateText(t, Utf8ToWide(Tools::FormatSize(ToBytes(p.speed))) + L"/s");
    uint64_t left = 0;
    if (RemainingSeconds(p.total, p.now, p.speed, left)) t.restText = FormatRemaining(left);
  } else {
    // Nothing moved in the last interval (a stall): no speed, and the time
    // left is not known.
    SetStateText(t, Text(L"STR_TASK_STATUS_TRANSFER"));
    t.restText = L"--:--:--";
  }
  const int percent = PercentOf(p.now, p.total);
  if (percent >= 0) t.barValue = percent;
}

bool ApplyStatus(TransferTask& t, const StatusRecord& s) {
  if (s.status == TASK_PAUSED) {
    t.status = TASK_PAUSED;
    ShowPausedByUser(t);
    return false;
  }
  if (s.status == TASK_FAILED) {
    t.status = TASK_FAILED;
    t.errorCode = s.code;
    t.httpStatus = s.httpStatus;
    t.localCause = s.localCause;
    t.proxyDoubt = s.proxyDoubt;
    t.serverPage = s.serverPage;
    t.buttonState = BUTTON_PAUSED;
    if (s.retryIn > 0) {
      const uint64_t now = NowMs();
      t.retryAtMs = now + static_cast<uint64_t>(s.retryIn) * 1000;
      ShowRetry(t, now);
      return false;
    }
    t.retryAtMs = 0;
    SetErrorText(t);
    t.restText.clear();
    return s.code == kLoginRequired;
  }
  return false;
}

uint64_t NowMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

void ShowRetry(TransferTask& t, uint64_t nowMs) {
  const uint64_t left = t.retryAtMs > nowMs ? (t.retryAtMs - nowMs + 999) / 1000 : 0;
  // A redirect elsewhere or a page in place of an answer or a block is
  // waited out only as a network that diverts the requests (a sign-in page),
  // unless the page came over a connection verified for the server: then it
  // is the server's own (a maintenance page).
  const bool page = t.errorCode == Err_Server_Unknown || t.errorCode == Err_DATA_BAD_INOPERABLE;
  const bool serverPage = page && t.serverPage;
  const bool diverted = !serverPage && (page || t.errorCode == Err_Redirect_Refused);
  // A 429 or 503: the server itself asked to wait (a rate limit, an overload).
  const bool busy = !diverted && t.errorCode == Err_Curl_ReturnDataErr && HttpOutcome::AsksToWait(t.httpStatus);
  const wchar_t* format = serverPage ? L"STR_TASK_SERVER_PAGE_FORMAT"
                          : diverted ? L"STR_TASK_DIVERTED_FORMAT"
                          : busy     ? L"STR_TASK_SERVER_WAIT_FORMAT"
                                     : L"STR_TASK_RETRY_FORMAT";
  const wchar_t* now = serverPage ? L"STR_TASK_SERVER_PAGE_RETRYING"
                       : diverted ? L"STR_TASK_DIVERTED_RETRYING"
                       : busy     ? L"STR_TASK_SERVER_WAIT_RETRYING"
                                  : L"STR_TASK_RETRYING";
  t.stateText = left > 0 ? FormatCount(Text(format), static_cast<long long>(left)) : Text(now);
  t.stateTip = serverPage ? Text(L"STR_TF_SERVER_PAGE") : diverted ? Text(L"STR_TF_DIVERTED") : FailureText(t);
  t.stateColor = kErrorTextColor;
  t.restText.clear();
}

void ShowServiceGivenUp(TransferTask& t) {
  t.status = TASK_FAILED;
  t.retryAtMs = 0;
  t.stateText = Text(L"STR_TF_SERVICE_GIVEN_UP");
  t.stateTip = t.stateText;
  t.stateColor = kErrorTextColor;
  t.restText.clear();
  t.buttonState = BUTTON_FINISHED;
}

void ShowPausedByUser(TransferTask& t) {
  // The state says it is paused; no time is left to show beside it.
  t.restText.clear();
  t.retryAtMs = 0;
  SetStateText(t, Text(L"STR_STATE_PAUSE_TRANSFTER"));
  t.buttonState = BUTTON_PAUSED;
}

void ShowStartedByUser(TransferTask& t) {
  t.retryAtMs = 0;
  t.restText.clear();
  SetStateText(t, Text(L"STR_TASK_STATUS_WAITING"));
  t.buttonState = BUTTON_RUNNING;
}

void ResetToWaiting(TransferTask& t) {
  t.status = TASK_WAITING;
  t.retryAtMs = 0;
  t.buttonState = BUTTON_RUNNING;
  ShowState(t);
}

void ShowComplete(TransferTask& t) {
  t.buttonState = BUTTON_FINISHED;
  t.restText.clear();
  SetStateText(t, t.ctaskType == 0   ? Text(L"STR_STATE_FINISH_UPLOAD")
                  : t.ctaskType == 1 ? Text(L"STR_STATE_FINISH_DOWNLOAD")
                                     : std::wstring());
  t.barValue = 100;
}

bool AcceptClick(TransferTask& t, DWORD now) {
  constexpr DWORD kNone = static_cast<DWORD>(-1);
  if (t.lastClick != kNone && static_cast<DWORD>(now - t.lastClick) < 500) {
    t.lastClick = kNone;
    return false;
  }
  t.lastClick = now;
  return true;
}

std::wstring FormatCount(const std::wstring& format, long long value) {
  std::wstring out = format;
  const auto at = out.find(L"%d");
  if (at != std::wstring::npos) out.replace(at, 2, std::to_wstring(value));
  return out;
}

}  // namespace tfview
