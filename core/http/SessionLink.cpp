#include "http/SessionLink.h"

#include <mutex>

namespace session_link {

namespace {

struct Links {
  std::mutex mu;
  std::function<void()> token_expired;
  std::function<std::string()> user_xid;
  std::function<std::string()> token;
};

Links& Get() {
  static Links* links = new Links;  // used by requests until the very end
  return *links;
}

}  // namespace

void SetTokenExpiredHandler(std::function<void()> handler) {
  std::lock_guard<std::mutex> lock(Get().mu);
  Get().token_expired = std::move(handler);
}

bool NotifyTokenExpired() {
  std::function<void()> handler;
  {
    std::lock_guard<std::mutex> lock(Get().mu);
    handler = Get().token_expired;
  }
  if (!handler) return false;
  handler();
  return true;
}

void SetUserXidSource(std::function<std::string()> source) {
  std::lock_guard<std::mutex> lock(Get().mu);
  Get().user_xid = std::move(source);
}

std::string UserXidText() {
  std::function<std::string()> source;
  {
    std::lock_guard<std::mutex> lock(Get().mu);
    source = Get().user_xid;
  }
  return source ? source() : std::string();
}

void SetTokenSource(std::function<std::string()> source) {
  std::lock_guard<std::mutex> lock(Get().mu);
  Get().token = std::move(source);
}

std::string SessionToken() {
  std::function<std::string()> source;
  {
    std::lock_guard<std::mutex> lock(Get().mu);
    source = Get().token;
  }
  return source ? source() : std::string();
}

}  // namespace session_link
