// Loads the WebKitGTK back-end, a module of its own, when the first view
// needs it: until then the program maps none of GTK, WebKit and the many
// libraries they pull in (about half of its memory at the login form).
#include <dlfcn.h>

#include <mutex>

#include "LogTools.h"
#include "WebViewInternal.h"

namespace web::detail {

std::unique_ptr<Engine> MakeWebKitEngine() {
#ifdef CORVANTA_HAVE_WEBKIT
  using MakeFn = Engine* (*)();
  static std::once_flag once;
  static MakeFn make = nullptr;
  std::call_once(once, [] {
    // Found beside the program (its run path, $ORIGIN). Never closed: GTK
    // and WebKit cannot be unloaded.
    void* module = dlopen("libCorvantaWebKit.so", RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
      LogTools::LogPrintf("WebKitGTK模块无法加载：%s", dlerror());
      return;
    }
    make = reinterpret_cast<MakeFn>(dlsym(module, "CorvantaMakeWebKitEngine"));
    if (make == nullptr) LogTools::LogPrintf("WebKitGTK模块无效：%s", dlerror());
  });
  if (make != nullptr) return std::unique_ptr<Engine>(make());
#endif
  return nullptr;
}

}  // namespace web::detail
