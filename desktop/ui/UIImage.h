#pragma once
// Pictures: decoding every frame of an image (GIF frames with their delays),
// the usable-image test, fitting a picture into a control without enlarging
// it, and turning it by quarter turns.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ui/UIDefs.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;
typedef struct _GdkPixbuf GdkPixbuf;
typedef struct _GdkPixbufLoader GdkPixbufLoader;

namespace DuiLib {

// Decoded frames as premultiplied ARGB32 surfaces of the image's full size.
struct TImageFramesUI {
  int nWidth = 0;
  int nHeight = 0;
  std::vector<cairo_surface_t*> frames;  // owned
  // Delay of each frame in hundredths of a second, as the file gives it
  // (0 when the file gives none); one entry per frame.
  std::vector<int> delays;
  ~TImageFramesUI();
};

// Decodes PNG, JPEG, BMP or GIF bytes; a GIF keeps all its frames, the
// others give one. Null when undecodable or empty.
std::unique_ptr<TImageFramesUI> LoadImageFrames(const std::string& bytes);
std::unique_ptr<TImageFramesUI> LoadImageFramesFile(const std::string& path);
// The bytes run through an image loader; null (nothing kept) when they do
// not decode. The caller unreferences the loader.
GdkPixbufLoader* DecodeImageBytes(const std::string& bytes);
// A premultiplied ARGB32 copy of the picture; pixels of the RGB colour `mask`
// (0: none) become transparent, and alphaSeen tells whether any pixel is
// not opaque. Null past Cairo's size limit. The caller destroys it.
cairo_surface_t* SurfaceFromPixbuf(GdkPixbuf* pixbuf, uint32_t mask = 0, bool* alphaSeen = nullptr);
// The picture's first frame as straight (not premultiplied) ARGB pixels,
// row by row, as desktop icons carry them. False when the bytes do not decode.
bool DecodeImageArgb(const std::string& bytes, int& width, int& height, std::vector<uint32_t>& argb);
// Frame count and delays (hundredths) read from a GIF's blocks; false when
// the bytes are not a GIF.
bool ReadGifFrameDelays(const std::string& bytes, std::vector<int>& delays);

// True when the bytes decode to a picture at least 1 x 1.
bool IsUsableImage(const std::string& bytes);
bool IsUsableImageFile(const std::string& path);

// Where a w x h picture goes in rcControl: scaled down by the larger of
// w / W and h / H when it does not fit (never enlarged), rounded to whole
// pixels and centred (integer halves).
RECT FitImageRect(const RECT& rcControl, int width, int height);
// Draws the picture fitted into rcControl, turned by angleDegrees about its
// centre (any multiple of 90 turns exactly); drawing is clipped to the control.
void DrawImageFitted(cairo_t* cr, cairo_surface_t* image, const RECT& rcControl, int angleDegrees = 0);
// A new surface holding the image turned clockwise by quarterTurns x 90°
// (negative turns go the other way). The caller destroys it.
cairo_surface_t* RotateImage(cairo_surface_t* image, int quarterTurns);

}  // namespace DuiLib
