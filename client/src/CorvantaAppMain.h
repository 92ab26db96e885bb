#pragma once

// Entry of the CorvantaApp program; returns its exit code.
int CorvantaAppMain(int argc, char** argv);
