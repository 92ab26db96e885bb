/*
 * Turns numeric failures into sentences from the loaded string table. The basic path goes from
 * code to string id through kCodes and from there to text; the richer functions first look for a
 * more telling sentence and fall back to that path when a detail is lacking. RunSayingWhy ties
 * them together: it gathers what the requests of a step noted, then chooses between the refusal's
 * text, the HTTP status and the plain code. PathRefusalText in turn hands proxy and CA file
 * refusals to their own functions.
 */
#include "ErrorText.h"

#include <ctime>
#include <string>
#include <utility>

#include "StringHelper.h"
#include "context/GLobalData.h"
#include "http/HttpOutcome.h"
#include "ui/UIResource.h"

namespace {

// The ids are string literals with static lifetime, so ErrorCodeStringId can hand out the pointer
// without a copy.
struct CodeText {
  int code;
  const wchar_t* id;
};

// The first matching row wins, so a second row for a code would never be reached. Several codes
// may share one id, as 4 and 5 or 8 and 9105 do. The ids are lookup keys into the string table:
// respelling one here alone would lose its text.
constexpr CodeText kCodes[] = {
    {0, L"ERR_CODE_SUCCESS"},
    {1, L"Err_CODE_Http_No_return"},
    {3, L"Err_CODE_Err_Curl_ReturnDataErr"},
    {4, L"Err_CODE_UNKNOWN_FAILED"},
    {5, L"Err_CODE_UNKNOWN_FAILED"},
    {6, L"ERR_CODE_CURLE_COULDNT_CONNECT"},
    {7, L"Err_CODE_CURLE_COULDNT_RESOLVE_HOST"},
    {8, L"Err_CODE_Err_UserCancel"},
    {9105, L"Err_CODE_Err_UserCancel"},
    {9, L"Err_CODE_Err_ParamError"},
    {10, L"Err_CODE_Local_FileSystem"},
    {12, L"Err_CODE_File_Not_Exist"},
    {13, L"Err_CODE_Server_Unknown"},
    {1001, L"Err_CODE_Server_Unknown"},
    {14, L"Err_CODE_Parse_ServerResultError"},
    {15, L"Err_CODE_LOCAL_NO_ENOUGH_SPACE"},
    {16, L"Err_CODE_Err_Memory_Not_Enough"},
    {28, L"Err_CODE_CURLE_OPERATION_TIMEDOUT"},
    {47, L"Err_CODE_REDIRECT_REFUSED"},
    {48, L"Err_CODE_CERT_UNTRUSTED"},
    {49, L"Err_CODE_PROXY_REFUSED"},
    {50, L"Err_CODE_REDIRECT_UNFOLLOWABLE"},
    {51, L"Err_CODE_CA_FILE_UNUSABLE"},
    {400, L"ERR_CODE_400"},
    {404, L"Err_CODE_Err_Curl_PageNotFound"},
    {502, L"Err_CODE_Err_502"},
    {800, L"Err_CODE_ SEEK_FILE"},
    {801, L"Err_CODE_OPEN_FILE"},
    {802, L"Err_CODE_READ_FILE"},
    {803, L"Err_CODE_NULL_PTR"},
    {804, L"Err_CODE_GENERATE_KEY"},
    {805, L"Err_CODE_DECRY_KEY"},
    {806, L"Err_CODE_NEW_MEMORY"},
    {807, L"Err_CODE_NOT_FIND_CACHE"},
    {808, L"Err_CODE_COMMIT_RETRY"},
    {817, L"Err_CODE_DOWN_NO_DIGEST"},
    {1003, L"Err_CODE_API_ARGUMENTS_LACK"},
    {1004, L"Err_CODE_API_ARGUMENTS_INVALID"},
    {1005, L"Err_CODE_API_PERMISSION_NOT_ALLOWED"},
    {1006, L"Err_CODE_SUPER_USER_NOT_ALLOW_LOGIN"},
    {1100, L"Err_CODE_COMMON_DATABASE_ERROR"},
    {1106, L"Err_CODE_API_CONCURRENT_PROBLEM"},
    {2001, L"Err_CODE_LOGIN_REQUIRED"},
    {2003, L"Err_CODE_ACCOUNT_NOT_EXISTS"},
    {2006, L"Err_CODE_ACCOUNT_PWD_NOT_MODIFY"},
    {2007, L"Err_CODE_ACCOUNT_CONFIRM_PWD_FAIL"},
    {2009, L"Err_CODE_ACCOUNT_LOCKED"},
    {2010, L"Err_CODE_ACCOUNT_PASSWD_NOT_MATCH"},
    {2014, L"STR_NET_ERR_LOGIN_2014"},
    {3013, L"Err_CODE_ORG_STAFF_NOT_ALLOWED_SUCH_OPERATION"},
    {3071, L"Err_CODE_ORG_IP_NOT_PERMISSON"},
    {4001, L"Err_CODE_USER_SPACE_NOT_ENOUGH"},
    {4002, L"Err_CODE_FILE_NAME_INVALID"},
    {4003, L"Err_CODE_FILE_NOT_EXISTS"},
    {4004, L"Err_CODE_FILE_NOT_ALLOWED_SUCH_OPERATE"},
    {4005, L"Err_CODE_FILE_NOT_MODIFY"},
    {4008, L"Err_CODE_FILE_NOT_EXISTS_OR_NOT_ALLOW_OP"},
    {4010, L"Err_CODE_ALREADY_EXIST"},
    {4030, L"Err_CODE_FILE_ANCESTOR_ABNORMAL"},
    {4033, L"Err_CODE_FILE_COPY_FAILED"},
    {4040, L"Err_CODE_FILE_DEPTH_EXCEED_MAX_DEPTH"},
    {4043, L"Err_CODE_FILE_NAME_EXISTS"},
    {4056, L"Err_CODE_CREATE_UNSUCCESSFULLY"},
    {4057, L"Err_CODE_FILE_MAY_BE_CHANGE_BY_OTHERS"},
    {4058, L"Err_CODE_FILE_LOCKED_BY_OTHER"},
    {4068, L"STR_ERROR_DOWNDLOAD_COUNT_LIMIT"},
    {8000, L"CREATE_QRCODE_FAIL"},
    {9000, L"Err_DATA_BAD_INOPERABLE"},
    {9106, L"Err_CODE_FILE_CONFLICT"},
    {9107, L"Err_CODE_ParentNoExist"},
    {9108, L"Err_CODE_DependTaskFailed"},
    {9109, L"Err_CODE_FolderFileNameConflict"},
    {9110, L"Err_CODE_FileIsTokenUp"},
    {9111, L"Err_CODE_FileAccessDenied"},
    {9112, L"Err_CODE_Err_filePathTooLen"},
    {9115, L"Err_CODE_Local_Not_Regular"},
    {9116, L"Err_CODE_Local_Link"},
    {9117, L"Err_CODE_OPEN_TYPE_REFUSED"},
    {9118, L"Err_CODE_DOWNLOAD_FOLDER_MISSING"},
    {9119, L"Err_CODE_LOCAL_NAME_NOT_UTF8"},
    {21012, L"Err_CODE_Err_NEED_INDIFY_CODE"},
    {21013, L"Err_CODE_Err_ERROR_INDIFY_CDOE"},
    {21014, L"Err_CODE_Err_INVALIDATE_INDIFY_CODE"},
    {22101, L"Err_CODE_ACCOUNT_PWD_ERR"},
    {22203, L"Err_CODE_Err_MFA_CHECK_FAILD_TOO_MUCH"},
    // The console's answers to the second step.
    {22211, L"Err_CODE_Err_NEED_MFA"},
    {22212, L"Err_CODE_Err_MFA_CODE_WRONG"},
    {22213, L"Err_CODE_Err_MFA_EXPIRED"},
    {100, L"Err_CODE_API_TOO_FREQUENT"},
    {810000, L"Err_CODE_Err_810000"},
    {810001, L"Err_CODE_Err_810001"},
    {810002, L"Err_CODE_Err_810002"},
    {810003, L"Err_CODE_Err_810003"},
    {-1, L"ERR_CODE_RPC_CALL_TIMEOUT"},
};

// This computer's date, local, "%Y-%m-%d".
std::string TodayText() {
  const time_t now = std::time(nullptr);
  // The text takes ten characters for a four-digit year, plus the terminator, so 16 are enough.
  // Should the conversion or the formatting fail, the caller still gets a "?" to put in its
  // sentence.
  struct tm local {};
  char buf[16] = {0};
  if (localtime_r(&now, &local) == nullptr || std::strftime(buf, sizeof buf, "%Y-%m-%d", &local) == 0) return "?";
  return buf;
}

}  // namespace

