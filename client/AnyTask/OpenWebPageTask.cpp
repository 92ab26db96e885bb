/*
 * Run collects the session token, agent text, site setting and HTTPS choice, has BuildAddress join
 * them, logs the result through ForLog and hands the unmasked address to the desktop. Both helpers
 * encode the token with UrlEncode, so the masking looks for exactly the text that was inserted.
 */
#include "OpenWebPageTask.h"

#include "AppSettings.h"
#include "LogTools.h"
#include "StringHelper.h"
#include "context/GLobalData.h"
#include "session/UserContext.h"
#include "win32/ShellOpen.h"

std::string COpenWebPageTask::BuildAddress(int kind, const std::string& token, const std::string& agent,
                                           const std::string& site, bool useHttps) {
  const std::string encodedToken = UrlEncode(token);
  std::string address = site;
  // Without a token the bare site address is opened and the page kind has no effect.
  if (!encodedToken.empty()) {
    address += "/account/sso/" + encodedToken + "/" + UrlEncode(agent);
    if (kind == kFeedback)
      address += "/feedback";
    else if (kind == kArchive)
      address += "/archive";
  }
  if (address.rfind("http", 0) != 0) address = (useHttps ? "https:" : "http:") + address;
  return address;
}

std::string COpenWebPageTask::ForLog(const std::string& address, const std::string& token) {
  const std::string encoded = UrlEncode(token);
  if (encoded.empty()) return address;
  std::string out = address;
  // Resuming three characters on steps over the "***" just written.
  for (size_t at = out.find(encoded); at != std::string::npos; at = out.find(encoded, at + 3))
    out.replace(at, encoded.size(), "***");
  return out;
}

int COpenWebPageTask::Run() {
  CTaskBase::OnBegin();
  const std::string token = CUserContext::GetInstance().getToken();
  const std::string address =
      BuildAddress(m_kind, token, GLobalData::GetInstance().GetUserAgent(), WideToUtf8(GetCommonValue(L"web_site")),
                   GLobalData::GetInstance().IsUseHttps());
  // The single-sign-on address carries the session token: never in a log.
  LogTools::LogPrintf("打开网页：%s", ForLog(address, token).c_str());
  win32::ShellOpen(address);
  return 1;
}
