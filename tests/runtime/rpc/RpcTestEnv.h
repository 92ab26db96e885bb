#pragma once
// Each RPC test gets its own program home and runtime folder (HomeTest).
#include "ChildProcess.h"
#include "HomeTest.h"

namespace rpctest {

using RpcTest = testsupport::HomeTest;
using testsupport::RuntimeDir;

}  // namespace rpctest
