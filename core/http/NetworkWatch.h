#pragma once
// The network under the requests. A connection that the network lost is
// found within seconds, not by a request's time-out:
//
// - Every TCP connection the requests open (CHttpBase gives libcurl these
//   socket callbacks) is kept alive with short probes and a user time-out:
//   a peer that no longer answers (a firewall or a NAT that forgot the
//   connection without a word, an address that is gone) ends the connection
//   within kDeadAfterSeconds, whether it waits for bytes or sends them.
// - The open connections are listed here. When the machine's addresses or
//   routes change (CNetworkWatch, from the kernel's netlink notices), each
//   listed connection that no longer goes where the kernel would send it now
//   (its local address gone, or its peer reached through another interface:
//   a VPN route that came up, a Wi-Fi hand-over) is shut down: its request
//   ends at once as an answer cut off on the way, a network failure that is
//   tried again on a new connection, and a kept-alive connection is never
//   used again.
//
// Threads: the callbacks run on the requesting threads; a change is handled
// on the watch's own thread. The list's lock is held while a listed socket
// is shut down or closed, so no descriptor number is ever taken for a
// socket that was closed meanwhile.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>

#include <curl/curl.h>

namespace net_watch {

// The probes: the first after kKeepIdleSeconds without a byte, then every
// kKeepIntervalSeconds; the connection ends once its peer has answered
// nothing (no probe, no data) for kUserTimeoutMs.
constexpr int kKeepIdleSeconds = 5;
constexpr int kKeepIntervalSeconds = 2;
constexpr int kKeepCount = 3;
constexpr int kUserTimeoutMs = 10000;
constexpr int kDeadAfterSeconds = kKeepIdleSeconds + kKeepIntervalSeconds * kKeepCount + 1;

// libcurl's CURLOPT_SOCKOPTFUNCTION and CURLOPT_CLOSESOCKETFUNCTION (their
// client data is not used): the probes on a new connection and its place on
// the list, and its close.
int SocketOpened(void* unused, curl_socket_t fd, curlsocktype purpose);
int SocketClosed(void* unused, curl_socket_t fd);

// Shuts down every listed connection that no longer goes where the kernel
// would send it now; how many.
size_t DropStaleConnections();

// Changes of the machine's addresses or routes handled so far in this
// process (any CNetworkWatch's): a request or a run that saw this number
// move while it ran may have been ended by one.
uint64_t Changes();

// Listens to the kernel's notices of links, addresses and routes (IPv4 and
// IPv6) on a thread of its own, from construction until destruction. After
// a burst of notices settles (a hand-over removes one address and adds
// another), it drops the stale connections (DropStaleConnections) and, when
// any was dropped or the machine's addresses or routes differ from before,
// counts a change (Changes) and calls `changed` on its thread.
class CNetworkWatch {
 public:
  explicit CNetworkWatch(std::function<void()> changed);
  ~CNetworkWatch();
  CNetworkWatch(const CNetworkWatch&) = delete;
  CNetworkWatch& operator=(const CNetworkWatch&) = delete;

  // False when the kernel's notices cannot be had (no netlink socket): the
  // probes still find a lost connection.
  bool watching() const { return m_netlink >= 0; }

 private:
  void Run();
  bool Drain();

  std::function<void()> m_changed;
  int m_netlink = -1;
  int m_wake = -1;  // an eventfd: the destructor's stop
  std::thread m_thread;
};

}  // namespace net_watch
