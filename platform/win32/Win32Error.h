#pragma once
// The Windows error numbers the programs test, and the thread's last error.
#include <string>

namespace win32 {

enum : unsigned {
  ERROR_SUCCESS = 0,
  ERROR_INVALID_FUNCTION = 1,
  ERROR_FILE_NOT_FOUND = 2,
  ERROR_PATH_NOT_FOUND = 3,
  ERROR_TOO_MANY_OPEN_FILES = 4,
  ERROR_ACCESS_DENIED = 5,
  ERROR_INVALID_HANDLE = 6,
  ERROR_NOT_ENOUGH_MEMORY = 8,
  ERROR_WRITE_PROTECT = 19,
  ERROR_NOT_READY = 21,
  ERROR_SHARING_VIOLATION = 32,
  ERROR_LOCK_VIOLATION = 33,
  ERROR_HANDLE_DISK_FULL = 39,
  ERROR_NOT_SUPPORTED = 50,
  ERROR_FILE_EXISTS = 80,
  ERROR_INVALID_PARAMETER = 87,
  ERROR_BROKEN_PIPE = 109,
  ERROR_DISK_FULL = 112,
  ERROR_INSUFFICIENT_BUFFER = 122,
  ERROR_INVALID_NAME = 123,
  ERROR_DIR_NOT_EMPTY = 145,
  ERROR_BUSY = 170,
  ERROR_ALREADY_EXISTS = 183,
  ERROR_FILENAME_EXCED_RANGE = 206,
  ERROR_DIRECTORY = 267,
  ERROR_TIMEOUT = 1460,
};

// Maps an errno value to the Windows error number of the same meaning.
unsigned Win32ErrorFromErrno(int err);

// The calling thread's last error, as GetLastError() would give it.
unsigned GetLastError();
void SetLastError(unsigned code);
// Sets the last error from the current errno and returns it.
unsigned SetLastErrorFromErrno();

// The system's text for a Windows error number ("" when unknown).
std::string ErrorText(unsigned code);

}  // namespace win32
