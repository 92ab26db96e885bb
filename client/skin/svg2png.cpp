// Renders an SVG picture into a PNG file of the given size (build step of
// the language packages): svg2png IN.svg OUT.png WIDTH HEIGHT
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: svg2png IN.svg OUT.png WIDTH HEIGHT\n");
    return 2;
  }
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file_at_scale(argv[1], std::atoi(argv[3]), std::atoi(argv[4]), FALSE, &error);
  if (!pixbuf) {
    std::fprintf(stderr, "svg2png: %s: %s\n", argv[1], error ? error->message : "cannot be read");
    if (error) g_error_free(error);
    return 1;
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
