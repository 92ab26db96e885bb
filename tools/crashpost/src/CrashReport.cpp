/*
 * Packs crash files into a ZIP, uploads it as a form and cleans up according to the result. Both
 * modes take the same path: name the archive, ZipFiles, UploadReport, then delete the archive once
 * the upload returned 0. ZipFiles reads a file whole into memory, masks secrets in logs and
 * settings, and carries on when one file fails. The steps share no state but the files on disk and
 * the returned ZipResult, so a failed upload leaves the archive in place.
 */
#include "CrashReport.h"

#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "win32/Guid.h"
#include "IniFile.h"
#include "LogTools.h"
#include "win32/ProgramHome.h"
#include "SecretRedact.h"
#include "StringHelper.h"
#include "session/NetCore.h"

namespace fs = std::filesystem;

namespace crashpost {

namespace {

bool EndsWithNoCase(const std::string& name, const std::string& suffix) {
  // Without this check, the subtraction below would step before the start of a name shorter than
  // the suffix.
  if (name.size() < suffix.size()) return false;
  return std::equal(suffix.begin(), suffix.end(), name.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) ==
                                                std::tolower(static_cast<unsigned char>(b)); });
}

// Logs and settings may hold secrets; they travel with the secrets masked.
bool IsRedactedText(const std::string& name) {
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  // ".log" may stand anywhere, so rotated logs count too: "A.LOG.1" is lowered to "a.log.1" and
  // matches. ".ini" must be the ending.
  return lower.find(".log") != std::string::npos || EndsWithNoCase(lower, ".ini");
}

// Changes out only on success. An empty file counts as read: inserting no characters sets the fail
// bit on ss, not on in.
bool ReadFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return false;
  out = ss.str();
  return true;
}

// Returns ZIP_OK or the first error. The entry is stamped with the time of packing, not the file's
// own time.
int AddEntry(zipFile zip, const std::string& entry, const std::string& bytes) {
  zip_fileinfo info{};
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  info.tmz_date.tm_sec = static_cast<uInt>(tm.tm_sec);
  info.tmz_date.tm_min = static_cast<uInt>(tm.tm_min);
  info.tmz_date.tm_hour = static_cast<uInt>(tm.tm_hour);
  info.tmz_date.tm_mday = static_cast<uInt>(tm.tm_mday);
  info.tmz_date.tm_mon = static_cast<uInt>(tm.tm_mon);
  // tm_year counts from 1900, so 124 becomes 2024. The month needs no shift, since both structures
  // count it from 0.
  info.tmz_date.tm_year = static_cast<uInt>(tm.tm_year + 1900);
  // The ZIP64 choice must be made here, before any data is written, so it rests on the size
  // already in memory.
  int err = zipOpenNewFileInZip64(zip, entry.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                  Z_DEFAULT_COMPRESSION, bytes.size() >= 0xffffffffu ? 1 : 0);
  if (err != ZIP_OK) return err;
  size_t off = 0;
  // Writes at most 1 MiB at a time, as the length parameter is an unsigned int: 2,621,440 bytes go
  // as 1,048,576 twice, then 524,288. Empty content skips the loop and leaves an empty entry.
  while (err == ZIP_OK && off < bytes.size()) {
    unsigned n = static_cast<unsigned>(std::min<size_t>(bytes.size() - off, 1u << 20));
    err = zipWriteInFileInZip(zip, bytes.data() + off, n);
    off += n;
  }
  // An opened entry is closed even after a write error; that earlier error then takes precedence
  // over the close result.
  int closeErr = zipCloseFileInZip(zip);
  return err != ZIP_OK ? err : closeErr;
}

// The text after the last "/" or "\".
std::string EntryName(const std::string& path) {
  size_t p = path.find_last_of("/\\");
  return p == std::string::npos ? path : path.substr(p + 1);
}

void RemoveFile(const std::string& path) {
  // The error_code overload does not throw, so a file that is missing or cannot be deleted is
  // passed over silently.
  std::error_code ec;
  fs::remove(path, ec);
}

}  // namespace

bool ParseCommandLine(const std::vector<std::string>& argv, ReportArgs& out) {
  // Starts from empty fields, so a reused ReportArgs carries nothing over. On false, out keeps
  // what was read up to then.
  out = ReportArgs();
  for (size_t i = 0; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    if (a == "-n" || a == "-v") {
      // The next argument is taken as the value even if it looks like an option: "-n -f -v 1"
      // gives the name "-f" and no files, hence false.
      if (i + 1 >= argv.size()) return false;
      (a == "-n" ? out.name : out.version) = argv[++i];
    } else if (a == "-f") {
      out.files.assign(argv.begin() + static_cast<std::ptrdiff_t>(i) + 1, argv.end());
      break;
    }
  }
  return !out.name.empty() && !out.version.empty() && !out.files.empty();
}

std::string GuidText() {
  win32::Guid g;
  if (!win32::CreateGuid(g)) return "";
  // The text is 36 characters plus the terminator. The third group prints in lowercase hex, the
  // others in uppercase.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%08X-%04X-%04x-%02X%02X-%02X%02X%02X%02X%02X%02X", g.data1, g.data2, g.data3,
                g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
  return buf;
}


// The two sets differ in one character, "~" here and "@" for file names; "/" is in neither.
std::string UrlEncode(const std::string& text) { return PercentEncode(text, "._~-"); }
std::string FileNamePart(const std::string& text) { return PercentEncode(text, "._@-"); }

