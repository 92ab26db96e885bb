/*
 * Reads and writes settings through a caching facade over one of two stores, an INI file or the
 * registry, and builds the accessors for users, remembered tokens and the display scale on it. A
 * facade call takes the provider pointer under the facade's lock and does the store's input and
 * output after releasing it. Init has to supply a provider first: until then writes are refused
 * and reads give the caller's default. The cache keeps values as text, integers included. Tokens
 * are encrypted before they reach the facade and decrypted after they leave it.
 */
#include "AppSettings.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cwchar>
#include <fstream>
#include <sstream>

#include "IniFile.h"
#include "LogTools.h"
#include "StringHelper.h"
#include "kernel/Scale.h"
#include "win32/NamedLock.h"
#include "win32/ProgramHome.h"
#include "win32/Registry.h"

namespace {

// config.ini is also rewritten by the port registry; both take this lock.
const char kConfigLock[] = "service_port_mgr";

// In an INI file a line break would split one entry into two lines, so SetString refuses text that
// has one.
bool HasLineBreak(const std::wstring& text) { return text.find_first_of(L"\r\n") != std::wstring::npos; }

std::wstring Truncated(std::wstring text, size_t maxChars) {
  // A buffer of maxChars holds maxChars - 1 characters and the terminator.
  if (maxChars == 0) return std::wstring();
  // With maxChars 260, at most 259 characters remain.
  if (text.size() > maxChars - 1) text.resize(maxChars - 1);
  return text;
}

bool EqualsNoCase(const std::wstring& a, const wchar_t* b) {
  std::wstring x = a, y = b;
  ToLowerW(x);
  ToLowerW(y);
  return x == y;
}

}  // namespace

// ------------------------------------------------------------ INI provider

int CINISettingProvider::SetPath(const std::wstring& path) {
  std::lock_guard<std::mutex> lk(m_lock);
  m_path = WideToUtf8(path);
  return SETTING_OK;
}

void CINISettingProvider::Close() {
  std::lock_guard<std::mutex> lk(m_lock);
  m_path.clear();
}

int CINISettingProvider::SetInt(const std::wstring& section, const std::wstring& key, int value) {
  return SetString(section, key, std::to_wstring(value));
}

int CINISettingProvider::SetString(const std::wstring& section, const std::wstring& key, const std::wstring& value) {
  std::string path;
  {
    std::lock_guard<std::mutex> lk(m_lock);
    path = m_path;
  }
  // In INI syntax "=" would end the key early and "]" the section name, so both are refused there;
  // the value may contain either.
  if (path.empty() || key.empty() || HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value) ||
      key.find(L'=') != std::wstring::npos || section.find(L']') != std::wstring::npos)
    return SETTING_E_FAIL;
  const std::string s = WideToUtf8(section), k = WideToUtf8(key), v = WideToUtf8(value);
  // Held from the load to the check below: the change is made on a loaded copy, and another
  // holder's change saved in between would be overwritten by Save.
  win32::NamedLock lock(kConfigLock);
  win32::NamedLockGuard hold(lock);
  CIniFile ini;
  ini.Load(path);  // a missing file starts empty
  ini.SetValue(s, k, v);
  ini.Save(path);
  // The INI class does not report a failed write: read the file back.
  CIniFile check;
  std::string stored;
  // A value that reads back different counts as a failure too, not only a missing one.
  if (check.Load(path) != 0 || check.GetValue(s, k, &stored) != 0 || stored != v) return SETTING_E_FAIL;
  return SETTING_OK;
}

void CINISettingProvider::GetString(std::wstring& out, const std::wstring& section, const std::wstring& key,
                                    const std::wstring& def, size_t maxChars) {
  std::string path;
  {
    std::lock_guard<std::mutex> lk(m_lock);
    path = m_path;
  }
  std::string value;
  bool found = false;
  // After Close the path is empty, so the file is not touched and the default is used.
  if (!path.empty()) {
    win32::NamedLock lock(kConfigLock);
    win32::NamedLockGuard hold(lock);
    CIniFile ini;
    found = ini.Load(path) == 0 && ini.GetValue(WideToUtf8(section), WideToUtf8(key), &value) == 0;
  }
  // The default is cut to maxChars as well.
  out = Truncated(found ? Utf8ToWide(value) : def, maxChars);
}

