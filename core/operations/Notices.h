#pragma once
// The notices the file service keeps for the user: system announcements
// (CSystemNotice) and company broadcasts (CCompanyNotice). Each operation is
// one JSON API request on the calling thread; the answer text is kept as it
// came, success or not, for the message centre to read (GetResult). Objects
// are copyable; the operations daemon makes one per request.
#include <cstdint>
#include <string>

#include "http/ErrorNo.h"

class CSystemNotice {
 public:
  explicit CSystemNotice(const std::string& token) : m_token(token) {}
  ErrorNo GetFragment(int32_t hint, int32_t pageMax);
  ErrorNo GetUnRead(int32_t cursor);
  ErrorNo GetRead(int32_t announceId);
  ErrorNo MarkNotice(int32_t announceId);
  ErrorNo DeleteNotice(int32_t announceId);
  ErrorNo GetIdList();
  std::string& GetResult() { return m_answer; }

 private:
  std::string m_token;
  std::string m_answer;
};

class CCompanyNotice {
 public:
  explicit CCompanyNotice(const std::string& token) : m_token(token) {}
  ErrorNo GetUnRead(int32_t cursor);
  ErrorNo GetRead(int32_t broadcastId);
  ErrorNo DeleteNotice(int32_t broadcastId);
  ErrorNo GetIdList();
  std::string& GetResult() { return m_answer; }

 private:
  std::string m_token;
  std::string m_answer;
};
