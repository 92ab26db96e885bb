/*
 * Creates the shared context on first use, thread-safely since C++11.
 */
#include "context/ClientContext.h"

ClientContext& ClientContext::GetInstance() {
  static ClientContext instance;
  return instance;
}
