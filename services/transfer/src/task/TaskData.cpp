/*
 * Builds the in-memory task records from their database rows and judges how their runs end. The
 * kinds of answer the server has given are kept twice, in the caller's per-row atomic and in one
 * atomic for the whole program; RunMet reads both and then adds to both. The name checks look only
 * at the row, so they can run before any file or connection is touched.
 */
#include "TaskData.h"

#include "ShuttledText.h"
#include "context/ClientContext.h"
#include "http/ErrorNo.h"
#include "http/HttpOutcome.h"
#include "operations/FileHelper.h"
#include "operations/ItemNames.h"
#include "win32/ProgramHome.h"

std::wstring TransferCacheFolder() {
  std::wstring base = ClientContext::GetInstance().modulePath();
  if (base.empty()) base = Utf8ToUtf16(win32::ProgramHome());
  // "/opt/app" becomes "/opt/app/", giving "/opt/app/Data/cache/". If both sources of the base are
  // empty, the folder is relative to the working directory.
  if (!base.empty() && base.back() != L'/' && base.back() != L'\\') base += L'/';
  std::wstring folder = base + L"Data/cache/";
  FileHelper::createFolders(folder);
  return folder;
}

// The row must not be null. It is declared first and so initialised first, which lets the path be
// read through row after r was moved from.
download_task_data::download_task_data(std::shared_ptr<download_file_table_data> r)
    : row(std::move(r)),
      localFilePath(Utf8ToUtf16(row->PATH) + L"/" + Utf8ToUtf16(row->NAME)),
      cacheFolder(TransferCacheFolder()) {}

upload_task_data::upload_task_data(std::shared_ptr<upload_file_table_data> r)
    : row(std::move(r)), cacheFolder(TransferCacheFolder()) {}

namespace {
// The kinds of answer the server has given this program: its JSON answer
// to the login (rows run only in a session the login opened), and what any
// row's runs got since.
std::atomic<unsigned> g_servedProgram{HttpOutcome::kApiAnswer};
}  // namespace

bool RunMet(std::atomic<unsigned>& served, const HttpOutcome::Met& met, int result) {
  const bool diversion =
      result == Err_Redirect_Refused || result == Err_Server_Unknown || result == Err_DATA_BAD_INOPERABLE;
  // Judged against the kinds known before this run; the run's own are added afterwards, whatever
  // its result.
  const bool passing = diversion && met.Passing(served.load() | g_servedProgram.load());
  served.fetch_or(met.served);
  g_servedProgram.fetch_or(met.served);
  return passing;
}

bool RunMetServerPage(const HttpOutcome::Met& met, int result) {
  return (result == Err_Server_Unknown || result == Err_DATA_BAD_INOPERABLE) && met.serverPages != 0;
}

std::string StatusWords(int result, int httpStatus) {
  if (result == Err_Certificate_Untrusted) return "：服务器证书不受信任，不再重试";
  if (result == Err_CaFile_Unusable) return "：CA 证书文件无法使用，不再重试";
  if (httpStatus == 0) return "";
  std::string words = "，HTTP " + std::to_string(httpStatus);
  if (result == Err_Proxy_Refused) return words + "：代理服务器拒绝了连接，不再重试";
  if (HttpOutcome::IsRefusal(httpStatus)) return words + "：服务器拒绝了该请求，不再重试";
  if (httpStatus == 504) return words + "：网关超时";
  if (HttpOutcome::AsksToWait(httpStatus)) return words + "：服务器要求稍后再试";
  return words;
}

std::string CheckLocalTarget(const download_file_table_data& row) {
  if (std::string why = item_names::WhyNotLocalFileName(row.NAME); !why.empty()) return why;
  if (row.PATH.empty() || row.PATH[0] != '/') return "target folder is not an absolute path";
  // A C path ends at the first NUL, so the system would use a shorter folder than the row names.
  if (row.PATH.find('\0') != std::string::npos) return "target folder holds NUL";
  return "";
}

int UploadNameRefusal(const upload_file_table_data& row) {
  if (row.ERROR_CODE == Err_Local_Name_Not_Utf8) return Err_Local_Name_Not_Utf8;
  if (row.NAME.find('\\') != std::string::npos) return Err_File_Name_Invalid;
  return 0;
}
