/*
 * Passes the command line to LedgerdMain and exits with the code it returns.
 */
#include "LedgerdMain.h"

int main(int argc, char** argv) { return LedgerdMain(argc, argv); }
