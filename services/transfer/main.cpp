/*
 * Program entry that hands the command line and exit code to ShuttledMain.
 */
#include "ShuttledMain.h"

int main(int argc, char** argv) { return ShuttledMain(argc, argv); }
