#pragma once
// The pieces of the crash-report sender: its command line, the ZIP archive
// of the report files and the upload to the check-up address.
#include <string>
#include <vector>

namespace crashpost {

// `Crashpost -n NAME -v VERSION -f FILE [FILE ...]`
struct ReportArgs {
  std::string name;
  std::string version;
  std::vector<std::string> files;
};

// Every argument in order, the program's own path included: "-n" and "-v"
// take the next argument (a later one replaces an earlier one), "-f" takes
// every argument after it. Options match whole and case-sensitively; other
// arguments are ignored. False when "-n" or "-v" has no value, or the name,
// the version or the file list is empty.
bool ParseCommandLine(const std::vector<std::string>& argv, ReportArgs& out);

// A new GUID as "%08X-%04X-%04x-%02X%02X-%02X%02X%02X%02X%02X%02X"; empty
// when no random bytes can be had.
std::string GuidText();

// Percent-encoding of every byte outside [A-Za-z0-9._~-] (query values).
std::string UrlEncode(const std::string& text);
// The same rule for a part of a file name: every byte outside
// [A-Za-z0-9._@-] as "%XX", so that no value can lead out of a folder.
std::string FileNamePart(const std::string& text);

struct ZipResult {
  bool created = false;               // the archive could be created and closed
  std::vector<std::string> added;     // the files it holds, in order
  std::vector<std::string> failed;    // the files that could not be read or added
};

// Writes `archive` with every file of `files` that can be read, each stored
// under its file name without folder. Log and ini files are stored with
// their secrets masked. A file that cannot be read or added is left out (and
// listed in `failed`); the others still go in.
ZipResult ZipFiles(const std::vector<std::string>& files, const std::string& archive);

// The check-up address: "crash_report_url" under [common] in the program
// home's config.ini, else the built-in address.
std::string CheckupUrl();
constexpr const char* kDefaultCheckupUrl = "https://crashreport.vornhold.com/checkup";

// Uploads `archive` as a form to CheckupUrl() + "?u=<user>&agent=<agent>"
// (both URL-encoded), giving up after 300 s. 0 on success, else the
// upload's error number.
int UploadReport(const std::string& archive, const std::string& user, const std::string& agent);

// The report files of a crashed service in `home` (ends with "/"), without
// sub-folders and without regard to case: LogWrenkit/*.log, LogWrenkit/*.log.1,
// *.dmp and *.ini.
std::vector<std::string> CollectReportFiles(const std::string& home);

// The sender's two modes; each returns the exit code.
// -n/-v/-f: 0 when the report was sent (or the command line is not valid:
// nothing to do), 1 when it could not be packed or sent; the archive and the
// dumps are then kept.
int SendGivenFiles(const std::vector<std::string>& argv);
// --service-report HOME BASE TIME USER DEVICE HANDLER: the report of a
// crashed service, started by its crash handler. 0 when sent (the archive is
// removed), 1 when not (the archive stays in HOME).
int SendServiceReport(const std::vector<std::string>& argv);

}  // namespace crashpost
