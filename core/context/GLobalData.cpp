/*
 * Keeps the settings that hand-overs write and request threads read. The constructor derives the
 * cache folder and may shorten or lengthen the API time-out, InitGlobalData then accepts the hosts
 * once, and Reset lets it accept another set. The settings in m_state are guarded by m_mutex,
 * while the break flag is a separate atomic, so a thread waiting in sleep can poll it without the
 * lock.
 */
#include "context/GLobalData.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "IniFile.h"
#include "LogTools.h"
#include "StringHelper.h"
#include "win32/ProgramHome.h"

// Being static, the flag also covers copies of the object: once the hosts are taken,
// InitGlobalData on a copy returns early too.
std::atomic<bool> GLobalData::m_bIntalized{false};

GLobalData& GLobalData::GetInstance() {
  static GLobalData instance;
  return instance;
}

GLobalData::GLobalData() {
  std::string lib = win32::LoadedModulePath("libDrivehub.so");
  if (lib.empty()) lib = win32::ExecutablePath();
  auto slash = lib.rfind('/');
  // A library at "/opt/app/libDrivehub.so" gives "/opt/app/cache/"; a path without a slash gives
  // the relative "cache/".
  m_state.cacheDir = Utf8ToWide((slash == std::string::npos ? std::string() : lib.substr(0, slash + 1)) + "cache/");
  // Only tests set this: a test of what a stalled API call leads to waits
  // for the time-out it passes here, not for the minute a user gets. Whole
  // seconds, as the setting; anything else leaves the default.
  if (const char* t = std::getenv("CORVANTA_TEST_API_TIMEOUT")) {
    char* end = nullptr;
    const unsigned long seconds = std::strtoul(t, &end, 10);
    // "90" is taken; "90s" fails the end check, and "0" and "3601" fall outside the range.
    if (end != t && *end == '\0' && seconds > 0 && seconds <= 3600) m_state.apiTimeOut = static_cast<unsigned>(seconds);
  }
}

GLobalData::GLobalData(const GLobalData& other) {
  // Only the source needs locking, as no other thread can know the new object yet.
  std::lock_guard<std::mutex> lock(other.m_mutex);
  m_state = other.m_state;
  m_breakTry.store(other.m_breakTry.load());
}

GLobalData& GLobalData::operator=(const GLobalData& other) {
  if (this == &other) return *this;
  // Takes both mutexes without deadlock even if two threads assign in opposite directions. The
  // self-check above keeps one mutex from being locked twice.
  std::scoped_lock lock(m_mutex, other.m_mutex);
  m_state = other.m_state;
  m_breakTry.store(other.m_breakTry.load());
  return *this;
}

void GLobalData::InitGlobalData(bool useHttps, const std::string& apiHost, const std::string& uploadBlockHost,
                                const std::string& downloadBlockHost) {
  LogTools::LogPrintf("GLobalData::InitGlobalData进入");
  std::unique_lock<std::mutex> lock(m_mutex);
  // Tested under the lock, so of two threads starting at once only one stores its hosts.
  if (m_bIntalized.load()) {
    lock.unlock();
    LogTools::LogPrintf("GLobalData::InitGlobalData返回，GLobalData::m_bIntalized == true");
    return;
  }
  State& st = m_state;
  st.useHttps = useHttps;
  st.apiHost = apiHost;
  if (!st.apiHost.empty() && st.apiHost.back() == '\n') st.apiHost.pop_back();
  st.uploadHost = uploadBlockHost;
  st.downloadHost = downloadBlockHost;
  m_bIntalized.store(true);
  // The copy lets the log line below run without the lock and still show the values just stored.
  const State taken = st;
  lock.unlock();
  LogTools::LogPrintf("GLobalData: ureHttps:%d,APiHost=%s,uploadhost=%s,downloadhost=%s", taken.useHttps ? 1 : 0,
                      taken.apiHost.c_str(), taken.uploadHost.c_str(), taken.downloadHost.c_str());
}

void GLobalData::Reset() {
  LogTools::LogPrintf("GLobalData::Reset方法调用，重置全局设置");
  std::lock_guard<std::mutex> lock(m_mutex);
  // The next InitGlobalData is accepted again. Settings not cleared below, such as the media host
  // and the time-outs, keep their values.
  m_bIntalized.store(false);
  m_state.downloadHost.clear();
  m_state.uploadHost.clear();
  m_state.apiHost.clear();
  m_state.useHttps = false;
  m_state.cert.clear();
  m_state.keyInfo.keyText.clear();
}

void GLobalData::SetBlockHost(const std::string& host) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_state.downloadHost = m_state.uploadHost = host;
}

std::string GLobalData::GetCaFile() const {
  // Get has released the lock by the time it returns, so reading the ini file below holds up no
  // other thread.
  const std::string set = Get(&State::caFile);
  if (!set.empty()) return set;
  std::string home = win32::ProgramHome();
  CIniFile ini;
  if (ini.Load(home + "config.ini") != 0) return std::string();
  std::string value;
  if (ini.GetValue("common", "ca_file", &value) != 0 || value.empty()) return std::string();
  if (value[0] != '/') value = home + value;
  return value;
}

void GLobalData::SetUserAgent(const std::string& ua) {
  Set(&State::userAgent, ua);
  LogTools::LogPrintf("GLobalData::SetUserAgent方法调用，设置userAgent=%s", ua.c_str());
}

void GLobalData::SetCacheDir(const std::wstring& dir) {
  Set(&State::cacheDir, dir);
  LogTools::LogPrintfW(L"设置缓存目录为：%s", dir.c_str());
}

bool GLobalData::IsBreakTry() const { return m_breakTry.load(std::memory_order_relaxed); }

void GLobalData::SetBreakTry(bool on) { m_breakTry.store(on, std::memory_order_relaxed); }

void GLobalData::SetEncryptKeyInfo(uint64_t time, const std::string& clientKey, uint64_t xid, uint64_t domain,
                                   const std::string& keyText) {
  SetEncryptKeyInfo(VAesFileVR3::UsrEncryptKeyInfo_t{clientKey, time, xid, domain, xid, keyText});
}

void GLobalData::SetDefaultTimeOut(unsigned download, unsigned upload, unsigned api) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Arguments 10, 120, 0 store 30, 120, 30. A shorter API time-out from the environment is
  // overwritten here as well.
  m_state.downloadTimeOut = std::max(download, 30u);
  m_state.uploadTimeOut = std::max(upload, 30u);
  m_state.apiTimeOut = std::max(api, 30u);
}

bool GLobalData::sleep(unsigned ms) {
  if (ms <= 5) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return true;
  }
  unsigned slept = 0;
  while (true) {
    // A wait of 12 ms runs as 5, 5 and 2, polling the flag after 5 and 10; the min also keeps ms -
    // slept from wrapping below zero.
    unsigned slice = std::min(5u, ms - slept);
    std::this_thread::sleep_for(std::chrono::milliseconds(slice));
    slept += slice;
    if (slept >= ms) return true;
    if (IsBreakTry()) return false;
  }
}
