/*
 * Keeps one process-wide set of text values that start empty and change only through their
 * setters. The getters return references into the object, so a later setter call changes what an
 * earlier reference shows; callers that need a stable value take a copy, as OnQuit does with the
 * module path. Nothing here locks, so the setters have to be finished before other threads read.
 */
#pragma once
// Who the client is: program folder, name and version, device identifier,
// operating-system version and download folder. Filled at start-up (or, in a
// service program, by "init_client_context"); never cleared.
#include <string>

class ClientContext {
 public:
  static ClientContext& GetInstance();

  // Copying gives an independent snapshot: setters called on the copy do not reach the shared
  // instance.
  ClientContext(const ClientContext&) = default;
  ClientContext& operator=(const ClientContext&) = default;
  ~ClientContext() = default;

  // OnQuit appends "Data/temp" to this directly, so the stored path must end with a separator.
  const std::wstring& modulePath() const { return m_modulePath; }
  void set_modulePath(const std::wstring& v) { m_modulePath = v; }
  const std::string& clientName() const { return m_clientName; }
  void set_clientName(const std::string& v) { m_clientName = v; }
  const std::string& clientVersion() const { return m_clientVersion; }
  void set_clientVersion(const std::string& v) { m_clientVersion = v; }
  const std::string& deviceId() const { return m_deviceId; }
  void set_deviceId(const std::string& v) { m_deviceId = v; }
  const std::string& channel() const { return m_channel; }
  void set_channel(const std::string& v) { m_channel = v; }
  const std::string& os_version() const { return m_osVersion; }
  void set_os_version(const std::string& v) { m_osVersion = v; }
  const std::wstring& sync_dir_root() const { return m_syncDirRoot; }
  void set_sync_dir_root(const std::wstring& v) { m_syncDirRoot = v; }
  const std::wstring& sync_dir_public() const { return m_syncDirPublic; }
  void set_sync_dir_public(const std::wstring& v) { m_syncDirPublic = v; }
  const std::wstring& sync_dir_private() const { return m_syncDirPrivate; }
  void set_sync_dir_private(const std::wstring& v) { m_syncDirPrivate = v; }
  const std::wstring& sync_dir_cache() const { return m_syncDirCache; }
  void set_sync_dir_cache(const std::wstring& v) { m_syncDirCache = v; }
  const std::wstring& download_dir() const { return m_downloadDir; }
  void set_downloaddir(const std::wstring& v) { m_downloadDir = v; }

 protected:
  // Protected, so outside code starts from GetInstance() and cannot make an empty context by
  // mistake.
  ClientContext() = default;

 private:
  std::wstring m_modulePath;
  std::string m_clientName;
  std::string m_clientVersion;
  std::string m_deviceId;
  std::string m_channel;
  std::string m_osVersion;
  std::wstring m_syncDirRoot;
  std::wstring m_syncDirPublic;
  std::wstring m_syncDirPrivate;
  std::wstring m_syncDirCache;
  std::wstring m_downloadDir;
};
