#pragma once
// The run log of the service programs: one rolling file (51200000 bytes,
// 5 backups) on the log4cplus logger "Quillmark". Lines start with
// "info : ", "warning : " or "error : " and carry the call site.
#include <log4cplus/logger.h>
#include <string>

constexpr long kRunLogMaxFileSize = 51200000;
constexpr int kRunLogMaxBackups = 5;

void InitRunLog(const std::wstring& full_path);
log4cplus::Logger GetRunLogger();

void RunLogWrite(int log4cplus_level, const std::string& text, const char* file, int line);
void RunLogPrintf(int log4cplus_level, const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

#define RUNLOG_INFO(...) RunLogPrintf(log4cplus::INFO_LOG_LEVEL, __FILE__, __LINE__, __VA_ARGS__)
#define RUNLOG_WARN(...) RunLogPrintf(log4cplus::WARN_LOG_LEVEL, __FILE__, __LINE__, __VA_ARGS__)
#define RUNLOG_ERROR(...) RunLogPrintf(log4cplus::ERROR_LOG_LEVEL, __FILE__, __LINE__, __VA_ARGS__)
