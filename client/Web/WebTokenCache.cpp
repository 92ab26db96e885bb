#include "WebTokenCache.h"

#include <map>
#include <mutex>

#include "session/UserContext.h"

namespace {
struct Cache {
  std::mutex lock;  // the map
  // One exchange at a time: the session keeps only the last exchange's
  // result, so another exchange must not run between the call and the read.
  std::mutex exchange;
  std::map<std::string, std::string> tokens;
};
Cache& TheCache() {
  static Cache* cache = new Cache();  // kept for the life of the process
  return *cache;
}
}  // namespace

std::string GetCachedWebToken(const std::string& webToken, const std::string& identity) {
  Cache& c = TheCache();
  {
    std::lock_guard<std::mutex> lk(c.lock);
    auto it = c.tokens.find(webToken);
    if (it != c.tokens.end()) return it->second;
  }
  std::lock_guard<std::mutex> ex(c.exchange);
  {
    // Another caller may have exchanged the same token while this one waited.
    std::lock_guard<std::mutex> lk(c.lock);
    auto it = c.tokens.find(webToken);
    if (it != c.tokens.end()) return it->second;
  }
  CUserContext& session = CUserContext::GetInstance();
  if (session.RefresWebToken(webToken, identity) != Err_None) return std::string();
  std::string token = session.GetWebTokenChangeResult();
  if (!token.empty()) {
    std::lock_guard<std::mutex> lk(c.lock);
    c.tokens[webToken] = token;
  }
  return token;
}

void SetCachedWebToken(const std::string& webToken, const std::string& token) {
  Cache& c = TheCache();
  std::lock_guard<std::mutex> lk(c.lock);
  c.tokens[webToken] = token;
}

void ClearCachedWebTokens() {
  Cache& c = TheCache();
  std::lock_guard<std::mutex> lk(c.lock);
  c.tokens.clear();
}
