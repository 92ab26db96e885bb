/*
 * Scans JSON text in place with a single cursor and throws SyntaxError, with the byte offset, at
 * the first thing it cannot accept. A begin call pushes a flag on m_first and the matching next
 * call clears or pops it, so the top flag belongs to the container being read. Strings come back
 * as views, either of the input or of one shared scratch buffer. readValue and skipValue recurse
 * over these same steps, one to build a tree and the other only to check the text.
 */
#include "JsonPullReader.h"

#include <charconv>
#include <cstring>
#include <limits>

#include "StringHelper.h"

namespace ledger_json {

namespace {

// jsoncpp's reader gives up at this depth as well.
constexpr size_t kMaxDepth = 1000;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

Json::Value PullReader::Number::value() const {
  switch (type) {
    case Type::Int:
      return Json::Value(static_cast<Json::Int64>(i));
    case Type::UInt:
      return Json::Value(static_cast<Json::UInt64>(u));
    default:
      return Json::Value(d);
  }
}

PullReader::PullReader(std::string_view text)
    : m_begin(text.data()), m_pos(text.data()), m_end(text.data() + text.size()) {
  // The mark is stepped over but still counted by offset(), which measures from m_begin.
  if (text.size() >= 3 && std::memcmp(m_pos, "\xEF\xBB\xBF", 3) == 0) m_pos += 3;
  m_first.reserve(8);
}

void PullReader::fail(const char* what) const {
  throw SyntaxError(std::string("the request is not JSON: ") + what + " at offset " + std::to_string(offset()));
}

void PullReader::skipBlanks() {
  while (m_pos < m_end) {
    char c = *m_pos;
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++m_pos;
    } else if (c == '/') {
      if (m_end - m_pos < 2) fail("a comment expected");
      if (m_pos[1] == '/') {
        const void* lf = std::memchr(m_pos, '\n', static_cast<size_t>(m_end - m_pos));
        // A line comment may end with the text itself, without a line feed.
        m_pos = lf ? static_cast<const char*>(lf) + 1 : m_end;
      } else if (m_pos[1] == '*') {
        const char* p = m_pos + 2;
        while (p + 1 < m_end && !(p[0] == '*' && p[1] == '/')) ++p;
        if (p + 1 >= m_end) fail("a comment without its end");
        m_pos = p + 2;
      } else {
        fail("a comment expected");
      }
    } else {
      return;
    }
  }
}

void PullReader::noValue() const {
  if (m_pos >= m_end) fail("a value expected, the text ended");
  fail("a value expected");
}

void PullReader::enter() {
  // Tested before the push: 1000 containers may be open and the next one fails. This also bounds
  // the recursion of readValue and skipValue.
  if (m_first.size() >= kMaxDepth) fail("values nested too deep");
  m_first.push_back(1);
}

void PullReader::beginArray() {
  expect('[', "an array expected");
  enter();
}

bool PullReader::nextElement() {
  // The first test ends "[]" and "[1]". Otherwise a comma is needed, except before the first
  // element, and comma() is false when the bracket follows it, which ends "[1,]" after one
  // element. In both cases the cursor stands on the bracket, which is then consumed.
  if (at(']') || (!m_first.back() && !comma(']'))) {
    ++m_pos;
    leave();
    return false;
  }
  m_first.back() = 0;
  return true;
}

void PullReader::beginObject() {
  expect('{', "an object expected");
  enter();
}

// At the opening quote. Without escapes the text is a view of the input.
std::string_view PullReader::scanString() {
  const char* const start = ++m_pos;
  const char* p = detail::FindQuoteOrBackslash(start, m_end);
  if (p >= m_end) fail("a string without its end");
  if (*p == '"') {
    m_pos = p + 1;
    return std::string_view(start, static_cast<size_t>(p - start));
  }
  // The first escape forces a decoded copy. m_scratch is reused by the next string with escapes,
  // so a returned view must be used or copied before reading on.
  m_scratch.assign(start, p);
  m_pos = p;
  while (true) {
    if (m_pos >= m_end) fail("a string without its end");
    const char c = *m_pos;
    if (c == '"') {
      ++m_pos;
      return m_scratch;
    }
    if (c == '\\') {
      ++m_pos;
      appendEscape(m_scratch);
      continue;
    }
    // The byte here is neither quote nor backslash, so the search ends beyond m_pos and every pass
    // makes progress.
    p = detail::FindQuoteOrBackslash(m_pos, m_end);
    m_scratch.append(m_pos, p);
    m_pos = p;
  }
}

// After the backslash.
void PullReader::appendEscape(std::string& out) {
  if (m_pos >= m_end) fail("a string without its end");
  const char c = *m_pos++;
  switch (c) {
    case '"':
      out += '"';
      return;
    case '\\':
      out += '\\';
      return;
    case '/':
      out += '/';
      return;
    case 'b':
      out += '\b';
      return;
    case 'f':
      out += '\f';
      return;
    case 'n':
      out += '\n';
      return;
    case 'r':
      out += '\r';
      return;
    case 't':
      out += '\t';
      return;
    case 'u':
      break;
    default:
      // Steps back so that the error's offset is that of the unknown letter.
      --m_pos;
      fail("a bad escape in a string");
  }
  auto hex4 = [this]() {
    if (m_end - m_pos < 4) fail("four hex digits expected after \\u");
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) {
      int h = HexDigitValue(m_pos[i]);
      if (h < 0) fail("four hex digits expected after \\u");
      v = v * 16 + static_cast<unsigned>(h);
    }
    m_pos += 4;
    return v;
  };
  unsigned cp = hex4();
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    if (m_end - m_pos < 2 || m_pos[0] != '\\' || m_pos[1] != 'u') fail("a surrogate pair without its second half");
    m_pos += 2;
    unsigned low = hex4();
    if (low < 0xDC00 || low > 0xDFFF) fail("a surrogate pair without its second half");
    cp = 0x10000 + ((cp & 0x3FF) << 10) + (low & 0x3FF);
  }
  // A lone second half is kept as its three bytes, as jsoncpp keeps it.
  AppendUtf8(out, cp);
}

