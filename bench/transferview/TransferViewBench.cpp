// Timed run, by hand: build/bench/transfer_view_bench [ROWS] [SECONDS]
// The real transfer window, headless, with the zh-cn language package:
//  1. ROWS (default 10 000) upload rows arrive as one "insert_tf_items"
//     push (a heap JSON value posted to the window, as the RPC server does);
//     timed from the post to the window laid out and painted.
//  2. For SECONDS (default 3), 1 000 "update_tf_item" pushes a second, spread
//     over the rows in view and out of view; every handled message and every
//     paint of the window is a frame, timed alone.
// Goals: the insert under 300 ms; no frame over 8 ms at 1 000 updates/s.
#include <json/json.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../common/Headless.h"
#include "RpcService.h"
#include "TransferView.h"
#include "kernel/MessagePayload.h"
#include "ui/UIlib.h"

using Clock = std::chrono::steady_clock;

namespace {

double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

// Handles what is queued, each message timed as one frame.
void Drain(std::vector<double>* frames) {
  MSG msg;
  while (::PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
    const auto t0 = Clock::now();
    if (!DuiLib::CPaintManagerUI::TranslateMessage(&msg)) ::DispatchMessage(&msg);
    if (frames) frames->push_back(Ms(t0, Clock::now()));
  }
}

Json::Value Row(uint64_t id) {
  Json::Value r(Json::objectValue);
  r["ID"] = Json::UInt64(id);
  r["XID"] = Json::UInt64(100000 + id);
  r["P_XID"] = 7;
  r["NAME"] = "季度报告 report " + std::to_string(id) + ".docx";
  r["PATH"] = "/home/user/Documents/report " + std::to_string(id) + ".docx";
  r["FILE_SIZE"] = Json::UInt64(4096 * (id + 1));
  r["TRANSFER_SIZE"] = 0;
  r["STATUS"] = 0;
  r["SPACE_TYPE"] = 0;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 3;
  if (!benchheadless::LoadLanguagePackage()) return 1;
  TransferPageActions actions;
  actions.send = [](const std::string&, std::function<void(const RpcResult&)>) {};
  auto* view = new TransferView(actions);
  view->SetServiceReady([] { return false; });
  if (!view->CreateHidden(nullptr, RECT{0, 0, 780, 520})) return 1;
  view->ShowAndSelectTab(true);
  Drain(nullptr);
  DuiLib::RenderWindow(view->GetPaintManager());

  Json::Value push(Json::objectValue);
  push["type"] = 1;
  push["data"] = Json::Value(Json::arrayValue);
  for (int i = 1; i <= rows; ++i) push["data"].append(Row(static_cast<uint64_t>(i)));
  // The copy is the RPC server's (its thread parses the request into it).
  auto copy = std::make_unique<Json::Value>(push);
  const auto i0 = Clock::now();
  PostPayload(view->GetHWND(), WM_UM_TF_EVENT, 0, std::move(copy));
  Drain(nullptr);
  view->GetPaintManager().UpdateLayout();
  DuiLib::RenderWindow(view->GetPaintManager());
  const double insertMs = Ms(i0, Clock::now());
  const int shown = view->Page(0)->TaskCount();

  // 1 000 updates a second: one every millisecond, rows 1..20 (in view)
  // and the rest in turn; the window's redraw timer paints.
  std::vector<double> frames, paints;
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  uint64_t n = 0;
  auto next = Clock::now();
  auto nextPaint = next;
  while (Clock::now() < end) {
    const uint64_t id = n % 2 == 0 ? 1 + (n / 2) % 20 : 1 + (n * 7919) % static_cast<uint64_t>(rows);
    Json::Value u(Json::objectValue);
    u["taskid"] = Json::UInt64(id);
    u["type"] = 1;
    u["total"] = 4096.0 * (id + 1);
    u["now"] = static_cast<double>((n * 37) % (4096 * (id + 1)));
    u["speed"] = 1.5e6;
    u["progressType"] = 0;
    PostPayload(view->GetHWND(), WM_UM_TF_EVENT, 1, std::make_unique<Json::Value>(u));
    ++n;
    Drain(&frames);
    // The desktop has the window painted 60 times a second.
    if (Clock::now() >= nextPaint) {
      const auto p0 = Clock::now();
      view->GetPaintManager().UpdateLayout();
      DuiLib::RenderWindow(view->GetPaintManager());
      paints.push_back(Ms(p0, Clock::now()));
      nextPaint += std::chrono::milliseconds(16);
    }
    next += std::chrono::microseconds(1000);
    while (Clock::now() < next) {
    }
  }
  auto stats = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return std::make_pair(v.empty() ? 0 : v[v.size() / 2], v.empty() ? 0 : v.back());
  };
  const auto [fMed, fMax] = stats(frames);
  const auto [pMed, pMax] = stats(paints);
  std::printf("insert of %d rows (%d listed): %.1f ms (goal < 300)\n", rows, shown, insertMs);
  std::printf(
      "%llu updates in %d s: message frames median %.3f ms, max %.3f ms; paints median %.3f ms, max %.3f ms "
      "(goal: every frame < 8 ms)\n",
      static_cast<unsigned long long>(n), seconds, fMed, fMax, pMed, pMax);
  ::DestroyWindow(view->GetHWND());
  Drain(nullptr);
  return insertMs < 300 && fMax < 8 && pMax < 8 ? 0 : 2;
}
