/*
 * Decodes skin pictures to ARGB pixels and installs those that load as the program's icon. A size
 * that fails is skipped, and when none loads no icon is set.
 */
#include "SkinIcon.h"

#include "kernel/Display.h"
#include "ui/UIImage.h"
#include "ui/UIResource.h"

bool LoadSkinIcon(const std::wstring& name, int& width, int& height, std::vector<uint32_t>& argb) {
  std::string bytes;
  if (!DuiLib::CResourceUI::Default().LoadFile(name.c_str(), bytes)) return false;
  return DuiLib::DecodeImageArgb(bytes, width, height, argb);
}

void SetProgramWindowIcon() {
  std::vector<display::IconImage> images;
  for (const wchar_t* name : {L"image/logo.png", L"image/logo_small.png"}) {
    display::IconImage image;
    if (LoadSkinIcon(name, image.width, image.height, image.argb)) images.push_back(std::move(image));
  }
  if (!images.empty()) display::SetProgramIcon(images);
}
