#include "web/WebTrust.h"

#include <glib/gstdio.h>
#include <unistd.h>

#include "LogTools.h"

namespace web {

namespace {

// A database of the CA certificates in a PEM file; null when it does not
// load.
GTlsDatabase* FileDatabase(const std::string& path) {
  GError* error = nullptr;
  GTlsDatabase* db = g_tls_file_database_new(path.c_str(), &error);
  if (db == nullptr)
    LogTools::LogPrintf("网页证书颁发机构文件无法加载(%s)：%s", path.c_str(), error != nullptr ? error->message : "");
  g_clear_error(&error);
  return db;
}

// The same for PEM text, through a private temporary file (GIO makes such
// databases from files only), removed at once.
GTlsDatabase* PemDatabase(const std::string& pem) {
  gchar* path = nullptr;
  GError* error = nullptr;
  const int fd = g_file_open_tmp("corvanta-ca-XXXXXX.pem", &path, &error);
  g_clear_error(&error);
  if (fd < 0) return nullptr;
  size_t done = 0;
  while (done < pem.size()) {
    const ssize_t n = ::write(fd, pem.data() + done, pem.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  GTlsDatabase* db = done == pem.size() ? FileDatabase(path) : nullptr;
  g_unlink(path);
  g_free(path);
  return db;
}

// Whether the chain verifies against `db` as a server's for `identity`
// (the name check included), with no fault at all.
bool VerifiesAgainst(GTlsDatabase* db, GTlsCertificate* chain, GSocketConnectable* identity) {
  if (db == nullptr) return false;
  GError* error = nullptr;
  const GTlsCertificateFlags flags =
      g_tls_database_verify_chain(db, chain, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER, identity, nullptr,
                                  G_TLS_DATABASE_VERIFY_NONE, nullptr, &error);
  const bool ok = error == nullptr && flags == 0;
  g_clear_error(&error);
  return ok;
}

}  // namespace

bool TrustedByAuthorities(const TrustedAuthorities& trust, GTlsCertificate* chain, GTlsCertificateFlags errors,
                          const std::string& host, int port) {
  // An authority of the program can only stand in for an issuer the system
  // does not know: a wrong name, a certificate out of date or revoked, or
  // an insecure algorithm fail whoever signed them.
  if (chain == nullptr || host.empty() || errors != G_TLS_CERTIFICATE_UNKNOWN_CA) return false;
  GSocketConnectable* identity = g_network_address_new(host.c_str(), static_cast<guint16>(port));
  bool ok = false;
  if (!trust.caFile.empty()) {
    GTlsDatabase* db = FileDatabase(trust.caFile);
    ok = VerifiesAgainst(db, chain, identity);
    if (db != nullptr) g_object_unref(db);
  }
  if (!ok && !trust.caPem.empty()) {
    GTlsDatabase* db = PemDatabase(trust.caPem);
    ok = VerifiesAgainst(db, chain, identity);
    if (db != nullptr) g_object_unref(db);
  }
  g_object_unref(identity);
  return ok;
}

}  // namespace web
