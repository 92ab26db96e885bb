// Paints whole windows into ARGB surfaces and prints the time per frame: the
// drawing test skin (every kind of control), and a list of 10 000 rows of
// which only the visible ones may cost anything. Goal: under 8 ms a frame.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ui/UIlib.h"

using namespace DuiLib;

namespace {

double MillisPerFrame(CPaintManagerUI& pm, int frames) {
  RenderWindow(pm);  // images decoded, fonts loaded
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < frames; ++i) RenderWindow(pm);
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / frames;
}

}  // namespace

int main(int argc, char** argv) {
  int frames = argc > 1 ? std::atoi(argv[1]) : 50;
  CResourceUI res;
  res.SetResourcePath(std::string(CORVANTA_SOURCE_DIR) + "/tests/desktop/ui/skins");

  CPaintManagerUI skin;
  skin.Init(nullptr, &res);
  CDialogBuilder builder;
  CControlUI* root = builder.Create(L"paint.xml", L"", nullptr, &skin);
  if (root == nullptr) {
    std::fprintf(stderr, "paint skin failed: %ls\n", builder.GetLastErrorMessage().c_str());
    return 1;
  }
  skin.AttachDialog(root);
  skin.SetClientSize({480, 380});
  double skinMs = MillisPerFrame(skin, frames);

  CPaintManagerUI big;
  big.Init(nullptr, &res);
  big.SetClientSize({800, 600});
  auto* list = new CListUI;
  list->EnableScrollBar(true, false);
  list->GetListInfo()->dwLineColor = 0xFFEEEEEE;
  big.AttachDialog(list);
  CDialogBuilder rowBuilder;
  for (int i = 0; i < 10000; ++i) {
    CControlUI* row =
        i == 0 ? rowBuilder.Create(L"row.xml", L"", nullptr, &big) : rowBuilder.Create(nullptr, &big, nullptr);
    if (row == nullptr) return 1;
    auto* name = static_cast<CContainerUI*>(row)->FindSubControl(L"down_name");
    if (name != nullptr) name->SetText(L"文件 file " + std::to_wstring(i) + L".txt");
    list->Add(row);
  }
  list->SetScrollPos({0, 200000});
  double listMs = MillisPerFrame(big, frames);

  std::printf("paint skin 480x380: %.2f ms/frame\n", skinMs);
  std::printf("list of 10000 rows 800x600: %.2f ms/frame\n", listMs);
  std::printf("goal: under 8 ms a frame\n");
  return skinMs < 8.0 && listMs < 8.0 ? 0 : 2;
}
