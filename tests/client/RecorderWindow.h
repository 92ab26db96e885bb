#pragma once
// A window registered under a program window id that records what is posted
// to it (user messages and WM_COMMAND) and takes the payloads of the
// messages that carry one (JSON, or the item record of a finished upload), as
// the program's windows do.
#include <json/json.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "AppGlobals.h"
#include "AppMessages.h"
#include "CairnInfo.h"
#include "kernel/MessagePayload.h"
#include "ui/UIlib.h"

namespace apptest {

class Recorder : public DuiLib::CWindowWnd {
 public:
  struct Got {
    UINT msg;
    WPARAM w;
    Json::Value data;
    CairnInfoPtr item;  // WM_UM_TF_UPLOAD_FINISHED
  };
  explicit Recorder(int id) : id_(id) {
    Create(nullptr, L"recorder", WS_POPUP, 0, 0, 0, 1, 1);
    GetWindowRegistry().Register(id_, m_hWnd);
  }
  ~Recorder() override {
    GetWindowRegistry().Unregister(id_, m_hWnd);
    ::DestroyWindow(m_hWnd);
  }
  LRESULT HandleMessage(UINT m, WPARAM w, LPARAM l) override {
    if ((m >= WM_USER && m < WM_APP) || m == WM_COMMAND) {
      Got g{m, w, Json::Value(), nullptr};
      if (m == WM_UM_TF_UPLOAD_FINISHED && l != 0) g.item = TakePayload<CairnInfo>(l);
      if ((m == WM_UM_LOCATE_ITEM || m == WM_UM_DOWNLOAD_FROM_MESSAGE) && l != 0) {
        std::unique_ptr<Json::Value> v = TakePayload<Json::Value>(l);
        g.data = *v;
      }
      got.push_back(g);
      return 0;
    }
    return CWindowWnd::HandleMessage(m, w, l);
  }
  std::vector<Got> Of(UINT m) const {
    std::vector<Got> out;
    for (const auto& g : got)
      if (g.msg == m) out.push_back(g);
    return out;
  }
  size_t Count(UINT m, WPARAM w) const {
    return static_cast<size_t>(
        std::count_if(got.begin(), got.end(), [&](const Got& g) { return g.msg == m && g.w == w; }));
  }
  std::vector<Got> got;

 private:
  int id_;
};

}  // namespace apptest
