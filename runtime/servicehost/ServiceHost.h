#pragma once
// The start and the end that every service program shares:
//
//   int ExampleMain(int, char**) {
//     ServiceHost host(ServicePortMgr::kKeeperdSection, ServicePortMgr::kKeeperdPort);
//     ... the service's own set-up ...
//     if (host.Serve(service, log) == 0) return 1;  // a free port, published
//     host.Announce();                              // "serviceInitialized"
//     ServiceHost::WaitForEnd();                    // until told to end
//     host.StopServing();
//     ... the service's own shut-down ...
//   }
//
// The interface program starts each service with a pipe on its standard
// input and ends it by writing a number to that pipe or closing it.
//
// Threads: made, used and destroyed on the main thread.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace rpc {
class rpc_service;
class rpc_server;
}  // namespace rpc

class ServiceHost {
 public:
  // The service's own log lines around serving; each gets the port and may
  // be left empty.
  struct ServeLog {
    std::function<void(int)> trying;      // before the port is tried
    std::function<void(int)> failed;      // the port could not be served
    std::function<void(int)> serving;     // the port is served
    std::function<void(int)> publishing;  // before it is written to config.ini
    std::function<void(int)> published;   // after
  };

  // The exit code of a service that found no runtime folder it can trust.
  static constexpr int kUntrustedRuntimeDirExit = 3;

  // Ends the process with kUntrustedRuntimeDirExit, the message of
  // win32::CheckRuntimeDir on standard error and in the log, when the
  // runtime folder cannot be trusted. Then installs the crash handlers of
  // the process and of the calling thread,
  // sets up the RPC library and makes the program home's LogWrenkit/ and
  // Data/ private (win32::SecureProgramFolders). `section` names the service in config.ini and
  // to the interface program; `defaultPort` is its port when config.ini has
  // none.
  ServiceHost(std::string section, int defaultPort);
  // Stops serving.
  ~ServiceHost();
  ServiceHost(const ServiceHost&) = delete;
  ServiceHost& operator=(const ServiceHost&) = delete;

  // The largest request Serve(service) takes (the RPC library's default when
  // not set); larger ones are refused at once. Before Serve.
  void SetRequestLimit(size_t bytes) { m_maxRequestBytes = bytes; }

  // Serves `service` on 127.0.0.1 from the section's port upwards (the next
  // port when one is taken, ServicePortMgr::StartOnFreePort) and writes the
  // port served into the section. The port, or 0 when none could be served
  // (nothing is written then). StopServing before `service` goes away.
  int Serve(rpc::rpc_service& service, const ServeLog& log = {});
  // The same for a service that makes its own server: `start(port)` starts
  // serving on `port` and throws when it cannot.
  int Serve(const std::function<void(int)>& start, const ServeLog& log = {});

  // Tells the interface program, on the port it published, that the service
  // is up: "serviceInitialized" {"ServiceName": section}. The answer is not
  // looked at.
  void Announce();

  // Blocks until standard input yields a read: a number, other text, or its
  // end.
  static void WaitForEnd();

  // Stops the server that Serve(service) made; running calls end first.
  // Harmless when none runs.
  void StopServing();

 private:
  std::string m_section;
  int m_defaultPort;
  size_t m_maxRequestBytes = 0;
  std::unique_ptr<rpc::rpc_server> m_server;
};
