#pragma once
// What the web view tests share: a host window of the message kernel, a
// message pump with a deadline, and a client that records its events and the
// thread they came on.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kernel/Message.h"
#include "web/WebView.h"

namespace webtest {

// Handles the calling thread's messages until `done` or `millis` passed.
inline bool Pump(const std::function<bool()>& done, int millis) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(millis);
  MSG msg{};
  while (true) {
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
    if (done && done()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    WaitMessageTimeout(20);
  }
}

inline LRESULT HostProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

inline HWND MakeHost(int x, int y, int width, int height, bool visible = true) {
  return CreateWindowWithProc(&HostProc, 0, L"host", visible ? (WS_POPUP | WS_VISIBLE) : static_cast<DWORD>(WS_POPUP),
                              0, x, y, width, height, nullptr, nullptr);
}

struct Recorder : web::IWebViewClient {
  struct Seen {
    std::string kind;
    std::string text;
    int code = 0;
    DWORD thread = 0;
  };
  void Add(const std::string& kind, const std::string& text, int code = 0) {
    events.push_back({kind, text, code, GetCurrentThreadId()});
  }
  void OnAfterCreated(const web::WebViewPtr& v) override {
    view = v;
    Add("created", "");
  }
  void OnNavigate(const web::WebViewPtr&, const std::string& url) override { Add("navigate", url); }
  void OnLoadEnd(const web::WebViewPtr&, const std::string& url) override { Add("loaded", url); }
  void OnLoadError(const web::WebViewPtr&, int code, const std::string& text, const std::string& url) override {
    Add("error", url + " " + text, code);
  }
  void OnTitleChange(const web::WebViewPtr&, const std::string& title) override { Add("title", title); }
  void OnExternalCall(const web::WebViewPtr&, const std::string& name, const std::vector<std::string>& args) override {
    std::string all = name;
    for (const auto& a : args) all += "|" + a;
    Add("external", all);
  }
  bool DoClose(const web::WebViewPtr&) override {
    Add("doclose", "");
    return refuseClose;
  }
  void OnBeforeClose(const web::WebViewPtr&) override {
    Add("closed", "");
    view.reset();
  }
  int Count(const std::string& kind, const std::string& text = "") const {
    int n = 0;
    for (const auto& e : events)
      if (e.kind == kind && (text.empty() || e.text.find(text) != std::string::npos)) ++n;
    return n;
  }
  // The texts of every event of `kind`, one per line: what a failed wait
  // prints.
  std::string Texts(const std::string& kind) const {
    std::string all;
    for (const auto& e : events)
      if (e.kind == kind) all += e.text + " (" + std::to_string(e.code) + ")\n";
    return all;
  }
  std::vector<Seen> events;
  web::WebViewPtr view;
  bool refuseClose = false;
};

}  // namespace webtest