int CINISettingProvider::GetInt(const std::wstring& section, const std::wstring& key, int def) {
  std::wstring text;
  GetString(text, section, key, L"", 260);
  // A missing key and an empty value both give def. Other text goes through wcstol: "12px" gives
  // 12, and text without a leading number gives 0, not def.
  if (text.empty()) return def;
  return static_cast<int>(std::wcstol(text.c_str(), nullptr, 10));
}

// ------------------------------------------------------- registry provider

int CRegKeySettingProvider::SetPath(const std::wstring& path) {
  std::lock_guard<std::mutex> lk(m_lock);
  m_root = WideToUtf8(path);
  return SETTING_OK;
}

// Joins root and section with a backslash, so section "Users\bob" becomes a key two levels below
// the root; an empty section means the root itself.
std::string CRegKeySettingProvider::KeyOf(const std::wstring& section) const {
  std::string root;
  {
    std::lock_guard<std::mutex> lk(const_cast<std::mutex&>(m_lock));
    root = m_root;
  }
  return section.empty() ? root : root + "\\" + WideToUtf8(section);
}

int CRegKeySettingProvider::SetInt(const std::wstring& section, const std::wstring& key, int value) {
  // The cast keeps the bits: -1 is stored as 0xFFFFFFFF, and the cast in GetInt turns it back into
  // -1.
  return win32::Registry().SetDword(KeyOf(section), WideToUtf8(key), static_cast<uint32_t>(value)) ? 0 : 1;
}

int CRegKeySettingProvider::SetString(const std::wstring& section, const std::wstring& key, const std::wstring& value) {
  return win32::Registry().SetString(KeyOf(section), WideToUtf8(key), WideToUtf8(value)) ? 0 : 1;
}

void CRegKeySettingProvider::GetString(std::wstring& out, const std::wstring& section, const std::wstring& key,
                                       const std::wstring& def, size_t /*maxChars*/) {
  auto v = win32::Registry().GetString(KeyOf(section), WideToUtf8(key));
  // A stored empty text counts as absent here. The length limit is not applied by this provider.
  out = v && !v->empty() ? Utf8ToWide(*v) : def;
}

int CRegKeySettingProvider::GetInt(const std::wstring& section, const std::wstring& key, int def) {
  auto v = win32::Registry().GetDword(KeyOf(section), WideToUtf8(key));
  return v ? static_cast<int>(*v) : def;
}

// ------------------------------------------------------------------ facade

CAppSettingBase::~CAppSettingBase() = default;

// An unknown provider name returns 1 and leaves the present provider and cache as they were. A new
// provider gets its path before it is put in place, so other threads do not meet one without a
// path.
int CAppSettingBase::Init(const std::wstring& providerName, const std::wstring& path) {
  std::shared_ptr<ISettingProvider> provider;
  if (EqualsNoCase(providerName, L"INISettingProvider"))
    provider = std::make_shared<CINISettingProvider>();
  else if (EqualsNoCase(providerName, L"RegKeySettingProvider"))
    provider = std::make_shared<CRegKeySettingProvider>();
  else
    return 1;
  int result = provider->SetPath(path);
  std::lock_guard<std::mutex> lk(m_lock);
  m_provider = std::move(provider);
  // The cached values came from the previous store, so they go in the same locked step that
  // replaces it.
  m_cache.clear();
  return result;
}

int CAppSettingBase::Close() {
  std::shared_ptr<ISettingProvider> provider;
  {
    std::lock_guard<std::mutex> lk(m_lock);
    // Taking the pointer out under the lock lets the provider be closed outside it. A call that
    // copied the pointer earlier keeps the object alive until it ends.
    provider.swap(m_provider);
    m_cache.clear();
  }
  if (provider) provider->Close();
  return 0;
}

void CAppSettingBase::EnableCache(bool on) {
  std::lock_guard<std::mutex> lk(m_lock);
  m_cacheOn = on;
  if (!on) m_cache.clear();
}

void CAppSettingBase::ClearCache() {
  std::lock_guard<std::mutex> lk(m_lock);
  m_cache.clear();
}

