#pragma once

// Entry of the Crashpost program; returns its exit code.
int CrashpostMain(int argc, char** argv);