ZipResult ZipFiles(const std::vector<std::string>& files, const std::string& archive) {
  ZipResult result;
  zipFile zip = zipOpen64(archive.c_str(), APPEND_STATUS_CREATE);
  if (!zip) return result;
  for (const std::string& file : files) {
    std::string bytes;
    // A failed read is turned into a ZIP error code, so reading and adding share the failure
    // branch below.
    int err = ReadFile(file, bytes) ? 0 : ZIP_ERRNO;
    if (err == 0) {
      std::string entry = EntryName(file);
      // Masking is decided by the entry name, so a folder called "x.log" does not affect the files
      // in it.
      if (IsRedactedText(entry)) bytes = secret::Redact(bytes);
      err = AddEntry(zip, entry, bytes);
    }
    if (err != 0) {
      LOG_ERROR_LINE_AT("zip add file error + " + file, "CrashHander\\CrashHandler", "zip_files");
      result.failed.push_back(file);
    } else {
      result.added.push_back(file);
    }
  }
  // The central directory is written on closing, so created is known only now. It can be false
  // although added has names, and true for an archive with no entries.
  result.created = zipClose(zip, nullptr) == ZIP_OK;
  return result;
}

std::string CheckupUrl() {
  CIniFile ini;
  std::string value;
  // The conditions run in order: a file that does not load, a missing key or an empty value each
  // lead to the built-in address. The file is read again on each call.
  if (ini.Load(win32::ProgramHome() + "config.ini") == 0 && ini.GetValue("common", "crash_report_url", &value) == 0 &&
      !value.empty())
    return value;
  return kDefaultCheckupUrl;
}

int UploadReport(const std::string& archive, const std::string& user, const std::string& agent) {
  // Encoding keeps a value from splitting the query: the user "a&b" is sent as "a%26b".
  std::string url = CheckupUrl() + "?u=" + UrlEncode(user) + "&agent=" + UrlEncode(agent);
  ErrorNo r = NetCore::UploadForm(
      url.c_str(), Utf8ToWide(archive), 300, [] { return false; },
      [](VRFILE_UPDOWN::ProgressType, double, double, double) { return true; });
  return static_cast<int>(r);
}

std::vector<std::string> CollectReportFiles(const std::string& home) {
  auto list = [](const std::string& dir, const std::string& suffix) {
    std::vector<std::string> out;
    std::error_code ec;
    // A missing folder sets ec and yields an empty list; an error while stepping ends the listing
    // with what was found.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      // A separate code keeps a failed check on one entry from ending the loop through ec.
      std::error_code fec;
      if (!it->is_regular_file(fec)) continue;
      if (EndsWithNoCase(it->path().filename().string(), suffix)) out.push_back(it->path().string());
    }
    // Directory order is unspecified; sorting gives the archive a repeatable order within each
    // group.
    std::sort(out.begin(), out.end());
    return out;
  };
  std::vector<std::string> files;
  // The suffixes do not overlap ("a.log.1" does not end in ".log"), so no file is listed twice.
  // Archives kept in home end in ".zip" and stay out of later reports.
  for (auto [dir, suffix] : {std::pair<std::string, std::string>{home + "LogWrenkit", ".log"},
                             {home + "LogWrenkit", ".log.1"},
                             {home, ".dmp"},
                             {home, ".ini"}}) {
    auto part = list(dir, suffix);
    files.insert(files.end(), part.begin(), part.end());
  }
  return files;
}

int SendGivenFiles(const std::vector<std::string>& argv) {
  ReportArgs args;
  if (!ParseCommandLine(argv, args)) return 0;
  std::string archive = FileNamePart(args.version) + "_" + FileNamePart(args.name) + "_" + GuidText() + ".zip";
  ZipResult packed = ZipFiles(args.files, archive);
  // An archive without entries still counts as created, so added is tested as well; nothing is
  // uploaded then.
  if (!packed.created || packed.added.empty()) {
    RemoveFile(archive);
    return 1;
  }
  if (UploadReport(archive, args.name, "test") != 0) return 1;  // the archive and the dumps stay
  RemoveFile(archive);
  // Walks added, not args.files, so a dump that could not be packed stays on disk. With "/d/x.dmp"
  // and "/d/log.txt", only the first is deleted.
  for (const std::string& f : packed.added)
    if (f.find(".dmp") != std::string::npos) RemoveFile(f);
  return 0;
}

int SendServiceReport(const std::vector<std::string>& argv) {
  // argv: program, "--service-report", HOME, BASE, TIME, USER, DEVICE, HANDLER
  if (argv.size() < 8) return 1;
  const std::string& home = argv[2];
  const std::string& base = argv[3];
  const std::string& time = argv[4];
  const std::string& user = argv[5];
  const std::string& device = argv[6];
  const std::string& handler = argv[7];
  // The lines go to "Common_log", this program's own log in the same
  // LogWrenkit folder; they are written before packing, so the report
  // carries them.
  LogTools::LogErrorLine("enter crash handler : " + handler, "CrashHander\\CrashHandler",
                         ("CCrashHandler::" + handler).c_str(), __LINE__);
  std::string archive = home + "Report_" + FileNamePart(base) + "_" + time + ".zip";
  LogTools::LogPrintf("发送报告文件:%s", archive.c_str());
  std::vector<std::string> files = CollectReportFiles(home);
  ZipResult packed = ZipFiles(files, archive);
  // -1 stands for a failed packing, so it is logged and ends in exit code 1 just like a failed
  // upload.
  int r = packed.created ? UploadReport(archive, user, device) : -1;
  LogTools::LogPrintf("上传崩溃日志【%s】，UploadForm返回%d", archive.c_str(), r);
  if (r != 0) return 1;  // kept for a later attempt
  // Only the archive goes; the collected logs, dumps and settings stay in home.
  RemoveFile(archive);
  return 0;
}

}  // namespace crashpost
