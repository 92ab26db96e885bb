#pragma once
// A small network of its own for one test: two network namespaces joined by
// a veth pair, the server's side (10.231.0.1) and the client's side
// (10.231.0.2), each with its own loopback, addresses, routes and firewall,
// so that what the test changes on them touches no other process of the
// machine. Built with iproute2 (`ip`, `tc`) and nftables (`nft`); needs
// root. ok() is false, with why(), when it cannot be built: a test skips
// then and says why.
//
// Enter() moves the calling thread (the test's main thread) into a side:
// the programs it starts from then on run there, and the sockets it (or a
// thread it starts) opens belong there. The destructor moves the thread
// back to where it was and deletes the namespaces; programs still running
// in them keep them until they end.
#include <string>
#include <vector>

namespace testsupport {

class NetLab {
 public:
  enum Side { kServer, kClient };
  static constexpr const char* kServerAddress = "10.231.0.1";

  NetLab();
  ~NetLab();
  NetLab(const NetLab&) = delete;
  NetLab& operator=(const NetLab&) = delete;

  bool ok() const { return why_.empty(); }
  const std::string& why() const { return why_; }

  // The calling thread into `side`; false when the kernel refuses.
  bool Enter(Side side);
  // The client's address now.
  const std::string& ClientAddress() const { return client_address_; }

  // Both directions of the link limited to `kbit` kilobits a second, as a
  // broadband line.
  bool Shape(int kbit);
  // A hand-over: the client's address goes and another of the same network
  // comes (its connections are left as they are; the network no longer
  // carries them).
  bool ChangeClientAddress();
  // The client's address goes (the network is lost: nothing reaches the
  // server), and later another comes (found again).
  bool RemoveClientAddress();
  bool AddClientAddress();
  // A firewall in front of the server that forgets every connection open
  // now: their packets vanish from now on, without a word to either end;
  // connections opened later pass.
  bool DropOpenConnections();

  // What a failed step printed, for a failure's message.
  const std::string& log() const { return log_; }

 private:
  bool Run(const std::vector<std::string>& argv);
  bool Ip(Side side, std::vector<std::string> args);

  std::string why_;
  std::string log_;
  std::string names_[2];  // the namespaces, by Side
  int fds_[2] = {-1, -1};
  int home_fd_ = -1;  // where the thread was
  std::string client_address_;
  int next_host_ = 2;
};

}  // namespace testsupport
