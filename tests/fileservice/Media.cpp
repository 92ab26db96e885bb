// The media host: a scaled JPEG of a stored picture (/image/view) and an HTML
// page that previews a document (/doc/view). Both are plain GETs whose query
// names the file; the server address is the media host of the platform
// config, so the paths are served with and without a "/v1" prefix.
//
// Decisions of the stand-in:
// - The token comes from the "X-Auth-Token" header when present, else from the
//   query's "token".
// - /image/view answers 200 image/jpeg, fitted into width x height (aspect
//   kept, never enlarged; transparency on white). Failures are the JSON
//   envelope with an HTTP error status, so no error ever looks like a picture.
// - /doc/view answers an HTML page naming the document; a document whose
//   bytes are UTF-8 text is shown (HTML-escaped, at most 1 MiB). Failures are
//   small HTML pages with an HTTP error status.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cmath>

#include "Internal.h"

namespace fileservice {

namespace {

using J = Json::Value;

constexpr uint64_t kMaxPictureBytes = 64ull << 20;
constexpr uint64_t kMaxTextShown = 1ull << 20;
constexpr int64_t kMaxEdge = 4096;

struct Failure {
  int status = 0;  // 0: none
  int code = 0;
  std::string msg;
};

struct Found {
  J item;
  J version;
  std::string bytes;
};

// A whole decimal number; absent or empty gives def.
bool IntParam(const httplib::Request& req, const char* name, int64_t def, int64_t& out) {
  std::string v = req.has_param(name) ? req.get_param_value(name) : "";
  if (v.empty()) {
    out = def;
    return true;
  }
  try {
    size_t pos = 0;
    out = std::stoll(v, &pos);
    return pos == v.size();
  } catch (...) {
    return false;
  }
}

std::string EscapeHtml(const std::string& s) {
  std::string o;
  o.reserve(s.size() + s.size() / 8);
  for (char c : s) {
    switch (c) {
      case '&':
        o += "&amp;";
        break;
      case '<':
        o += "&lt;";
        break;
      case '>':
        o += "&gt;";
        break;
      case '"':
        o += "&quot;";
        break;
      case '\'':
        o += "&#39;";
        break;
      default:
        o += c;
    }
  }
  return o;
}

// Plain text: valid UTF-8 without control characters other than tab, line
// feed, carriage return and form feed.
bool IsPlainText(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f') || c == 0x7F) return false;
      ++i;
      continue;
    }
    size_t n = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 0;
    if (n == 0 || (n == 1 && c < 0xC2) || i + n >= s.size()) return false;
    for (size_t k = 1; k <= n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n + 1;
  }
  return true;
}

// Cuts text to at most n bytes without splitting a UTF-8 sequence.
std::string CutUtf8(const std::string& s, size_t n) {
  if (s.size() <= n) return s;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

constexpr int64_t kMaxPixels = 64ll << 20;

enum class Picture { kOk, kNotPicture, kTooLarge };

// Stops a decode whose canvas would be too large before its pixels are
// allocated: a few bytes of header can announce gigabytes of pixels.
void OnSizePrepared(GdkPixbufLoader* loader, int width, int height, gpointer too_large) {
  if (static_cast<int64_t>(width) * height > kMaxPixels) {
    *static_cast<bool*>(too_large) = true;
    gdk_pixbuf_loader_set_size(loader, 0, 0);
  }
}

// Decodes a picture and answers it as a JPEG fitted into w x h.
Picture Thumbnail(const std::string& bytes, int64_t w, int64_t h, std::string& jpeg) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  bool too_large = false;
  g_signal_connect(loader, "size-prepared", G_CALLBACK(OnSizePrepared), &too_large);
  GError* err = nullptr;
  bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &err);
  if (err) g_clear_error(&err);
  ok = gdk_pixbuf_loader_close(loader, &err) && ok;
  if (err) g_clear_error(&err);
  GdkPixbuf* src = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (too_large || !src || gdk_pixbuf_get_width(src) <= 0 || gdk_pixbuf_get_height(src) <= 0) {
    g_object_unref(loader);
    return too_large ? Picture::kTooLarge : Picture::kNotPicture;
  }
  GdkPixbuf* upright = gdk_pixbuf_apply_embedded_orientation(src);
  int sw = gdk_pixbuf_get_width(upright), sh = gdk_pixbuf_get_height(upright);
  double scale = std::min({1.0, static_cast<double>(w) / sw, static_cast<double>(h) / sh});
  int dw = std::max(1, static_cast<int>(std::lround(sw * scale)));
  int dh = std::max(1, static_cast<int>(std::lround(sh * scale)));
  GdkPixbuf* out = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, dw, dh);
  gdk_pixbuf_fill(out, 0xFFFFFFFFu);
  gdk_pixbuf_composite(upright, out, 0, 0, dw, dh, 0, 0, static_cast<double>(dw) / sw, static_cast<double>(dh) / sh,
                       GDK_INTERP_BILINEAR, 255);
  gchar* buf = nullptr;
  gsize len = 0;
  ok = gdk_pixbuf_save_to_buffer(out, &buf, &len, "jpeg", &err, "quality", "85", nullptr);
  if (err) g_clear_error(&err);
  if (ok) jpeg.assign(buf, len);
  g_free(buf);
  g_object_unref(out);
  g_object_unref(upright);
  g_object_unref(loader);
  return ok ? Picture::kOk : Picture::kNotPicture;
}

}  // namespace

