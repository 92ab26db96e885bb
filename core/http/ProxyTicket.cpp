#include "http/ProxyTicket.h"

#include <sys/stat.h>

#include <gssapi/gssapi.h>
#include <krb5.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>

#include "LogTools.h"

namespace ProxyTicket {

namespace {

using Clock = std::chrono::steady_clock;

// A usable ticket is asked again after a minute at most, and never counts
// within kEndMargin of its own end: the proxy checks it a moment after the
// answer is made, and a request with a password falls back to it only if
// Negotiate is not let.
constexpr std::chrono::seconds kKeepUsable{60};
constexpr std::chrono::seconds kEndMargin{10};
// No ticket: asked again after this long while the credential cache stays as
// it was (a KDC that does not answer is not waited for on every request).
constexpr std::chrono::seconds kKeepUnusable{30};

// SPNEGO, as libcurl asks for it.
gss_OID_desc kSpnego = {6, const_cast<char*>("\x2b\x06\x01\x05\x05\x02")};

// The credential cache as GSS-API finds it now: its name, and for one kept
// in a file or folder, what changes with every write (a kinit, a kdestroy, a
// new service ticket): inode, size and change time. Empty when Kerberos
// cannot even start (no krb5.conf it can read).
std::string CacheState() {
  krb5_context context = nullptr;
  if (krb5_init_context(&context) != 0) return std::string();
  const char* name = krb5_cc_default_name(context);
  std::string state = name != nullptr ? name : "";
  krb5_free_context(context);
  std::string path;
  if (state.rfind("FILE:", 0) == 0)
    path = state.substr(5);
  else if (state.rfind("DIR:", 0) == 0)
    path = state.substr(4);
  else if (state.find(':') == std::string::npos)
    path = state;
  if (path.empty()) return state;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return state + "\n-";
  return state + "\n" + std::to_string(st.st_ino) + " " + std::to_string(st.st_size) + " " +
         std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec);
}

// GSS-API's words on a failure (its mechanism's, where it gives them).
std::string Words(OM_uint32 major, OM_uint32 minor) {
  std::string words;
  for (const auto& [code, type] : {std::pair{minor, GSS_C_MECH_CODE}, std::pair{major, GSS_C_GSS_CODE}}) {
    if (type == GSS_C_MECH_CODE && code == 0) continue;
    OM_uint32 more = 0, ignored = 0;
    do {
      gss_buffer_desc text = GSS_C_EMPTY_BUFFER;
      if (GSS_ERROR(gss_display_status(&ignored, code, type, GSS_C_NO_OID, &more, &text))) break;
      if (!words.empty()) words += "; ";
      words.append(static_cast<const char*>(text.value), text.length);
      gss_release_buffer(&ignored, &text);
    } while (more != 0);
    if (!words.empty()) break;
  }
  return words;
}

// How long a ticket for HTTP@host holds still, in seconds (0: none can be
// had; `why` then says why): SPNEGO's first token made from the default
// credential, and thrown away.
OM_uint32 TicketSeconds(const std::string& host, std::string& why) {
  OM_uint32 minor = 0, ignored = 0;
  std::string service = "HTTP@" + host;
  gss_buffer_desc name = {service.size(), service.data()};
  gss_name_t target = GSS_C_NO_NAME;
  OM_uint32 major = gss_import_name(&minor, &name, GSS_C_NT_HOSTBASED_SERVICE, &target);
  if (GSS_ERROR(major)) {
    why = Words(major, minor);
    return 0;
  }
  gss_ctx_id_t context = GSS_C_NO_CONTEXT;
  gss_buffer_desc token = GSS_C_EMPTY_BUFFER;
  OM_uint32 seconds = 0;
  major = gss_init_sec_context(&minor, GSS_C_NO_CREDENTIAL, &context, target, &kSpnego, GSS_C_MUTUAL_FLAG, 0,
                               GSS_C_NO_CHANNEL_BINDINGS, GSS_C_NO_BUFFER, nullptr, &token, nullptr, &seconds);
  const bool made = !GSS_ERROR(major) && token.length > 0;
  if (!made) why = GSS_ERROR(major) ? Words(major, minor) : "no token";
  gss_release_buffer(&ignored, &token);
  if (context != GSS_C_NO_CONTEXT) gss_delete_sec_context(&ignored, &context, GSS_C_NO_BUFFER);
  gss_release_name(&ignored, &target);
  if (made && seconds == 0) why = "the ticket has expired";
  return made ? seconds : 0;
}

struct Answer {
  std::string cache;  // CacheState() when it was given
  Clock::time_point until;
  bool usable = false;
};

std::mutex g_lock;
std::map<std::string, Answer> g_answers;  // by host: one or two proxies a run

}  // namespace

bool Usable(const std::string& host) {
  if (host.empty()) return false;
  // libcurl names the service by the bare host, an IPv6 address without
  // its brackets.
  const std::string bare =
      host.size() > 2 && host.front() == '[' && host.back() == ']' ? host.substr(1, host.size() - 2) : host;
  const std::string before = CacheState();
  {
    std::lock_guard<std::mutex> lock(g_lock);
    auto it = g_answers.find(bare);
    if (it != g_answers.end() && it->second.cache == before && Clock::now() < it->second.until)
      return it->second.usable;
  }
  // Asked off the lock: a KDC that is slow to answer holds up no other host.
  std::string why;
  const OM_uint32 seconds = TicketSeconds(bare, why);
  const auto left = std::chrono::seconds(seconds == GSS_C_INDEFINITE ? kKeepUsable.count() : seconds);
  const bool usable = left > kEndMargin;
  if (seconds > 0 && !usable) why = "the ticket ends within " + std::to_string(kEndMargin.count()) + " s";
  Answer answer;
  // A service ticket fetched now was written to the cache: the state after
  // the check is the one it answers for.
  answer.cache = CacheState();
  answer.until = Clock::now() + (usable ? std::min(kKeepUsable, left - kEndMargin) : kKeepUnusable);
  answer.usable = usable;
  std::lock_guard<std::mutex> lock(g_lock);
  auto it = g_answers.find(bare);
  if (it == g_answers.end() || it->second.usable != usable) {
    if (usable)
      LogTools::LogPrintf("ProxyTicket: a Kerberos ticket for HTTP@%s is at hand (%u s left)", bare.c_str(),
                          static_cast<unsigned>(left.count()));
    else
      LogTools::LogPrintf("ProxyTicket: no Kerberos ticket for HTTP@%s (%s)", bare.c_str(), why.c_str());
  }
  if (g_answers.size() > 16) g_answers.clear();
  g_answers[bare] = answer;
  return usable;
}

}  // namespace ProxyTicket
