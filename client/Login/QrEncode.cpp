/*
 * Turns a byte string into a level-H QR symbol, renders that to an 8-bit picture and saves it as a
 * BMP. QrEncodeSymbol cuts the text into segments, picks a version, pads the data, adds
 * Reed-Solomon codewords and hands the interleaved bytes to PlaceModules, which tries eight masks
 * and keeps the best in m_modules. QrRenderImage turns those modules into m_image, and
 * QrWriteBitmap writes m_image out. The three run in that order; after one returns false, so does
 * the next.
 */
#include "QrEncode.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "StringHelper.h"

namespace {

// Level H, per version: error-correction codewords per block and block count.
constexpr int kEccPerBlockH[41] = {-1, 17, 28, 22, 16, 22, 28, 26, 26, 24, 28, 24, 28, 22, 24, 24, 30, 28, 28, 26, 28,
                                   30, 24, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30};
constexpr int kBlocksH[41] = {-1, 1,  1,  2,  4,  4,  4,  5,  6,  8,  8,  11, 11, 16, 16, 18, 16, 19, 21, 25, 25,
                              25, 34, 30, 32, 35, 37, 40, 42, 45, 48, 51, 54, 57, 60, 63, 66, 70, 74, 77, 81};
// Format information bits of level H.
constexpr int kLevelHFormatBits = 2;

// Modules left for data and error correction in a version, in bits.
int RawDataModules(int ver) {
  // Starts from the modules left by finders, timing lines and format areas, then takes off the
  // alignment squares and, from version 7, the two 18-bit version blocks. Version 2 gives 384 - 25
  // = 359 bits: 44 codewords and 7 spare bits.
  int result = (16 * ver + 128) * ver + 64;
  if (ver >= 2) {
    const int numAlign = ver / 7 + 2;
    result -= (25 * numAlign - 10) * numAlign - 55;
    if (ver >= 7) result -= 36;
  }
  return result;
}

int DataCodewords(int ver) { return RawDataModules(ver) / 8 - kEccPerBlockH[ver] * kBlocksH[ver]; }

int GroupOf(int version) { return version <= 9 ? 0 : (version <= 26 ? 1 : 2); }

int CountBits(CQrSymbolWriter::Mode mode, int group) {
  static constexpr int numeric[3] = {10, 12, 14};
  static constexpr int alnum[3] = {9, 11, 13};
  static constexpr int byte[3] = {8, 16, 16};
  static constexpr int kanji[3] = {8, 10, 12};
  switch (mode) {
    case CQrSymbolWriter::Mode::Numeric:
      return numeric[group];
    case CQrSymbolWriter::Mode::Alphanumeric:
      return alnum[group];
    case CQrSymbolWriter::Mode::Byte:
      return byte[group];
    case CQrSymbolWriter::Mode::Kanji:
      return kanji[group];
  }
  return 0;
}

constexpr const char kAlnum[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";

// The position in kAlnum is the character's value, so the order of that string must not change.
// The length 45 keeps its closing NUL out of the search, so a zero byte gives -1.
int AlnumValue(unsigned char c) {
  const char* p = static_cast<const char*>(std::memchr(kAlnum, c, 45));
  return p ? static_cast<int>(p - kAlnum) : -1;
}

// Compares the pair as one 16-bit number with the end of its range. The second byte is tested
// first because a low one, as in 0x8130, would otherwise pass and make the subtraction of 0x8140
// in QrEncodeSymbol wrap below zero.
bool IsKanjiPair(unsigned char a, unsigned char b) {
  if (b < 0x40) return false;
  const unsigned v = (unsigned{a} << 8) | b;
  if (a >= 0x81 && a <= 0x9F) return v <= 0x9FFC;
  if (a >= 0xE0 && a <= 0xEB) return v <= 0xEBBF;
  return false;
}

// Bits of a segment's data, without its header.
int PayloadBits(CQrSymbolWriter::Mode mode, size_t length) {
  const int n = static_cast<int>(length);
  switch (mode) {
    case CQrSymbolWriter::Mode::Numeric:
      // Three digits take 10 bits, a leftover pair 7 and a single digit 4, so 8 digits need 2 * 10
      // + 7 = 27. This has to match what QrEncodeSymbol appends, or Segments weighs its merges by
      // wrong costs.
      return n / 3 * 10 + (n % 3 == 0 ? 0 : (n % 3 == 1 ? 4 : 7));
    case CQrSymbolWriter::Mode::Alphanumeric:
      return n / 2 * 11 + (n % 2) * 6;
    case CQrSymbolWriter::Mode::Byte:
      return n * 8;
    case CQrSymbolWriter::Mode::Kanji:
      return n / 2 * 13;
  }
  return 0;
}

int SegmentBits(const CQrSymbolWriter::Segment& s, int group) {
  return 4 + CountBits(s.mode, group) + PayloadBits(s.mode, s.length);
}

// The mode both segments can be written in together: numeric joins
// alphanumeric, everything joins bytes.
CQrSymbolWriter::Mode MergedMode(CQrSymbolWriter::Mode a, CQrSymbolWriter::Mode b) {
  using M = CQrSymbolWriter::Mode;
  if (a == b) return a;
  if ((a == M::Numeric && b == M::Alphanumeric) || (a == M::Alphanumeric && b == M::Numeric)) return M::Alphanumeric;
  return M::Byte;
}

class BitBuffer {
 public:
  void Append(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) m_bits.push_back(((value >> i) & 1) != 0);
  }
  size_t Size() const { return m_bits.size(); }
  bool operator[](size_t i) const { return m_bits[i]; }

 private:
  std::vector<bool> m_bits;
};

// Multiplies in GF(256) by shift and add, from the top bit of y down. When doubling reaches bit 8,
// the XOR with 0x11D brings the value back under 256: 0x80 times 0x02 becomes 0x100 ^ 0x11D =
// 0x1D.
uint8_t GfMul(uint8_t x, uint8_t y) {
  int z = 0;
  for (int i = 7; i >= 0; --i) {
    z = (z << 1) ^ ((z >> 7) * 0x11D);
    z ^= ((y >> i) & 1) * x;
  }
  return static_cast<uint8_t>(z);
}

// Builds the product of (x - 2^i) for i from 0 to degree - 1, one root per round. Coefficients run
// from the highest power down without the leading 1: degree 2 gives {3, 2} for x^2 + 3x + 2. The
// degree must be at least 1.
std::vector<uint8_t> RsDivisor(int degree) {
  std::vector<uint8_t> result(degree, 0);
  result[degree - 1] = 1;
  uint8_t root = 1;
  for (int i = 0; i < degree; ++i) {
    for (int j = 0; j < degree; ++j) {
      result[j] = GfMul(result[j], root);
      // result[j + 1] still holds the previous round's value here, as the multiplication by x
      // needs; walking j downwards would mix the rounds.
      if (j + 1 < degree) result[j] ^= result[j + 1];
    }
    root = GfMul(root, 0x02);
  }
  return result;
}

std::vector<uint8_t> RsRemainder(const std::vector<uint8_t>& data, const std::vector<uint8_t>& divisor) {
  std::vector<uint8_t> result(divisor.size(), 0);
  for (uint8_t b : data) {
    // Long division with result as a shift register: the factor cancels the leading term and has
    // to be taken before the shift drops result[0].
    const uint8_t factor = b ^ result[0];
    result.erase(result.begin());
    result.push_back(0);
    for (size_t i = 0; i < result.size(); ++i) result[i] ^= GfMul(divisor[i], factor);
  }
  return result;
}

std::vector<int> AlignmentPositions(int ver) {
  if (ver == 1) return {};
  const int size = ver * 4 + 17;
  const int numAlign = ver / 7 + 2;
  // Positions are counted back from size - 7, so an uneven gap falls between the first two.
  // Version 7 has size 45 and step 35 / 4 * 2 = 16, giving 6, 22, 38. For version 32 the formula
  // would yield 28 instead of the required 26.
  const int step = ver == 32 ? 26 : (ver * 4 + numAlign * 2 + 1) / (numAlign * 2 - 2) * 2;
  std::vector<int> result(numAlign);
  result[0] = 6;
  for (int i = numAlign - 1, pos = size - 7; i >= 1; --i, pos -= step) result[i] = pos;
  return result;
}

bool MaskBit(int mask, int x, int y) {
  switch (mask) {
    case 0:
      return (x + y) % 2 == 0;
    case 1:
      return y % 2 == 0;
    case 2:
      return x % 3 == 0;
    case 3:
      return (x + y) % 3 == 0;
    case 4:
      return (x / 3 + y / 2) % 2 == 0;
    case 5:
      return x * y % 2 + x * y % 3 == 0;
    case 6:
      return (x * y % 2 + x * y % 3) % 2 == 0;
    default:
      return ((x + y) % 2 + x * y % 3) % 2 == 0;
  }
}

// A working grid: modules and which of them belong to function patterns.
struct Grid {
  int size;
  std::vector<uint8_t> dark;
  std::vector<uint8_t> function;
  explicit Grid(int s) : size(s), dark(s * s, 0), function(s * s, 0) {}
  uint8_t& At(int x, int y) { return dark[y * size + x]; }
  bool Get(int x, int y) const { return dark[y * size + x] != 0; }
  bool IsFunction(int x, int y) const { return function[y * size + x] != 0; }
  // Reserves the module as well as colouring it; data placement and masking skip reserved modules.
  void SetFunction(int x, int y, bool isDark) {
    dark[y * size + x] = isDark ? 1 : 0;
    function[y * size + x] = 1;
  }
};

// Colours by ring distance from the centre: 0, 1 and 3 dark, 2 and 4 light. Ring 4 is the
// separator, and the part of it outside the grid is clipped.
void DrawFinder(Grid& g, int x, int y) {
  for (int dy = -4; dy <= 4; ++dy) {
    for (int dx = -4; dx <= 4; ++dx) {
      const int dist = std::max(std::abs(dx), std::abs(dy));
      const int xx = x + dx, yy = y + dy;
      if (xx >= 0 && xx < g.size && yy >= 0 && yy < g.size) g.SetFunction(xx, yy, dist != 2 && dist != 4);
    }
  }
}

// Writes 15 bits twice: 2 for the level, 3 for the mask and a 10-bit BCH remainder, all XORed with
// 0x5412. For mask 0, data is 16, rem ends as 0x29B, and bits is 0x429B ^ 0x5412 = 0x1689.
void DrawFormat(Grid& g, int mask) {
  const int data = kLevelHFormatBits << 3 | mask;
  int rem = data;
  for (int i = 0; i < 10; ++i) rem = (rem << 1) ^ ((rem >> 9) * 0x537);
  const int bits = (data << 10 | rem) ^ 0x5412;
  auto bit = [bits](int i) { return ((bits >> i) & 1) != 0; };
  for (int i = 0; i <= 5; ++i) g.SetFunction(8, i, bit(i));
  g.SetFunction(8, 7, bit(6));
  g.SetFunction(8, 8, bit(7));
  g.SetFunction(7, 8, bit(8));
  for (int i = 9; i < 15; ++i) g.SetFunction(14 - i, 8, bit(i));
  // The second copy is split: bits 0 to 7 run leftwards from the right edge in row 8, bits 8 to 14
  // run down column 8 to the bottom edge.
  for (int i = 0; i < 8; ++i) g.SetFunction(g.size - 1 - i, 8, bit(i));
  for (int i = 8; i < 15; ++i) g.SetFunction(8, g.size - 15 + i, bit(i));
  g.SetFunction(8, g.size - 8, true);
}

// The version number is followed by a 12-bit BCH remainder, so version 7 gives 7 << 12 | 0xC94 =
// 0x7C94. The block is drawn twice, the second time transposed.
void DrawVersion(Grid& g, int ver) {
  if (ver < 7) return;
  int rem = ver;
  for (int i = 0; i < 12; ++i) rem = (rem << 1) ^ ((rem >> 11) * 0x1F25);
  const long bits = static_cast<long>(ver) << 12 | rem;
  for (int i = 0; i < 18; ++i) {
    const bool b = ((bits >> i) & 1) != 0;
    const int a = g.size - 11 + i % 3, c = i / 3;
    g.SetFunction(a, c, b);
    g.SetFunction(c, a, b);
  }
}

void DrawFunctionPatterns(Grid& g, int ver) {
  // The timing lines cross the whole grid and must come first, because the finders then overwrite
  // their ends.
  for (int i = 0; i < g.size; ++i) {
    g.SetFunction(6, i, i % 2 == 0);
    g.SetFunction(i, 6, i % 2 == 0);
  }
  DrawFinder(g, 3, 3);
  DrawFinder(g, g.size - 4, 3);
  DrawFinder(g, 3, g.size - 4);
  const std::vector<int> pos = AlignmentPositions(ver);
  const int n = static_cast<int>(pos.size());
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      if ((i == 0 && j == 0) || (i == 0 && j == n - 1) || (i == n - 1 && j == 0)) continue;
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx)
          g.SetFunction(pos[i] + dx, pos[j] + dy, std::max(std::abs(dx), std::abs(dy)) != 1);
    }
  }
  DrawFormat(g, 0);  // reserves the format areas; redrawn with the mask
  DrawVersion(g, ver);
}

