#pragma once
// A task database call that must take effect at most once, however often it
// is sent: an insert whose keys the database draws, a move of finished rows,
// a delete or update that a later call may already have followed. Its caller
// gives it a request id and sends every attempt of it, with the same id,
// through the one function kFunction:
//
//   {"func":"<operation name>","id":"<request id>"}\n<the operation's request text>
//
// The head is one line of compact JSON; everything after its line end is the
// operation's request exactly as it is sent without the wrapper. Ledgerd runs
// the operation the first time it sees the id and answers a later attempt
// with the answer it kept (or, while the first still runs, waits for it), so
// an attempt whose answer was lost on the way can be sent again safely. A
// failed run (an answer whose "code" is a non-zero integer, rolled back) is
// not kept: the next attempt runs again. The answer is the operation's own.
#include <string>

namespace ledger_once {

constexpr const char* kFunction = "callOnce";

// The body of one attempt.
std::string Wrap(const std::string& func, const std::string& id, const std::string& request);

// Splits a body into its parts; false when it does not start with such a
// head (no line end, not a JSON object, an empty name or id).
bool Unwrap(const std::string& body, std::string& func, std::string& id, std::string& request);

}  // namespace ledger_once
