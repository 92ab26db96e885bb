#pragma once
// The file appender behind every log of the system (LogTools and the run
// log), and the bound on one line.
#include <log4cplus/appender.h>
#include <string>
#include <string_view>

namespace LogTools {

// The longest line a log file takes; a longer message is cut (see CutForLog).
constexpr size_t kMaxLineBytes = 64 * 1024;

// `text` when it fits kMaxLineBytes, else its start (never half a UTF-8
// character) followed by "...[cut, <length> bytes]".
std::string CutForLog(std::string_view text);

// A message as a log line takes it: cut as CutForLog does, its secrets masked
// (secret::Redact) before the mark is added.
std::string MaskedLine(std::string_view text);

// A rolling log file: written by one process; created 0600 in a private
// folder (win32::MakePrivateTree) whatever the umask; rolled to
// <path>.1 … <path>.<backups> before a line would take it past `max_size`
// (so only a single line longer than `max_size` can pass it), each line cut
// at kMaxLineBytes.
log4cplus::SharedAppenderPtr MakeRollingAppender(const std::string& path, long max_size, int backups);

}  // namespace LogTools
