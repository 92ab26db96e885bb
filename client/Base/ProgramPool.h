#pragma once
// The pool of the running program's controller, for the forms below the
// program that run background work on it. The program puts its pool in place
// when it makes its module; without one nothing runs there. Any thread.
#include <functional>

// Runs `fn` as a task named `taskName` (may be null): true when it was
// queued.
using ProgramPoolRunner = std::function<bool(std::function<void()> fn, const wchar_t* taskName)>;

void SetProgramPool(ProgramPoolRunner runner);
// Hands `fn` to the program's pool: true. False (and nothing runs) when there
// is no pool or it has no controller to run it.
bool RunOnProgramPool(std::function<void()> fn, const wchar_t* taskName = nullptr);
