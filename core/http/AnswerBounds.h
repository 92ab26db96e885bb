#pragma once
// How large an answer of the file service may be before it is refused
// unread (CHttpBase::setAnswerLimit): a listing or a block list is bounded
// by what it was asked for, times a generous size of one entry, plus room
// for the envelope around the list. A parse into JSON values takes ten to
// twenty times the text, so a bound is what keeps a lying or broken server
// from driving a service into gigabytes.
#include <cstddef>
#include <cstdint>
#include <limits>

namespace answer_bounds {

// The envelope around a list: "code", "msg", cursors, counts, a file's
// version and size.
constexpr size_t kEnvelopeBytes = 64 * 1024;

// One item of a listing as the file service writes it: about twenty
// members of ids, times and flags, a digest, and a name of up to 255
// characters, which a server may write escaped (six bytes a character), in
// a search hit twice (its highlighted form) beside a passage. Some 400 bytes
// in practice.
constexpr size_t kItemBytes = 4 * 1024;

// The most items one page holds: the programs ask for 255 (the explorer),
// 250 (a folder download) or 100 (search) a page, and for continuations and
// sub-file batches the service keeps the size it chose for the first page.
constexpr uint64_t kLargestPage = 1000;

// One block description of a download: its index, the path of its bytes,
// two digests and the request headers of its GET (tickets and signatures
// of a few hundred bytes). About 200 bytes in practice.
constexpr size_t kBlockEntryBytes = 4 * 1024;

// Any other JSON answer: no answer the programs ask for comes near it (the
// largest, the department list of a company, takes a few MiB for tens of
// thousands of departments).
constexpr size_t kAnyAnswerBytes = 64u * 1024 * 1024;

// The bound of an answer listing up to `entries` entries of `each` bytes.
constexpr size_t ForEntries(uint64_t entries, size_t each) {
  const uint64_t room = (std::numeric_limits<size_t>::max() - kEnvelopeBytes) / each;
  return kEnvelopeBytes + static_cast<size_t>(entries < room ? entries : room) * each;
}

}  // namespace answer_bounds
