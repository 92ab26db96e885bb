#pragma once

// Entry of the Draftwatch program; returns its exit code.
int DraftwatchMain(int argc, char** argv);
