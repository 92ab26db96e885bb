// A build without WebKitGTK: only the recording back-end exists.
#include "WebViewInternal.h"

namespace web::detail {
std::unique_ptr<Engine> MakeWebKitEngine() { return nullptr; }
}  // namespace web::detail