// Penalty of a finished grid, by the four rules of the standard.
long Penalty(const Grid& g) {
  const int n = g.size;
  long result = 0;
  // Rule 1: runs of five or more equal modules in a row or column.
  for (int pass = 0; pass < 2; ++pass) {
    for (int a = 0; a < n; ++a) {
      int run = 1;
      for (int b = 1; b <= n; ++b) {
        const bool same = b < n && (pass == 0 ? g.Get(b, a) == g.Get(b - 1, a) : g.Get(a, b) == g.Get(a, b - 1));
        if (same) {
          ++run;
        } else {
          // A run of 5 costs 3 and each further module 1 more. The extra step b == n counts as a
          // change and so closes a run that reaches the edge.
          if (run >= 5) result += run - 2;
          run = 1;
        }
      }
    }
  }
  // Rule 2: 2 x 2 blocks of one colour.
  for (int y = 0; y + 1 < n; ++y)
    for (int x = 0; x + 1 < n; ++x) {
      const bool c = g.Get(x, y);
      if (c == g.Get(x + 1, y) && c == g.Get(x, y + 1) && c == g.Get(x + 1, y + 1)) result += 3;
    }
  // Rule 3: 1:1:3:1:1 finder-like patterns with four light modules on one
  // side (outside the symbol counts as light).
  static constexpr int kPattern[7] = {1, 0, 1, 1, 1, 0, 1};
  for (int pass = 0; pass < 2; ++pass) {
    for (int a = 0; a < n; ++a) {
      auto at = [&](int b) {
        if (b < 0 || b >= n) return false;
        return pass == 0 ? g.Get(b, a) : g.Get(a, b);
      };
      for (int b = -4; b < n; ++b) {
        bool match = true;
        for (int k = 0; k < 7 && match; ++k) match = at(b + k) == (kPattern[k] != 0);
        if (!match) continue;
        bool lightBefore = true, lightAfter = true;
        for (int k = 1; k <= 4; ++k) {
          lightBefore = lightBefore && !at(b - k);
          lightAfter = lightAfter && !at(b + 6 + k);
        }
        if (lightBefore || lightAfter) result += 40;
      }
    }
  }
  // Rule 4: share of dark modules, 10 for every full 5 % away from 50 %.
  long dark = 0;
  for (uint8_t m : g.dark) dark += m;
  const long total = static_cast<long>(n) * n;
  // Scaling by 20 keeps this in integers: 260 dark modules out of 441 give (5200 - 4410) / 441 =
  // 1, which adds 10.
  const long k = std::labs(dark * 20 - total * 10) / total;
  result += k * 10;
  return result;
}

}  // namespace

