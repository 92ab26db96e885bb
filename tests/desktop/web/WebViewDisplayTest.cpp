// WebKitGTK pages inside a window of the message kernel, on a private Xvfb:
// WebKit is loaded by the first view, not before; the stand-in's document
// page is drawn into the window's X window (its pixels differ from an empty
// view beside it), its navigation and load events reach the window thread,
// and hiding and closing the view take the page away. Over HTTPS a page
// loads when its certificate chains to an authority the program trusts, and
// only then: a server of another CA, or one named otherwise than the
// certificate says, is refused; a page whose TLS error comes back after
// each allowance fails after a few reloads instead of loading in a loop.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "CountingTlsServer.h"
#include "FileServiceProcess.h"
#include "PrivateXvfb.h"
#include "TempHome.h"
#include "WebTestSupport.h"
#include "kernel/Display.h"
#include "web/WebRuntime.h"
// X11 last: its macros clash with names in the headers above.
#include "XPixels.h"  // after the window kit: X11's macros

using testsupport::FileServiceProcess;
using webtest::Pump;
using webtest::Recorder;

namespace {

// Every wait below is for an event (a view, a load, a title, drawn pixels); a
// busy machine only delays them, a hang runs into this.
constexpr int kHang = 120000;

using testsupport::Pixels;

// The stand-in's document page of demo's readme.txt at `base` (the
// stand-in's own base URL unless given): a page with the file's name as its
// title; empty when the stand-in did not answer.
std::string ReadmePage(FileServiceProcess& fs, std::string base = std::string()) {
  std::string token = fs.Login("demo", "demo123");
  if (token.empty()) return std::string();
  Json::Value b;
  b["token"] = token;
  uint64_t home = fs.Api("/v1/account/info", b)["data"]["cage_home"].asUInt64();
  b["xid"] = static_cast<Json::UInt64>(home);
  b["name"] = "readme.txt";
  b["xtype"] = 0;
  uint64_t readme = fs.Api("/v1/cairn/level/match", b)["data"]["xid"].asUInt64();
  if (readme == 0) return std::string();
  if (base.empty()) base = fs.base_url();
  return base + "/doc/view?token=" + token + "&xid=" + std::to_string(readme) + "&fileVer=1&agent=test%2F1.0";
}

// A shown view of `url` in a window of its own.
struct PageWindow {
  explicit PageWindow(const std::string& url) {
    host = webtest::MakeHost(30, 30, 400, 300);
    web::WebViewOptions o;
    o.parent = host;
    o.rect = RECT{0, 0, 400, 300};
    o.url = url;
    if (host == nullptr || !web::CreateWebView(o, client)) return;
    if (Pump([&] { return client->view != nullptr; }, kHang)) ShowWindow(client->view->GetWindowHandle(), SW_SHOW);
  }
  ~PageWindow() {
    if (client->view) {
      client->view->CloseBrowser(true);
      Pump([&] { return client->Count("closed") == 1; }, kHang);
    }
    if (host != nullptr) DestroyWindow(host);
  }
  bool ok() const { return client->view != nullptr; }
  // The page's title showed the file's name (it loaded).
  bool Loaded(int millis) {
    return Pump([&] { return client->Count("title", "readme.txt") > 0; }, millis);
  }
  // The load of the document page failed and no page title came.
  bool Refused(int millis) {
    return Pump([&] { return client->Count("error", "/doc/view") > 0; }, millis) &&
           client->Count("title", "readme.txt") == 0;
  }
  HWND host = nullptr;
  std::shared_ptr<Recorder> client = std::make_shared<Recorder>();
};

class WebOnX : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
#if defined(__SANITIZE_ADDRESS__)
    // JavaScriptCore is built without RTTI, and when it drops a shared
    // pointer it calls this program's instrumented copy of libstdc++'s
    // release function, whose vptr check then fails on the engine's own
    // object ("object has invalid vptr", at a JavaScript context's end).
    // ThreadSanitizer runs these tests.
    skip_ = "WebKitGTK does not run under AddressSanitizer with UBSan's vptr check";
    return;
#endif
    if (testsupport::PrivateXvfb::Find().empty()) {
      skip_ = "Xvfb is not installed (Debian package xvfb)";
      return;
    }
    const std::string name = server_.Start("800x600x24");
    if (name.empty()) {
      skip_ = "Xvfb did not start";
      return;
    }
    unsetenv("CORVANTA_WEB_BACKEND");
    probe_ = XOpenDisplay(name.c_str());
    if (probe_ == nullptr || !display::Start()) {
      skip_ = "no connection to Xvfb";
      return;
    }
#ifndef CORVANTA_HAVE_WEBKIT
    skip_ = "this build has no WebKitGTK (libwebkit2gtk-4.1-dev)";
    return;
#endif
    // As the program does at its start: WebKit comes with the first view.
    if (!web::InitializeRuntime()) skip_ = "the web runtime cannot run";
  }
  static void TearDownTestSuite() {
    web::ShutdownRuntime();
    web::SetTrustedAuthorities({});
    display::Stop();
    if (probe_ != nullptr) XCloseDisplay(probe_);
    probe_ = nullptr;
    server_.Stop();
  }
  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << skip_ << "; the web display test is skipped";
  }
  void TearDown() override { web::SetTrustedAuthorities({}); }
  // WebKit now, for the tests of pages (false: it cannot start here).
  static bool StartWebKit() { return web::InitializeRuntime(web::Backend::WebKit); }
  // Whether a library whose file name starts with `name` is mapped into
  // this process.
  static bool Mapped(const std::string& name) {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
      if (line.find("/" + name) != std::string::npos) return true;
    return false;
  }

  // Counts the pixels of a rectangle of the window as the X server shows it.
  static Pixels Look(HWND wnd, const RECT& r) {
    return testsupport::CountPixels(probe_, display::NativeWindow(wnd), r.left, r.top, r.right - r.left,
                                    r.bottom - r.top);
  }

  static inline testsupport::PrivateXvfb server_;
  static inline Display* probe_ = nullptr;
  static inline std::string skip_;
};

