#include "ClientIdentity.h"

#include <filesystem>
#include <system_error>

#include "AppSettings.h"
#include "LogTools.h"
#include "StringHelper.h"
#include "SysHelp.h"
#include "context/ClientContext.h"
#include "context/GLobalData.h"
#include "win32/ProgramHome.h"

std::string RawDeviceId() {
  std::wstring stored = GetIniAppSettings().GetItem(L"", L"DeviceId", L"", 260);
  if (!stored.empty()) return WideToUtf8(stored);
  return "Tandel-{" + SysHelp::GetMacAddress() + "}";
}

std::string MakeDeviceId(const std::string& rawId, const std::string& version) {
  return "vornhold-nimbra-pc;" + rawId + ";" + version;
}

void InitClientIdentity(const std::string& /*executablePath*/, const std::string& commandLine) {
  ClientContext& ctx = ClientContext::GetInstance();
  std::wstring version;
  if (!SysHelp::GetModuleVersion(L"", version) || version.empty()) version = L"1.0.0.0";
  const std::string versionText = WideToUtf8(version);
  const std::string osVersion = SysHelp::GetOSVersion();
  ctx.set_clientVersion(versionText);
  ctx.set_os_version(osVersion);
  ctx.set_clientName("CorvantaApp");
  const std::string deviceId = MakeDeviceId(RawDeviceId(), versionText);
  ctx.set_deviceId(deviceId);
  GLobalData::GetInstance().SetUserAgent(deviceId);
  const std::string home = win32::ProgramHome();
  ctx.set_modulePath(Utf8ToWide(home));

  // Downloads go to the desktop's download folder unless the user chose
  // one. The folder inside the program home that earlier starts wrote here
  // by themselves was never a choice, so it gives way too.
  std::wstring downloads = GetDownLoadPath();
  if (downloads.empty() || downloads == Utf8ToWide(home + "Data/download")) {
    downloads = Utf8ToWide(SysHelp::DefaultDownloadFolder());
    SetCommonValue(L"DownLoadPath", downloads);
    // The desktop's download folder, taken for the first time, is made as
    // the desktop makes it (in a folder that is there, nothing above it):
    // downloads never make the folder they land in.
    std::error_code ec;
    std::filesystem::create_directory(WideToUtf8(downloads), ec);
  }
  GetIniAppSettings().SetItem(L"user", L"BindPath", downloads);
  GetIniAppSettings().SetItem(L"common", L"DownLoadPath", downloads);
  ctx.set_downloaddir(downloads);

  LogTools::LogPrintf("旗舰款客户端启动,版本号为：%s,系统版本为：%s,启动参数为:%s", versionText.c_str(),
                      osVersion.c_str(), commandLine.c_str());
}
