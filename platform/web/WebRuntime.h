#pragma once
// Start and stop of the embedded browser runtime of the interface program.
// The program starts it once before anything else that could show a page and
// stops it as the very last step on every way out (views still open are
// closed first).
//
// The back-end (WebView.h) is chosen at the start: WebKitGTK when an X server
// is reachable (DISPLAY set, CORVANTA_HEADLESS not "1") and this build has
// it, else the headless recording back-end. CORVANTA_WEB_BACKEND=recording
// forces the recording back-end.
namespace web {

enum class Backend { None, Recording, WebKit };

// False when the runtime cannot run; the program then ends with -1. A second
// call while running answers true and changes nothing.
bool InitializeRuntime();
// The same with the back-end given (tests). False when that back-end cannot
// start here (no WebKitGTK, no X server).
bool InitializeRuntime(Backend backend);
// Safe to call when InitializeRuntime failed or was never called.
void ShutdownRuntime();
bool IsRuntimeRunning();
Backend GetBackend();

}  // namespace web
