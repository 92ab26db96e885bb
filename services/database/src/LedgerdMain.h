#pragma once

// Entry of the Ledgerd program; returns its exit code.
int LedgerdMain(int argc, char** argv);