bool ReadVersionBytes(Store& s, const J& version_row, uint64_t max_bytes, std::string& out) {
  uint64_t size = version_row["size"].asUInt64();
  if (size > max_bytes) return false;
  out.clear();
  out.reserve(static_cast<size_t>(size));
  std::string blk;
  for (const auto& b : SplitBlocks(version_row["blocks"].asString())) {
    if (!s.ReadBlock(b, blk)) return false;
    out += blk;
  }
  return out.size() == size;
}

void SeedMediaFiles(Server& srv, const User& owner) {
  Store& s = srv.store();
  J photos = ChildByName(s, static_cast<uint64_t>(owner.cage_home), "Photos");
  if (photos.isNull()) return;
  // A 320 x 200 colour gradient with a transparent corner, as a PNG.
  GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 320, 200);
  guchar* px = gdk_pixbuf_get_pixels(p);
  int stride = gdk_pixbuf_get_rowstride(p);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 320; ++x) {
      guchar* q = px + y * stride + x * 4;
      q[0] = static_cast<guchar>(x * 255 / 319);
      q[1] = static_cast<guchar>(y * 255 / 199);
      q[2] = static_cast<guchar>(128 + (x ^ y) % 64);
      q[3] = (x < 32 && y < 32) ? 0 : 255;
    }
  gchar* buf = nullptr;
  gsize len = 0;
  GError* err = nullptr;
  bool ok = gdk_pixbuf_save_to_buffer(p, &buf, &len, "png", &err, nullptr);
  if (err) g_clear_error(&err);
  g_object_unref(p);
  if (!ok) throw std::runtime_error("cannot encode the seeded picture");
  std::string png(buf, len);
  g_free(buf);
  ImportBytes(srv, photos["xid"].asUInt64(), "gradient.png", owner, png);
}