const wchar_t* ErrorCodeStringId(int code) {
  for (const CodeText& c : kCodes)
    if (c.code == code) return c.id;
  // Null is what sends ErrorCodeToText to the general failure text.
  return nullptr;
}

std::wstring ErrorCodeToText(int code) {
  if (const wchar_t* id = ErrorCodeStringId(code)) return DuiLib::CStringResourceUI::GetString(id);
  // Only codes without a row get here; for a mapped code the table's answer is returned as it is,
  // even when empty.
  const std::wstring general = DuiLib::CStringResourceUI::GetString(L"Err_CODE_UNKNOWN_FMT");
  if (general.empty()) return std::to_wstring(code);  // no string table loaded
  return FormatStringW(general.c_str(), code);
}

std::wstring ProxyRefusedText(int status, HttpOutcome::ProxyDoubt doubt) {
  using HttpOutcome::ProxyDoubt;
  // Without a status there is no number to format. This must stay the one-argument overload: the
  // one with a status sends this code straight back here, and the two would call each other
  // without end.
  if (status <= 0) return ErrorCodeToText(Err_Proxy_Refused);
  // The doubt matters for a 407 alone: a 403 with NoTicket still gives STR_PROXY_REFUSED_FMT. A
  // 407 with any other doubt, the default included, gives the general request for credentials.
  const wchar_t* id = status != 407                             ? L"STR_PROXY_REFUSED_FMT"
                      : doubt == ProxyDoubt::CredentialsRefused ? L"STR_PROXY_WRONG_CREDENTIALS_FMT"
                      : doubt == ProxyDoubt::NoTicket           ? L"STR_PROXY_NO_TICKET_FMT"
                                                                : L"STR_PROXY_CREDENTIALS_FMT";
  return FormatStringW(DuiLib::CStringResourceUI::GetString(id).c_str(), status);
}

