#pragma once
// A reader that walks JSON text in place, one value at a time, without
// building a tree: the task database reads its requests with it straight
// into rows, and builds a jsoncpp value only for the few small requests that
// are read by key.
//
// It takes what the programs' jsoncpp writers produce and what the lenient
// jsoncpp reader took before: standard JSON, any root value, comments (// and
// /* */) wherever blanks may stand, a byte-order mark before the root, a
// comma before a closing bracket or brace, and bytes of any value inside
// strings. Anything else is an error, and so is any text after the root
// value (see finish): a request that cannot be read is refused, never taken
// for an empty one. Numbers become jsoncpp's types the way its reader makes
// them (one beyond the range of a double is refused, as it was there), so a
// field converts a number exactly as it did from a parsed tree.
//
// Errors throw SyntaxError, whose text names what was wrong and where.
#include <json/value.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace ledger_json {

namespace detail {

// The first quote or backslash from `p` on, or `end`: sixteen bytes at a
// time where the processor can. Inlined: most strings (every member name)
// are a few bytes long, so the call would cost about as much as the search.
[[gnu::always_inline]] inline const char* FindQuoteOrBackslash(const char* p, const char* end) {
#ifdef __SSE2__
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const int hits = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
    if (hits) return p + __builtin_ctz(static_cast<unsigned>(hits));
    p += 16;
  }
#endif
  while (p < end && *p != '"' && *p != '\\') ++p;
  return p;
}

}  // namespace detail

class SyntaxError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class PullReader {
 public:
  enum class Kind { Null, Boolean, Number, String, Array, Object };

  // A number as jsoncpp's reader types it: Int for an integer in the Int64
  // range, UInt for one above it, Real for any other.
  struct Number {
    enum class Type { Int, UInt, Real } type = Type::Int;
    int64_t i = 0;
    uint64_t u = 0;
    double d = 0;
    Json::Value value() const;
  };

  explicit PullReader(std::string_view text);

  // The kind of the next value, blanks and comments skipped; an error when
  // no value follows.
  Kind peek() {
    const char c = next();
    if (m_pos < m_end) {
      switch (c) {
        case '"':
          return Kind::String;
        case '{':
          return Kind::Object;
        case '[':
          return Kind::Array;
        case 'n':
          return Kind::Null;
        case 't':
        case 'f':
          return Kind::Boolean;
        default:
          if (c == '-' || (c >= '0' && c <= '9')) return Kind::Number;
      }
    }
    noValue();
  }

  // An array: beginArray, then nextElement before each element, which is
  // false (and leaves the array) at the closing bracket.
  void beginArray();
  bool nextElement();
  // An object: beginObject, then nextMember before each member's value,
  // which is false (and leaves the object) at the closing brace. `key` holds
  // the member's name until the next call on the reader.
  void beginObject();
  bool nextMember(std::string_view& key) {
    if (at('}') || (!m_first.back() && !comma('}'))) {
      ++m_pos;
      leave();
      return false;
    }
    if (!at('"')) fail("a member name expected");
    key = scanString();
    expect(':', "':' expected");
    m_first.back() = 0;
    return true;
  }

  // The next value, an object, read at once when it is written the way the
  // programs' writers write one: no blanks or comments, every member's value
  // a string without escapes or an integer from 0 to 10^18 - 1 without sign,
  // fraction or exponent. Each member goes to onString(name, text) or
  // onInteger(name, value), which answer false to refuse it. Returns true
  // with the object read, or false, with the reader where it was, at the
  // first byte not of that form or the first refused member: the caller then
  // reads the object the usual way (the callbacks may have run for the
  // members before).
  template <typename OnString, typename OnInteger>
  bool readPlainObject(OnString&& onString, OnInteger&& onInteger) {
    const char* p = m_pos;
    const char* const end = m_end;
    if (p >= end || *p != '{') return false;
    ++p;
    if (p < end && *p == '}') {
      m_pos = p + 1;
      return true;
    }
    while (true) {
      if (p >= end || *p != '"') return false;
      const char* const name = ++p;
      p = detail::FindQuoteOrBackslash(p, end);
      if (p >= end || *p != '"') return false;
      const std::string_view key(name, static_cast<size_t>(p - name));
      if (++p >= end || *p != ':') return false;
      if (++p >= end) return false;
      const char c = *p;
      if (c == '"') {
        const char* const text = ++p;
        p = detail::FindQuoteOrBackslash(p, end);
        if (p >= end || *p != '"') return false;
        if (!onString(key, std::string_view(text, static_cast<size_t>(p - text)))) return false;
        if (++p >= end) return false;
      } else if (c >= '0' && c <= '9') {
        uint64_t value = 0;
        const char* const digits = p;
        if (c == '0') {
          ++p;
        } else {
          while (p < end && *p >= '0' && *p <= '9' && p - digits < 18)
            value = value * 10 + static_cast<unsigned>(*p++ - '0');
        }
        if (p >= end || (*p >= '0' && *p <= '9') || *p == '.' || *p == 'e' || *p == 'E') return false;
        if (!onInteger(key, value)) return false;
      } else {
        return false;
      }
      if (*p == ',') {
        ++p;
        continue;
      }
      if (*p != '}') return false;
      m_pos = p + 1;
      return true;
    }
  }

  // The next value, which must be a string: its text until the next call on
  // the reader.
  std::string_view readString() {
    if (!at('"')) fail("a string expected");
    return scanString();
  }
  // The next value, which must be a number.
  Number readNumber() {
    const char c = next();
    if (m_pos >= m_end || !(c == '-' || (c >= '0' && c <= '9'))) fail("a number expected");
    return scanNumber();
  }
  // The next value, which must not be an array or an object.
  Json::Value readScalar();
  // The next value of any kind, as a tree.
  Json::Value readValue();
  // Passes over the next value, checking it.
  void skipValue();
  // Only blanks and comments may follow the root value.
  void finish();

  // Where the reader stands, counted in bytes from the start.
  size_t offset() const { return static_cast<size_t>(m_pos - m_begin); }

 private:
  [[noreturn]] void fail(const char* what) const;
  [[noreturn]] void noValue() const;
  // After an element or member: the comma, then false unless the closing
  // `close` follows it (a comma before it is allowed), which is left unread.
  bool comma(char close) {
    expect(',', close == ']' ? "',' or ']' expected" : "',' or '}' expected");
    return !at(close);
  }
  // The next byte after blanks and comments, not consumed; check m_pos
  // against m_end before taking it (a text may hold a zero byte).
  char next() {
    if (m_pos < m_end) {
      const char c = *m_pos;
      if (static_cast<unsigned char>(c) > ' ' && c != '/') return c;
    }
    skipBlanks();
    return m_pos < m_end ? *m_pos : '\0';
  }
  void skipBlanks();
  bool at(char c) { return next() == c && m_pos < m_end; }
  void expect(char c, const char* what) {
    if (!at(c)) fail(what);
    ++m_pos;
  }
  void enter();
  void leave() { m_first.pop_back(); }
  std::string_view scanString();
  void appendEscape(std::string& out);
  Number scanNumber();
  void scanWord(const char* word, size_t n);
  Json::Value scalar(Kind kind);

  const char* m_begin;
  const char* m_pos;
  const char* m_end;
  // Per open container: 1 until its first element or member.
  std::vector<char> m_first;
  std::string m_scratch;  // a string with escapes, decoded
};

// `text` read whole as one JSON value; SyntaxError when it is not JSON.
Json::Value ParseRequest(std::string_view text);

}  // namespace ledger_json
