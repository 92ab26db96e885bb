#pragma once
// Requests that do not go to the company's file service: the crash-report
// form upload, and the cloud console's captcha, account login (with an
// optional TOTP second factor) and the account web service. All static, all
// synchronous on the calling thread.
#include <cstdint>
#include <string>

#include "context/Delegates.h"
#include "http/ErrorNo.h"
#include "http/RequestHeaders.h"

// Result of the two console logins.
struct VRCloudLoginResultData {
  std::string login_token;
  int32_t user_id = 0;
  std::string email;
  std::string answer;  // the raw answer text, always
  std::string checked_token;
  std::string auth_method;
  std::string message;
  int32_t code = 0;
};

// Header list of a form upload: "Connection: Keep-Alive", "X-Auth-Token" with
// the token and "User-Agent" with GLobalData's User-Agent. The version is not
// used.
HttpHeaderList build_upload_form_headers(const std::string& apiVersion, const std::string& token);

class NetCore {
 public:
  // Console answer code that asks for the second factor.
  static constexpr int kConsoleNeedsMfa = 22211;

  // POSTs the file as a multipart form (one part "FileCont") with the form
  // headers and the session token. Abandoned when slower than 512 bytes per
  // second for `timeoutSeconds`. 0 for an HTTP 200 answer.
  static ErrorNo UploadForm(const char* url, const std::wstring& path, unsigned timeoutSeconds,
                            VRFILE_UPDOWN::CancelDelegate cancel, VRFILE_UPDOWN::ProgressDelegate progress);

  // The four console headers: "Content-Type", "x-version", "x-request-id"
  // (GLobalData's User-Agent) and "x-vrc-app".
  static HttpHeaderList MakeConsoleHeaders(const std::string& version);

  // Asks the console for a captcha; its id goes into `captchaId` (left as it
  // is when the answer has no string "id").
  static ErrorNo MakeVrcloudIndifyCode(const char* url, std::string& captchaId);
  // Saves the captcha picture at `url` into `path`: 9 without a URL, 5 when
  // the file cannot be written.
  static ErrorNo GetVrcloudIndifyPicture(const char* url, const std::wstring& path);
  // Console logins. The captcha answer comes before the captcha id.
  static ErrorNo LoginVrcloudAdmin(const char* url, const std::string& userName, const std::string& password,
                                   const std::string& captchaAnswer, const std::string& captchaId,
                                   VRCloudLoginResultData& result);
  static ErrorNo LoginVrcloudByMFA(const char* url, const std::string& userName, const std::string& password,
                                   const std::string& checkedToken, const std::string& mfaCode,
                                   VRCloudLoginResultData& result);
  // Passes a token on as a form post; the answer is not read.
  static ErrorNo LoginCorvantaAdmin(const char* url, const std::string& token);
  // Whether the console account is certified: 0, or 910001 when it is not; 3
  // when the answer is not JSON.
  static ErrorNo GetAccountInfoVrcloud(const std::string& loginToken);

  // Base URL of the account web service ("/account/vrcloudlogin",
  // "/account/basicinfo"): the one set here, else "account_service" of
  // [common] in the program home's config.ini, else the built-in address.
  static std::string GetAccountServiceUrl();
  static void SetAccountServiceUrl(const std::string& url);
};