std::shared_ptr<ISettingProvider> CAppSettingBase::Provider() const {
  std::lock_guard<std::mutex> lk(m_lock);
  return m_provider;
}

int CAppSettingBase::SetItem(const std::wstring& section, const std::wstring& key, int value) {
  // The text form serves only the cache, while the store gets the integer: 5 is compared and
  // cached as "5" but written with SetInt.
  return Write(section, key, std::to_wstring(value),
               [&](ISettingProvider& p) { return p.SetInt(section, key, value); });
}

int CAppSettingBase::SetItem(const std::wstring& section, const std::wstring& key, const std::wstring& value) {
  return Write(section, key, value, [&](ISettingProvider& p) { return p.SetString(section, key, value); });
}

// Common path of both SetItem overloads. The result 0 means stored. An unchanged cached value
// returns 1 without touching the store or telling the observers; a missing provider and a failed
// registry write give 1 too, so that number alone does not tell a caller which of them happened.
int CAppSettingBase::Write(const std::wstring& section, const std::wstring& key, const std::wstring& value,
                           const std::function<int(ISettingProvider&)>& write) {
  const std::wstring cacheKey = CacheKey(section, key);
  std::shared_ptr<ISettingProvider> provider;
  {
    std::lock_guard<std::mutex> lk(m_lock);
    if (m_cacheOn) {
      auto it = m_cache.find(cacheKey);
      if (it != m_cache.end() && it->second == value) return 1;
    }
    provider = m_provider;
  }
  if (!provider) {
    LogTools::LogPrintfW(L"CHECK_BOOL_ERR:m_pProvider--MSG:%s", L"m_pProvider Is Null.");
    return 1;
  }
  // Runs without m_lock, so slow file or registry work does not hold up other users of the
  // settings. The cache is changed only after it succeeds.
  int result = write(*provider);
  if (result != 0) {
    // The store kept what it had, and so does the cache.
    LogTools::LogPrintfW(L"CHECK_BOOL:hr == S_OK--MSG:\"CAppSettings::SetItem Error:%d\"", result);
    return result;
  }
  {
    std::lock_guard<std::mutex> lk(m_lock);
    if (m_cacheOn) m_cache[cacheKey] = value;
  }
  NotifyChange(section, key);
  return result;
}

std::wstring CAppSettingBase::GetItem(const std::wstring& section, const std::wstring& key, const std::wstring& def,
                                      size_t maxChars) {
  const auto read = [&](ISettingProvider& p) {
    std::wstring text;
    p.GetString(text, section, key, def, maxChars);
    return text;
  };
  std::wstring value;
  return Read(section, key, read, value) ? value : def;
}

int CAppSettingBase::GetItem(const std::wstring& section, const std::wstring& key, int def) {
  // Integers pass through the same text cache as strings: -3 is kept as "-3" and parsed back
  // below.
  const auto read = [&](ISettingProvider& p) { return std::to_wstring(p.GetInt(section, key, def)); };
  std::wstring value;
  if (!Read(section, key, read, value)) return def;
  return static_cast<int>(std::wcstol(value.c_str(), nullptr, 10));
}

// Common path of both GetItem overloads: the cache first, then the store through the callback.
// False means that there is no provider, and out is then left alone.
bool CAppSettingBase::Read(const std::wstring& section, const std::wstring& key,
                           const std::function<std::wstring(ISettingProvider&)>& read, std::wstring& out) {
  std::shared_ptr<ISettingProvider> provider;
  bool cacheOn;
  const std::wstring cacheKey = CacheKey(section, key);
  {
    std::lock_guard<std::mutex> lk(m_lock);
    provider = m_provider;
    cacheOn = m_cacheOn;
    if (!provider) return false;
    if (cacheOn) {
      auto it = m_cache.find(cacheKey);
      if (it != m_cache.end()) {
        out = it->second;
        return true;
      }
    }
  }
  out = read(*provider);
  if (cacheOn) {
    std::lock_guard<std::mutex> lk(m_lock);
    // Checked again because the cache may have been switched off, or the provider replaced, while
    // the store was being read; a value of the old store must not enter the new cache. The emplace
    // keeps an entry that a Write added meanwhile, as that one is newer.
    if (m_cacheOn && m_provider == provider) m_cache.emplace(cacheKey, out);
  }
  return true;
}

