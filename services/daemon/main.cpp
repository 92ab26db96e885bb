/*
 * Hands the process over to KeeperdMain and returns its exit code.
 */
#include "KeeperdMain.h"

int main(int argc, char** argv) { return KeeperdMain(argc, argv); }
