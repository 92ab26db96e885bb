#pragma once
// QR Code model 2 symbol writer (ISO/IEC 18004), written for the dual-factor
// login: the server's scene id becomes a level-H symbol, rendered 8 bits per
// pixel and saved as a grey-level BMP with a light border.
//
// Fixed choices: error-correction level H; numeric, alphanumeric, Kanji
// (Shift JIS byte pairs) and 8-bit byte segments, merged wherever that makes
// the stream shorter; the smallest version of the first version group whose
// capacity holds the stream; the mask with the lowest penalty (ties: lower
// mask number).
//
// One object holds one symbol and its picture; it is not shared between
// threads (each caller makes its own).
#include <cstdint>
#include <string>
#include <vector>

class CQrSymbolWriter {
 public:
  static constexpr int kMaxVersion = 40;
  static constexpr int kMaxSize = 177;
  static constexpr int kMaxDataBits = 23648;

  // Encodes the bytes of `text`; false for an empty text or data that do not
  // fit version 40 at level H.
  bool QrEncodeSymbol(const std::string& text);
  // Renders the symbol: every module becomes `moduleSize` x `moduleSize`
  // pixels, 0 dark and 255 light, rows padded to a multiple of 4 bytes. False
  // without a symbol or when the module size is not positive.
  bool QrRenderImage(int moduleSize);
  // Writes the rendered picture as an 8-bit grey BMP with a 12-pixel light
  // border (the right one padded to a multiple of 4). False without a picture
  // or when the file cannot be written completely.
  bool QrWriteBitmap(const std::wstring& path) const;

  int Version() const { return m_version; }
  int Mask() const { return m_mask; }
  int Size() const { return m_size; }
  // 1 dark, 0 light; row `y`, column `x`.
  bool Module(int x, int y) const { return m_modules[y * kMaxSize + x] != 0; }
  int ImageWidth() const { return m_imageWidth; }
  int ImageStride() const { return m_imageStride; }
  const std::vector<uint8_t>& Image() const { return m_image; }

  // Mode of a segment, by its 4-bit indicator.
  enum class Mode { Numeric = 1, Alphanumeric = 2, Byte = 4, Kanji = 8 };
  struct Segment {
    Mode mode;
    size_t begin;   // byte offset in the text
    size_t length;  // bytes
  };
  // The segments of `text` for the version group of `version` (1-9, 10-26,
  // 27-40) after merging.
  static std::vector<Segment> Segments(const std::string& text, int version);

 private:
  void PlaceModules(const std::vector<uint8_t>& codewords);

  int m_version = 0;
  int m_mask = -1;
  int m_size = 0;
  std::vector<uint8_t> m_modules = std::vector<uint8_t>(kMaxSize * kMaxSize, 0);
  int m_imageWidth = 0;
  int m_imageStride = 0;
  std::vector<uint8_t> m_image;
};
