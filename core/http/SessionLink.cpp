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

// The link's callback is swapped and copied under the lock and called
// outside it, so a callback may set links itself.
template <typename F>
void Set(F Links::*link, F value) {
  std::lock_guard<std::mutex> lock(Get().mu);
  Get().*link = std::move(value);
}

template <typename F>
F Copy(F Links::*link) {
  std::lock_guard<std::mutex> lock(Get().mu);
  return Get().*link;
}

std::string TextFrom(std::function<std::string()> Links::*link) {
  auto source = Copy(link);
  return source ? source() : std::string();
}

}  // namespace

void SetTokenExpiredHandler(std::function<void()> handler) { Set(&Links::token_expired, std::move(handler)); }

bool NotifyTokenExpired() {
  auto handler = Copy(&Links::token_expired);
  if (!handler) return false;
  handler();
  return true;
}

void SetUserXidSource(std::function<std::string()> source) { Set(&Links::user_xid, std::move(source)); }

std::string UserXidText() { return TextFrom(&Links::user_xid); }

void SetTokenSource(std::function<std::string()> source) { Set(&Links::token, std::move(source)); }

std::string SessionToken() { return TextFrom(&Links::token); }

}  // namespace session_link
