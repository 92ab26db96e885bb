#pragma once
// The interface program's settings: config.ini in the program home and the
// program's branch of the per-user registry store. Both are reached through
// CAppSettingBase, which sits on a storage provider and keeps a cache of the
// values read and written, and through the typed accessors below.
//
// Threads: any thread may read and write; the cache is guarded, provider calls
// run outside the lock, so two writers of one key reach the store in either
// order. The cache takes a written value only after the store took it.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Results of the providers and the facade.
constexpr int SETTING_OK = 0;
constexpr int SETTING_E_FAIL = static_cast<int>(0x80004005u);

// The registry branch of the program and the key of its remembered accounts.
inline constexpr wchar_t kAppRegistryRoot[] = L"Software\\Vornhold\\CorvantaApp";
inline constexpr wchar_t kAppUsersKey[] = L"Software\\Vornhold\\CorvantaApp\\Users";

class ISettingProvider {
 public:
  virtual ~ISettingProvider() = default;
  // The file (INI) or the key under which sections live (registry).
  virtual int SetPath(const std::wstring& path) = 0;
  virtual void Close() = 0;
  virtual int SetInt(const std::wstring& section, const std::wstring& key, int value) = 0;
  virtual int SetString(const std::wstring& section, const std::wstring& key, const std::wstring& value) = 0;
  virtual void GetString(std::wstring& out, const std::wstring& section, const std::wstring& key,
                         const std::wstring& def, size_t maxChars) = 0;
  virtual int GetInt(const std::wstring& section, const std::wstring& key, int def) = 0;
};

// An INI file with the profile functions' habits: a missing key gives the
// default, reads are limited to maxChars - 1 characters, the section with the
// empty name is the part before the first header. Every write rewrites the
// file under the lock that the port registry takes for the same file.
// A section, key or value holding a line break is refused (it would write
// lines of its own into the file).
class CINISettingProvider : public ISettingProvider {
 public:
  int SetPath(const std::wstring& path) override;
  void Close() override;
  int SetInt(const std::wstring& section, const std::wstring& key, int value) override;
  int SetString(const std::wstring& section, const std::wstring& key, const std::wstring& value) override;
  void GetString(std::wstring& out, const std::wstring& section, const std::wstring& key, const std::wstring& def,
                 size_t maxChars) override;
  int GetInt(const std::wstring& section, const std::wstring& key, int def) override;

 private:
  std::mutex m_lock;
  std::string m_path;
};

// The per-user registry store (platform/win32 Registry): the key of a section
// is root + "\" + section (the root alone for the empty section). 0 when
// written, 1 otherwise. The maximum number of characters is not applied.
class CRegKeySettingProvider : public ISettingProvider {
 public:
  int SetPath(const std::wstring& path) override;
  void Close() override {}
  int SetInt(const std::wstring& section, const std::wstring& key, int value) override;
  int SetString(const std::wstring& section, const std::wstring& key, const std::wstring& value) override;
  void GetString(std::wstring& out, const std::wstring& section, const std::wstring& key, const std::wstring& def,
                 size_t maxChars) override;
  int GetInt(const std::wstring& section, const std::wstring& key, int def) override;

 private:
  std::string KeyOf(const std::wstring& section) const;

  std::mutex m_lock;
  std::string m_root;
};

class CAppSettingBase {
 public:
  using ChangeObserver = std::function<void(const std::wstring& section, const std::wstring& key)>;

  CAppSettingBase() = default;
  virtual ~CAppSettingBase();
  CAppSettingBase(const CAppSettingBase&) = delete;
  CAppSettingBase& operator=(const CAppSettingBase&) = delete;

