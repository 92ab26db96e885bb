#pragma once
// Start and stop of the embedded browser runtime of the interface program.
// The program starts it once before anything else that could show a page and
// stops it as the very last step on every way out. The views themselves come
// later; until a back-end is built in, the runtime has nothing to start and
// starting always succeeds.
namespace web {

// False when the runtime cannot run; the program then ends with -1.
bool InitializeRuntime();
// Safe to call when InitializeRuntime failed or was never called.
void ShutdownRuntime();
bool IsRuntimeRunning();

}  // namespace web