// At the first byte of the number.
PullReader::Number PullReader::scanNumber() {
  const char* const start = m_pos;
  const char* p = m_pos;
  const bool negative = *p == '-';
  if (negative) ++p;
  if (p >= m_end || !IsDigit(*p)) {
    m_pos = p;
    fail("a digit expected");
  }
  const char* const digits = p;
  // Wraps for very long integers, which is defined for unsigned numbers; the digit count below
  // keeps a wrapped value from being used.
  uint64_t magnitude = 0;
  // A leading zero stands alone: in "012" the scan stops before the 1, which the next call meets
  // where a comma, a bracket or the end belongs.
  if (*p == '0')
    ++p;
  else
    while (p < m_end && IsDigit(*p)) magnitude = magnitude * 10 + static_cast<unsigned>(*p++ - '0');
  Number n;
  if (p == m_end || (*p != '.' && *p != 'e' && *p != 'E')) {
    // An integer: up to 19 digits always fit 64 bits, 20 up to the largest UInt64.
    const size_t count = static_cast<size_t>(p - digits);
    // With equal length and no leading zero, comparing bytes compares the numbers.
    // 18446744073709551615 is still an integer, 18446744073709551616 goes on as a double.
    if (count < 20 || (count == 20 && std::memcmp(digits, "18446744073709551615", 20) <= 0)) {
      constexpr uint64_t kTop = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
      m_pos = p;
      if (!negative) {
        if (magnitude <= kTop) {
          n.i = static_cast<int64_t>(magnitude);
        } else {
          n.type = Number::Type::UInt;
          n.u = magnitude;
        }
        return n;
      }
      if (magnitude <= kTop + 1) {
        // The lowest Int64 has no positive counterpart to negate, so it is given directly.
        // -9223372036854775809 falls through and becomes a Real.
        n.i = magnitude == kTop + 1 ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(magnitude);
        return n;
      }
    }
  }
  m_pos = p;
  if (m_pos < m_end && *m_pos == '.') {
    ++m_pos;
    if (m_pos >= m_end || !IsDigit(*m_pos)) fail("a digit expected after the decimal point");
    while (m_pos < m_end && IsDigit(*m_pos)) ++m_pos;
  }
  if (m_pos < m_end && (*m_pos == 'e' || *m_pos == 'E')) {
    ++m_pos;
    if (m_pos < m_end && (*m_pos == '+' || *m_pos == '-')) ++m_pos;
    if (m_pos >= m_end || !IsDigit(*m_pos)) fail("a digit expected in the exponent");
    while (m_pos < m_end && IsDigit(*m_pos)) ++m_pos;
  }
  n.type = Number::Type::Real;
  auto [end, ec] = std::from_chars(start, m_pos, n.d);
  // A number beyond what a double holds is refused, as jsoncpp refused it.
  if (ec == std::errc::result_out_of_range) fail("a number out of range");
  // The scan above and from_chars must agree on where the number ends.
  if (ec != std::errc() || end != m_pos) fail("a number expected");
  return n;
}

