#pragma once
// The core library's process-wide settings: server hosts, HTTPS and the
// certificates to trust, User-Agent, time-outs, bandwidth limits, transfer
// crypto and key, block thread counts and debug flags. Written at start-up, at
// login and by inter-process handlers; read from any thread without a lock.
#include <cstdint>
#include <string>

#include "LogTools.h"

namespace VAesFileVR3 {

// The per-user transfer key. Secret: never logged.
struct UsrEncryptKeyInfo_t {
  std::string clientKey;
  uint64_t TIME = 0;
  uint64_t XID = 0;
  uint64_t DOMAIN = 0;
  uint64_t USER = 0;
  std::string keyText;
};

}  // namespace VAesFileVR3

class GLobalData {
 public:
  static GLobalData& GetInstance();

  GLobalData(const GLobalData&) = default;
  GLobalData& operator=(const GLobalData&) = default;
  ~GLobalData() = default;

  // Once per process until Reset(): stores the flag and the hosts (a single
  // trailing line feed of the API host is dropped).
  void InitGlobalData(bool useHttps, const std::string& apiHost, const std::string& uploadBlockHost,
                      const std::string& downloadBlockHost);
  // Forgets the hosts, HTTPS, the certificate and the key text.
  void Reset();

  const std::string& GetApiHost() const { return m_apiHost; }
  void SetApiAddress(const std::string& host) { m_apiHost = host; }
  const std::string& GetMediaHost() const { return m_mediaHost; }
  void SetMediaHost(const std::string& host) { m_mediaHost = host; }
  const std::string& GetDownloadHost() const { return m_downloadHost; }
  const std::string& GetUploadHost() const { return m_uploadHost; }
  void SetBlockHost(const std::string& host) { m_downloadHost = m_uploadHost = host; }

  // PEM text of a certificate that HTTPS servers may chain to, besides the
  // system's CAs.
  const std::string& GetCertFile() const { return m_cert; }
  void SetCertPath(const std::string& pem) { m_cert = pem; }
  // A CA file that HTTPS servers may chain to, besides the system's CAs: the
  // one set here, else "ca_file" of [common] in the program home's
  // config.ini (relative to the home). Empty when neither is given.
  std::string GetCaFile() const;
  void SetCaFile(const std::string& path) { m_caFile = path; }

  const std::string& GetUserAgent() const { return m_userAgent; }
  void SetUserAgent(const std::string& ua);
  const std::string& GetPushDeviceId() const { return m_pushDeviceId; }
  void SetPushDeviceId(const std::string& id) { m_pushDeviceId = id; }
  const std::wstring& GetCacheDir() const { return m_cacheDir; }
  void SetCacheDir(const std::wstring& dir);
  const std::string& GetConfigAdS1() const { return m_adS1; }
  void SetConfigAdS1(const std::string& s) { m_adS1 = s; }
  const bool& IsUseHttps() const { return m_useHttps; }
  void SetUseHttps(bool on) { m_useHttps = on; }
  int GetCrytoType() const { return m_cryptoType; }
  void SetCrytoType(int type) { m_cryptoType = type; }
  unsigned GetUploadBandWidth() const { return m_uploadBandWidth; }
  void setUploadBandWidth(unsigned kib) { m_uploadBandWidth = kib; }
  unsigned GetDownLoadBandWidth() const { return m_downloadBandWidth; }
  void setDownLoadBandWidth(unsigned kib) { m_downloadBandWidth = kib; }
  // The switch lives in the runtime, so that the task queues and every other
  // module below the core library read the same one.
  bool EnableDebugLog() const { return LogTools::DebugLogEnabled(); }
  void SetEnableDebugLog(bool on) { LogTools::SetDebugLogEnabled(on); }
  bool is_dependRelationLogOn() const { return m_dependLog; }
  void SetEnableDependLog(bool on) { m_dependLog = on; }
  bool IsBreakTry() const;
  void SetBreakTry(bool on);

  VAesFileVR3::UsrEncryptKeyInfo_t& GetEncryptKeyInfo() { return m_keyInfo; }
  // USER takes the xid as well.
  void SetEncryptKeyInfo(uint64_t time, const std::string& clientKey, uint64_t xid, uint64_t domain,
                         const std::string& keyText);

  unsigned GetDefaultDownloadTimeOut() const { return m_downloadTimeOut; }
  unsigned GetDefaultUploadTimeOut() const { return m_uploadTimeOut; }
  unsigned GetDefaultAPITimeOut() const { return m_apiTimeOut; }
  // Seconds; each value below 30 becomes 30.
  void SetDefaultTimeOut(unsigned download, unsigned upload, unsigned api);

  const std::string& GetPushServAddr() const { return m_pushServAddr; }
  void SetPushServAddr(const std::string& s) { m_pushServAddr = s; }
  const std::string& GetPushTopicPrefix() const { return m_pushTopicPrefix; }
  void SetPushTopicPrefix(const std::string& s) { m_pushTopicPrefix = s; }
  const std::string& GetPushStrategy() const { return m_pushStrategy; }
  void SetPushStrategy(const std::string& s) { m_pushStrategy = s; }
  int GetDowndloadBlockThreadCount() const { return m_downloadThreads; }
  void SetDowndloadBlockThreadCount(int n) { m_downloadThreads = n; }
  int GetUploadBlockThreadCount() const { return m_uploadThreads; }
  void SetUploadBlockThreadCount(int n) { m_uploadThreads = n; }

  // Waits `ms` milliseconds in 5 ms slices; false as soon as break-try is set
  // after a slice (waits of 5 ms or less always complete).
  bool sleep(unsigned ms);

  static bool m_bIntalized;

 protected:
  GLobalData();

 private:
  std::string m_apiHost;
  std::string m_mediaHost;
  std::string m_downloadHost;
  std::string m_uploadHost;
  std::string m_cert;
  std::string m_userAgent;
  std::string m_pushDeviceId;
  std::wstring m_cacheDir;
  std::string m_adS1;
  bool m_useHttps = false;
  int m_cryptoType = 0;
  unsigned m_uploadBandWidth = 4294967295u;
  unsigned m_downloadBandWidth = 4294967295u;
  bool m_dependLog = false;
  bool m_breakTry = false;  // read and written through std::atomic_ref
  VAesFileVR3::UsrEncryptKeyInfo_t m_keyInfo;
  unsigned m_downloadTimeOut = 120;
  unsigned m_uploadTimeOut = 120;
  unsigned m_apiTimeOut = 60;
  std::string m_pushServAddr;
  std::string m_pushTopicPrefix;
  std::string m_pushStrategy;
  int m_downloadThreads = 2;
  int m_uploadThreads = 2;
  std::string m_caFile;
};