// Splits the text into runs by byte class, then merges neighbours while that saves bits. The
// segments stay in text order, without gaps or overlaps. For "A1B" in group 0 the runs cost 19 +
// 18 + 19 = 56 bits; merging the first two gains 13, the last letter then joins them, and one
// alphanumeric segment of 30 bits remains.
std::vector<CQrSymbolWriter::Segment> CQrSymbolWriter::Segments(const std::string& text, int version) {
  const int group = GroupOf(version);
  std::vector<Segment> segs;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0; i < text.size();) {
    Mode m;
    size_t len = 1;
    // Digits are tested before the alphanumeric set, which contains them too. A Kanji pair is
    // consumed whole because its second byte may equal a letter.
    if (p[i] >= '0' && p[i] <= '9') {
      m = Mode::Numeric;
    } else if (AlnumValue(p[i]) >= 0) {
      m = Mode::Alphanumeric;
    } else if (i + 1 < text.size() && IsKanjiPair(p[i], p[i + 1])) {
      m = Mode::Kanji;
      len = 2;
    } else {
      m = Mode::Byte;
    }
    if (!segs.empty() && segs.back().mode == m) {
      segs.back().length += len;
    } else {
      segs.push_back({m, i, len});
    }
    i += len;
  }
  // Merge neighbours while one merge shortens the stream; the best merge
  // first, so a short run between two long ones joins the cheaper side.
  for (;;) {
    long bestGain = 0;
    size_t best = 0;
    for (size_t i = 0; i + 1 < segs.size(); ++i) {
      Segment merged{MergedMode(segs[i].mode, segs[i + 1].mode), segs[i].begin, segs[i].length + segs[i + 1].length};
      // The gain can be negative: a letter and the 12 digits after it cost 19 + 54 = 73 bits apart
      // but 85 together, so they stay separate.
      long gain = SegmentBits(segs[i], group) + SegmentBits(segs[i + 1], group) - SegmentBits(merged, group);
      // A merged byte segment also joins a byte neighbour, saving its header.
      if (merged.mode == Mode::Byte) {
        const long header = 4 + CountBits(Mode::Byte, group);
        if (i > 0 && segs[i - 1].mode == Mode::Byte) gain += header;
        if (i + 2 < segs.size() && segs[i + 2].mode == Mode::Byte) gain += header;
      }
      if (gain > bestGain) {
        bestGain = gain;
        best = i;
      }
    }
    if (bestGain <= 0) break;
    segs[best].mode = MergedMode(segs[best].mode, segs[best + 1].mode);
    segs[best].length += segs[best + 1].length;
    segs.erase(segs.begin() + static_cast<long>(best) + 1);
    // A byte segment may now sit beside another byte segment: join them.
    for (size_t i = 0; i + 1 < segs.size();) {
      // After a join i stays put, so the longer segment is also compared with its next neighbour.
      // Two alphanumeric segments can meet here as well.
      if (segs[i].mode == segs[i + 1].mode) {
        segs[i].length += segs[i + 1].length;
        segs.erase(segs.begin() + static_cast<long>(i) + 1);
      } else {
        ++i;
      }
    }
  }
  return segs;
}

