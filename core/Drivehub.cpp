#include "Drivehub.h"

#include <strings.h>

#include <boost/filesystem/path.hpp>

#include "FilePath.h"
#include "LogTools.h"
#include "StringHelper.h"
#include "http/HttpBase.h"
#include "transfer/HashCache.h"
#include "win32/ProgramHome.h"

namespace drivehub {

const char* LibraryVersion() { return "1.0.0.0"; }

bool IsTransferServiceExecutable(const std::string& executable_path) {
  auto slash = executable_path.rfind('/');
  std::string name = slash == std::string::npos ? executable_path : executable_path.substr(slash + 1);
  return strcasecmp(name.c_str(), "Shuttled") == 0 || strcasecmp(name.c_str(), "Shuttled.exe") == 0;
}

bool DllMain(void*, unsigned long reason, void*) {
  if (reason == DLL_PROCESS_ATTACH) {
    // Build the path conversion facet now, before any thread uses paths.
    try {
      (void)boost::filesystem::path("dummy").wstring();
    } catch (...) {
    }
    // The library's lines go into the common log of the program it runs in
    // (<program>.log, or the file the program names), never a file of its own
    // that every program would append to.
    std::string exe = win32::ExecutablePath();
    LogTools::LogPrintfW(L"【%s】加载Drivehub", Utf8ToWide(exe).c_str());
    if (IsTransferServiceExecutable(exe)) {
      LogTools::InitLog(L"Hash_db.log", L"CorvantaMirror.exe", DB_LOG);
      LogTools::LogPrintfTo(DB_LOG, "%s", StringToUtf8("镜像盘启动,HASH_DB日志初始化").c_str());
      LoadHashDbForTransferService();
    }
  } else if (reason == DLL_PROCESS_DETACH) {
    LogTools::LogPrintf("Drivehub退出");
  }
  return true;
}

namespace {

// Runs the library's load and unload steps: libcurl first, then the entry
// point; at unload the reverse.
struct LibraryLifetime {
  LibraryLifetime() {
    CHttpBase::initGlobal();
    DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr);
  }
  ~LibraryLifetime() {
    DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
    CHttpBase::uninitGlobal();
  }
};

LibraryLifetime g_lifetime;

}  // namespace

}  // namespace drivehub

namespace Tools {

// The library's own name for the runtime's path helper.
std::wstring GetParentPath(const std::wstring& path) { return FilePath::GetParentPath(path); }

}  // namespace Tools
