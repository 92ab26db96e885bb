#pragma once
// Step logging of the transfer code: the start line (where a step has one)
// only with the debug-log flag; the end line, registered on entry so that
// early returns write it too, with the flag or whenever the step's result is
// not 0.
#include <string>

#include "LogTools.h"
#include "http/ErrorNo.h"

class CStepLog {
 public:
  // `endFormat` holds one "%d" for the result.
  CStepLog(std::string startLine, std::string endFormat, const ErrorNo& result)
      : m_endFormat(std::move(endFormat)), m_result(result) {
    if (LogTools::DebugLogEnabled()) LogTools::LogPrintf("%s", startLine.c_str());
  }
  // A step without a start line.
  CStepLog(std::string endFormat, const ErrorNo& result) : m_endFormat(std::move(endFormat)), m_result(result) {}
  ~CStepLog() {
    if (LogTools::DebugLogEnabled() || m_result != Err_None)
      LogTools::LogPrintf(m_endFormat.c_str(), static_cast<int>(m_result));
  }
  CStepLog(const CStepLog&) = delete;
  CStepLog& operator=(const CStepLog&) = delete;

 private:
  std::string m_endFormat;
  const ErrorNo& m_result;
};
