#pragma once
// Where the company's file service lives and how it is set up: the platform
// configuration (read first, from the address the user gave) and the server
// information of one API host (API entry, block hosts, crypto type, push).
// Both write what they learn into GLobalData.
#include <string>

#include "http/ErrorNo.h"

class PlatformFetch {
 public:
  // `host` is the server address: "//name[:port]" (a bare "name[:port]" is
  // taken the same way) is fetched over HTTPS, "http://name" over plain HTTP
  // only because it says so. On success GLobalData is reset; its HTTPS flag is
  // then on when the answer's "https" is "1" or the configuration itself came
  // over HTTPS (an answer never turns HTTPS off). 14 for an answer that is
  // not JSON; GLobalData is untouched on every failure.
  ErrorNo ExcuteGetInfo(const std::string& host);

  std::string answer;
  std::string sitename;
  std::string api_server;
  std::string media_server;
  std::string windows_logo;
  std::string web_server;
  std::string default_domain_ident;
  std::string windows_updateurl;
  bool has_default_domain = false;
};

class CServerInfoFetch {
 public:
  // Asks `host` (in) for its server information and writes the API host
  // ("//name[:port]/api") into `host` (out) and into GLobalData. False on any
  // failure, and when this object already holds a block host.
  bool Fetch(std::string& host);

  const std::string& GetUploadBlockHost() const { return m_uploadBlockHost; }
  const std::string& GetDownloadBlockHost() const { return m_downloadBlockHost; }
  const std::string& GetPushServAddr() const { return m_pushServAddr; }
  int GetCryToType() const { return m_cryptoType; }

 private:
  std::string m_uploadBlockHost;
  std::string m_downloadBlockHost;
  std::string m_pushServAddr;
  int m_cryptoType = 0;
};
