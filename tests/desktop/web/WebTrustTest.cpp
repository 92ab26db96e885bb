// The WebKitGTK back-end's check of a certificate that WebKit refused, on
// its own (no display): it accepts only a chain of one of the program's
// authorities, for the page's own host, refused for an unknown issuer alone.
#include <gtest/gtest.h>

#include <string>

#include "FileServiceProcess.h"
#include "TempHome.h"
#include "TestData.h"
#include "web/WebTrust.h"

namespace {

TEST(WebTrust, OnlyAChainOfATrustedCaForThePagesHostIsAccepted) {
  testsupport::TempHome home;
  const std::string trusted = home.file("trusted/"), other = home.file("other/");
  // Both server certificates name 127.0.0.1 and localhost.
  ASSERT_TRUE(testsupport::FileServiceProcess::MakeTestCerts(trusted));
  ASSERT_TRUE(testsupport::FileServiceProcess::MakeTestCerts(other));
  const web::TrustedAuthorities byFile{trusted + "ca.pem", ""};
  const web::TrustedAuthorities byPem{"", testsupport::ReadAll(trusted + "ca.pem")};
  const auto unknownCa = G_TLS_CERTIFICATE_UNKNOWN_CA;
  const auto alsoBadName =
      static_cast<GTlsCertificateFlags>(G_TLS_CERTIFICATE_UNKNOWN_CA | G_TLS_CERTIFICATE_BAD_IDENTITY);
  const auto alsoExpired = static_cast<GTlsCertificateFlags>(G_TLS_CERTIFICATE_UNKNOWN_CA | G_TLS_CERTIFICATE_EXPIRED);
  const struct {
    const char* what;
    std::string chain;  // the server's certificate
    const web::TrustedAuthorities* trust;
    GTlsCertificateFlags errors;
    std::string host;
    bool accepted;
  } cases[] = {
      {"its host by name", trusted, &byFile, unknownCa, "localhost", true},
      {"its host by address", trusted, &byFile, unknownCa, "127.0.0.1", true},
      {"its host, the CA as PEM text", trusted, &byPem, unknownCa, "localhost", true},
      {"another host", trusted, &byFile, unknownCa, "files.example.com", false},
      {"another host, the CA as PEM text", trusted, &byPem, unknownCa, "10.0.0.1", false},
      {"another CA", other, &byFile, unknownCa, "localhost", false},
      {"a wrong name besides", trusted, &byFile, alsoBadName, "localhost", false},
      {"expired besides", trusted, &byFile, alsoExpired, "localhost", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    GError* error = nullptr;
    GTlsCertificate* chain = g_tls_certificate_new_from_file((c.chain + "server.pem").c_str(), &error);
    ASSERT_NE(chain, nullptr) << (error != nullptr ? error->message : "");
    EXPECT_EQ(web::TrustedByAuthorities(*c.trust, chain, c.errors, c.host, 443), c.accepted);
    g_object_unref(chain);
  }
}

}  // namespace