bool CQrSymbolWriter::QrEncodeSymbol(const std::string& text) {
  // The previous symbol's size and picture are dropped before anything can fail, so a false return
  // leaves nothing for QrRenderImage or QrWriteBitmap to use.
  m_version = 0;
  m_mask = -1;
  m_size = 0;
  m_image.clear();
  if (text.empty()) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());

  static constexpr int kGroupFirst[3] = {1, 10, 27};
  static constexpr int kGroupLast[3] = {9, 26, 40};
  BitBuffer bits;
  int version = 0;
  // Count widths, and with them the best segmentation, depend on the version group. The stream is
  // therefore rebuilt for each group, and a later group is tried only when the earlier one has no
  // version that fits.
  for (int group = 0; group < 3 && version == 0; ++group) {
    const std::vector<Segment> segs = Segments(text, kGroupFirst[group]);
    BitBuffer stream;
    for (const Segment& s : segs) {
      stream.Append(static_cast<uint32_t>(s.mode), 4);
      const size_t count = s.mode == Mode::Kanji ? s.length / 2 : s.length;
      const int countBits = CountBits(s.mode, group);
      // A count too large for its field, such as 256 bytes in the 8-bit field of group 0, empties
      // the stream, and the size test after the loop then moves on to the next group.
      if (count >= (size_t{1} << countBits)) {
        stream = BitBuffer();
        break;
      }
      stream.Append(static_cast<uint32_t>(count), countBits);
      const unsigned char* d = p + s.begin;
      switch (s.mode) {
        case Mode::Numeric:
          for (size_t i = 0; i < s.length; i += 3) {
            const size_t n = std::min<size_t>(3, s.length - i);
            uint32_t v = 0;
            for (size_t k = 0; k < n; ++k) v = v * 10 + (d[i + k] - '0');
            stream.Append(v, n == 3 ? 10 : (n == 2 ? 7 : 4));
          }
          break;
        case Mode::Alphanumeric:
          for (size_t i = 0; i + 1 < s.length; i += 2)
            stream.Append(static_cast<uint32_t>(AlnumValue(d[i]) * 45 + AlnumValue(d[i + 1])), 11);
          if (s.length % 2) stream.Append(static_cast<uint32_t>(AlnumValue(d[s.length - 1])), 6);
          break;
        case Mode::Byte:
          for (size_t i = 0; i < s.length; ++i) stream.Append(d[i], 8);
          break;
        case Mode::Kanji:
          for (size_t i = 0; i + 1 < s.length; i += 2) {
            uint32_t v = (uint32_t{d[i]} << 8) | d[i + 1];
            // The two offsets bring both ranges close together: 0x9FFC gives 30 * 192 + 188 = 5948
            // and 0xE040 gives 31 * 192 = 5952. The largest pair, 0xEBBF, gives 8191 and just
            // fills 13 bits.
            v -= v <= 0x9FFC ? 0x8140 : 0xC140;
            stream.Append((v >> 8) * 0xC0 + (v & 0xFF), 13);
          }
          break;
      }
    }
    if (stream.Size() == 0 || stream.Size() > static_cast<size_t>(kMaxDataBits)) continue;
    const size_t bytes = (stream.Size() + 7) / 8;
    for (int v = kGroupFirst[group]; v <= kGroupLast[group]; ++v) {
      if (static_cast<size_t>(DataCodewords(v)) >= bytes) {
        version = v;
        bits = stream;
        break;
      }
    }
  }
  if (version == 0) return false;

  // Terminator, bit padding, pad codewords.
  const size_t capacityBits = static_cast<size_t>(DataCodewords(version)) * 8;
  BitBuffer full = bits;
  // The terminator shrinks below four bits when the data nearly fill the version. The 30 bits of
  // "A1B" in version 1 grow to 34, then to 40, and the pad codewords 0xEC, 0x11, 0xEC, 0x11
  // complete the 9 bytes.
  full.Append(0, static_cast<int>(std::min<size_t>(4, capacityBits - full.Size())));
  full.Append(0, static_cast<int>((8 - full.Size() % 8) % 8));
  std::vector<uint8_t> data(full.Size() / 8, 0);
  for (size_t i = 0; i < full.Size(); ++i)
    if (full[i]) data[i / 8] |= static_cast<uint8_t>(1 << (7 - i % 8));
  for (uint8_t pad = 0xEC; data.size() < capacityBits / 8; pad ^= 0xEC ^ 0x11) data.push_back(pad);

  // Blocks, error correction, interleaving.
  const int numBlocks = kBlocksH[version];
  const int eccLen = kEccPerBlockH[version];
  const int rawCodewords = RawDataModules(version) / 8;
  // Codewords that do not divide evenly lengthen the last blocks by one data byte each. Version 5
  // spreads 134 codewords over 4 blocks: shortLen is 33, numShort is 2, and with 22 correction
  // bytes the data lengths are 11, 11, 12 and 12.
  const int numShort = numBlocks - rawCodewords % numBlocks;
  const int shortLen = rawCodewords / numBlocks;
  const std::vector<uint8_t> divisor = RsDivisor(eccLen);
  std::vector<std::vector<uint8_t>> blocks;
  for (int i = 0, k = 0; i < numBlocks; ++i) {
    const int datLen = shortLen - eccLen + (i < numShort ? 0 : 1);
    std::vector<uint8_t> dat(data.begin() + k, data.begin() + k + datLen);
    k += datLen;
    const std::vector<uint8_t> ecc = RsRemainder(dat, divisor);
    // This filler aligns the correction bytes of short and long blocks. It is added after the
    // remainder is computed, and the interleaving below leaves it out.
    if (i < numShort) dat.push_back(0);
    dat.insert(dat.end(), ecc.begin(), ecc.end());
    blocks.push_back(std::move(dat));
  }
  std::vector<uint8_t> codewords;
  for (size_t i = 0; i < blocks[0].size(); ++i)
    for (int j = 0; j < numBlocks; ++j)
      if (i != static_cast<size_t>(shortLen - eccLen) || j >= numShort) codewords.push_back(blocks[j][i]);

  m_version = version;
  m_size = version * 4 + 17;
  PlaceModules(codewords);
  return true;
}

