// skin-snapshot SKIN OUT.png [WIDTHxHEIGHT]: builds the window a skin file
// describes, without a display, and saves what it draws as a PNG. Files the
// skin names (includes, images, strings.xml) come from the skin's folder.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "StringHelper.h"
#include "ui/UIlib.h"

using namespace DuiLib;

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: skin-snapshot SKIN OUT.png [WIDTHxHEIGHT]\n");
    return 2;
  }
  std::string skin = argv[1];
  std::string out = argv[2];
  SIZE size{0, 0};
  if (argc == 4) {
    int w = 0, h = 0;
    if (std::sscanf(argv[3], "%dx%d", &w, &h) != 2 || w <= 0 || h <= 0 || w > 16384 || h > 16384) {
      std::fprintf(stderr, "skin-snapshot: bad size '%s' (want WIDTHxHEIGHT)\n", argv[3]);
      return 2;
    }
    size = {w, h};
  }
  size_t slash = skin.find_last_of('/');
  std::string folder = slash == std::string::npos ? "." : skin.substr(0, slash);
  std::string file = slash == std::string::npos ? skin : skin.substr(slash + 1);

  CResourceUI resource;
  resource.SetResourcePath(folder);
  CStringResourceUI::Load(resource);  // optional: a skin without strings.xml still builds

  CPaintManagerUI manager;
  manager.Init(nullptr, &resource);
  CDialogBuilder builder;
  CControlUI* root = builder.Create(Utf8ToWide(file), L"", nullptr, &manager);
  if (root == nullptr) {
    std::fprintf(stderr, "skin-snapshot: %s\n", WideToUtf8(builder.GetLastErrorMessage()).c_str());
    return 1;
  }
  manager.AttachDialog(root);
  if (size.cx == 0) size = manager.GetInitSize();
  if (size.cx <= 0 || size.cy <= 0) size = {400, 300};
  manager.SetClientSize(size);
  std::unique_ptr<CSurfaceUI> surface = RenderWindow(manager);
  if (!surface || !surface->SavePng(out)) {
    std::fprintf(stderr, "skin-snapshot: cannot write %s\n", out.c_str());
    return 1;
  }
  std::printf("%s %ldx%ld\n", out.c_str(), static_cast<long>(size.cx), static_cast<long>(size.cy));
  return 0;
}
