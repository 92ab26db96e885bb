/*
 * Runs the application, stops the Explorer objects, then returns its exit code.
 */
#include "CorvantaAppMain.h"
#include "ExplorerWiring.h"

int main(int argc, char** argv) {
  const int code = CorvantaAppMain(argc, argv, ConnectExplorer);
  StopExplorerObjects();
  return code;
}
