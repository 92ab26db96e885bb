#pragma once
// Shared by the preview tests and the thumbnail benchmark: the stand-in with
// a folder of real pictures (drawn here, numbered, each in its own colours)
// and the media host set as the interface program sets it.
#include <cairo.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "CairnInfo.h"
#include "FileServiceProcess.h"
#include "StringHelper.h"
#include "context/GLobalData.h"

namespace previewtest {

// A w x h PNG: a diagonal gradient in the colours of `index`, a circle and
// the number index + 1 in the middle.
inline bool DrawPicture(const std::string& path, int index, int w = 640, int h = 480) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  cairo_t* cr = cairo_create(s);
  const double hue = (index * 47 % 360) / 360.0;
  auto channel = [&](double shift) { return 0.35 + 0.55 * (0.5 + 0.5 * std::cos(2 * M_PI * (hue + shift))); };
  cairo_pattern_t* g = cairo_pattern_create_linear(0, 0, w, h);
  cairo_pattern_add_color_stop_rgb(g, 0, channel(0), channel(1.0 / 3), channel(2.0 / 3));
  cairo_pattern_add_color_stop_rgb(g, 1, channel(0.5) * 0.5, channel(0.83) * 0.5, channel(0.17) * 0.5);
  cairo_set_source(cr, g);
  cairo_paint(cr);
  cairo_pattern_destroy(g);
  cairo_set_source_rgba(cr, 1, 1, 1, 0.85);
  cairo_arc(cr, w / 2.0, h / 2.0, h / 4.0, 0, 2 * M_PI);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 0.1, 0.1, 0.12);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, h / 5.0);
  const std::string text = std::to_string(index + 1);
  cairo_text_extents_t e;
  cairo_text_extents(cr, text.c_str(), &e);
  cairo_move_to(cr, w / 2.0 - e.width / 2 - e.x_bearing, h / 2.0 - e.height / 2 - e.y_bearing);
  cairo_show_text(cr, text.c_str());
  cairo_destroy(cr);
  bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(s);
  return ok;
}

// demo's session on the stand-in, and `count` pictures "photo_NN.png" in a
// new folder of demo's personal space, drawn in `scratch`.
struct PictureWorld {
  explicit PictureWorld(testsupport::FileServiceProcess& fs) : fs(fs) {}

  bool Login() {
    token = fs.Login("demo", "demo123");
    if (token.empty()) return false;
    Json::Value b;
    b["token"] = token;
    home = fs.Api("/v1/account/info", b)["data"]["cage_home"].asUInt64();
    GLobalData::GetInstance().SetMediaHost(fs.host_slashes());
    GLobalData::GetInstance().SetUseHttps(false);
    GLobalData::GetInstance().SetUserAgent("Corvanta/1.0 (test; a&b=c)");
    return home != 0;
  }

  std::vector<CairnInfoPtr> Pictures(int count, const std::string& scratch, int w = 640, int h = 480) {
    std::vector<CairnInfoPtr> out;
    for (int i = 0; i < count; ++i) {
      const std::string name = "photo_" + std::string(i < 9 ? "0" : "") + std::to_string(i + 1) + ".png";
      const std::string path = scratch + "/" + name;
      if (!DrawPicture(path, i, w, h)) return {};
      Json::Value hook;
      hook["action"] = "import";
      hook["parent"] = Json::UInt64(home);
      hook["name"] = name;
      hook["local_path"] = path;
      const Json::Value r = fs.Hook(hook);
      if (r["code"].asInt() != 0) return {};
      auto item = std::make_shared<CairnInfo>();
      item->xid = r["data"]["xid"].asUInt64();
      item->file_version = r["data"]["file_version"].asInt64();
      item->parent_xid = home;
      item->name = Utf8ToWide(name);
      out.push_back(item);
    }
    return out;
  }

  testsupport::FileServiceProcess& fs;
  std::string token;
  uint64_t home = 0;
};

}  // namespace previewtest
