#pragma once
// How large an answer of the file service may be before it is refused
// unread (CHttpBase::setAnswerLimit): a listing or a block list is bounded
// by what it was asked for, times a generous size of one entry, plus room
// for the envelope around the list. A parse into JSON values takes ten to
// twenty times the text, so a bound is what keeps a lying or broken server
// from driving a service into gigabytes.
//
// Each size of one entry is the honest worst case of what a server may
// write for it, with room to spare: an honest answer is never refused. The
// honest worst case starts from the longest name the service keeps, written
// the longest way a JSON encoder writes it, and counts every member of the
// entry that repeats the name.
#include <cstddef>
#include <cstdint>
#include <limits>

namespace answer_bounds {

// ---- the honest worst case ----

// The longest item name the service keeps: 255 characters, counted as the
// service counts them (UTF-16 units: a character outside the BMP is two).
constexpr size_t kNameUnits = 255;
// One unit as an encoder may write it: "\uXXXX" (ASCII-only encoders write
// every other character so).
constexpr size_t kEscapedUnitBytes = 6;
constexpr size_t kEscapedNameBytes = kNameUnits * kEscapedUnitBytes;

// The highlight markup around one match as an encoder that escapes "<", ">"
// and "&" writes it (a common encoder's default): "\u003cem\u003e" before
// it and "\u003c/em\u003e" after it.
constexpr size_t kEscapedMarkupBytes = sizeof("\\u003cem\\u003e") - 1 + sizeof("\\u003c/em\\u003e") - 1;
// A highlighted name at its longest: every character a match of its own,
// itself escaped, in its own markup.
constexpr size_t kHighlightedNameBytes = kNameUnits * (kEscapedUnitBytes + kEscapedMarkupBytes);

// Everything of an item besides its names: some twenty-five members of ids,
// times, sizes, versions, flags and a digest, each number at its longest
// (twenty digits), with the members' own names, laid out by an encoder that
// indents (about 1 KiB written compactly).
constexpr size_t kItemMembersBytes = 1536;

// A listed item: its name twice ("name", and "extname", the name's
// extension, which is at most as long), and the other members.
constexpr size_t kHonestItemBytes = 2 * kEscapedNameBytes + kItemMembersBytes;
// A search hit: a listed item whose name comes twice more, highlighted
// ("highlight.hname", and "highlight.first", the first passage that
// matched, which is the name for a hit by name and no longer than a name's
// worth for a hit in the content), and the match count.
constexpr size_t kHonestHitBytes = kHonestItemBytes + 2 * kHighlightedNameBytes;
// One block description of a download: its index, two digests, the path of
// its bytes on the block host (a few hundred bytes, a "/" possibly written
// "\/") and the request headers of its GET (tickets and signatures, a
// signed token of up to a KiB among them). No name.
constexpr size_t kHonestBlockEntryBytes = 2 * 1024;
// The envelope around a list: "code", "msg" (which may name an item),
// cursors and counts, a file's version and size.
constexpr size_t kHonestEnvelopeBytes = 4 * 1024;

// ---- the bounds ----

constexpr size_t kEnvelopeBytes = 64 * 1024;
// One item of a listing (folder pages, the public roots, sub-file batches).
constexpr size_t kItemBytes = 8 * 1024;
// One hit of a search.
constexpr size_t kHitBytes = 40 * 1024;
// One block description of a download's prepare or diff answer.
constexpr size_t kBlockEntryBytes = 4 * 1024;

static_assert(kEnvelopeBytes >= 2 * kHonestEnvelopeBytes && kItemBytes >= kHonestItemBytes * 3 / 2 &&
                  kHitBytes >= kHonestHitBytes * 3 / 2 && kBlockEntryBytes >= 2 * kHonestBlockEntryBytes,
              "a bound leaves room above the honest worst case of its entry");

// The most items one page holds: the programs ask for 255 (the explorer),
// 250 (a folder download) or 100 (search) a page, and for continuations and
// sub-file batches the service keeps the size it chose for the first page.
constexpr uint64_t kLargestPage = 1000;

// Any other JSON answer: no answer the programs ask for comes near it (the
// largest, the department list of a company, takes a few MiB for tens of
// thousands of departments and members).
constexpr size_t kAnyAnswerBytes = 64u * 1024 * 1024;

// The bound of an answer listing up to `entries` entries of `each` bytes.
constexpr size_t ForEntries(uint64_t entries, size_t each) {
  const uint64_t room = (std::numeric_limits<size_t>::max() - kEnvelopeBytes) / each;
  return kEnvelopeBytes + static_cast<size_t>(entries < room ? entries : room) * each;
}

}  // namespace answer_bounds
