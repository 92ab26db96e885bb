#pragma once
// How the file browser reaches the service programs: the program's service
// calls (ServiceCalls.h), an envelope request to the operations daemon, the
// transfer service or the online-edit service, or a call by name to the task
// database service. The file browser's code names them by its own names; a
// test passes its own calls (one that looks at each request and hands it
// on) to the control's constructor and to the request functions.
//
// Any thread may call; calls block for up to their time-out (seconds).
#include <string>

#include "ServiceCalls.h"
#include "kernel/Message.h"

using FileViewService = ClientService;
using CFileViewChannel = CServiceCalls;

// The process's channel: the program's service calls.
inline CFileViewChannel& DefaultFileViewChannel() { return DefaultServiceCalls(); }

// Time-outs of the requests, in seconds, as the callers pass them.
constexpr int kFileViewCallTimeout = 60;
constexpr int kFileViewBatchTimeout = 1200000;
