#include "Crashpost.h"

#include <filesystem>

#include "CrashReport.h"
#include "LogTools.h"

namespace crashpost {

namespace {

// The sender's own uploads wait up to 300 s.
constexpr unsigned kUploadTimeoutSeconds = 300;

}  // namespace

bool ParseCommandLine(const std::vector<std::string>& argv, ReportArgs& out) {
  out = ReportArgs();
  for (size_t i = 0; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    if (a == "-n" || a == "-v") {
      if (i + 1 >= argv.size()) return false;
      (a == "-n" ? out.name : out.version) = argv[++i];
    } else if (a == "-f") {
      out.files.assign(argv.begin() + static_cast<std::ptrdiff_t>(i) + 1, argv.end());
      break;
    }
  }
  return !out.name.empty() && !out.version.empty() && !out.files.empty();
}

int SendGivenFiles(const std::vector<std::string>& argv) {
  ReportArgs args;
  if (!ParseCommandLine(argv, args)) return 0;
  const std::string archive = crashreport::FileNamePart(args.version) + "_" + crashreport::FileNamePart(args.name) +
                              "_" + crashreport::GuidText() + ".zip";
  crashreport::ZipResult packed = crashreport::ZipFiles(args.files, archive);
  if (!packed.created || packed.added.empty()) {
    std::error_code ec;
    std::filesystem::remove(archive, ec);
    return 1;
  }
  if (crashreport::UploadReport(archive, args.name, "test", kUploadTimeoutSeconds) != 0)
    return 1;  // the archive and the dumps stay
  std::error_code ec;
  std::filesystem::remove(archive, ec);
  // A given dump is a path with ".dmp" in it, as written.
  for (const std::string& f : packed.added)
    if (f.find(".dmp") != std::string::npos) std::filesystem::remove(f, ec);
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
  const std::string archive = crashreport::KeptReportPath(home, base, time);
  LogTools::LogPrintf("发送报告文件:%s", archive.c_str());
  crashreport::ZipResult packed = crashreport::ZipFiles(crashreport::CollectReportFiles(home), archive);
  const int r = packed.created ? crashreport::UploadReport(archive, user, device, kUploadTimeoutSeconds) : -1;
  LogTools::LogPrintf("上传崩溃日志【%s】，UploadForm返回%d", archive.c_str(), r);
  crashreport::SettleReport(r, archive, packed.added, archive);  // unsent: kept for a later attempt
  return r == 0 ? 0 : 1;
}

}  // namespace crashpost