void Server::RegisterMediaRoutes() {
  // Resolves the token, item and version of a media request.
  auto resolve = [this](const httplib::Request& req, uint64_t max_bytes, Found& f) -> Failure {
    std::string token = req.get_header_value("X-Auth-Token");
    if (token.empty()) token = req.get_param_value("token");
    auto user = Authenticate(token);
    if (!user) return {401, kLoginRequired, "login required"};
    int64_t xid = 0, ver = 0;
    if (!IntParam(req, "xid", 0, xid) || xid <= 0 || !IntParam(req, "fileVer", 0, ver))
      return {400, kBadParam, "xid and fileVer must be numbers"};
    std::lock_guard<std::mutex> g(store().lock());
    f.item = ItemRow(store(), static_cast<uint64_t>(xid));
    if (f.item.isNull() || !CanRead(f.item, *user)) return {404, kNotFound, "no such file"};
    if (f.item["xtype"].asInt() != 0) return {400, kBadParam, "not a file"};
    // Version 0 or below: the current one.
    f.version = VersionRow(store(), static_cast<uint64_t>(xid), ver > 0 ? ver : f.item["file_version"].asInt64());
    if (f.version.isNull()) return {404, kNotFound, "no such version"};
    if (f.version["size"].asUInt64() > max_bytes) return {};  // the caller decides
    if (!ReadVersionBytes(store(), f.version, max_bytes, f.bytes)) return {500, 5, "a stored block cannot be read"};
    return {};
  };

  auto image = [this, resolve](const httplib::Request& req, httplib::Response& res) {
    if (BeforeRaw("/image/view", res)) return;
    auto fail = [&](const Failure& e) {
      Reply r = Fail(e.code, e.msg);
      WriteReply(res, r);
      res.status = e.status;
    };
    int64_t w = 0, h = 0;
    if (!IntParam(req, "width", 256, w) || !IntParam(req, "height", 256, h) || w < 1 || h < 1 || w > kMaxEdge ||
        h > kMaxEdge) {
      fail({400, kBadParam, "width and height must be 1 to 4096"});
    } else {
      Found f;
      Failure e = resolve(req, kMaxPictureBytes, f);
      std::string jpeg;
      if (e.status) {
        fail(e);
      } else if (f.version["size"].asUInt64() > kMaxPictureBytes) {
        fail({413, kBadParam, "picture larger than 64 MiB"});
      } else if (Picture p = Thumbnail(f.bytes, w, h, jpeg); p != Picture::kOk) {
        if (p == Picture::kTooLarge)
          fail({413, kBadParam, "picture of more than 64 megapixels"});
        else
          fail({415, kBadParam, "not a picture"});
      } else {
        res.status = 200;
        res.set_content(std::move(jpeg), "image/jpeg");
      }
    }
    AfterRaw("/image/view", res);
  };

  auto doc = [this, resolve](const httplib::Request& req, httplib::Response& res) {
    if (BeforeRaw("/doc/view", res)) return;
    Found f;
    Failure e = resolve(req, kMaxTextShown * 4, f);
    std::string html = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">";
    if (e.status) {
      res.status = e.status;
      html += "<title>Preview unavailable</title></head><body><h1>Preview unavailable</h1><p>" + EscapeHtml(e.msg) +
              "</p></body></html>\n";
    } else {
      std::string name = EscapeHtml(f.item["name"].asString());
      uint64_t size = f.version["size"].asUInt64();
      html += "<title>" + name + "</title></head><body>\n<h1 class=\"doc-name\">" + name +
              "</h1>\n<p class=\"doc-facts\">Version " + std::to_string(f.version["file_version"].asInt64()) + ", " +
              std::to_string(size) + " bytes</p>\n";
      if (!f.bytes.empty() || size == 0) {
        if (IsPlainText(f.bytes)) {
          html += "<pre class=\"doc-text\">" + EscapeHtml(CutUtf8(f.bytes, kMaxTextShown)) + "</pre>\n";
          if (f.bytes.size() > kMaxTextShown) html += "<p class=\"doc-cut\">(shortened)</p>\n";
        } else {
          html += "<p class=\"doc-none\">This document cannot be shown as text.</p>\n";
        }
      } else {
        html += "<p class=\"doc-none\">This document is too large to be shown as text.</p>\n";
      }
      html += "</body></html>\n";
      res.status = 200;
    }
    res.set_content(html, "text/html; charset=utf-8");
    AfterRaw("/doc/view", res);
  };

  for (const char* prefix : {"", "/v1"}) {
    http_->Get(std::string(prefix) + "/image/view", image);
    http_->Get(std::string(prefix) + "/doc/view", doc);
  }
}

}  // namespace fileservice
