/*
 * Sends the program's messages to a rolling log file through a named log4cplus logger. InitRunLog
 * attaches the file to that logger; RunLogPrintf formats its arguments and passes the text to
 * RunLogWrite, which masks it and adds a level prefix.
 */
#include "RunLog.h"

#include <cstdarg>
#include <mutex>

#include <log4cplus/fileappender.h>
#include <log4cplus/initializer.h>
#include <log4cplus/layout.h>

#include "LogToolsAppender.h"
#include "SecretRedact.h"
#include "StringHelper.h"
#include "win32/ProgramHome.h"

void InitRunLog(const std::wstring& full_path) {
  static std::once_flag once;
  std::call_once(once, [] { log4cplus::initialize(); });
  std::string path = WideToUtf8(full_path);
  try {
    log4cplus::SharedAppenderPtr appender = LogTools::MakeRollingAppender(path, kRunLogMaxFileSize, kRunLogMaxBackups);
    appender->setName("Quillmark");
    appender->setLayout(
        std::unique_ptr<log4cplus::Layout>(new log4cplus::PatternLayout("%D{%m/%d/%y %H:%M:%S}    %m[%l]%n")));
    GetRunLogger().addAppender(appender);
  } catch (...) {
    // A run log that cannot be opened leaves the program running.
  }
}

log4cplus::Logger GetRunLogger() { return log4cplus::Logger::getInstance("Quillmark"); }

void RunLogWrite(int level, const std::string& text, const char* file, int line) {
  // A level between two thresholds takes the lower one's prefix, and FATAL (50000) lies above
  // ERROR (40000), so it also gives "error : ".
  const char* prefix = level >= log4cplus::ERROR_LOG_LEVEL  ? "error : "
                       : level >= log4cplus::WARN_LOG_LEVEL ? "warning : "
                                                            : "info : ";
  auto logger = GetRunLogger();
  // forcedLog does no level check of its own, so this one decides, and it spares dropped messages
  // the masking.
  if (!logger.isEnabledFor(level)) return;
  logger.forcedLog(level, prefix + LogTools::MaskedLine(text), file ? file : "", line);
}

void RunLogPrintf(int level, const char* file, int line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = VFormatString(format, args);
  va_end(args);
  RunLogWrite(level, text, file, line);
}
