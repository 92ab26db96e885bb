#pragma once
// Packing and sending crash reports, for every program that reports a crash:
// the interface program's report dialog and the report sender (Crashpost),
// which packs the services' reports and takes file lists on its command line.
//
// A report is a ZIP archive of files, each stored under its file name
// without folder; logs and ini files travel with their secrets masked. It is
// uploaded as a form to the check-up address with the user and the device
// in the query. What happens to it afterwards is one rule for all senders
// (SettleReport): a report that was sent takes its dumps with it, one that
// was not stays in the program home for a later look.
#include <functional>
#include <string>
#include <vector>

namespace crashreport {

// A new GUID as "%08X-%04X-%04x-%02X%02X-%02X%02X%02X%02X%02X%02X"; empty
// when no random bytes can be had.
std::string GuidText();

// Percent-encoding of every byte outside [A-Za-z0-9._~-] (query values).
std::string UrlEncode(const std::string& text);
// The same rule for a part of a file name: every byte outside
// [A-Za-z0-9._@-] as "%XX", so that no value can lead out of a folder.
std::string FileNamePart(const std::string& text);

// The text of an ini file with the value of every key that names a secret
// (token, password, ... as the logs' masking knows them) replaced by "***"
// up to the end of its line, blanks around "=" allowed; then the logs'
// masking for secrets inside other values.
std::string MaskIniText(const std::string& text);

struct ZipResult {
  bool created = false;             // the archive could be created and closed
  std::vector<std::string> added;   // the files it holds, in order
  std::vector<std::string> failed;  // the files that could not be read or added
};

// Writes `archive` with every file of `files` that can be read, each stored
// under its file name without folder. Log files are stored with their
// secrets masked as the logs' masking does, ini files with MaskIniText. A
// file that cannot be read or added is left out (logged, and listed in
// `failed`); the others still go in.
ZipResult ZipFiles(const std::vector<std::string>& files, const std::string& archive);

// The check-up address: "crash_report_url" under [common] in the program
// home's config.ini, else the built-in address.
std::string CheckupUrl();
constexpr const char* kDefaultCheckupUrl = "https://crashreport.vornhold.com/checkup";

// Called with the bytes sent so far and the total while an upload runs.
using UploadProgress = std::function<void(double done, double total)>;
// Uploads `archive` as a form to CheckupUrl() + "?u=<user>&agent=<agent>"
// (both URL-encoded), giving up after `timeoutSeconds`. 0 on success, else
// the upload's error number.
int UploadReport(const std::string& archive, const std::string& user, const std::string& agent, unsigned timeoutSeconds,
                 UploadProgress progress = {});

// The report files of a crashed service in `home` (ends with "/"), without
// sub-folders and without regard to case: LogWrenkit/*.log, LogWrenkit/*.log.1,
// *.dmp and *.ini.
std::vector<std::string> CollectReportFiles(const std::string& home);

// Where a report that could not be sent is kept:
// "<home>Report_<program>_<time>.zip" (home ends with "/"; the program's
// name is made safe for a file name).
std::string KeptReportPath(const std::string& home, const std::string& program, const std::string& time);

// True for a dump file's name (".dmp", any case).
bool IsDumpFile(const std::string& path);

// What becomes of a report after its upload (result 0 = sent):
//  - sent: the archive is removed, and so is every dump among `packed` (the
//    files the archive holds), so that no later report sends them again;
//  - not sent: the archive is kept at `keepAs` (moved there when it lies
//    elsewhere; kept where it is when `keepAs` is empty); the dumps stay.
// Returns the path of the kept archive; empty when sent, or when the
// archive could not be kept (it is then removed, never left in a temporary
// folder).
std::string SettleReport(int uploadResult, const std::string& archive, const std::vector<std::string>& packed,
                         const std::string& keepAs);

}  // namespace crashreport
