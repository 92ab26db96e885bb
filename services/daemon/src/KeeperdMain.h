#pragma once

// Entry of the Keeperd program; returns its exit code.
int KeeperdMain(int argc, char** argv);
