// The QR symbol writer: its bitmaps are read back by an independent decoder
// (zbarimg), and the layout choices are held to their fixed values.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "QrEncode.h"
#include "StringHelper.h"
#include "TempHome.h"

namespace {

// zbarimg's text of the one symbol in the file; empty when it finds none.
std::string Decode(const std::string& path) {
  const std::string cmd = "zbarimg --quiet --raw -Sdisable -Sqrcode.enable '" + path + "' 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), &pclose);
  if (!p) return {};
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p.get())) > 0) out.append(buf, n);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

bool HaveZbar() { return std::system("command -v zbarimg >/dev/null 2>&1") == 0; }

uint32_t Le32(const std::string& s, size_t at) {
  return static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8 | static_cast<uint8_t>(s[at + 2]) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3])) << 24;
}

// Bytes a level-H symbol of each version 1-10 holds in byte mode (the
// standard's capacity table).
constexpr int kByteCapacityH[11] = {0, 7, 14, 24, 34, 44, 58, 64, 84, 98, 119};

std::string TextOf(size_t length, uint32_t seed) {
  // Lower-case letters, digits and punctuation: byte mode throughout.
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyz-_.~0123456789";
  std::string s;
  for (size_t i = 0; i < length; ++i) {
    seed = seed * 1103515245u + 12345u;
    s.push_back(i == 0 ? 'q' : kChars[(seed >> 16) % (sizeof kChars - 1)]);
  }
  return s;
}

}  // namespace

TEST(QrEncode, BitmapsOfVersionsOneToTenDecodeBackToTheirText) {
  if (!HaveZbar()) GTEST_SKIP() << "zbarimg is not installed (scripts/install-deps.sh)";
  testsupport::TempHome dir;
  for (int version = 1; version <= 10; ++version) {
    for (int extra : {0, 1}) {
      // The fullest text of a version, then one byte more (the next version).
      const std::string text = TextOf(static_cast<size_t>(kByteCapacityH[version] + extra), version * 7u + extra);
      CQrSymbolWriter qr;
      ASSERT_TRUE(qr.QrEncodeSymbol(text)) << text;
      EXPECT_EQ(qr.Version(), version + extra) << "length " << text.size();
      ASSERT_TRUE(qr.QrRenderImage(10));
      const std::string path = dir.file("v" + std::to_string(version) + "-" + std::to_string(extra) + ".bmp");
      ASSERT_TRUE(qr.QrWriteBitmap(Utf8ToWide(path)));
      EXPECT_EQ(Decode(path), text) << "version " << qr.Version() << " mask " << qr.Mask();
    }
  }
  // Mixed segments and the scene ids the login shows.
  for (const std::string& text :
       {std::string("12345678901234567"), std::string("HELLO WORLD 2026:ABC-42"), std::string("scene-0123456789abcdef"),
        std::string("abc123456789012345XYZ"), std::string("https://example.test/QR?id=00001234567890")}) {
    CQrSymbolWriter qr;
    ASSERT_TRUE(qr.QrEncodeSymbol(text));
    ASSERT_TRUE(qr.QrRenderImage(10));
    const std::string path = dir.file("mixed.bmp");
    ASSERT_TRUE(qr.QrWriteBitmap(Utf8ToWide(path)));
    EXPECT_EQ(Decode(path), text);
  }
}

TEST(QrEncode, SeventeenDigitsFitVersionOneAndTheBitmapHasItsBorder) {
  CQrSymbolWriter qr;
  ASSERT_TRUE(qr.QrEncodeSymbol("12345678901234567"));
  EXPECT_EQ(qr.Version(), 1);
  EXPECT_EQ(qr.Size(), 21);
  ASSERT_TRUE(qr.QrRenderImage(10));
  EXPECT_EQ(qr.ImageWidth(), 210);
  EXPECT_EQ(qr.ImageStride(), 212);

  testsupport::TempHome dir;
  ASSERT_TRUE(qr.QrWriteBitmap(Utf8ToWide(dir.file("q.bmp"))));
  const std::string bmp = testsupport::ReadAll(dir.file("q.bmp"));
  ASSERT_GE(bmp.size(), 54u);
  EXPECT_EQ(bmp.substr(0, 2), "BM");
  EXPECT_EQ(Le32(bmp, 18), 236u);  // width: 210 + 24, rounded up to 4
  EXPECT_EQ(Le32(bmp, 22), 234u);  // height: 210 + 24
  EXPECT_EQ(Le32(bmp, 10), 1078u);
  // The size field and the file agree: the rows as written, not the stride.
  EXPECT_EQ(Le32(bmp, 2), 1078u + 236u * 234u);
  EXPECT_EQ(bmp.size(), 1078u + 236u * 234u);
  // Bottom-left corner of the picture is border; the first symbol row (the
  // top, written last) starts dark after 12 light pixels.
  const size_t topRow = 1078 + static_cast<size_t>(234 - 12 - 1) * 236;
  EXPECT_EQ(static_cast<uint8_t>(bmp[topRow + 11]), 255);
  EXPECT_EQ(static_cast<uint8_t>(bmp[topRow + 12]), 0);

  CQrSymbolWriter more;
  ASSERT_TRUE(more.QrEncodeSymbol("123456789012345678"));
  EXPECT_EQ(more.Version(), 2);
}

TEST(QrEncode, ModesEmptyTextAndOverflow) {
  using Mode = CQrSymbolWriter::Mode;
  auto modes = [](const std::string& text) {
    std::string out;
    for (const auto& s : CQrSymbolWriter::Segments(text, 1)) out += std::to_string(static_cast<int>(s.mode));
    return out;
  };
  EXPECT_EQ(modes("abc"), std::to_string(static_cast<int>(Mode::Byte)));
  EXPECT_EQ(modes("ABC"), std::to_string(static_cast<int>(Mode::Alphanumeric)));
  EXPECT_EQ(modes("0123456789"), std::to_string(static_cast<int>(Mode::Numeric)));
  // A long run of digits inside letters keeps its own numeric segment.
  EXPECT_EQ(modes("ab012345678901234567890123cd"), "414");
  // A Shift JIS pair is one Kanji character.
  EXPECT_EQ(modes("\x93\x5f"), std::to_string(static_cast<int>(Mode::Kanji)));

  // A path under a regular file can never be created.
  testsupport::TempHome dir;
  const std::string file = dir.file("plain");
  std::FILE* plain = std::fopen(file.c_str(), "w");
  ASSERT_NE(plain, nullptr);
  std::fclose(plain);
  const std::wstring unwritable = Utf8ToWide(file + "/x.bmp");
  CQrSymbolWriter qr;
  EXPECT_FALSE(qr.QrEncodeSymbol(""));
  EXPECT_FALSE(qr.QrRenderImage(10));
  EXPECT_FALSE(qr.QrWriteBitmap(unwritable));
  // Version 40 at level H holds 1273 bytes.
  EXPECT_TRUE(qr.QrEncodeSymbol(std::string(1273, 'a')));
  EXPECT_EQ(qr.Version(), 40);
  EXPECT_FALSE(qr.QrEncodeSymbol(std::string(1274, 'a')));
  ASSERT_TRUE(qr.QrEncodeSymbol("abc"));
  EXPECT_FALSE(qr.QrRenderImage(0));
  ASSERT_TRUE(qr.QrRenderImage(4));
  EXPECT_FALSE(qr.QrWriteBitmap(unwritable));
}
