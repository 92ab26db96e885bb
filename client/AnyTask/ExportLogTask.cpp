/*
 * Exports logs and crash dumps to a ZIP archive: Run asks for a target, gathers the files, then
 * writes them. ChooseTarget has to succeed first, because it fills the log folder and target path
 * that the later steps use. CollectFiles and Export are static and work from their arguments
 * alone. The dialog and text hooks are shared by the whole process under one mutex, and are copied
 * out before being called.
 */
#include "ExportLogTask.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <mutex>

#include "FilePath.h"
#include "LogTools.h"
#include "StringHelper.h"
#include "Tools.h"
#include "ZipWriter.h"
#include "context/ClientContext.h"
#include "win32/ProgramHome.h"

namespace {

std::mutex g_hooksLock;
CExportLogTask::SaveDialog g_dialog;
CExportLogTask::TextLookup g_lookup;

std::wstring Text(const std::string& id, const std::wstring& fallback) {
  // The hook is called on a copy after the lock is released, so a slow lookup blocks no one and
  // one that calls SetTextLookup cannot deadlock.
  CExportLogTask::TextLookup lookup;
  {
    std::lock_guard<std::mutex> lk(g_hooksLock);
    lookup = g_lookup;
  }
  std::wstring t = lookup ? lookup(id) : std::wstring();
  return t.empty() ? fallback : t;
}

// The name format comes from a language file: its one "%s" is replaced as
// text, so nothing else in it can act as a conversion.
std::wstring FillName(const std::wstring& fmt, const std::wstring& time) {
  std::wstring out = fmt;
  const size_t pos = out.find(L"%s");
  if (pos != std::wstring::npos) out.replace(pos, 2, time);
  return out;
}

std::wstring WithSlash(std::wstring folder) {
  // An empty folder stays empty; adding the slash would turn it into the root "/".
  if (!folder.empty() && folder.back() != L'/') folder += L'/';
  return folder;
}

std::wstring ProgramFolder() {
  const std::wstring module = ClientContext::GetInstance().modulePath();
  return WithSlash(module.empty() ? Utf8ToWide(win32::ProgramHome()) : module);
}

std::vector<std::wstring> Matching(const std::wstring& folder, const std::string& suffix) {
  std::vector<std::wstring> found;
  FilePath::FindAllFiles(folder, found, {suffix}, false);
  // FindAllFiles also admits a file whose extension alone equals the filter;
  // keep only names that really end with the suffix.
  const std::wstring wsuffix = Utf8ToWide(suffix);
  std::vector<std::wstring> out;
  for (const auto& f : found) {
    const std::wstring name = FilePath::GetFileName(f);
    // Without this check the unsigned subtraction below would wrap for a short name and substr
    // would throw.
    if (name.size() < wsuffix.size()) continue;
    std::wstring tail = name.substr(name.size() - wsuffix.size());
    // Only the name's tail is lowered, so callers must pass the suffix in lower case: "A.LOG" then
    // matches ".log".
    std::transform(tail.begin(), tail.end(), tail.begin(), ::towlower);
    if (tail == wsuffix) out.push_back(f);
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

void CExportLogTask::SetSaveDialog(SaveDialog dialog) {
  std::lock_guard<std::mutex> lk(g_hooksLock);
  g_dialog = std::move(dialog);
}

void CExportLogTask::SetTextLookup(TextLookup lookup) {
  std::lock_guard<std::mutex> lk(g_hooksLock);
  g_lookup = std::move(lookup);
}

std::wstring CExportLogTask::GetTaskDesc() { return L"导出日志任务"; }

int CExportLogTask::Run() {
  OnBegin();
  if (!ChooseTarget()) return 0;
  Export(CollectFiles(m_logFolder, ProgramFolder()), m_target);
  return 1;
}

bool CExportLogTask::ChooseTarget() {
  char stamp[64] = {0};
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  std::strftime(stamp, sizeof(stamp), "%Y-%m-%d %H-%M-%S", &tm);
  const std::wstring name = FillName(Text("STR_EXPORT_LOG_NAME_FMT", L"日志_%s.zip"), Utf8ToWide(stamp));
  const std::wstring title = Text("STR_EXPORT_LOG_TITLE", L"导出日志");
  SaveDialog dialog;
  {
    std::lock_guard<std::mutex> lk(g_hooksLock);
    dialog = g_dialog;
  }
  std::wstring chosen;
  // Both members are set only after a path was chosen, so a cancelled dialog leaves them
  // untouched.
  if (!dialog || !dialog(title, name, chosen) || chosen.empty()) return false;
  m_logFolder = ProgramFolder() + L"LogWrenkit/";
  m_target = chosen;
  return true;
}

std::vector<std::wstring> CExportLogTask::CollectFiles(const std::wstring& logFolder,
                                                       const std::wstring& programFolder) {
  // The passes do not overlap: "a.log.1" ends in "og.1", not ".log", so it is taken only by the
  // pass for n = 1.
  std::vector<std::wstring> files = Matching(WithSlash(logFolder), ".log");
  for (int n = 1; n <= 7; ++n) {
    auto rolled = Matching(WithSlash(logFolder), ".log." + std::to_string(n));
    files.insert(files.end(), rolled.begin(), rolled.end());
  }
  auto dumps = Matching(WithSlash(programFolder), ".dmp");
  files.insert(files.end(), dumps.begin(), dumps.end());
  return files;
}

bool CExportLogTask::Export(const std::vector<std::wstring>& files, const std::wstring& target) {
  namespace fs = std::filesystem;
  const std::string targetPath = WideToUtf8(target);
  // The error_code overloads report failures here instead of throwing, so one unreadable file does
  // not end the loop.
  std::error_code ec;
  if (fs::exists(targetPath, ec)) fs::remove(targetPath, ec);
  archive::ZipWriter zip(targetPath);
  if (!zip.IsOpen()) return false;
  for (const auto& file : files) {
    // Copy first: a log that is open for writing is read through the copy.
    const std::string source = WideToUtf8(file);
    // The copy lies beside its source, and the GUID after the extension keeps its name unique. The
    // archive entry still gets the original file name.
    const std::string temp = WideToUtf8(file + Tools::CreateGuidStringW());
    fs::copy_file(source, temp, fs::copy_options::overwrite_existing, ec);
    if (fs::exists(temp, ec)) {
      const int err = zip.AddFile(WideToUtf8(FilePath::GetFileName(file)), temp);
      if (err != 0) LogTools::LogPrintfW(L"导出日志出错,ZipAdd failed:%d,%s", err, file.c_str());
      fs::remove(temp, ec);
    }
  }
  zip.Close();
  return true;
}
