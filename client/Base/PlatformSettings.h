#pragma once
// The platform settings the server answers for its address: where the login
// logo may be fetched from and how the answer is kept. The start-up and the
// server-address form both store an answer this way.
#include <string>

class PlatformFetch;

// The logo address to follow for a server reached at `serverAddress`:
// over HTTPS unless the address itself asks for plain HTTP; empty when the
// logo may not be fetched.
std::string LogoUrlFor(const std::wstring& serverAddress, const std::string& logoUrl);
// Writes the platform settings of a successful fetch to config.ini
// ("OemLoginLogo" := logoPath, "default_domain", "ServerApiAddress",
// "update_url", "web_site", "domain_name") and sets the media host.
void StorePlatformSettings(const PlatformFetch& fetch, const std::wstring& logoPath);
