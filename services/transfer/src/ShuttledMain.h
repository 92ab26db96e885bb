#pragma once

// Entry of the Shuttled program; returns its exit code.
int ShuttledMain(int argc, char** argv);