int RunSayingWhy(const std::function<int()>& step, std::wstring& text) {
  // The note is declared outside the inner block because it is read after the scope that fills it
  // has ended.
  HttpOutcome::StatusNote noted;
  int code = Err_None;
  {
    HttpOutcome::StatusNoteScope scope(&noted);
    code = step();
  }
  // On success `text` keeps what the caller had in it.
  if (code == Err_None) return code;
  const HttpOutcome::PathRefusal refusal = noted.Path();
  const int status = HttpOutcome::StatusBehind(code, noted.Status());
  // A refusal explains the failure only when its code is the step's own result; a step may meet a
  // refusal in one request and then fail for another reason. In the second branch, equal texts
  // mean that the status added nothing to the wording, so the bare number is named instead. A 504
  // whose sentence is in the table differs and keeps that sentence.
  if (refusal.code != Err_None && refusal.code == code)
    text = PathRefusalText(refusal);
  else if (code == Err_Curl_ReturnDataErr && status > 0 && ErrorCodeToText(code, status) == ErrorCodeToText(code))
    text = FormatStringW(DuiLib::CStringResourceUI::GetString(L"STR_HTTP_STATUS_FMT").c_str(), status);
  else
    text = ErrorCodeToText(code, status);
  return code;
}

std::wstring CaFileText(const std::string& file, HttpOutcome::CaFileDoubt doubt) {
  if (file.empty()) return DuiLib::CStringResourceUI::GetString(L"Err_CODE_CA_FILE_UNUSABLE");
  static constexpr std::pair<HttpOutcome::CaFileDoubt, const wchar_t*> kWhy[] = {
      {HttpOutcome::CaFileDoubt::Missing, L"STR_CA_FILE_WHY_MISSING"},
      {HttpOutcome::CaFileDoubt::NotAFile, L"STR_CA_FILE_WHY_NOT_A_FILE"},
      {HttpOutcome::CaFileDoubt::Unreadable, L"STR_CA_FILE_WHY_UNREADABLE"},
      {HttpOutcome::CaFileDoubt::Empty, L"STR_CA_FILE_WHY_EMPTY"},
      {HttpOutcome::CaFileDoubt::NotPem, L"STR_CA_FILE_WHY_NOT_PEM"},
  };
  // A doubt found in the table puts its reason beside the path; one without a row falls through to
  // the sentence that names the file alone. The strings behind the c_str() pointers live until the
  // return expression is complete.
  const std::wstring path = Utf8ToWide(file);
  for (const auto& [known, id] : kWhy)
    if (known == doubt)
      return FormatStringW(DuiLib::CStringResourceUI::GetString(L"STR_CA_FILE_UNUSABLE_WHY_FMT").c_str(), path.c_str(),
                           DuiLib::CStringResourceUI::GetString(id).c_str());
  return FormatStringW(DuiLib::CStringResourceUI::GetString(L"STR_CA_FILE_UNUSABLE_FMT").c_str(), path.c_str());
}

