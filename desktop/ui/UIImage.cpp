/*
 * Decodes picture bytes into Cairo surfaces or plain ARGB pixels, then fits, draws and turns those
 * surfaces. Bytes pass through a GdkPixbufLoader, which owns the pixbuf or animation it hands out,
 * so pixels are copied before the loader is released. For animated GIFs the frame count and delays
 * are parsed from the raw bytes, and that count limits the walk through the decoded animation.
 * Surfaces hold premultiplied pixels, while DecodeImageArgb returns straight ones.
 */
#include "ui/UIImage.h"

#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include "ui/UIPixels.h"

namespace DuiLib {

namespace {

// A file that cannot be opened gives an empty string, which DecodeImageBytes turns into null, so
// callers see it like undecodable data.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::string();
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

cairo_surface_t* SurfaceFromPixbuf(GdkPixbuf* pixbuf, uint32_t mask, bool* alphaSeen) {
  int w = gdk_pixbuf_get_width(pixbuf);
  int h = gdk_pixbuf_get_height(pixbuf);
  int channels = gdk_pixbuf_get_n_channels(pixbuf);
  int stride = gdk_pixbuf_get_rowstride(pixbuf);
  bool hasAlpha = gdk_pixbuf_get_has_alpha(pixbuf);
  const guchar* src = gdk_pixbuf_read_pixels(pixbuf);
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  // Cairo refuses sizes past its limit (32767): such a picture is unusable.
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return nullptr;
  }
  // Direct pixel writes must lie between this flush and cairo_surface_mark_dirty, or Cairo may
  // keep working from stale state.
  cairo_surface_flush(s);
  unsigned char* dst = cairo_image_surface_get_data(s);
  int dstStride = cairo_image_surface_get_stride(s);
  bool translucent = false;
  for (int y = 0; y < h; ++y) {
    // Each side steps by its own stride, because either library may pad a row beyond its pixels.
    const guchar* p = src + static_cast<size_t>(y) * stride;
    uint32_t* d = reinterpret_cast<uint32_t*>(dst + static_cast<size_t>(y) * dstStride);
    for (int x = 0; x < w; ++x, p += channels) {
      uint32_t r = p[0], g = p[1], b = p[2], a = hasAlpha ? p[3] : 255;
      // Only the low 24 bits of the mask are compared. Since 0 means no mask, black can be keyed
      // only with a nonzero top byte, as in 0xFF000000.
      if (mask != 0 && ((r << 16) | (g << 8) | b) == (mask & 0xFFFFFF)) a = 0;
      if (a < 255) translucent = true;
      // Cairo's ARGB32 wants colour already multiplied by alpha: r = 200 with a = 128 is stored as
      // 200 * 128 / 255 = 100, and a masked pixel becomes all zero.
      d[x] = (a << 24) | ((r * a / 255) << 16) | ((g * a / 255) << 8) | (b * a / 255);
    }
  }
  cairo_surface_mark_dirty(s);
  if (alphaSeen != nullptr) *alphaSeen = translucent;
  return s;
}

GdkPixbufLoader* DecodeImageBytes(const std::string& bytes) {
  if (bytes.empty()) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GError* error = nullptr;
  bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &error);
  if (error != nullptr) {
    g_error_free(error);
    // GLib expects an error slot to be null when passed in, so it is cleared before the close call
    // uses it again.
    error = nullptr;
  }
  // The loader is closed even after a failed write, because gdk-pixbuf expects a close before the
  // last reference goes.
  bool closed = gdk_pixbuf_loader_close(loader, &error);
  if (error != nullptr) g_error_free(error);
  if (ok && closed) return loader;
  g_object_unref(loader);
  return nullptr;
}

bool DecodeImageArgb(const std::string& bytes, int& width, int& height, std::vector<uint32_t>& argb) {
  GdkPixbufLoader* loader = DecodeImageBytes(bytes);
  if (loader == nullptr) return false;
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  // The copy below reads bytes p[0] to p[2], so it needs 8-bit samples and at least three
  // channels. On failure the output arguments stay untouched.
  const bool ok =
      pixbuf != nullptr && gdk_pixbuf_get_bits_per_sample(pixbuf) == 8 && gdk_pixbuf_get_n_channels(pixbuf) >= 3;
  if (ok) {
    width = gdk_pixbuf_get_width(pixbuf);
    height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf) && channels == 4;
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    argb.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    for (int y = 0; y < height; ++y) {
      const guchar* row = pixels + static_cast<size_t>(y) * static_cast<size_t>(stride);
      for (int x = 0; x < width; ++x) {
        const guchar* p = row + static_cast<size_t>(x) * static_cast<size_t>(channels);
        const uint32_t a = alpha ? p[3] : 0xFFu;
        argb[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] =
            (a << 24) | (static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[2];
      }
    }
  }
  // The pixbuf belongs to the loader and goes with it, so this comes after the copy.
  g_object_unref(loader);
  return ok;
}

TImageFramesUI::~TImageFramesUI() {
  for (cairo_surface_t* s : frames) cairo_surface_destroy(s);
}