// Checks the word's own bytes only; in "nullx" the x is left for the next call to refuse.
void PullReader::scanWord(const char* word, size_t n) {
  if (static_cast<size_t>(m_end - m_pos) < n || std::memcmp(m_pos, word, n) != 0) fail("a value expected");
  m_pos += n;
}

// The scalar of `kind`, at its first byte.
Json::Value PullReader::scalar(Kind kind) {
  switch (kind) {
    case Kind::Null:
      scanWord("null", 4);
      return Json::Value();
    case Kind::Boolean:
      if (*m_pos == 't') {
        scanWord("true", 4);
        return Json::Value(true);
      }
      scanWord("false", 5);
      return Json::Value(false);
    case Kind::String: {
      std::string_view s = scanString();
      return Json::Value(s.data(), s.data() + s.size());
    }
    case Kind::Number:
      return scanNumber().value();
    default:
      fail("a single value expected");
  }
}

Json::Value PullReader::readScalar() { return scalar(peek()); }

Json::Value PullReader::readValue() {
  const Kind kind = peek();
  if (kind == Kind::Array) {
    Json::Value v(Json::arrayValue);
    beginArray();
    while (nextElement()) v.append(readValue());
    return v;
  }
  if (kind == Kind::Object) {
    Json::Value v(Json::objectValue);
    beginObject();
    std::string_view key;
    while (nextMember(key)) {
      std::string name(key);  // the key's text goes when the value is read
      // A name that occurs twice keeps its later value.
      v[name] = readValue();
    }
    return v;
  }
  return scalar(kind);
}

// Uses the same scanning steps as readValue, so broken text fails here too. A string with escapes
// still overwrites m_scratch.
void PullReader::skipValue() {
  const Kind kind = peek();
  switch (kind) {
    case Kind::Array:
      beginArray();
      while (nextElement()) skipValue();
      return;
    case Kind::Object: {
      beginObject();
      std::string_view key;
      while (nextMember(key)) skipValue();
      return;
    }
    case Kind::String:
      scanString();
      return;
    case Kind::Number:
      scanNumber();
      return;
    default:
      scalar(kind);
  }
}

void PullReader::finish() {
  skipBlanks();
  if (m_pos != m_end) fail("text after the value");
}

Json::Value ParseRequest(std::string_view text) {
  PullReader in(text);
  Json::Value v = in.readValue();
  // readValue stops behind the root value, so without this call text such as "{} x" would pass.
  in.finish();
  return v;
}

}  // namespace ledger_json
