#pragma once
// The core library's process-wide settings: server hosts, HTTPS and the
// certificates to trust, User-Agent, time-outs, bandwidth limits, transfer
// crypto and key, block thread counts and debug flags. Written at start-up, at
// login and by inter-process handlers while other threads read them: every
// getter returns a copy taken under the object's lock, so a reader never sees
// a value half written.
#include <atomic>
#include <cstdint>
#include <mutex>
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

  // Copies every setting (under the other's lock).
  GLobalData(const GLobalData& other);
  GLobalData& operator=(const GLobalData& other);
  ~GLobalData() = default;

  // Once per process until Reset(): stores the flag and the hosts (a single
  // trailing line feed of the API host is dropped).
  void InitGlobalData(bool useHttps, const std::string& apiHost, const std::string& uploadBlockHost,
                      const std::string& downloadBlockHost);
  // Forgets the hosts, HTTPS, the certificate and the key text.
  void Reset();

  std::string GetApiHost() const { return Get(&State::apiHost); }
  void SetApiAddress(const std::string& host) { Set(&State::apiHost, host); }
  std::string GetMediaHost() const { return Get(&State::mediaHost); }
  void SetMediaHost(const std::string& host) { Set(&State::mediaHost, host); }
  std::string GetDownloadHost() const { return Get(&State::downloadHost); }
  std::string GetUploadHost() const { return Get(&State::uploadHost); }
  void SetBlockHost(const std::string& host);

  // PEM text of a certificate that HTTPS servers may chain to, besides the
  // system's CAs.
  std::string GetCertFile() const { return Get(&State::cert); }
  void SetCertPath(const std::string& pem) { Set(&State::cert, pem); }
  // A CA file that HTTPS servers may chain to, besides the system's CAs: the
  // one set here, else "ca_file" of [common] in the program home's
  // config.ini (relative to the home). Empty when neither is given.
  std::string GetCaFile() const;
  void SetCaFile(const std::string& path) { Set(&State::caFile, path); }

  std::string GetUserAgent() const { return Get(&State::userAgent); }
  void SetUserAgent(const std::string& ua);
  std::string GetPushDeviceId() const { return Get(&State::pushDeviceId); }
  void SetPushDeviceId(const std::string& id) { Set(&State::pushDeviceId, id); }
  std::wstring GetCacheDir() const { return Get(&State::cacheDir); }
  void SetCacheDir(const std::wstring& dir);
  std::string GetConfigAdS1() const { return Get(&State::adS1); }
  void SetConfigAdS1(const std::string& s) { Set(&State::adS1, s); }
  bool IsUseHttps() const { return Get(&State::useHttps); }
  void SetUseHttps(bool on) { Set(&State::useHttps, on); }
  int GetCrytoType() const { return Get(&State::cryptoType); }
  void SetCrytoType(int type) { Set(&State::cryptoType, type); }
  unsigned GetUploadBandWidth() const { return Get(&State::uploadBandWidth); }
  void setUploadBandWidth(unsigned kib) { Set(&State::uploadBandWidth, kib); }
  unsigned GetDownLoadBandWidth() const { return Get(&State::downloadBandWidth); }
  void setDownLoadBandWidth(unsigned kib) { Set(&State::downloadBandWidth, kib); }
  // The switch lives in the runtime, so that the task queues and every other
  // module below the core library read the same one.
  bool EnableDebugLog() const { return LogTools::DebugLogEnabled(); }
  void SetEnableDebugLog(bool on) { LogTools::SetDebugLogEnabled(on); }
  bool is_dependRelationLogOn() const { return Get(&State::dependLog); }
  void SetEnableDependLog(bool on) { Set(&State::dependLog, on); }
  bool IsBreakTry() const;
  void SetBreakTry(bool on);

  // A copy of the per-user transfer key; a hand-over replaces it whole.
  const VAesFileVR3::UsrEncryptKeyInfo_t GetEncryptKeyInfo() const { return Get(&State::keyInfo); }
  void SetEncryptKeyInfo(const VAesFileVR3::UsrEncryptKeyInfo_t& key) { Set(&State::keyInfo, key); }
  // USER takes the xid as well.
  void SetEncryptKeyInfo(uint64_t time, const std::string& clientKey, uint64_t xid, uint64_t domain,
                         const std::string& keyText);

  unsigned GetDefaultDownloadTimeOut() const { return Get(&State::downloadTimeOut); }
  unsigned GetDefaultUploadTimeOut() const { return Get(&State::uploadTimeOut); }
  unsigned GetDefaultAPITimeOut() const { return Get(&State::apiTimeOut); }
  // Seconds; each value below 30 becomes 30.
  void SetDefaultTimeOut(unsigned download, unsigned upload, unsigned api);

  std::string GetPushServAddr() const { return Get(&State::pushServAddr); }
  void SetPushServAddr(const std::string& s) { Set(&State::pushServAddr, s); }
  std::string GetPushTopicPrefix() const { return Get(&State::pushTopicPrefix); }
  void SetPushTopicPrefix(const std::string& s) { Set(&State::pushTopicPrefix, s); }
  std::string GetPushStrategy() const { return Get(&State::pushStrategy); }
  void SetPushStrategy(const std::string& s) { Set(&State::pushStrategy, s); }
  int GetDowndloadBlockThreadCount() const { return Get(&State::downloadThreads); }
  void SetDowndloadBlockThreadCount(int n) { Set(&State::downloadThreads, n); }
  int GetUploadBlockThreadCount() const { return Get(&State::uploadThreads); }
  void SetUploadBlockThreadCount(int n) { Set(&State::uploadThreads, n); }

  // Waits `ms` milliseconds in 5 ms slices; false as soon as break-try is set
  // after a slice (waits of 5 ms or less always complete).
  bool sleep(unsigned ms);

 protected:
  GLobalData();

 private:
  struct State {
    std::string apiHost;
    std::string mediaHost;
    std::string downloadHost;
    std::string uploadHost;
    std::string cert;
    std::string userAgent;
    std::string pushDeviceId;
    std::wstring cacheDir;
    std::string adS1;
    bool useHttps = false;
    int cryptoType = 0;
    unsigned uploadBandWidth = 4294967295u;
    unsigned downloadBandWidth = 4294967295u;
    bool dependLog = false;
    VAesFileVR3::UsrEncryptKeyInfo_t keyInfo;
    unsigned downloadTimeOut = 120;
    unsigned uploadTimeOut = 120;
    unsigned apiTimeOut = 60;
    std::string pushServAddr;
    std::string pushTopicPrefix;
    std::string pushStrategy;
    int downloadThreads = 2;
    int uploadThreads = 2;
    std::string caFile;
  };

  template <typename T>
  T Get(T State::*member) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state.*member;
  }
  template <typename T>
  void Set(T State::*member, const T& value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_state.*member = value;
  }

  // Every setting is written by hand-overs and handlers on one thread while
  // requests and transfers read it on others: each access takes the lock and
  // copies.
  mutable std::mutex m_mutex;
  State m_state;
  std::atomic<bool> m_breakTry{false};
  // InitGlobalData has taken the hosts (until Reset); one for the process.
  static std::atomic<bool> m_bIntalized;
};