void CQrSymbolWriter::PlaceModules(const std::vector<uint8_t>& codewords) {
  Grid base(m_size);
  DrawFunctionPatterns(base, m_version);
  // Zig-zag placement of the codewords, two columns at a time from the right.
  size_t i = 0;
  const size_t totalBits = codewords.size() * 8;
  for (int right = m_size - 1; right >= 1; right -= 2) {
    // Column 6 is the vertical timing line and belongs to no column pair.
    if (right == 6) right = 5;
    for (int vert = 0; vert < m_size; ++vert) {
      for (int j = 0; j < 2; ++j) {
        const int x = right - j;
        // At the start right + 1 is 4 * version + 17, whose bit 1 is clear, so the first pair runs
        // upwards. The direction then alternates, also across the step from 8 to 5.
        const bool upward = ((right + 1) & 2) == 0;
        const int y = upward ? m_size - 1 - vert : vert;
        // Modules beyond the last codeword, 7 of them in version 2, stay light until the mask is
        // applied.
        if (!base.IsFunction(x, y) && i < totalBits) {
          base.At(x, y) = (codewords[i >> 3] >> (7 - (i & 7))) & 1;
          ++i;
        }
      }
    }
  }
  long bestPenalty = -1;
  for (int mask = 0; mask < 8; ++mask) {
    // Each mask starts from the unmasked base, and its format bits are drawn before scoring
    // because they count in the penalty.
    Grid g = base;
    for (int y = 0; y < m_size; ++y)
      for (int x = 0; x < m_size; ++x)
        if (!g.IsFunction(x, y) && MaskBit(mask, x, y)) g.At(x, y) ^= 1;
    DrawFormat(g, mask);
    const long penalty = Penalty(g);
    if (bestPenalty < 0 || penalty < bestPenalty) {
      bestPenalty = penalty;
      m_mask = mask;
      // Rows are kMaxSize apart whatever the symbol's size, so a smaller symbol has to clear what
      // a larger one left behind.
      std::fill(m_modules.begin(), m_modules.end(), 0);
      for (int y = 0; y < m_size; ++y)
        for (int x = 0; x < m_size; ++x) m_modules[y * kMaxSize + x] = g.Get(x, y) ? 1 : 0;
    }
  }
}

