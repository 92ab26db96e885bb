#pragma once
// The WebKitGTK back-end's check of a server certificate that WebKit refused:
// whether it verifies against the program's own authorities for the page's
// host. GIO alone, no display: the back-end's module and its tests link it.
#include <gio/gio.h>

#include <string>

#include "web/WebRuntime.h"

namespace web {

// Whether `chain`, which WebKit refused with `errors`, verifies against the
// authorities of `trust` as the certificate of host:port (its name
// included), with no fault but an issuer the system does not know.
bool TrustedByAuthorities(const TrustedAuthorities& trust, GTlsCertificate* chain, GTlsCertificateFlags errors,
                          const std::string& host, int port);

}  // namespace web
