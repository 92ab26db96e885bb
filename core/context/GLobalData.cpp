#include "context/GLobalData.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "IniFile.h"
#include "LogTools.h"
#include "StringHelper.h"
#include "win32/ProgramHome.h"

bool GLobalData::m_bIntalized = false;

GLobalData& GLobalData::GetInstance() {
  static GLobalData instance;
  return instance;
}

GLobalData::GLobalData() {
  std::string lib = win32::LoadedModulePath("libDrivehub.so");
  if (lib.empty()) lib = win32::ExecutablePath();
  auto slash = lib.rfind('/');
  m_cacheDir = Utf8ToWide((slash == std::string::npos ? std::string() : lib.substr(0, slash + 1)) + "cache/");
}

void GLobalData::InitGlobalData(bool useHttps, const std::string& apiHost, const std::string& uploadBlockHost,
                                const std::string& downloadBlockHost) {
  LogTools::LogPrintf("GLobalData::InitGlobalData进入");
  if (m_bIntalized) {
    LogTools::LogPrintf("GLobalData::InitGlobalData返回，GLobalData::m_bIntalized == true");
    return;
  }
  m_useHttps = useHttps;
  m_apiHost = apiHost;
  if (!m_apiHost.empty() && m_apiHost.back() == '\n') m_apiHost.pop_back();
  m_uploadHost = uploadBlockHost;
  m_downloadHost = downloadBlockHost;
  m_bIntalized = true;
  LogTools::LogPrintf("GLobalData: ureHttps:%d,APiHost=%s,uploadhost=%s,downloadhost=%s", m_useHttps ? 1 : 0,
                      m_apiHost.c_str(), m_uploadHost.c_str(), m_downloadHost.c_str());
}

void GLobalData::Reset() {
  LogTools::LogPrintf("GLobalData::Reset方法调用，重置全局设置");
  m_bIntalized = false;
  m_downloadHost.clear();
  m_uploadHost.clear();
  m_apiHost.clear();
  m_useHttps = false;
  m_cert.clear();
  m_keyInfo.keyText.clear();
}

std::string GLobalData::GetCaFile() const {
  if (!m_caFile.empty()) return m_caFile;
  std::string home = win32::ProgramHome();
  CIniFile ini;
  if (ini.Load(home + "config.ini") != 0) return std::string();
  std::string value;
  if (ini.GetValue("common", "ca_file", &value) != 0 || value.empty()) return std::string();
  if (value[0] != '/') value = home + value;
  return value;
}

void GLobalData::SetUserAgent(const std::string& ua) {
  m_userAgent = ua;
  LogTools::LogPrintf("GLobalData::SetUserAgent方法调用，设置userAgent=%s", ua.c_str());
}

void GLobalData::SetCacheDir(const std::wstring& dir) {
  m_cacheDir = dir;
  LogTools::LogPrintfW(L"设置缓存目录为：%s", dir.c_str());
}

bool GLobalData::IsBreakTry() const {
  return std::atomic_ref<bool>(const_cast<bool&>(m_breakTry)).load(std::memory_order_relaxed);
}

void GLobalData::SetBreakTry(bool on) { std::atomic_ref<bool>(m_breakTry).store(on, std::memory_order_relaxed); }

void GLobalData::SetEncryptKeyInfo(uint64_t time, const std::string& clientKey, uint64_t xid, uint64_t domain,
                                   const std::string& keyText) {
  m_keyInfo.clientKey = clientKey;
  m_keyInfo.keyText = keyText;
  m_keyInfo.TIME = time;
  m_keyInfo.XID = xid;
  m_keyInfo.DOMAIN = domain;
  m_keyInfo.USER = xid;
}

void GLobalData::SetDefaultTimeOut(unsigned download, unsigned upload, unsigned api) {
  m_downloadTimeOut = std::max(download, 30u);
  m_uploadTimeOut = std::max(upload, 30u);
  m_apiTimeOut = std::max(api, 30u);
}

bool GLobalData::sleep(unsigned ms) {
  if (ms <= 5) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return true;
  }
  unsigned slept = 0;
  while (true) {
    unsigned slice = std::min(5u, ms - slept);
    std::this_thread::sleep_for(std::chrono::milliseconds(slice));
    slept += slice;
    if (slept >= ms) return true;
    if (IsBreakTry()) return false;
  }
}
