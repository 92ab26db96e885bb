#pragma once
// The web-token cache: a web token handed to the program (a web-started
// download, a web-token login) is exchanged for a session token once; later
// requests with the same web token are answered from here for the life of the
// process. Any thread may call it.
#include <string>

// The token `webToken` was exchanged for: from the cache, or exchanged now
// through the session (`identity` is the exchange's argument) and kept when
// not empty. Empty when the exchange fails (nothing is kept, so the next
// request tries again).
std::string GetCachedWebToken(const std::string& webToken, const std::string& identity);
// Inserts or replaces an entry.
void SetCachedWebToken(const std::string& webToken, const std::string& token);
// Forgets every entry (tests).
void ClearCachedWebTokens();
