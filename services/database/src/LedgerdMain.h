#pragma once
// Entry of the Ledgerd program and its application object.
//
// Start-up (main thread): crash handler, run log, the client of the interface
// program, the database named after SystemContext.dat (a file another
// process holds is waited for, tried again every kBusyPauseMs, before
// anything serves), the RPC server from the published port upwards; then the
// main thread waits on standard input.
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
  // served by `host`. A database file that another process holds is waited
  // for first (the port is published once it is open); false when the end
  // came meanwhile (endedWhileWaiting says which) and nothing serves.
  bool run(const std::string& programFolder, ServiceHost& host);
  const std::string& endedWhileWaiting() const { return m_ended; }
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
  // How long the service waits (listening for its end) between two tries of
  // a database file that another process holds.
  static constexpr int kBusyPauseMs = 250;
  // The database named by the context: 0, the failing result (busy among
  // them, see user_db::IsBusy) or -1 without a context.
  int _initUserDB(const std::string& programFolder);
  // One try to open and prepare m_dbPath; the message box and the run log
  // line for a failure that is not a busy file.
  int _openUserDB();
  void _startRpcServer(ServiceHost& host);

  std::unique_ptr<UseDBImplV0> m_userDb;
  std::string m_dbPath;
  std::string m_ended;
  std::unique_ptr<LedgerdRPCServer> m_server;
  int m_port = 0;
};

// Entry of the Ledgerd program; returns its exit code.
int LedgerdMain(int argc, char** argv);
