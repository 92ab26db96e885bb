/*
 * Gathers a crashed program's logs, dumps and ini files, packs them into a ZIP with secrets
 * masked, uploads it and decides what stays on disk. CollectReportFiles supplies paths for
 * ZipFiles, whose archive goes to UploadReport; that result, together with the list of files
 * really added, drives SettleReport. The functions share no state in memory, only files on disk,
 * so the caller carries paths and results from one step to the next. File errors are reported
 * through return values or ignored where only a clean-up fails.
 */
#include "CrashReport.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "IniFile.h"
#include "LogTools.h"
#include "SecretRedact.h"
#include "StringHelper.h"
#include "ZipWriter.h"
#include "session/NetCore.h"
#include "win32/Guid.h"
#include "win32/ProgramHome.h"

namespace fs = std::filesystem;

namespace crashreport {

namespace {

std::string Lower(std::string text) {
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which
  // bytes of UTF-8 names can be where char is signed.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

bool EndsWithNoCase(const std::string& name, const std::string& suffix) {
  return name.size() >= suffix.size() && Lower(name.substr(name.size() - suffix.size())) == Lower(suffix);
}

// Searches anywhere in the name, so that rotated logs such as "svc.log.1" are masked too.
bool IsLogName(const std::string& name) { return Lower(name).find(".log") != std::string::npos; }
bool IsIniName(const std::string& name) { return EndsWithNoCase(name, ".ini"); }

bool ReadFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  // For an empty file this sets the fail bit on ss, not on in, so the result is still true with
  // empty text.
  ss << in.rdbuf();
  if (in.bad()) return false;
  out = ss.str();
  return true;
}

// The text after the last "/" or "\".
std::string EntryName(const std::string& path) {
  size_t p = path.find_last_of("/\\");
  return p == std::string::npos ? path : path.substr(p + 1);
}

void RemoveFile(const std::string& path) {
  std::error_code ec;
  // The error code overload keeps a failed removal from throwing; a file already gone is no error.
  fs::remove(path, ec);
}

std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// One line of an ini file, its end of line not included. A commented-out
// entry is masked as well: it may still hold a real secret.
std::string MaskIniLine(const std::string& line) {
  const size_t eq = line.find('=');
  if (eq == std::string::npos) return line;
  std::string key = Trim(line.substr(0, eq));
  // Strips comment marks, so "; token" is looked up as "token". A key made of marks alone becomes
  // empty.
  key.erase(0, key.find_first_not_of(";# \t"));
  if (!secret::IsSecretName(key)) return line;
  size_t vs = eq + 1;
  while (vs < line.size() && (line[vs] == ' ' || line[vs] == '\t')) ++vs;
  size_t ve = line.size();
  // Leaves the carriage return outside the masked range, so "token = abc\r" becomes "token =
  // ***\r" and the line ending survives.
  if (ve > vs && line[ve - 1] == '\r') --ve;
  // An empty value stays empty, which still shows a reader of the report that the key was not set.
  if (ve == vs) return line;
  return line.substr(0, vs) + secret::kMask + line.substr(ve);
}

}  // namespace

std::string GuidText() {
  win32::Guid g;
  if (!win32::CreateGuid(g)) return "";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%08X-%04X-%04x-%02X%02X-%02X%02X%02X%02X%02X%02X", g.data1, g.data2, g.data3,
                g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
  return buf;
}

std::string UrlEncode(const std::string& text) { return PercentEncode(text, "._~-"); }
std::string FileNamePart(const std::string& text) { return PercentEncode(text, "._@-"); }

std::string MaskIniText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    const bool last = end == std::string::npos;
    out += MaskIniLine(text.substr(start, (last ? text.size() : end) - start));
    // Text without a final line feed ends here and gets none added; after a final line feed the
    // loop condition ends the loop instead.
    if (last) break;
    out += '\n';
    start = end + 1;
  }
  // Runs over the whole text last, to catch secrets inside values whose key does not name one.
  return secret::Redact(out);
}

