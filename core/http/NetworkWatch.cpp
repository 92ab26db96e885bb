#include "http/NetworkWatch.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "LogTools.h"

namespace net_watch {

namespace {

std::mutex g_lock;
std::set<int> g_sockets;  // under g_lock
std::atomic<uint64_t> g_changes{0};

// How long a burst of notices may go on before it is handled, and how long
// it must have been quiet.
constexpr int kQuietMs = 250;
constexpr int kLongestBurstMs = 2000;

bool IsLoopback(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) return (ntohl(reinterpret_cast<const sockaddr_in&>(a).sin_addr.s_addr) >> 24) == 127;
  if (a.ss_family == AF_INET6) {
    const in6_addr& v6 = reinterpret_cast<const sockaddr_in6&>(a).sin6_addr;
    return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);  // ::ffff:127.x.y.z
  }
  return false;
}

// The address of `a` as text (no port), for comparing and for the log.
std::string AddressText(const sockaddr* a) {
  char text[INET6_ADDRSTRLEN] = {};
  if (a->sa_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a)->sin_addr, text, sizeof text);
  else if (a->sa_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr, text, sizeof text);
  return text;
}

struct Address {
  std::string name;  // the interface
  std::string text;
};

// The machine's addresses now; false when they cannot be read.
bool ReadAddresses(std::vector<Address>& out) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || (i->ifa_addr->sa_family != AF_INET && i->ifa_addr->sa_family != AF_INET6)) continue;
    out.push_back({i->ifa_name ? i->ifa_name : "", AddressText(i->ifa_addr)});
  }
  ::freeifaddrs(list);
  return true;
}

// The interface that holds `address`; empty when none does.
std::string InterfaceOf(const std::vector<Address>& addresses, const std::string& address) {
  for (const Address& a : addresses)
    if (a.text == address) return a.name;
  return std::string();
}

// Whether the connection from `local` to `peer` still goes where the kernel
// would send it now: its local address is still the machine's, and the
// route to the peer leaves through the interface that holds it. A question
// that cannot be asked (no socket to ask with) leaves the connection be.
bool StillRouted(const std::vector<Address>& addresses, const sockaddr_storage& local, const sockaddr_storage& peer,
                 socklen_t peerLength) {
  const std::string from = InterfaceOf(addresses, AddressText(reinterpret_cast<const sockaddr*>(&local)));
  if (from.empty()) return false;
  // A datagram socket "connected" to the peer sends nothing; the kernel
  // only picks the route and the source address it would use.
  const int probe = ::socket(peer.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return true;
  sockaddr_storage source{};
  socklen_t length = sizeof source;
  bool routed = true;
  if (::connect(probe, reinterpret_cast<const sockaddr*>(&peer), peerLength) != 0)
    routed = errno != ENETUNREACH && errno != EHOSTUNREACH && errno != EADDRNOTAVAIL;
  else if (::getsockname(probe, reinterpret_cast<sockaddr*>(&source), &length) == 0)
    routed = InterfaceOf(addresses, AddressText(reinterpret_cast<const sockaddr*>(&source))) == from;
  ::close(probe);
  return routed;
}

// The addresses and the main routes (without their counters), to tell a
// notice that changed something from one that only renewed it.
std::string NetworkPicture() {
  std::vector<Address> addresses;
  std::set<std::string> lines;
  if (ReadAddresses(addresses))
    for (const Address& a : addresses) lines.insert(a.name + " " + a.text);
  for (const char* table : {"/proc/net/route", "/proc/net/ipv6_route"}) {
    std::ifstream in(table);
    const bool v6 = std::strstr(table, "ipv6") != nullptr;
    for (std::string line; std::getline(in, line);) {
      std::istringstream fields(line);
      std::vector<std::string> f;
      for (std::string one; fields >> one;) f.push_back(one);
      // IPv4: Iface Destination Gateway Flags RefCnt Use Metric Mask ...;
      // IPv6: destination, its length, source, its length, next hop,
      // metric, refcnt, use, flags, device. The counters change on their own.
      if (!v6 && f.size() >= 8) lines.insert(f[0] + " " + f[1] + " " + f[2] + " " + f[3] + " " + f[6] + " " + f[7]);
      if (v6 && f.size() >= 10)
        lines.insert(f[0] + " " + f[1] + " " + f[2] + " " + f[3] + " " + f[4] + " " + f[5] + " " + f[8] + " " + f[9]);
    }
  }
  std::string picture;
  for (const std::string& l : lines) picture += l + "\n";
  return picture;
}

}  // namespace

int SocketOpened(void*, curl_socket_t fd, curlsocktype purpose) {
  if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKOPT_OK;
  sockaddr_storage own{};
  socklen_t length = sizeof own;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &length) != 0 ||
      (own.ss_family != AF_INET && own.ss_family != AF_INET6))
    return CURL_SOCKOPT_OK;
  // A socket that does not take them still connects: it is only found
  // later when lost.
  const int on = 1, idle = kKeepIdleSeconds, interval = kKeepIntervalSeconds, count = kKeepCount;
  const unsigned timeout = kUserTimeoutMs;
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
  ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &timeout, sizeof timeout);
  std::lock_guard<std::mutex> g(g_lock);
  g_sockets.insert(fd);
  return CURL_SOCKOPT_OK;
}

