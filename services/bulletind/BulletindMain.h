#pragma once
// The message service program: starts its RPC server on the "Bulletind"
// port (next ports when taken), writes the port back, announces itself to the
// interface program with "serviceInitialized", then runs until its standard
// input yields a read (a number, other text, or its end), like the other
// service programs (ServiceHost.h).
//
// "invoke" serves:
//   message_load_history  data null      -> {"code":0,"data":[records]}
//   message_delete_one    {"id": int}    -> {"code":0,"data":null}
//   message_clear_all     data null      -> {"code":0,"data":null}
//   message_test_add      record or [records] -> {"code":0,"data":[stored]}
//     (only with CORVANTA_BULLETIND_TEST_HOOKS=1 in the environment: stores
//     the records, giving each a fresh "ID" and, when missing, "OP_TIME" =
//     now, and pushes them to the interface program as
//     "message_received_new")
// Anything else: {"code":-1,"msg":"API not exist!"}.
#include <string>

int BulletindMain(int argc, char** argv);

// The answer text for one request text (what "invoke" runs).
std::string BulletindDispatch(const std::string& request);
