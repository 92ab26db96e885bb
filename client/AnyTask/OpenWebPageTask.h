#pragma once
// Opens the company's web client in the user's default browser, already
// signed in: the single-sign-on address is built from common/"web_site", the
// session token and the client's agent text, and handed to the desktop's
// opener. Runs as a pool task so the window thread never waits for it.
#include <string>

#include "ThreadPool/TaskBase.h"

class COpenWebPageTask : public CTaskBase {
 public:
  enum PageKind { kHome = 0, kFeedback = 1, kArchive = 2 };

  explicit COpenWebPageTask(int kind) : m_kind(kind) {}
  // Builds and opens the address; always 1 (a failing opener is ignored).
  int Run() override;
  std::wstring GetTaskDesc() override { return L"打开网页事件"; }

  // The address for a page kind. `site` is the web client's address, usually
  // without a scheme ("//host/..."), which `useHttps` then decides.
  static std::string BuildAddress(int kind, const std::string& token, const std::string& agent, const std::string& site,
                                  bool useHttps);
  // The address as it may be logged: the token's place is masked.
  static std::string ForLog(const std::string& address, const std::string& token);

 private:
  int m_kind;
};
