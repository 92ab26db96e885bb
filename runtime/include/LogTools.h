#pragma once
// Named rolling logs of every program. Lines are written through log4cplus
// into the LogWrenkit folder of the program home; known secrets are masked
// before a line is written.
#include <string>

// The channel of a message. Any other value writes to "Common_log".
enum LOG_TYPE_KEY : int {
  COMMON_LOG = 0,         // "Common_log"
  DB_LOG = 1,             // "Db_log"
  TASK_LOG = 2,           // "task_log"
  TASK_ERROR_LOG = 3,     // "task_error_log"
  LOCAL_CHANGE_LOG = 4,   // "local_change_log"
  CHANGE_FILTER_LOG = 5,  // "change_filter_log"
  PUSH_STATUS_LOG = 6,    // "push_status_log"
  RPC_CALL_LOG = 7,       // "rpc_call_log"
};

namespace LogTools {

// Level of a message: 0 trace … 5 fatal. Other values write nothing.
enum LogType : int {
  LOG_TRACE = 0,
  LOG_DEBUG = 1,
  LOG_INFO = 2,
  LOG_WARN = 3,
  LOG_ERROR = 4,
  LOG_FATAL = 5,
};

constexpr long kMaxLogFileSize = 10240000;
constexpr int kMaxBackupFiles = 2;

std::wstring GetLoggerName(int key);

// The file a key would write to for these inputs (see InitLog).
std::string LogFilePath(const std::wstring& file_name, const std::wstring& module_name);

// Sets a key up once per process: an empty file name means
// LogWrenkit/LogWrenkit_<module base name>.log, a name without a dot
// LogWrenkit/LogWrenkit_<name>.log, any other name is taken as a path inside
// LogWrenkit. Later calls for the same key do nothing. A key that writes
// before any InitLog is set up on its default: "Common_log" on the program's
// own common log, LogWrenkit/<program>.log, the others as for an empty name.
// Log files are 0600 in a private LogWrenkit (win32::MakePrivateTree), roll
// before a line would take them past kMaxLogFileSize, and take lines of at
// most kMaxLineBytes (LogToolsAppender.h); one process writes each.
void InitLog(const std::wstring& file_name, const std::wstring& module_name, int key);

void WriteWrenkitLog(const std::string& message, int level, int key);
void WriteLogW(const std::wstring& message, int level = LOG_WARN, int key = COMMON_LOG);

// printf-style entries. The narrow forms print "%P" and "%D" as they stand.
// The wide forms read formats the way the wide Windows formatter does: "%s"
// takes a wide string, "%S" a narrow one.
void LogPrintf(const char* format, ...);
void LogPrintfW(const wchar_t* format, ...);
void LogPrintfTo(int key, const char* format, ...);
void LogPrintfToW(int key, const wchar_t* format, ...);

// The calling thread's last error: code, ",错误描述：", the system's text.
std::wstring GetLastErrorText();
std::string GetLastErrorTextA();

// Writes the error line "<message>,代码文件:<file>,方法名称:<method>,代码行<line>"
// to "Common_log" at level 3. Callers use the macros at the end of this file,
// so that the line is always the caller's own.
void LogErrorLine(const std::string& message, const char* source_file, const char* method, int line);
void LogErrorLineW(const std::wstring& message, const char* source_file, const char* method, int line);

// The process-wide debug-log switch: when on, modules write their detailed
// lines (every request and answer, every task taken from a queue). Off at start.
void SetDebugLogEnabled(bool on);
bool DebugLogEnabled();

// Line holding, for programs that write many lines a second (the services):
// while on, the lines of every log file of the process (the run log's too)
// are held in memory and written together, at the latest about 100 ms after
// they came, when 32 KiB have gathered, when FlushLogs is called (the RPC
// server calls it before each answer it sends, so whoever reads an answer
// finds the lines written on the way to it) and when the process ends
// normally. Error lines and worse are never held: they are written at once,
// with the lines held before them, so a crash cannot lose them. Off at start.
void SetLineHolding(bool on);
// Writes every held line now.
void FlushLogs();
// The same from a crash handler: files another thread is writing just now
// are left alone.
void FlushLogsOnCrash();

// Forgets every set-up key and removes the appenders (tests only).
void ResetForTests();

}  // namespace LogTools

#define LOG_ERROR_LINE(msg) LogTools::LogErrorLine((msg), __FILE__, __FUNCTION__, __LINE__)
#define LOG_ERROR_LINE_AT(msg, source, method) LogTools::LogErrorLine((msg), (source), (method), __LINE__)