// First in this file: it needs a process in which no view was made yet (as
// ctest gives every test).
TEST_F(WebOnX, TheFirstViewLoadsWebKitAndNotBefore) {
  EXPECT_FALSE(web::IsRuntimeRunning());
  EXPECT_FALSE(Mapped("libwebkit2gtk"));
  EXPECT_FALSE(Mapped("libgtk-3"));
  HWND host = webtest::MakeHost(20, 20, 200, 100);
  ASSERT_NE(host, nullptr);
  auto client = std::make_shared<Recorder>();
  web::WebViewOptions o;
  o.parent = host;
  o.rect = RECT{0, 0, 200, 100};
  ASSERT_TRUE(web::CreateWebView(o, client));
  EXPECT_EQ(web::GetBackend(), web::Backend::WebKit);
  EXPECT_TRUE(Mapped("libwebkit2gtk"));
  ASSERT_TRUE(Pump([&] { return client->view != nullptr; }, kHang));
  client->view->CloseBrowser(true);
  ASSERT_TRUE(Pump([&] { return client->Count("closed") == 1; }, kHang));
  DestroyWindow(host);
}

TEST_F(WebOnX, TheDocumentPageIsDrawnInsideTheWindowAndItsEventsReachTheWindowThread) {
  if (!StartWebKit()) GTEST_SKIP() << "WebKitGTK did not start";
  FileServiceProcess fs;
  ASSERT_TRUE(fs.ok()) << fs.error();
  std::string token = fs.Login("demo", "demo123");
  ASSERT_FALSE(token.empty());
  Json::Value b;
  b["token"] = token;
  uint64_t home = fs.Api("/v1/account/info", b)["data"]["cage_home"].asUInt64();
  b["xid"] = static_cast<Json::UInt64>(home);
  b["name"] = "readme.txt";
  b["xtype"] = 0;
  uint64_t readme = fs.Api("/v1/cairn/level/match", b)["data"]["xid"].asUInt64();
  ASSERT_NE(readme, 0u);
  const std::string page =
      fs.base_url() + "/doc/view?token=" + token + "&xid=" + std::to_string(readme) + "&fileVer=1&agent=test%2F1.0";

  HWND host = webtest::MakeHost(20, 20, 660, 320);
  ASSERT_NE(host, nullptr);
  ASSERT_TRUE(Pump([&] { return display::IsShown(host); }, kHang));

  const RECT emptyRect{10, 10, 320, 310}, docRect{340, 10, 650, 310};
  auto empty = std::make_shared<Recorder>();
  auto doc = std::make_shared<Recorder>();
  web::WebViewOptions o;
  o.parent = host;
  o.rect = emptyRect;
  ASSERT_TRUE(web::CreateWebView(o, empty));
  o.rect = docRect;
  o.url = page;
  ASSERT_TRUE(web::CreateWebView(o, doc));
  ASSERT_TRUE(Pump([&] { return empty->view && doc->view; }, kHang));
  ShowWindow(empty->view->GetWindowHandle(), SW_SHOW);
  ShowWindow(doc->view->GetWindowHandle(), SW_SHOW);

  // The page arrives through the window thread's queue.
  ASSERT_TRUE(Pump([&] { return doc->Count("loaded", "/doc/view") > 0 && empty->Count("loaded") > 0; }, kHang))
      << "the document page did not finish loading";
  for (const auto& e : doc->events) EXPECT_EQ(e.thread, GetCurrentThreadId()) << e.kind;
  EXPECT_GT(doc->Count("navigate", "/doc/view"), 0);
  EXPECT_TRUE(Pump([&] { return doc->Count("title", "readme.txt") > 0; }, kHang));

  // The text of the page shows: dark text on light paper where the empty
  // view beside it is all paper.
  Pixels shown, blank;
  Pump(
      [&] {
        shown = Look(host, docRect);
        blank = Look(host, emptyRect);
        return shown.dark > 100 && blank.light == blank.total;
      },
      kHang);
  EXPECT_GT(shown.dark, 100);
  EXPECT_GT(shown.light, shown.total / 2);
  EXPECT_EQ(blank.light, blank.total);
  EXPECT_EQ(blank.dark, 0);

  // Hidden, the page's paper leaves the window (the host paints nothing
  // there); closed, the view is gone.
  ShowWindow(doc->view->GetWindowHandle(), SW_HIDE);
  Pump([&] { return Look(host, docRect).light == 0; }, kHang);
  EXPECT_EQ(Look(host, docRect).light, 0);
  doc->view->CloseBrowser(false);
  empty->view->CloseBrowser(true);
  ASSERT_TRUE(Pump([&] { return doc->Count("closed") == 1 && empty->Count("closed") == 1; }, kHang));
  DestroyWindow(host);
}

