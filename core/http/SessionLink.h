#pragma once
// What the request layer needs from the user session, which sits above it
// and registers it here: the handler of the "login required" answer (2001),
// the logged-in user's xid for the request headers and the session token for
// the bodies that carry it. Safe to set and call from any thread.
#include <functional>
#include <string>

namespace session_link {

// Replaces the handler that CJsonRequest calls when an answer says 2001.
void SetTokenExpiredHandler(std::function<void()> handler);
// Calls the handler on the calling thread. False when none is registered.
bool NotifyTokenExpired();

// Replaces the source of the logged-in user's xid as decimal text.
void SetUserXidSource(std::function<std::string()> source);
// The xid text; empty when no source is registered or no user is logged in.
std::string UserXidText();

// Replaces the source of the session token.
void SetTokenSource(std::function<std::string()> source);
// The session token; empty when no source is registered or no user is logged in.
std::string SessionToken();

}  // namespace session_link
