#pragma once
// Entry of the CorvantaApp program; returns its exit code.
//
// Start-up, in order: log the command line; an installer start
// ("-runAfterInstall") waits 3 s, starts the program again with
// "-run_as_desktop" and ends (or goes on itself when that fails); open the logs;
// take a web-started download request ("-web_large:" and the rest of the
// command line); start the embedded browser runtime (-1 when it cannot run);
// take the single-instance lock "CorvantaApp" (a later start of the same user
// hands its web request, or else an activation, to the running instance over
// the per-user socket, and exits with 0); install the crash handlers; set up
// the settings; end service programs left from an earlier run; fill the
// client identity; initialise the application module (language package,
// platform settings, hidden controller dialog); run the message loop.
//
// Ending it: the controller's quit command, or SIGTERM, SIGINT or SIGHUP,
// which end the message loop (or the start-up before it) normally. Tests end
// a headless instance with SIGTERM.
#include <functional>

#include "MainDlgSeams.h"

// The shipped program passes no `adjustSeams`; a test build of it may change
// the controller's seams there (for example, answer for the user).
int CorvantaAppMain(int argc, char** argv, const std::function<void(CMainDlgSeams&)>& adjustSeams = {});
