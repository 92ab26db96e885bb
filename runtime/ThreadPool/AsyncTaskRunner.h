#pragma once
// The task that carries a function object into a task queue.
#include "FunctionTask.h"

class CAsyncTaskRunner : public TFunctionTask<CAsyncTaskRunner> {
 public:
  using TFunctionTask::TFunctionTask;
};