TEST_F(WebOnX, APageReachesOnlyTheHostMethodsItWasGiven) {
  if (!StartWebKit()) GTEST_SKIP() << "WebKitGTK did not start";
  HWND host = webtest::MakeHost(40, 40, 300, 200);
  ASSERT_NE(host, nullptr);
  auto client = std::make_shared<Recorder>();
  web::WebViewOptions o;
  o.parent = host;
  o.rect = RECT{0, 0, 300, 200};
  o.externalMethods = {"InvokeCpp"};
  ASSERT_TRUE(web::CreateWebView(o, client));
  ASSERT_TRUE(Pump([&] { return client->view != nullptr; }, kHang));
  ShowWindow(client->view->GetWindowHandle(), SW_SHOW);
  // Names are matched ignoring case; any other method is not there.
  client->view->LoadString(
      "<html><body><script>var r=[];"
      "try{window.external.invokecpp('a',2);r.push('ok');}catch(e){r.push('fail');}"
      "try{window.external.DeleteAll();r.push('ok');}catch(e){r.push('fail');}"
      "document.title=r.join(',');</script></body></html>",
      "https://local.test/page");
  ASSERT_TRUE(Pump([&] { return client->Count("title", "ok,fail") > 0; }, kHang));
  EXPECT_EQ(client->Count("external"), 1);
  EXPECT_EQ(client->Count("external", "invokecpp|a|2"), 1);

  // A script call from the host reaches the page with its argument intact.
  client->view->CallFunction("eval", {"document.title='from host: ' + (1+1)"});
  EXPECT_TRUE(Pump([&] { return client->Count("title", "from host: 2") > 0; }, kHang));
  client->view->CloseBrowser(true);
  ASSERT_TRUE(Pump([&] { return client->Count("closed") == 1; }, kHang));
  DestroyWindow(host);
}

// A server whose certificate chains to no system CA: its pages load once
// the program trusts its CA, given as a file or as PEM text, and not before;
// the refused load never reaches the server.
TEST_F(WebOnX, AnHttpsPageLoadsOnlyWhenItsCaIsOneTheProgramTrusts) {
  if (!StartWebKit()) GTEST_SKIP() << "WebKitGTK did not start";
  for (const bool asText : {false, true}) {
    SCOPED_TRACE(asText ? "the CA as PEM text" : "the CA as a file");
    testsupport::FileServiceOptions tls;
    tls.tls = true;
    FileServiceProcess fs(tls);
    ASSERT_TRUE(fs.ok()) << fs.error();
    const std::string page = ReadmePage(fs);
    ASSERT_FALSE(page.empty());

    web::SetTrustedAuthorities({});
    {
      PageWindow refused(page);
      ASSERT_TRUE(refused.ok());
      EXPECT_TRUE(refused.Refused(kHang)) << "the page loaded without its CA";
      EXPECT_EQ(fs.Counter("/doc/view"), 0);
    }

    web::TrustedAuthorities trust;
    if (asText)
      trust.caPem = testsupport::ReadAll(fs.ca_file());
    else
      trust.caFile = fs.ca_file();
    web::SetTrustedAuthorities(trust);
    PageWindow loaded(page);
    ASSERT_TRUE(loaded.ok());
    EXPECT_TRUE(loaded.Loaded(kHang)) << "the page did not load with its CA trusted; load errors:\n"
                                      << loaded.client->Texts("error");
    EXPECT_EQ(fs.Counter("/doc/view"), 1);
    EXPECT_EQ(loaded.client->Count("error", "/doc/view"), 0);
    Pixels shown;
    Pump(
        [&] {
          shown = Look(loaded.host, RECT{0, 0, 400, 300});
          return shown.dark > 100;
        },
        kHang);
    EXPECT_GT(shown.dark, 100) << "the page's text is not drawn";
  }
}

