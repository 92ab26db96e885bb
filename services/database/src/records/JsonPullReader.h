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

namespace ledger_json {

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
        case '"': return Kind::String;
        case '{': return Kind::Object;
        case '[': return Kind::Array;
        case 'n': return Kind::Null;
        case 't':
        case 'f': return Kind::Boolean;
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
