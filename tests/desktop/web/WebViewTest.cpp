// Web views on the recording back-end: a view comes into being after its
// creation call, every event arrives on the window thread through the view's
// window, the view window carries the page's place, and closing (asked for,
// refused, forced, or by the host going away) ends with one OnBeforeClose.
#include <gtest/gtest.h>

#include <thread>

#include "WebTestSupport.h"
#include "web/WebRuntime.h"

using webtest::Pump;
using webtest::Recorder;

namespace {

class WebViewTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(web::InitializeRuntime(web::Backend::Recording)); }
  static void TearDownTestSuite() { web::ShutdownRuntime(); }
  void SetUp() override {
    host_ = webtest::MakeHost(0, 0, 400, 300);
    ASSERT_NE(host_, nullptr);
  }
  void TearDown() override {
    if (IsWindow(host_)) DestroyWindow(host_);
    Pump(nullptr, 10);
    web::recording::Clear();
  }
  std::shared_ptr<Recorder> Open(const std::string& url, RECT rect = RECT{10, 20, 110, 220}) {
    auto client = std::make_shared<Recorder>();
    web::WebViewOptions o;
    o.parent = host_;
    o.rect = rect;
    o.url = url;
    EXPECT_TRUE(web::CreateWebView(o, client));
    EXPECT_TRUE(Pump([&] { return client->view != nullptr; }, 2000));
    return client;
  }
  HWND host_ = nullptr;
};

TEST_F(WebViewTest, AViewComesLaterAndItsEventsArriveOnTheWindowThread) {
  auto client = std::make_shared<Recorder>();
  web::WebViewOptions o;
  o.parent = host_;
  o.rect = RECT{10, 20, 110, 220};
  o.url = "https://example.test/a";
  ASSERT_TRUE(web::CreateWebView(o, client));
  EXPECT_EQ(client->view, nullptr);  // not before the window thread looks at its queue
  ASSERT_TRUE(Pump([&] { return client->Count("loaded") == 1; }, 2000));
  ASSERT_NE(client->view, nullptr);
  EXPECT_EQ(client->events[0].kind, "created");

  // A call from another thread is recorded, and its events come back here.
  std::thread([v = client->view] { v->LoadURL("https://example.test/b"); }).join();
  ASSERT_TRUE(Pump([&] { return client->Count("loaded", "/b") == 1; }, 2000));
  for (const auto& e : client->events) EXPECT_EQ(e.thread, GetCurrentThreadId()) << e.kind;
  EXPECT_EQ(client->view->GetURL(), "https://example.test/b");
  web::recording::ViewRecord rec;
  ASSERT_TRUE(web::recording::FindView(client->view->GetId(), rec));
  EXPECT_EQ(rec.navigations, (std::vector<std::string>{"https://example.test/a", "https://example.test/b"}));

  // The view's window is a hidden child of the host at the asked place.
  HWND wnd = client->view->GetWindowHandle();
  EXPECT_EQ(GetParent(wnd), host_);
  EXPECT_FALSE(IsWindowVisible(wnd));
  RECT r{};
  GetWindowRect(wnd, &r);
  EXPECT_EQ(r.right - r.left, 100);
  EXPECT_EQ(r.bottom - r.top, 200);
}

TEST_F(WebViewTest, ScriptArgumentsCannotEndTheCall) {
  EXPECT_EQ(web::MakeScriptCall("FunForCpp", {"Hello word!"}), "FunForCpp(\"Hello word!\");");
  EXPECT_EQ(web::MakeScriptCall("f", {"a\"); alert(1); (\"", "b\\"}), "f(\"a\\\"); alert(1); (\\\"\",\"b\\\\\");");
  EXPECT_EQ(web::MakeScriptCall("g", {}), "g();");
}

TEST_F(WebViewTest, ClosingAsksTheClientAndEndsWithOneBeforeClose) {
  auto refused = Open("about:blank");
  refused->refuseClose = true;
  web::WebViewPtr view = refused->view;
  view->CloseBrowser(false);
  ASSERT_TRUE(Pump([&] { return refused->Count("doclose") == 1; }, 2000));
  Pump(nullptr, 50);
  EXPECT_EQ(refused->Count("closed"), 0);
  EXPECT_TRUE(IsWindow(view->GetWindowHandle()));

  // Forced, the client's refusal does not hold it.
  HWND wnd = view->GetWindowHandle();
  view->CloseBrowser(true);
  ASSERT_TRUE(Pump([&] { return refused->Count("closed") == 1; }, 2000));
  EXPECT_TRUE(view->IsClosed());
  EXPECT_FALSE(IsWindow(wnd));
  EXPECT_EQ(view->GetWindowHandle(), nullptr);
  web::recording::ViewRecord rec;
  ASSERT_TRUE(web::recording::FindView(view->GetId(), rec));
  EXPECT_TRUE(rec.closed);
  // Nothing reaches a closed view.
  EXPECT_FALSE(web::recording::SimulateTitle(view->GetId(), "late"));
  view->LoadURL("https://example.test/late");
  Pump(nullptr, 50);
  EXPECT_EQ(refused->Count("title"), 0);

  // A view whose host goes away closes too, once.
  auto orphan = Open("about:blank");
  DestroyWindow(host_);
  EXPECT_EQ(orphan->Count("closed"), 1);
  EXPECT_EQ(orphan->Count("doclose"), 0);
}

TEST_F(WebViewTest, CreationNeedsARuntimeAndAHostWindow) {
  auto client = std::make_shared<Recorder>();
  web::WebViewOptions o;
  o.parent = reinterpret_cast<HWND>(0x7777);
  EXPECT_FALSE(web::CreateWebView(o, client));
  o.parent = host_;
  EXPECT_FALSE(web::CreateWebView(o, nullptr));
  web::ShutdownRuntime();
  EXPECT_FALSE(web::CreateWebView(o, client));
  ASSERT_TRUE(web::InitializeRuntime(web::Backend::Recording));
  EXPECT_TRUE(web::CreateWebView(o, client));
}

}  // namespace
