/*
 * Passes the process arguments to CrashpostMain and returns its exit code.
 */
#include "CrashpostMain.h"

int main(int argc, char** argv) { return CrashpostMain(argc, argv); }
