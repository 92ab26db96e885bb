#pragma once
// The window-system types and calls the library is written against: the
// process's own message kernel (global Win32-style names).
#include <algorithm>
#include <cstdint>

#include "kernel/Message.h"

namespace DuiLib {

using ::HWND;
using ::LPARAM;
using ::LRESULT;
using ::MSG;
using ::POINT;
using ::RECT;
using ::SIZE;
using ::UINT;
using ::WPARAM;

}  // namespace DuiLib