void CAppSettingBase::EnableNotify(bool on) {
  std::lock_guard<std::mutex> lk(m_lock);
  m_notifyOn = on;
}

void CAppSettingBase::NotifyChange(const std::wstring& section, const std::wstring& key) {
  std::vector<ChangeObserver> observers;
  {
    std::lock_guard<std::mutex> lk(m_lock);
    if (!m_notifyOn) return;
    // The observers are copied so that they run without m_lock, which is not recursive: an
    // observer may then read settings or add and remove observers without blocking itself. One
    // that another thread removes after this copy can still be called, so what it captured must
    // live that long.
    for (auto& [id, o] : m_observers) observers.push_back(o);
  }
  for (auto& o : observers) o(section, key);
}

int CAppSettingBase::AddObserver(ChangeObserver observer) {
  std::lock_guard<std::mutex> lk(m_lock);
  // Ids count upwards and are not handed out again after a removal, so an old id cannot remove a
  // later observer.
  int id = m_nextObserver++;
  m_observers[id] = std::move(observer);
  return id;
}

void CAppSettingBase::RemoveObserver(int id) {
  std::lock_guard<std::mutex> lk(m_lock);
  m_observers.erase(id);
}

// -------------------------------------------------------------- instances

CAppSettings& GetIniAppSettings() {
  // This instance and the registry one below share nothing: each has its own provider, cache and
  // observers, and needs its own Init.
  static CAppSettings settings;
  return settings;
}

CAppSettings& GetRegAppSettings() {
  static CAppSettings settings;
  return settings;
}

// -------------------------------------------------------- token at rest

namespace {

constexpr size_t kKeyBytes = 32;
// Twelve bytes is GCM's default IV length in OpenSSL, which is why neither function below sets a
// length.
constexpr size_t kIvBytes = 12;
constexpr size_t kTagBytes = 16;
const char kTokenPrefix[] = "gcm1:";

// The per-user key of remembered tokens: 32 random bytes in the
// configuration folder, made 0600 on first use.
bool TokenKey(unsigned char key[kKeyBytes]) {
  const std::string path = win32::ConfigDir() + "token.key";
  // Covers both the look for the file and its creation; otherwise two first callers could each
  // make a key, and a token sealed with the replaced one could not be opened again.
  win32::NamedLock lock("token_key");
  win32::NamedLockGuard hold(lock);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ssize_t n = ::read(fd, key, kKeyBytes);
    ::close(fd);
    // A file that is too short is not replaced: sealing and opening both give empty text for as
    // long as it stays there.
    if (n == static_cast<ssize_t>(kKeyBytes)) return true;
    LOG_ERROR_LINE("token.key is damaged; remembered tokens cannot be read");
    return false;
  }
  if (RAND_bytes(key, kKeyBytes) != 1) return false;
  return win32::ReplaceFileWhole(path, std::string_view(reinterpret_cast<const char*>(key), kKeyBytes), 0600) == 0;
}

// Gives the prefix followed by the Base64 of IV, ciphertext and tag, in that order, which
// OpenToken relies on. A 40-byte token makes 12 + 40 + 16 = 68 bytes before encoding. Any failure
// gives empty text.
std::string SealToken(const std::string& plain) {
  unsigned char key[kKeyBytes];
  unsigned char iv[kIvBytes];
  // Each sealing draws a new IV, since GCM loses its protection when one is repeated under the
  // same key.
  if (!TokenKey(key) || RAND_bytes(iv, kIvBytes) != 1) return std::string();
  std::string out(reinterpret_cast<char*>(iv), kIvBytes);
  std::string cipher(plain.size() + 16, '\0');
  unsigned char tag[kTagBytes];
  int len = 0, total = 0;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  bool ok =
      ctx && EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, iv) == 1 &&
      EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(cipher.data()), &len,
                        reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size())) == 1;
  total = len;
  // Each step runs only if the ones before it succeeded. The tag can be fetched only after this
  // final call.
  ok = ok && EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(cipher.data()) + total, &len) == 1;
  total += len;
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagBytes, tag) == 1;
  // Reached on failure as well; the free call accepts a null context.
  EVP_CIPHER_CTX_free(ctx);
  // Unlike a plain memset of a buffer about to go out of use, this wipe is not optimised away.
  OPENSSL_cleanse(key, sizeof key);
  if (!ok) return std::string();
  cipher.resize(static_cast<size_t>(total));
  out += cipher;
  out.append(reinterpret_cast<char*>(tag), kTagBytes);
  return kTokenPrefix + Base64Encode(out);
}

