#pragma once
// The two function objects through which callers follow and stop long
// operations, and the kinds of progress they are told about.
#include <functional>

namespace VRFILE_UPDOWN {

enum ProgressType : int {
  PT_HASH = 1,      // file size, bytes hashed so far, 0
  PT_UPLOAD = 2,    // file size, bytes sent so far, bytes sent since the last report
  PT_DOWNLOAD = 3,  // file size, bytes received so far, bytes received since the last report
};

// True asks the running operation to stop; it then ends with Err_UserCancel.
using CancelDelegate = std::function<bool()>;
// The engines ignore the answer; request variants without a cancel delegate of
// their own take true as a stop request.
using ProgressDelegate = std::function<bool(ProgressType, double, double, double)>;

}  // namespace VRFILE_UPDOWN
