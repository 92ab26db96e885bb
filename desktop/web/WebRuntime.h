#pragma once
// Start and stop of the embedded browser runtime of the interface program.
//
// The program readies the runtime once at its start (InitializeRuntime());
// the back-end itself is loaded and started by the first CreateWebView, so a
// run that shows no page (the login form, the tray) never pays for it: the
// WebKitGTK back-end lives in a module of its own (libCorvantaWebKit.so,
// beside the program) that is mapped only then, with GTK, WebKit and their
// libraries. The program stops the runtime as the very last step on every
// way out (views still open are closed first).
//
// The back-end (WebView.h) is chosen when it starts: WebKitGTK when an X
// server is reachable (DISPLAY set, CORVANTA_HEADLESS not "1") and the module
// loads and starts, else the headless recording back-end.
// CORVANTA_WEB_BACKEND=recording forces the recording back-end.
//
// Every function here may be called from any thread.
namespace web {

enum class Backend { None, Recording, WebKit };

// Readies the runtime: the first CreateWebView starts the back-end. Sets the
// environment the WebKit back-end needs now, while the program has few
// threads. False when the runtime could never run; the program then ends
// with -1. A second call changes nothing.
bool InitializeRuntime();
// Starts the given back-end now (tests). False when that back-end cannot
// start here (no WebKitGTK module, no X server), or another one runs.
bool InitializeRuntime(Backend backend);
// Stops a running back-end and forgets InitializeRuntime: no view can be
// created until the runtime is readied or started again. Safe to call when
// InitializeRuntime failed or was never called.
void ShutdownRuntime();
// True while a back-end runs (after the first view, or InitializeRuntime
// with a back-end).
bool IsRuntimeRunning();
// The running back-end; None before the first view.
Backend GetBackend();

}  // namespace web