// Walks the GIF block by block without decompressing anything. Once the signature matches, the
// result is true even if the data ends early or an unknown block stops the walk; delays then holds
// the frames found so far.
bool ReadGifFrameDelays(const std::string& b, std::vector<int>& delays) {
  delays.clear();
  auto u8 = [&](size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(b[i])); };
  if (b.size() < 13 || (b.compare(0, 6, "GIF87a") != 0 && b.compare(0, 6, "GIF89a") != 0)) return false;
  size_t i = 13;
  // The signature and screen descriptor take 13 bytes, and an optional global colour table
  // follows. Low bits of 7 mean 1 << 8 = 256 entries of 3 bytes, so 768 bytes are skipped.
  if (u8(10) & 0x80) i += 3u * (1u << ((u8(10) & 0x07) + 1));
  // Sub-blocks are a length byte followed by that many bytes, ended by a zero length. On success k
  // stands just past the terminator; false means the data ran out first.
  auto skipSubBlocks = [&](size_t& k) {
    while (k < b.size()) {
      unsigned n = u8(k);
      k += 1 + n;
      if (n == 0) return true;
    }
    return false;
  };
  int pendingDelay = 0;
  while (i < b.size()) {
    unsigned tag = u8(i);
    if (tag == 0x3B) break;  // trailer
    if (tag == 0x21) {       // extension
      if (i + 1 >= b.size()) break;
      unsigned label = u8(i + 1);
      i += 2;
      // Here i is at the block's size byte, so the delay sits at i + 2 and i + 3, low byte first:
      // 0A 00 gives 10 hundredths. i itself is not moved, since skipSubBlocks must start from the
      // size byte.
      if (label == 0xF9 && i + 5 < b.size() && u8(i) >= 4)
        pendingDelay = static_cast<int>(u8(i + 2) | (u8(i + 3) << 8));
      if (!skipSubBlocks(i)) break;
    } else if (tag == 0x2C) {  // image
      if (i + 10 > b.size()) break;
      unsigned packed = u8(i + 9);
      i += 10;
      if (packed & 0x80) i += 3u * (1u << ((packed & 0x07) + 1));
      i += 1;  // LZW minimum code size
      if (!skipSubBlocks(i)) {
        delays.push_back(pendingDelay);  // a cut last frame still counts
        break;
      }
      delays.push_back(pendingDelay);
      // A graphic control block applies only to the next image, so a frame without its own gets 0.
      pendingDelay = 0;
    } else {
      break;
    }
  }
  return true;
}

