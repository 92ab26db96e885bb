#include "PlatformSettings.h"

#include "AppSettings.h"
#include "LogTools.h"
#include "StringHelper.h"
#include "context/GLobalData.h"
#include "operations/ServerInfoFetch.h"

std::string LogoUrlFor(const std::wstring& serverAddress, const std::string& logoUrl) {
  // The logo is fetched the way the address says the server is reached:
  // over HTTPS unless the stored address itself asks for plain HTTP.
  const bool plainAllowed = serverAddress.rfind(L"http://", 0) == 0;
  if (!plainAllowed && logoUrl.rfind("http://", 0) == 0) {
    LogTools::LogPrintf("logo地址不是HTTPS，已忽略：%s", logoUrl.c_str());
    return std::string();
  }
  return logoUrl;
}

void StorePlatformSettings(const PlatformFetch& fetch, const std::wstring& logoPath) {
  SetCommonValue(L"OemLoginLogo", logoPath);
  SetCommonValue(L"default_domain", fetch.has_default_domain ? L"true" : L"false");
  SetCommonValue(L"ServerApiAddress", Utf8ToWide(fetch.api_server));
  SetCommonValue(L"update_url", AnsiToWide(fetch.windows_updateurl));
  SetCommonValue(L"web_site", Utf8ToWide(fetch.web_server));
  SetCommonValue(L"domain_name", AnsiToWide(fetch.default_domain_ident));
  GLobalData::GetInstance().SetMediaHost(fetch.media_server);
}
