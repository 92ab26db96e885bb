#pragma once
// Whether this computer can sign in to a forward proxy by Kerberos
// (Negotiate) now: a ticket for the proxy's HTTP service can be had from the
// user's credential cache (KRB5CCNAME, else the one krb5.conf names).
//
// libcurl answers a proxy's Negotiate through GSS-API with that same cache.
// It picks Negotiate whenever the proxy offers it and never falls back to
// another scheme when no ticket can be had, and it answers at all only when
// a proxy user is set (an empty one is how a ticket is used). So a request
// asks here before it lets Negotiate: with a usable ticket the password in
// the proxy's address is kept from Basic, without one the user and password
// go on serving.
//
// The check is what libcurl will do: SPNEGO's first token for HTTP@host from
// the default credential, nothing sent to the proxy (a service ticket not yet
// in the cache is fetched from the KDC once and kept there, where libcurl
// finds it). Its answer is kept for a short while, never past the ticket's
// end, and forgotten as soon as the credential cache changes (a kinit, a
// kdestroy): a ticket that expires during a long run, or one the user gets
// after a refusal, counts from the next request on. Any thread.
#include <string>

namespace ProxyTicket {

// Whether a Kerberos ticket for the HTTP service on `host` (the proxy's host
// as its address names it) can be had now.
bool Usable(const std::string& host);

}  // namespace ProxyTicket
