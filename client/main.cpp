#include "CorvantaAppMain.h"

int main(int argc, char** argv) { return CorvantaAppMain(argc, argv); }
