#pragma once
// The transfer service reads its session through the core library's session
// snapshot: "init_user_info" publishes one, a task takes the current one once
// when it starts.
#include "session/SessionSnapshot.h"

namespace ServiceSession = session_snapshot;
