#pragma once
// The memory transfers leave with the allocator goes back to the system once
// they are over. An engine's large buffers are freed into the heap arena of
// the thread that used them, where the allocator keeps them for later; with
// several pool threads that is tens of megabytes held by an idle service.
// When the last running engine ends and none starts for a second, the free
// memory of every arena is handed back (malloc_trim), off the pool threads.
//
//   int Run() {
//     EngineMemory::Running running;   // first, so that it ends last
//     ... make the engine, perform, report ...
//   }
namespace EngineMemory {

class Running {
 public:
  Running();
  ~Running();
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;
};

// How many times the memory was handed back so far (tests).
unsigned long GivenBack();

}  // namespace EngineMemory