  // "INISettingProvider" or "RegKeySettingProvider" (any case) on `path`:
  // the provider's result (0); 1 for any other name.
  virtual int Init(const std::wstring& providerName, const std::wstring& path);
  // Closes and drops the provider and empties the cache; 0.
  virtual int Close();
  // Switching the cache off empties it.
  virtual void EnableCache(bool on);
  virtual void ClearCache();
  // 0 when written; 1 when the cache already holds the same text (nothing is
  // written) or there is no provider; else the provider's result (the cache
  // then keeps what it had).
  virtual int SetItem(const std::wstring& section, const std::wstring& key, int value);
  virtual int SetItem(const std::wstring& section, const std::wstring& key, const std::wstring& value);
  virtual std::wstring GetItem(const std::wstring& section, const std::wstring& key, const std::wstring& def,
                               size_t maxChars);
  virtual int GetItem(const std::wstring& section, const std::wstring& key, int def);
  virtual void EnableNotify(bool on);
  // Calls every observer with (section, key) when notification is on.
  virtual void NotifyChange(const std::wstring& section, const std::wstring& key);

  // Observers are called on the writing thread after a successful write.
  int AddObserver(ChangeObserver observer);
  void RemoveObserver(int id);

 private:
  static std::wstring CacheKey(const std::wstring& section, const std::wstring& key) { return section + L"$" + key; }
  std::shared_ptr<ISettingProvider> Provider() const;
  // Writes through the provider; the cache takes `value` only after success.
  int Write(const std::wstring& section, const std::wstring& key, const std::wstring& value,
            const std::function<int(ISettingProvider&)>& write);
  // Reads through the cache: the cached text, else what `read` gives from the
  // provider (then cached as text). False, and `out` untouched, without a
  // provider.
  bool Read(const std::wstring& section, const std::wstring& key,
            const std::function<std::wstring(ISettingProvider&)>& read, std::wstring& out);

  mutable std::mutex m_lock;  // cache, provider pointer and observers
  std::shared_ptr<ISettingProvider> m_provider;
  bool m_cacheOn = true;
  std::map<std::wstring, std::wstring> m_cache;
  bool m_notifyOn = true;
  int m_nextObserver = 1;
  std::map<int, ChangeObserver> m_observers;
};

class CAppSettings : public CAppSettingBase {};

// The two process-wide instances, made on first use. The program's entry
// points them at config.ini in the program home and at kAppRegistryRoot.
CAppSettings& GetIniAppSettings();
CAppSettings& GetRegAppSettings();

// Typed accessors (INI: config.ini; registry: the registry instance).
std::wstring GetBindPath();
std::wstring GetLastUser();
// Creates the account's key under Users, then sets user/LastUser.
void SetLastUser(const std::wstring& account, CAppSettingBase& settings);
std::wstring MakeUserSection(const std::wstring& account);
// The remembered session token of an account. It is stored encrypted
// (AES-256-GCM with a per-user random key in the configuration folder, 0600);
// a value that cannot be decrypted reads as empty (the user logs in again).
std::wstring GetUserToken(const std::wstring& account);
int SetUserToken(const std::wstring& account, const std::wstring& token);
std::wstring GetUserTokenExpireTime(const std::wstring& account);
int SetUserTokenExpireTime(const std::wstring& account, const std::wstring& expireTime);
std::wstring GetDownLoadPath();
std::wstring GetServerAddress();
std::wstring GetOemLoginLogo();
std::wstring GetLastDirOpen();
std::wstring GetLastUsedDns();
std::wstring GetCommonValue(const std::wstring& key);
int SetCommonValue(const std::wstring& key, const std::wstring& value);
// The scale the windows are drawn at when config.ini names one: "ui_scale"
// under [common], 1 to 4 (1.5: half as large again). Set on the display
// (kernel/Scale.h) over the desktop's own; without a usable value the
// desktop's stands. Called once the settings are open, before any window.
void ApplyUiScaleSetting();
// The remembered accounts in the store's order, user/LastUser of `settings`
// first when it is one of them. SETTING_E_FAIL when there is no Users key.
int EnumUsers(std::vector<std::wstring>& users, CAppSettingBase& settings);
// Forgets the account; empties user/LastUser when it named it.
// SETTING_E_FAIL when the account's key does not exist or cannot be deleted.
int RemoveUser(const std::wstring& account, CAppSettingBase& settings);
