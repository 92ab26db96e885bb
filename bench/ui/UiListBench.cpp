// Builds an ordinary list (a control tree per row) of 10 000 rows from the
// 14-control row skin and lays it out; prints the time and the resident
// memory. The goal is under 0.3 s and 30 MB; a list this long belongs in
// virtual mode (ui_virtual_list_bench).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "../common/Rounds.h"
#include "ui/UIlib.h"

using namespace DuiLib;

int main(int argc, char** argv) {
  int rows = argc > 1 ? std::atoi(argv[1]) : 10000;
  CResourceUI res;
  res.SetResourcePath(std::string(CORVANTA_SOURCE_DIR) + "/tests/desktop/ui/skins");
  CPaintManagerUI pm;
  pm.SetResource(&res);
  pm.SetClientSize({800, 600});
  auto* list = new CListUI;
  list->SetMultiSelect(true);
  pm.AttachDialog(list);

  auto start = std::chrono::steady_clock::now();
  CDialogBuilder builder;  // parses the row skin once
  int controls = 0;
  for (int i = 0; i < rows; ++i) {
    CControlUI* row = i == 0 ? builder.Create(L"row.xml", L"", nullptr, &pm) : builder.Create(nullptr, &pm, nullptr);
    if (row == nullptr) {
      std::fprintf(stderr, "row skin failed: %ls\n", builder.GetLastErrorMessage().c_str());
      return 1;
    }
    auto* name = static_cast<CContainerUI*>(row)->FindSubControl(L"down_name");
    if (name != nullptr) name->SetText(L"file " + std::to_wstring(i) + L".txt");
    list->Add(row);
    if (i == 0) {
      controls = 0;
      row->FindControl(
          [](CControlUI*, void* n) -> CControlUI* {
            ++*static_cast<int*>(n);
            return nullptr;
          },
          &controls, UIFIND_ALL);
    }
  }
  auto built = std::chrono::steady_clock::now();
  pm.UpdateLayout();
  auto laid = std::chrono::steady_clock::now();

  auto ms = [](auto a, auto b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
  RECT last = list->GetItemAt(rows - 1)->GetPos();
  std::printf("rows %d, controls per row %d (row and its children)\n", rows, controls);
  std::printf("build %.1f ms, layout %.1f ms, total %.1f ms (goal < 300 ms)\n", ms(start, built), ms(built, laid),
              ms(start, laid));
  std::printf("last row top %d (scroll range %d)\n", static_cast<int>(last.top),
              static_cast<int>(list->GetScrollRange().cy));
  std::printf("RSS %.1f MB (goal < 30 MB)\n", benchrounds::StatusField("/proc/self/status", "VmRSS") / 1024.0);
  return ms(start, laid) < 300.0 ? 0 : 2;
}
