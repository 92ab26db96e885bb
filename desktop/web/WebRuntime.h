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
#include <string>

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

// The certificate authorities that HTTPS pages may chain to besides the
// system's: the ones the program's own requests trust (a CA file of its
// settings, PEM text). A page whose certificate chains to none of the
// system's CAs loads only when its chain verifies against these for the
// page's host with no other fault; nothing a page or server sends turns
// verification off. Set by the program before its first view (any time:
// later loads use the new set); empty members add nothing.
struct TrustedAuthorities {
  std::string caFile;  // a PEM file of CA certificates
  std::string caPem;   // PEM text of CA certificates
};
void SetTrustedAuthorities(const TrustedAuthorities& authorities);
TrustedAuthorities GetTrustedAuthorities();

}  // namespace web
