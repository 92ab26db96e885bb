/*
 * Hands the process over to BulletindMain and returns its exit code.
 */
#include "BulletindMain.h"

int main(int argc, char** argv) { return BulletindMain(argc, argv); }