std::wstring PathRefusalText(const HttpOutcome::PathRefusal& refusal) {
  if (refusal.code == Err_Proxy_Refused) return ProxyRefusedText(refusal.status, refusal.proxyDoubt);
  if (refusal.code == Err_CaFile_Unusable) return CaFileText(refusal.file, refusal.fileDoubt);
  // The rest needs a host to name. A certificate refusal without one, or any other code, gets the
  // plain text.
  if (refusal.code != Err_Certificate_Untrusted || refusal.host.empty()) return ErrorCodeToText(refusal.code);
  const std::wstring host = Utf8ToWide(refusal.host);
  // Our words for the reasons we know; the TLS library's for any other.
  static constexpr std::pair<HttpOutcome::CertDoubt, const wchar_t*> kWhy[] = {
      {HttpOutcome::CertDoubt::UnknownIssuer, L"STR_CERT_WHY_ISSUER"},
      {HttpOutcome::CertDoubt::Expired, L"STR_CERT_WHY_EXPIRED"},
      {HttpOutcome::CertDoubt::OtherHost, L"STR_CERT_WHY_OTHER_HOST"},
  };
  // The library's words are the starting value and are overwritten when the doubt has a row:
  // Expired ends as STR_CERT_WHY_EXPIRED, an unlisted doubt keeps the words. NotYetValid has no
  // row because its text needs today's date formatted in.
  std::wstring why = Utf8ToWide(refusal.words);
  for (const auto& [doubt, id] : kWhy)
    if (doubt == refusal.doubt) why = DuiLib::CStringResourceUI::GetString(id);
  // A certificate that is not valid yet is most often met by a computer
  // whose clock is behind: its date is said beside it.
  if (refusal.doubt == HttpOutcome::CertDoubt::NotYetValid)
    why = FormatStringW(DuiLib::CStringResourceUI::GetString(L"STR_CERT_WHY_NOT_YET_VALID_FMT").c_str(),
                        Utf8ToWide(TodayText()).c_str());
  // Reached with neither a known doubt nor words from the library, so the sentence names just the
  // host.
  if (why.empty())
    return FormatStringW(DuiLib::CStringResourceUI::GetString(L"STR_CERT_UNTRUSTED_HOST_FMT").c_str(), host.c_str());
  return FormatStringW(DuiLib::CStringResourceUI::GetString(L"STR_CERT_UNTRUSTED_FMT").c_str(), host.c_str(),
                       why.c_str());
}

std::wstring ErrorCodeToText(int code, int httpStatus) {
  // A failure 3 stands for the server's HTTP status, a 49 for the proxy's
  // (the services name no other).
  if (code == Err_Proxy_Refused) return ProxyRefusedText(httpStatus);
  // A status of 0 or less counts as unknown and leads to the code's own text.
  if (code == Err_Curl_ReturnDataErr && httpStatus > 0) {
    // The order decides: 504 is tested before AsksToWait, so a time-out keeps its own sentence
    // whatever AsksToWait says of it.
    const wchar_t* id = HttpOutcome::IsRefusal(httpStatus)    ? L"STR_TF_HTTP_REFUSED"
                        : httpStatus == 504                   ? L"STR_TF_HTTP_TIMEOUT"
                        : HttpOutcome::AsksToWait(httpStatus) ? L"STR_TF_HTTP_BUSY"
                                                              : nullptr;
    const std::wstring format = id ? DuiLib::CStringResourceUI::GetString(id) : std::wstring();
    // With no id, or with no text in the table for it, control falls through to the plain code
    // text. RunSayingWhy relies on that equality to notice a status without a sentence.
    if (!format.empty()) return FormatStringW(format.c_str(), httpStatus);
  }
  // The services name no file: it is the one this program's settings name.
  if (code == Err_CaFile_Unusable) {
    // The path is read at the moment of the call and comes without a reason, which only CaFileText
    // can add. An empty setting falls through to the general text.
    const std::string file = GLobalData::GetInstance().GetCaFile();
    if (!file.empty())
      return FormatStringW(DuiLib::CStringResourceUI::GetString(L"STR_CA_FILE_UNUSABLE_FMT").c_str(),
                           Utf8ToWide(file).c_str());
  }
  return ErrorCodeToText(code);
}