ZipResult ZipFiles(const std::vector<std::string>& files, const std::string& archive) {
  ZipResult result;
  archive::ZipWriter zip(archive);
  // Returns with created false and both lists empty, so a caller has to look at created and not
  // just at failed.
  if (!zip.IsOpen()) return result;
  for (const std::string& file : files) {
    std::string bytes;
    int err = ReadFile(file, bytes) ? 0 : archive::ZipWriter::kUnreadable;
    if (err == 0) {
      const std::string entry = EntryName(file);
      // The ini test comes first: a name like "a.log.ini" then gets MaskIniText, which includes
      // the masking that logs get.
      if (IsIniName(entry))
        bytes = MaskIniText(bytes);
      else if (IsLogName(entry))
        bytes = secret::Redact(bytes);
      err = zip.AddBytes(entry, bytes);
    }
    if (err != 0) {
      LOG_ERROR_LINE_AT("zip add file error + " + file, "CrashHander\\CrashHandler", "zip_files");
      result.failed.push_back(file);
    } else {
      result.added.push_back(file);
    }
  }
  result.created = zip.Close();
  return result;
}

std::string CheckupUrl() {
  // Loaded afresh at each call, so an edited config.ini counts from the next upload. A missing
  // file, a missing key and an empty value all lead to the default.
  CIniFile ini;
  std::string value;
  if (ini.Load(win32::ProgramHome() + "config.ini") == 0 && ini.GetValue("common", "crash_report_url", &value) == 0 &&
      !value.empty())
    return value;
  return kDefaultCheckupUrl;
}

int UploadReport(const std::string& archive, const std::string& user, const std::string& agent, unsigned timeoutSeconds,
                 UploadProgress progress) {
  // The query is appended with "?", so a configured address must not carry a query of its own. A
  // user "a b" is sent as "u=a%20b".
  const std::string url = CheckupUrl() + "?u=" + UrlEncode(user) + "&agent=" + UrlEncode(agent);
  ErrorNo r = NetCore::UploadForm(
      url.c_str(), Utf8ToWide(archive), timeoutSeconds, [] { return false; },
      [progress](VRFILE_UPDOWN::ProgressType, double done, double total, double) {
        if (progress) progress(done, total);
        return true;
      });
  return static_cast<int>(r);
}

std::vector<std::string> CollectReportFiles(const std::string& home) {
  auto list = [](const std::string& dir, const std::string& suffix) {
    std::vector<std::string> out;
    std::error_code ec;
    // A missing folder sets ec and yields an empty list. Errors on a single entry go to fec
    // instead, so they skip that entry without ending the walk.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code fec;
      if (!it->is_regular_file(fec)) continue;
      if (EndsWithNoCase(it->path().filename().string(), suffix)) out.push_back(it->path().string());
    }
    // Directory order is unspecified; sorting makes the order within each group repeatable.
    std::sort(out.begin(), out.end());
    return out;
  };
  std::vector<std::string> files;
  for (auto [dir, suffix] : {std::pair<std::string, std::string>{home + "LogWrenkit", ".log"},
                             {home + "LogWrenkit", ".log.1"},
                             {home, ".dmp"},
                             {home, ".ini"}}) {
    auto part = list(dir, suffix);
    files.insert(files.end(), part.begin(), part.end());
  }
  return files;
}

std::string KeptReportPath(const std::string& home, const std::string& program, const std::string& time) {
  // Program "a/b" gives "Report_a%2Fb_<time>.zip". The time goes in as given, so it must already
  // suit a file name. CollectReportFiles does not pick up ".zip", so kept reports are not packed
  // again.
  return home + "Report_" + FileNamePart(program) + "_" + time + ".zip";
}

bool IsDumpFile(const std::string& path) { return EndsWithNoCase(path, ".dmp"); }

std::string SettleReport(int uploadResult, const std::string& archive, const std::vector<std::string>& packed,
                         const std::string& keepAs) {
  if (uploadResult == 0) {
    RemoveFile(archive);
    // Pass the added list of ZipResult here: a dump that could not be packed then stays on disk.
    // Logs and ini files are left alone.
    for (const std::string& f : packed)
      if (IsDumpFile(f)) RemoveFile(f);
    return "";
  }
  if (keepAs.empty() || keepAs == archive) return archive;
  std::error_code ec;
  fs::rename(archive, keepAs, ec);
  if (ec) {
    // Another file system (the temporary folder may be one): copy, then
    // remove the original.
    ec.clear();
    fs::copy_file(archive, keepAs, fs::copy_options::overwrite_existing, ec);
    // Done before ec is tested, which is fine for the test because RemoveFile uses an error code
    // of its own and ec still holds the copy's result.
    RemoveFile(archive);
    if (ec) {
      // Clears away a partial copy. The archive is given up at this point, but the dumps are still
      // there for a later report.
      RemoveFile(keepAs);
      return "";
    }
  }
  return keepAs;
}

}  // namespace crashreport
