/*
 * Hands the command line to DraftwatchMain and returns its result as the exit code.
 */
#include "DraftwatchMain.h"

int main(int argc, char** argv) { return DraftwatchMain(argc, argv); }