std::unique_ptr<TImageFramesUI> LoadImageFrames(const std::string& bytes) {
  GdkPixbufLoader* loader = DecodeImageBytes(bytes);
  if (loader == nullptr) return nullptr;
  GdkPixbufAnimation* anim = gdk_pixbuf_loader_get_animation(loader);
  if (anim == nullptr) {
    g_object_unref(loader);
    return nullptr;
  }
  auto out = std::make_unique<TImageFramesUI>();
  out->nWidth = gdk_pixbuf_animation_get_width(anim);
  out->nHeight = gdk_pixbuf_animation_get_height(anim);
  std::vector<int> delays;
  // One surface is enough for a static image, a non-GIF or a GIF with a single image block. The
  // static test comes first, so in that case the delays are never read and 0 is stored.
  if (gdk_pixbuf_animation_is_static_image(anim) || !ReadGifFrameDelays(bytes, delays) || delays.size() <= 1) {
    GdkPixbuf* still = gdk_pixbuf_animation_get_static_image(anim);
    cairo_surface_t* surface = still != nullptr ? SurfaceFromPixbuf(still) : nullptr;
    if (surface != nullptr) {
      out->frames.push_back(surface);
      out->delays.push_back(delays.empty() ? 0 : delays[0]);
    }
  } else {
    // Walk the animation by its own frame times to get every composed frame.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GTimeVal t{0, 0};
    // Time starts at zero and is advanced by hand below, so the walk does not wait for real time
    // to pass.
    GdkPixbufAnimationIter* iter = gdk_pixbuf_animation_get_iter(anim, &t);
    for (size_t f = 0; f < delays.size(); ++f) {
      GdkPixbuf* frame = gdk_pixbuf_animation_iter_get_pixbuf(iter);
      cairo_surface_t* surface = frame != nullptr ? SurfaceFromPixbuf(frame) : nullptr;
      if (surface == nullptr) break;
      out->frames.push_back(surface);
      out->delays.push_back(delays[f]);
      int ms = gdk_pixbuf_animation_iter_get_delay_time(iter);
      // gdk-pixbuf reports -1 for a frame that stays for good. Stopping here can leave fewer
      // frames than parsed delays, but both output vectors still grow together.
      if (ms <= 0) break;
      // GTimeVal counts microseconds: a 100 ms frame advances the clock by 100000.
      g_time_val_add(&t, static_cast<glong>(ms) * 1000);
      gdk_pixbuf_animation_iter_advance(iter, &t);
    }
    g_object_unref(iter);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
  g_object_unref(loader);
  if (out->frames.empty() || out->nWidth <= 0 || out->nHeight <= 0) return nullptr;
  return out;
}

std::unique_ptr<TImageFramesUI> LoadImageFramesFile(const std::string& path) { return LoadImageFrames(ReadFile(path)); }

bool IsUsableImage(const std::string& bytes) {
  std::unique_ptr<TImageFramesUI> frames = LoadImageFrames(bytes);
  return frames != nullptr && frames->nWidth > 0 && frames->nHeight > 0;
}

bool IsUsableImageFile(const std::string& path) { return IsUsableImage(ReadFile(path)); }

// A 400 x 100 picture in a 200 x 200 control has s = max(0.5, 2) = 2, so it becomes 200 x 50 with
// its top 75 below the control's. Empty input gives a zero-sized rectangle at the top left, which
// DrawImageFitted does not draw.
RECT FitImageRect(const RECT& rc, int w, int h) {
  LONG W = rc.right - rc.left, H = rc.bottom - rc.top;
  if (w <= 0 || h <= 0 || W <= 0 || H <= 0) return MakeRect(rc.left, rc.top, rc.left, rc.top);
  double s = 1.0;
  if (w > W || h > H) s = std::max(static_cast<double>(h) / H, static_cast<double>(w) / W);
  // Rounding can bring a thin side down to 0: 1000 x 1 in 100 x 100 gives a height of floor(0.1 +
  // 0.5) = 0.
  LONG dw = static_cast<LONG>(std::floor(w / s + 0.5));
  LONG dh = static_cast<LONG>(std::floor(h / s + 0.5));
  LONG x = (W - dw) / 2 + rc.left;
  LONG y = (H - dh) / 2 + rc.top;
  return MakeRect(x, y, x + dw, y + dh);
}

void DrawImageFitted(cairo_t* cr, cairo_surface_t* image, const RECT& rcControl, int angleDegrees) {
  if (cr == nullptr || image == nullptr) return;
  int w = cairo_image_surface_get_width(image), h = cairo_image_surface_get_height(image);
  RECT fit = FitImageRect(rcControl, w, h);
  double dw = fit.right - fit.left, dh = fit.bottom - fit.top;
  if (dw <= 0 || dh <= 0) return;
  cairo_save(cr);
  // The clip is set before any translation or turn because rcControl is in the control's
  // coordinates. The fit ignores the angle, so a turned picture can reach past the control and be
  // cut here.
  ClipToRect(cr, rcControl);
  cairo_translate(cr, fit.left, fit.top);
  if (angleDegrees % 360 != 0) {
    cairo_translate(cr, dw / 2, dh / 2);
    cairo_rotate(cr, (angleDegrees % 360) * M_PI / 180.0);
    cairo_translate(cr, -dw / 2, -dh / 2);
  }
  cairo_scale(cr, dw / w, dh / h);
  // Cairo fixes a source to the transformation in force when it is set, so this must follow the
  // translate, rotate and scale calls.
  cairo_set_source_surface(cr, image, 0, 0);
  // Pixels that land one to one are copied; any other size is smoothed.
  cairo_pattern_set_filter(cairo_get_source(cr),
                           LandsOnePixelToOne(cr, 1.0, 1.0) ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_GOOD);
  // Repeating the edge pixels keeps smoothing from blending the border with transparency outside
  // the image.
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_rectangle(cr, 0, 0, w, h);
  cairo_fill(cr);
  cairo_restore(cr);
}

cairo_surface_t* RotateImage(cairo_surface_t* image, int quarterTurns) {
  if (image == nullptr) return nullptr;
  // The second modulo brings negative turns into 0 to 3: -1 becomes 3, one turn anticlockwise.
  int turns = ((quarterTurns % 4) + 4) % 4;
  int w = cairo_image_surface_get_width(image), h = cairo_image_surface_get_height(image);
  int nw = (turns % 2) != 0 ? h : w, nh = (turns % 2) != 0 ? w : h;
  cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, nw, nh);
  cairo_surface_flush(image);
  cairo_surface_flush(out);
  const uint8_t* src = cairo_image_surface_get_data(image);
  uint8_t* dst = cairo_image_surface_get_data(out);
  int ss = cairo_image_surface_get_stride(image), ds = cairo_image_surface_get_stride(out);
  for (int y = 0; y < h; ++y) {
    const uint32_t* row = reinterpret_cast<const uint32_t*>(src + static_cast<size_t>(y) * ss);
    for (int x = 0; x < w; ++x) {
      int nx = x, ny = y;
      switch (turns) {
        case 1:
          // In a 3 x 2 image the top left pixel (0, 0) goes to (1, 0), the top right corner of the
          // 2 x 3 result.
          nx = h - 1 - y;
          ny = x;
          break;  // clockwise
        case 2:
          nx = w - 1 - x;
          ny = h - 1 - y;
          break;
        case 3:
          nx = y;
          ny = w - 1 - x;
          break;
        default:
          break;
      }
      // Pixels move as whole 32-bit values, so the source must be an image surface with 32-bit
      // pixels.
      reinterpret_cast<uint32_t*>(dst + static_cast<size_t>(ny) * ds)[nx] = row[x];
    }
  }
  cairo_surface_mark_dirty(out);
  return out;
}

}  // namespace DuiLib
