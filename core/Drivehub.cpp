// The core library. Its request, session, operation and transfer modules are
// added beside this file as they are built.
#include "LogTools.h"

namespace drivehub {
// Version of the library's exported interface.
const char* LibraryVersion() { return "1.0.0.0"; }
}  // namespace drivehub