bool CQrSymbolWriter::QrRenderImage(int moduleSize) {
  m_image.clear();
  if (m_size <= 0 || moduleSize <= 0 || moduleSize > 1000) return false;
  m_imageWidth = m_size * moduleSize;
  // 21 modules of 3 pixels make a width of 63 and a stride of 64. The picture is square, so the
  // width also serves as the number of rows.
  m_imageStride = (m_imageWidth + 3) / 4 * 4;
  m_image.assign(static_cast<size_t>(m_imageStride) * m_imageWidth, 255);
  for (int y = 0; y < m_size; ++y)
    for (int x = 0; x < m_size; ++x) {
      if (!Module(x, y)) continue;
      for (int py = 0; py < moduleSize; ++py) {
        uint8_t* row = &m_image[static_cast<size_t>(y * moduleSize + py) * m_imageStride + x * moduleSize];
        std::fill(row, row + moduleSize, 0);
      }
    }
  return true;
}

namespace {
void Put16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
void Put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
}  // namespace

bool CQrSymbolWriter::QrWriteBitmap(const std::wstring& path) const {
  if (m_image.empty()) return false;
  constexpr int kBorder = 12;
  const int height = m_imageWidth;
  // A 63-pixel picture becomes 63 + 24 = 87, padded to 88 wide, while its height stays 87.
  const uint32_t writtenWidth = static_cast<uint32_t>((m_imageWidth + 2 * kBorder + 3) / 4 * 4);
  const uint32_t writtenHeight = static_cast<uint32_t>(height + 2 * kBorder);
  // The size counts the rows as written (padded width), not the buffer's
  // stride, so readers that trust the header get the whole file.
  const uint32_t pixelBytes = writtenWidth * writtenHeight;
  std::string out;
  // 1078 is the offset of the pixels: 14 bytes of file header, 40 of info header and 256 palette
  // entries of 4 bytes.
  out.reserve(1078 + pixelBytes);
  out += "BM";
  Put32(out, 1078 + pixelBytes);
  Put16(out, 0);
  Put16(out, 0);
  Put32(out, 1078);
  Put32(out, 40);
  Put32(out, writtenWidth);
  Put32(out, writtenHeight);
  Put16(out, 1);
  Put16(out, 8);
  Put32(out, 0);
  Put32(out, pixelBytes);
  Put32(out, 3780);
  Put32(out, 3780);
  Put32(out, 256);
  Put32(out, 0);
  for (int i = 0; i < 256; ++i) {
    out.append(3, static_cast<char>(i));
    out.push_back(0);
  }
  const std::string lightRow(writtenWidth, static_cast<char>(255));
  for (int i = 0; i < kBorder; ++i) out += lightRow;
  // The positive height in the header means that rows are stored bottom up.
  for (int y = height - 1; y >= 0; --y) {
    std::string row(writtenWidth, static_cast<char>(255));
    const uint8_t* src = &m_image[static_cast<size_t>(y) * m_imageStride];
    std::copy(src, src + m_imageWidth, row.begin() + kBorder);
    out += row;
  }
  for (int i = 0; i < kBorder; ++i) out += lightRow;

  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(WideToUtf8(path).c_str(), "wb"), &std::fclose);
  if (!f) return false;
  if (std::fwrite(out.data(), 1, out.size(), f.get()) != out.size()) return false;
  // The result of fclose is discarded by the deleter, so the flush is what reports a late write
  // error.
  return std::fflush(f.get()) == 0;
}