int SocketClosed(void*, curl_socket_t fd) {
  std::lock_guard<std::mutex> g(g_lock);
  g_sockets.erase(fd);
  return ::close(fd);
}

namespace {

// DropStaleConnections, telling `beforeDropping` (if any) first when there
// is a connection to drop.
size_t DropStale(const std::function<void()>& beforeDropping) {
  std::vector<Address> addresses;
  if (!ReadAddresses(addresses)) return 0;
  std::lock_guard<std::mutex> g(g_lock);
  std::vector<int> stale;
  for (int fd : g_sockets) {
    sockaddr_storage local{}, peer{};
    socklen_t localLength = sizeof local, peerLength = sizeof peer;
    // Not connected yet: its connect meets the network as it is now.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0 || IsLoopback(peer))
      continue;
    if (!StillRouted(addresses, local, peer, peerLength)) stale.push_back(fd);
  }
  if (!stale.empty() && beforeDropping) beforeDropping();
  size_t dropped = 0;
  // Its request (if any) sees the connection end at once; libcurl never
  // takes it from its cache again. libcurl still closes it.
  for (int fd : stale)
    if (::shutdown(fd, SHUT_RDWR) == 0) ++dropped;
  return dropped;
}

}  // namespace

size_t DropStaleConnections() { return DropStale(nullptr); }

uint64_t Changes() { return g_changes.load(); }

CNetworkWatch::CNetworkWatch(std::function<void()> changed) : m_changed(std::move(changed)) {
  m_netlink = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  sockaddr_nl own{};
  own.nl_family = AF_NETLINK;
  own.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
  if (m_netlink >= 0 && (m_wake < 0 || ::bind(m_netlink, reinterpret_cast<sockaddr*>(&own), sizeof own) != 0)) {
    LogTools::LogPrintf("CNetworkWatch: the kernel's network notices cannot be had (errno %d)", errno);
    ::close(m_netlink);
    m_netlink = -1;
  }
  if (m_netlink < 0) return;
  try {
    m_thread = std::thread(&CNetworkWatch::Run, this);
  } catch (const std::system_error&) {
    ::close(m_netlink);
    m_netlink = -1;
  }
}

CNetworkWatch::~CNetworkWatch() {
  if (m_thread.joinable()) {
    const uint64_t one = 1;
    if (::write(m_wake, &one, sizeof one) < 0) {
      // An eventfd that takes no write is full: the thread is woken already.
    }
    m_thread.join();
  }
  if (m_netlink >= 0) ::close(m_netlink);
  if (m_wake >= 0) ::close(m_wake);
}

// Reads every notice waiting; true when one of the kernel's came (or some
// were lost: the socket's buffer ran over, so something changed).
bool CNetworkWatch::Drain() {
  bool noticed = false;
  alignas(nlmsghdr) char buffer[16384];
  for (;;) {
    sockaddr_nl from{};
    socklen_t length = sizeof from;
    const ssize_t n = ::recvfrom(m_netlink, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == ENOBUFS) noticed = true;
      return noticed;
    }
    // Only the kernel's own notices count; what any other sender says is
    // not read.
    if (from.nl_pid == 0 && n > 0) noticed = true;
  }
}

void CNetworkWatch::Run() {
  std::string picture = NetworkPicture();
  for (;;) {
    pollfd waits[2] = {{m_netlink, POLLIN, 0}, {m_wake, POLLIN, 0}};
    if (::poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (waits[1].revents != 0) return;
    if (!Drain()) continue;
    // Counted at once when the network differs already, and in any case
    // before a connection is dropped: a run that the change ends finds the
    // count moved.
    bool counted = false;
    const auto count = [&counted] {
      if (!counted) ++g_changes;
      counted = true;
    };
    if (NetworkPicture() != picture) count();
    // The burst of notices one change makes (an address gone, its routes
    // gone, another address, its routes) is handled once it settles.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLongestBurstMs);
    while (std::chrono::steady_clock::now() < until) {
      pollfd more[2] = {{m_netlink, POLLIN, 0}, {m_wake, POLLIN, 0}};
      const int n = ::poll(more, 2, kQuietMs);
      if (n < 0 && errno != EINTR) return;
      if (n > 0 && more[1].revents != 0) return;
      if (n == 0) break;
      Drain();
    }
    std::string now = NetworkPicture();
    if (now != picture) count();
    const size_t dropped = DropStale(count);
    picture.swap(now);
    if (!counted) continue;
    LogTools::LogPrintf("CNetworkWatch: the machine's addresses or routes changed; %zu connection(s) ended", dropped);
    if (m_changed) m_changed();
  }
}

}  // namespace net_watch
