#pragma once
// Embedded web views of the interface program.
//
// A view is a page shown inside a window of the message kernel. Each view has
// a kernel window of its own (a WS_CHILD of the window that hosts it, hidden
// until the view exists): moving, sizing, showing and hiding that window
// places the page, and its text is the page's window text. The page itself is
// drawn by one of two back-ends, chosen once when the runtime starts (the
// first view, or InitializeRuntime with a back-end; WebRuntime.h):
//  - WebKitGTK, when an X server is reachable: GTK runs on a thread of its
//    own; every page lives in a GtkPlug whose X window is reparented into the
//    X window of the host's top-level window and kept to the view window's
//    rectangle and visibility.
//  - Recording, headless: no pixels; navigations are kept and answered with
//    the same events, so window code runs and is tested without a display
//    (see recording:: below).
//
// Threads
//  - A view belongs to the thread that created it (its window's thread).
//    Every event of IWebViewClient is delivered on that thread, as a posted
//    message to the view's window, so only the window thread touches
//    controls. The operations of IWebView may be called from any thread; they
//    are handed to the back-end's thread and never wait for the page.
//
// Creation and closing
//  - CreateWebView answers at once; the view comes into being later:
//    OnAfterCreated is its first event. Until then nothing is shown.
//  - CloseBrowser asks the client (DoClose; false lets the close go on),
//    removes the page and the view window, then calls OnBeforeClose, the
//    view's last event. A view whose host window is destroyed closes the same
//    way, without DoClose.
#include <memory>
#include <string>
#include <vector>

#include "kernel/Message.h"

namespace web {

class IWebView;

// Events of one view, on the view's thread.
class IWebViewClient {
 public:
  virtual ~IWebViewClient() = default;
  virtual void OnAfterCreated(const std::shared_ptr<IWebView>& view) = 0;
  // A main-frame navigation started (a link, a script or LoadURL).
  virtual void OnNavigate(const std::shared_ptr<IWebView>&, const std::string& /*url*/) {}
  // The main frame finished loading.
  virtual void OnLoadEnd(const std::shared_ptr<IWebView>&, const std::string& /*url*/) {}
  // The main frame failed to load. Code -3 is an aborted load (a newer
  // navigation replaced it).
  virtual void OnLoadError(const std::shared_ptr<IWebView>&, int /*code*/, const std::string& /*text*/,
                           const std::string& /*failedUrl*/) {}
  virtual void OnTitleChange(const std::shared_ptr<IWebView>&, const std::string& /*title*/) {}
  // The page called a method of its host object (window.external.NAME(...));
  // the arguments as the page's strings.
  virtual void OnExternalCall(const std::shared_ptr<IWebView>&, const std::string& /*name*/,
                              const std::vector<std::string>& /*args*/) {}
  // A close is about to happen; true cancels it (only for CloseBrowser
  // without force).
  virtual bool DoClose(const std::shared_ptr<IWebView>&) { return false; }
  virtual void OnBeforeClose(const std::shared_ptr<IWebView>&) {}
};

struct WebViewOptions {
  HWND parent = nullptr;  // the host window; the view window is its child
  RECT rect{0, 0, 0, 0};  // in the parent's client co-ordinates
  std::string url;        // the first page; empty: about:blank
  bool javascript = true;
  // Pages may read local files only under this folder ("" : no local files
  // besides the page itself).
  std::string localRoot;
  bool contextMenu = false;  // the page's own context menu
  bool downloads = false;    // a link that downloads starts nothing when false
  // The methods of the page's host object (window.external), matched
  // ignoring case; calling any other one fails in the page. Needs javascript.
  std::vector<std::string> externalMethods;
};

class IWebView {
 public:
  virtual ~IWebView() = default;
  // Unique in the process, never reused.
  virtual int GetId() const = 0;
  bool IsSame(const IWebView& other) const { return GetId() == other.GetId(); }
  // The view's kernel window (NULL once closed).
  virtual HWND GetWindowHandle() const = 0;
  virtual void LoadURL(const std::string& url) = 0;
  // Shows `html` as the page of `url` (the address bar and history keep url).
  virtual void LoadString(const std::string& html, const std::string& url) = 0;
  virtual void ExecuteJavaScript(const std::string& code) = 0;
  // Calls the page's global function with string arguments (passed as
  // JSON strings, so no argument can end the call early).
  virtual void CallFunction(const std::string& name, const std::vector<std::string>& args) = 0;
  // The address of the last navigation.
  virtual std::string GetURL() const = 0;
  virtual void CloseBrowser(bool force) = 0;
  virtual bool IsClosed() const = 0;
};

using WebViewPtr = std::shared_ptr<IWebView>;

// Starts the creation of a view on the calling thread (which needs a message
// loop to see its events). The first view of a readied runtime loads and
// starts its back-end first (WebKitGTK: a fraction of a second). False when
// the runtime was neither readied nor started, it cannot start, or the parent
// is not a window; nothing is then created and no event follows.
bool CreateWebView(const WebViewOptions& options, std::shared_ptr<IWebViewClient> client);

// The JavaScript text of a call of `name` with string arguments.
std::string MakeScriptCall(const std::string& name, const std::vector<std::string>& args);

// The recording back-end's record, for tests. Everything here may be called
// from any thread; the simulated events arrive like real ones.
namespace recording {

struct ViewRecord {
  int id = 0;
  std::vector<std::string> navigations;  // LoadURL addresses, the first page included
  std::vector<std::string> strings;      // LoadString pages
  std::vector<std::string> scripts;      // ExecuteJavaScript and CallFunction texts
  WebViewOptions options;
  bool closed = false;
};

// Every view the recording back-end made, in creation order.
std::vector<ViewRecord> Views();
bool FindView(int id, ViewRecord& out);
void Clear();
// Events as the page would cause them.
bool SimulateLoadError(int id, int code, const std::string& text, const std::string& url);
bool SimulateTitle(int id, const std::string& title);
bool SimulateExternalCall(int id, const std::string& name, const std::vector<std::string>& args);
bool SimulateNavigate(int id, const std::string& url);

}  // namespace recording

}  // namespace web
