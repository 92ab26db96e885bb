#pragma once
// Entry of the Ledgerd program and its application object.
//
// Start-up (main thread): crash handler, run log, the client of the interface
// program, the database named after SystemContext.dat, the RPC server from
// the published port upwards; then the main thread waits on standard input.
// When the input yields a read (a number, other text, or its end), or SIGTERM
// or SIGINT comes, the server is stopped, its running calls are waited for,
// the database is closed (its write-ahead log copied into the file and
// removed) and the program ends with 0. The supervisor keeps a pipe on that
// input open.
#include <memory>
#include <string>

#include "SystemContext.h"
#include "user_db.h"

class LedgerdRPCServer;
class ServiceHost;

// The one client of the interface program ("CorvantaApp"), made once with
// the port published when the service started.
class LedgerdUiClient {
 public:
  static void Create();
  // Asks the interface program to show `text` in an error message box
  // ("show_msg_box"); the answer is not looked at.
  static void showMsgBox(const std::string& text);
};

class LedgerdApp {
 public:
  static LedgerdApp& GetInstance();

  // The start-up sequence on `programFolder` (ends with "/"); the server is
  // served by `host`.
  void run(const std::string& programFolder, ServiceHost& host);
  // Stops the server (running calls end first) and closes the database.
  void shutdown();

  // "<domain>_<account>.db", each text with every byte outside
  // [A-Za-z0-9._@-] written as "%XX", so that no text leads out of the folder.
  static std::string getDbFileName(const SystemContext& ctx);

  user_db* userDb() { return m_userDb.get(); }
  // The port the server bound (0 while none runs).
  int port() const { return m_port; }

 private:
  LedgerdApp() = default;
  void _initUserDB(const std::string& programFolder);
  void _startRpcServer(ServiceHost& host);

  std::unique_ptr<UseDBImplV0> m_userDb;
  std::unique_ptr<LedgerdRPCServer> m_server;
  int m_port = 0;
};

// Entry of the Ledgerd program; returns its exit code.
int LedgerdMain(int argc, char** argv);