// Trusting a CA does not make every certificate good: one of another CA,
// and one of the trusted CA named for another host than the page's, are
// refused, and the server never sees the page's request; the same server
// reached by the name its certificate carries serves the page.
TEST_F(WebOnX, ACertificateOfAnotherCaOrForAnotherNameIsRefusedWithTheCaTrusted) {
  if (!StartWebKit()) GTEST_SKIP() << "WebKitGTK did not start";
  testsupport::FileServiceOptions tls;
  tls.tls = true;
  FileServiceProcess trusted(tls), other(tls);
  tls.cert_names = "IP:127.0.0.1";  // not localhost
  FileServiceProcess named(tls);
  ASSERT_TRUE(trusted.ok() && other.ok() && named.ok());
  // The CAs of trusted (a file) and named (PEM text) are trusted; other's
  // is not.
  web::SetTrustedAuthorities({trusted.ca_file(), testsupport::ReadAll(named.ca_file())});

  {
    PageWindow foreign(ReadmePage(other));
    ASSERT_TRUE(foreign.ok());
    EXPECT_TRUE(foreign.Refused(kHang)) << "a page of another CA loaded";
    EXPECT_EQ(other.Counter("/doc/view"), 0);
  }
  {
    PageWindow misnamed(ReadmePage(named, "https://localhost:" + std::to_string(named.port())));
    ASSERT_TRUE(misnamed.ok());
    EXPECT_TRUE(misnamed.Refused(kHang)) << "a certificate for 127.0.0.1 was taken for localhost";
    EXPECT_EQ(named.Counter("/doc/view"), 0);
  }
  PageWindow right(ReadmePage(named));
  ASSERT_TRUE(right.ok());
  EXPECT_TRUE(right.Loaded(kHang)) << "load errors:\n" << right.client->Texts("error");
  EXPECT_EQ(named.Counter("/doc/view"), 1);
}

// A server of a trusted CA that shows another certificate on every
// connection, so the page's TLS error comes back after each allowance: the
// page is allowed and loaded again three times at most, then its load fails.
// Counted at the server: the first load and three reloads, each of which
// may open a spare connection, show the certificate at most eight times, and
// no request is ever answered.
TEST_F(WebOnX, APageRefusedAgainAfterEachAllowanceFailsAfterThreeReloads) {
  if (!StartWebKit()) GTEST_SKIP() << "WebKitGTK did not start";
  testsupport::TempHome home;
  const std::string certs = home.file("certs");
  ASSERT_TRUE(FileServiceProcess::MakeTestCerts(certs));
  // More certificates than a bounded page ever meets.
  std::vector<std::string> leaves;
  for (int i = 0; i < 12; ++i) {
    leaves.push_back(certs + "/leaf" + std::to_string(i));
    ASSERT_TRUE(FileServiceProcess::MakeServerCert(certs, "leaf" + std::to_string(i), 100 + i));
  }
  webtest::CountingTlsServer server("127.0.0.1", leaves);
  ASSERT_TRUE(server.ok());
  web::SetTrustedAuthorities({certs + "/ca.pem", ""});
  constexpr int kMostHandshakes = 2 * (1 + 3);
  PageWindow page("https://127.0.0.1:" + std::to_string(server.port()) + "/page");
  ASSERT_TRUE(page.ok());
  ASSERT_TRUE(Pump(
      [&] {
        return page.client->Count("error", "/page") > 0 || server.finished() > 0 ||
               server.handshakes() > kMostHandshakes;
      },
      kHang));
  EXPECT_EQ(page.client->Count("error", "/page"), 1) << "the page never failed";
  EXPECT_LE(server.handshakes(), kMostHandshakes) << "the page was loaded again more than three times";
  EXPECT_EQ(server.finished(), 0) << "a certificate was taken without its allowance";
}

}  // namespace
