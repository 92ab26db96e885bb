# Libraries from Debian packages (scripts/install-deps.sh installs them).
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(Boost 1.74 REQUIRED COMPONENTS filesystem system thread date_time serialization)

pkg_check_modules(JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
pkg_check_modules(CRYPTOPP REQUIRED IMPORTED_TARGET libcrypto++)
pkg_check_modules(MINIZIP REQUIRED IMPORTED_TARGET minizip)
pkg_check_modules(LOG4CPLUS REQUIRED IMPORTED_TARGET log4cplus)
# GSS-API and Kerberos: whether a ticket for a proxy is at hand before
# libcurl is let answer it with Negotiate.
pkg_check_modules(KRB5_GSSAPI REQUIRED IMPORTED_TARGET krb5-gssapi krb5)

if(CORVANTA_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(CORVANTA_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