// Empty when the text is not ours or was changed.
std::string OpenToken(const std::string& sealed) {
  // The sizeof counts the terminator, hence the - 1: five characters are compared.
  if (sealed.compare(0, sizeof kTokenPrefix - 1, kTokenPrefix) != 0) return std::string();
  std::string raw = Base64Decode(std::string_view(sealed).substr(sizeof kTokenPrefix - 1));
  // Fewer than 28 bytes cannot hold IV and tag, and the unsigned subtraction for bodyLen would
  // wrap round. Exactly 28 bytes means an empty body.
  if (raw.size() < kIvBytes + kTagBytes) return std::string();
  unsigned char key[kKeyBytes];
  if (!TokenKey(key)) return std::string();
  const auto* iv = reinterpret_cast<const unsigned char*>(raw.data());
  const auto* body = iv + kIvBytes;
  const size_t bodyLen = raw.size() - kIvBytes - kTagBytes;
  unsigned char tag[kTagBytes];
  // Copied because the control call that sets the tag takes a pointer to non-const data.
  std::copy(body + bodyLen, body + bodyLen + kTagBytes, tag);
  std::string plain(bodyLen + 16, '\0');
  int len = 0, total = 0;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  bool ok = ctx && EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, iv) == 1 &&
            EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &len, body,
                              static_cast<int>(bodyLen)) == 1;
  total = len;
  // The expected tag has to be set before the final call, which compares it. What DecryptUpdate
  // wrote is unverified until then, so a mismatch discards it and returns empty text.
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagBytes, tag) == 1 &&
       EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(plain.data()) + total, &len) == 1;
  total += len;
  EVP_CIPHER_CTX_free(ctx);
  OPENSSL_cleanse(key, sizeof key);
  if (!ok) return std::string();
  plain.resize(static_cast<size_t>(total));
  return plain;
}

}  // namespace

// --------------------------------------------------------------- accessors

std::wstring MakeUserSection(const std::wstring& account) { return L"Users\\" + account; }

std::wstring GetBindPath() { return GetIniAppSettings().GetItem(L"user", L"BindPath", L"", 260); }
std::wstring GetLastUser() { return GetIniAppSettings().GetItem(L"user", L"LastUser", L"", 260); }

void SetLastUser(const std::wstring& account, CAppSettingBase& settings) {
  // EnumUsers lists the subkeys found here, so creating the key makes the account appear there
  // even before a value is stored under it. An empty account creates no key and just clears
  // LastUser.
  if (!account.empty()) win32::Registry().CreateKey(WideToUtf8(std::wstring(kAppUsersKey) + L"\\" + account));
  settings.SetItem(L"user", L"LastUser", account);
}

// Empty both when no token is stored and when the stored one cannot be opened; only the second
// case is logged. Either way the caller has no token to sign in with.
std::wstring GetUserToken(const std::wstring& account) {
  std::wstring sealed = GetRegAppSettings().GetItem(MakeUserSection(account), L"Token", L"", 1024);
  if (sealed.empty()) return sealed;
  std::string plain = OpenToken(WideToUtf8(sealed));
  if (plain.empty()) LogTools::LogPrintf("记住的登录凭据无法读取，需要重新登录");
  return Utf8ToWide(plain);
}

int SetUserToken(const std::wstring& account, const std::wstring& token) {
  std::string sealed;
  // An empty token is stored unsealed as empty text, which is how a remembered token is cleared.
  if (!token.empty()) {
    sealed = SealToken(WideToUtf8(token));
    // Returning here leaves an earlier stored token in place and keeps the plain one out of the
    // registry.
    if (sealed.empty()) {
      LOG_ERROR_LINE("the remembered token could not be encrypted; it is not stored");
      return 1;
    }
  }
  // Sealing the same token again gives different text because of the new IV, so the facade's check
  // for unchanged values does not skip this write.
  return GetRegAppSettings().SetItem(MakeUserSection(account), L"Token", Utf8ToWide(sealed));
}

