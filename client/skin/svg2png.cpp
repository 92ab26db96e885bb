// Renders an SVG picture into a PNG file of the given size (build step of
// the language packages): svg2png IN.svg OUT.png WIDTH HEIGHT [OPACITY]
// OPACITY (0-255) scales the picture's alpha: the dimmed icons of cut items.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr, "usage: svg2png IN.svg OUT.png WIDTH HEIGHT [OPACITY]\n");
    return 2;
  }
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file_at_scale(argv[1], std::atoi(argv[3]), std::atoi(argv[4]), FALSE, &error);
  if (!pixbuf) {
    std::fprintf(stderr, "svg2png: %s: %s\n", argv[1], error ? error->message : "cannot be read");
    if (error) g_error_free(error);
    return 1;
  }
  if (argc == 6) {
    const int opacity = std::atoi(argv[5]);
    GdkPixbuf* alpha = gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
    g_object_unref(pixbuf);
    pixbuf = alpha;
    const int rows = gdk_pixbuf_get_height(pixbuf), cols = gdk_pixbuf_get_width(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf), channels = gdk_pixbuf_get_n_channels(pixbuf);
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < cols; ++x) {
        guchar& a = pixels[y * stride + x * channels + 3];
        a = static_cast<guchar>(a * opacity / 255);
      }
  }
  gboolean ok = gdk_pixbuf_save(pixbuf, argv[2], "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!ok) {
    std::fprintf(stderr, "svg2png: %s: %s\n", argv[2], error ? error->message : "cannot be written");
    if (error) g_error_free(error);
    return 1;
  }
  return 0;
}
