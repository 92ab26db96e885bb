// make-system-context FILE key=value...
// Writes a SystemContext.dat. Keys: push_strategy, topic_prefix, device_id,
// account, domain_id, message_url, token, user_id; missing keys stay empty
// (user_id 0). Exits 0 when written, 1 when the file cannot be written, 2 on
// bad arguments.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "SystemContext.h"

// Fills a SystemContext from key=value arguments and saves it to the file named first. Text keys
// go through a map of pointers into the context, while user_id is parsed apart as a number.
// Arguments apply in order, so a repeated key keeps its last value. Saving comes after the whole
// loop, so a bad argument ends the program before the file is touched.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: make-system-context FILE key=value...\n");
    return 2;
  }
  SystemContext ctx;
  std::map<std::string, std::string*> texts = {{"push_strategy", &ctx.push_strategy},
                                               {"topic_prefix", &ctx.topic_prefix},
                                               {"device_id", &ctx.device_id},
                                               {"account", &ctx.account},
                                               {"domain_id", &ctx.domain_id},
                                               {"message_url", &ctx.message_url},
                                               {"token", &ctx.token}};
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    auto eq = arg.find('=');
    // Splits at the first "=", so "token=a=b" gives the value "a=b". Without any "=", eq is npos
    // and key is the whole argument; the check below then rejects it.
    std::string key = arg.substr(0, eq);
    if (eq == std::string::npos) {
      std::fprintf(stderr, "make-system-context: expected key=value, got \"%s\"\n", argv[i]);
      return 2;
    }
    std::string value = arg.substr(eq + 1);
    if (key == "user_id") {
      char* end = nullptr;
      // strtoull sets errno on overflow but does not clear it on success, so an old value would
      // look like an error.
      errno = 0;
      unsigned long long v = std::strtoull(value.c_str(), &end, 10);
      // *end catches trailing text such as "12x". The minus test is needed because strtoull
      // accepts "-1" and wraps it to the largest value.
      if (value.empty() || *end || errno || value[0] == '-') {
        std::fprintf(stderr, "make-system-context: bad user_id \"%s\"\n", value.c_str());
        return 2;
      }
      ctx.user_id = v;
    } else if (auto it = texts.find(key); it != texts.end()) {
      *it->second = value;
    } else {
      std::fprintf(stderr, "make-system-context: unknown key \"%s\"\n", key.c_str());
      return 2;
    }
  }
  std::string error;
  if (!SystemContext::SaveToFile(argv[1], ctx, error)) {
    std::fprintf(stderr, "make-system-context: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  return 0;
}