std::wstring GetUserTokenExpireTime(const std::wstring& account) {
  return GetRegAppSettings().GetItem(MakeUserSection(account), L"TokenExpireTime", L"", 260);
}

int SetUserTokenExpireTime(const std::wstring& account, const std::wstring& expireTime) {
  return GetRegAppSettings().SetItem(MakeUserSection(account), L"TokenExpireTime", expireTime);
}

std::wstring GetDownLoadPath() { return GetIniAppSettings().GetItem(L"common", L"DownLoadPath", L"", 260); }
std::wstring GetServerAddress() { return GetIniAppSettings().GetItem(L"common", L"ServerAddress", L"", 260); }
std::wstring GetOemLoginLogo() { return GetIniAppSettings().GetItem(L"common", L"OemLoginLogo", L"", 260); }
std::wstring GetLastDirOpen() { return GetIniAppSettings().GetItem(L"common", L"last_dir_open", L"", 260); }
std::wstring GetLastUsedDns() { return GetIniAppSettings().GetItem(L"common", L"last_used_dns", L"", 260); }
std::wstring GetCommonValue(const std::wstring& key) { return GetIniAppSettings().GetItem(L"common", key, L"", 260); }
int SetCommonValue(const std::wstring& key, const std::wstring& value) {
  return GetIniAppSettings().SetItem(L"common", key, value);
}

// Passes 0 to SetScale when the setting is absent or refused, which leaves the choice to the
// desktop's scale.
void ApplyUiScaleSetting() {
  const std::wstring text = GetCommonValue(L"ui_scale");
  double scale = 0;
  if (!text.empty()) {
    wchar_t* end = nullptr;
    scale = std::wcstod(text.c_str(), &end);
    // The entire text must be a number: "abc" leaves end at the start and "1.5x" leaves it on the
    // "x", and both are refused, as is a number below or above the limits.
    if (end == text.c_str() || *end != L'\0' || scale < display::kMinScale || scale > display::kMaxScale) {
      LogTools::LogPrintfW(L"界面缩放设置无效：%s，使用桌面的缩放", text.c_str());
      scale = 0;
    } else {
      LogTools::LogPrintf("界面缩放按设置为%.2f", scale);
    }
  }
  display::SetScale(scale);
}

// Lists the accounts that have a key, the last user first. If the users key itself is missing, the
// call fails and the list is left empty.
int EnumUsers(std::vector<std::wstring>& users, CAppSettingBase& settings) {
  users.clear();
  win32::Registry reg;
  const std::string usersKey = WideToUtf8(kAppUsersKey);
  if (!reg.KeyExists(usersKey)) return SETTING_E_FAIL;
  for (const auto& name : reg.SubKeys(usersKey)) {
    std::wstring account = Utf8ToWide(name);
    if (account.size() > 260) continue;
    users.push_back(account);
  }
  const std::wstring last = settings.GetItem(L"user", L"LastUser", L"", 260);
  // Starts at 1 because an account at 0 is already in front. With a, b, c and last user c the
  // result is c, a, b: the others keep their order. A last user without a key is not added.
  for (size_t i = 1; i < users.size(); ++i) {
    if (users[i] == last) {
      users.erase(users.begin() + static_cast<std::ptrdiff_t>(i));
      users.insert(users.begin(), last);
      break;
    }
  }
  return SETTING_OK;
}

// The key is deleted first; if that fails, the cache and LastUser stay as they were.
int RemoveUser(const std::wstring& account, CAppSettingBase& settings) {
  if (account.empty()) return SETTING_E_FAIL;
  if (!win32::Registry().DeleteKey(WideToUtf8(std::wstring(kAppUsersKey) + L"\\" + account))) return SETTING_E_FAIL;
  // The registry instance's cache may hold the account's values.
  GetRegAppSettings().ClearCache();
  // Clears LastUser so that it does not name a removed account; the empty name keeps SetLastUser
  // from creating a key again.
  if (settings.GetItem(L"user", L"LastUser", L"", 260) == account) SetLastUser(L"", settings);
  return SETTING_OK;
}
