/*
 * Translates errno values to Windows error numbers, keeps a last error for each thread and gives
 * the text of a number. After a failed system call, SetLastErrorFromErrno() maps errno and stores
 * the result for a later GetLastError() on the same thread. ErrorText() works only from the number
 * it is given and leaves the stored one alone. Several errno values can share one number, so the
 * mapping cannot be turned back.
 */
#include "win32/Win32Error.h"

#include <cerrno>
#include <unordered_map>

namespace win32 {

namespace {
// A failure on one thread does not show on another. The value stays until it is set again; reading
// it does not clear it.
thread_local unsigned t_last_error = ERROR_SUCCESS;
}

unsigned Win32ErrorFromErrno(int err) {
  switch (err) {
    case 0:
      return ERROR_SUCCESS;
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM:
      return ERROR_ACCESS_DENIED;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EROFS:
      return ERROR_WRITE_PROTECT;
    case ETXTBSY:
      return ERROR_SHARING_VIOLATION;
    // EAGAIN has the same value on Linux and lands here too; a case of its own would be a
    // duplicate label and not compile.
    case EWOULDBLOCK:
      return ERROR_LOCK_VIOLATION;
    case ENOSPC:
    // A used-up quota is reported like a full disk.
    case EDQUOT:
      return ERROR_DISK_FULL;
    case ENOSYS:
    case EOPNOTSUPP:
      return ERROR_NOT_SUPPORTED;
    case EEXIST:
      return ERROR_ALREADY_EXISTS;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case EPIPE:
      return ERROR_BROKEN_PIPE;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case EBUSY:
      return ERROR_BUSY;
    case EISDIR:
      return ERROR_DIRECTORY;
    case ETIMEDOUT:
      return ERROR_TIMEOUT;
    case EILSEQ:
      return ERROR_INVALID_NAME;
    default:
      // Not zero, so an errno without a case, such as EIO, still reads as a failure.
      return ERROR_INVALID_FUNCTION;
  }
}

unsigned GetLastError() { return t_last_error; }
void SetLastError(unsigned code) { t_last_error = code; }

// Call it straight after the failed call, since another library call in between may change errno.
// An errno of 0 stores ERROR_SUCCESS.
unsigned SetLastErrorFromErrno() {
  t_last_error = Win32ErrorFromErrno(errno);
  return t_last_error;
}

std::string ErrorText(unsigned code) {
  // Built once, on the first call; C++ makes that initialization safe between threads.
  static const std::unordered_map<unsigned, const char*> texts = {
      {ERROR_SUCCESS, "The operation completed successfully."},
      {ERROR_INVALID_FUNCTION, "Incorrect function."},
      {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
      {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."},
      {ERROR_TOO_MANY_OPEN_FILES, "The system cannot open the file."},
      {ERROR_ACCESS_DENIED, "Access is denied."},
      {ERROR_INVALID_HANDLE, "The handle is invalid."},
      {ERROR_NOT_ENOUGH_MEMORY, "Not enough memory resources are available to process this command."},
      {ERROR_WRITE_PROTECT, "The media is write protected."},
      {ERROR_NOT_READY, "The device is not ready."},
      {ERROR_SHARING_VIOLATION, "The process cannot access the file because it is being used by another process."},
      {ERROR_LOCK_VIOLATION,
       "The process cannot access the file because another process has locked a portion of the file."},
      {ERROR_HANDLE_DISK_FULL, "The disk is full."},
      {ERROR_NOT_SUPPORTED, "The request is not supported."},
      {ERROR_FILE_EXISTS, "The file exists."},
      {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
      {ERROR_BROKEN_PIPE, "The pipe has been ended."},
      {ERROR_DISK_FULL, "There is not enough space on the disk."},
      {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small."},
      {ERROR_INVALID_NAME, "The filename, directory name, or volume label syntax is incorrect."},
      {ERROR_DIR_NOT_EMPTY, "The directory is not empty."},
      {ERROR_BUSY, "The requested resource is in use."},
      {ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists."},
      {ERROR_FILENAME_EXCED_RANGE, "The filename or extension is too long."},
      {ERROR_DIRECTORY, "The directory name is invalid."},
      {ERROR_TIMEOUT, "This operation returned because the timeout period expired."},
  };
  auto it = texts.find(code);
  // Known texts end in a line break, as FormatMessage gives them: 5 yields "Access is denied."
  // plus "\r\n". An unknown number yields an empty string without the break, so callers can test
  // for it with empty().
  return it == texts.end() ? std::string() : std::string(it->second) + "\r\n";
}

}  // namespace win32
