#pragma once
// The task database service's RPC server: the named functions, each taking
// the request text (JSON, no envelope: the RPC name is the operation) and
// answering a compact JSON object with one line end. Most hand the request
// to a table operator; a few do their work here.
//
// Threads: the RPC library runs the handlers on its connection threads, any
// number at once. The handlers keep no state of their own; every table call
// goes through the transaction lock of the tables. The operators and the
// user database are built before `start` and never replaced while it runs.
// No handler throws out: a request that is not JSON, or of the wrong shape,
// answers code -1 with a message (names that take no request ignore it).
#include <memory>
#include <string>
#include <vector>

#include "EditMessageTableOperators.h"
#include "FolderTableOperators.h"
#include "MultiTableOperators.h"
#include "RecentAnswers.h"
#include "TableOperator.h"
#include "rpc/rpc.h"
#include "user_db.h"

class LedgerdRPCServer : public rpc::rpc_service {
 public:
  // The server listens on 127.0.0.1 and `port` once started; the operators
  // take their tables from `db` now, so `db` is opened (or found unopenable)
  // before. `db` outlives the server.
  LedgerdRPCServer(user_db& db, int port);
  ~LedgerdRPCServer() override;

  // Registers the functions, binds them and starts serving. Throws when the
  // port cannot be bound (the caller then tries the next one).
  void start();
  // Stops serving; running handlers are waited for. Safe more than once.
  void stop();

  // The names in the order they are registered.
  static const std::vector<std::string>& FunctionNames();

  // One call without the transport (the RPC functions call this): the answer
  // text of `name` for `request`; empty for a name that is not served.
  std::string Call(const std::string& name, const std::string& request);

 private:
  friend struct LedgerdHandlers;
  void registerFunctions();

  user_db& m_db;
  rpc::rpc_server m_server;
  DownloadFileTableOperator m_downloadFile;
  UploadFileTableOperator m_uploadFile;
  UploadFolderParseTableOperator m_uploadFolderParse;
  UploadFolderTableOperator m_uploadFolder;
  CompleteFileTableOperator m_completeFile;
  FileChangeMessageTableOperator m_changeMessage;
  DownloadFolderParseTableOperator m_downloadFolderParse;
  DownloadFolderTableOperator m_downloadFolder;
  OnLineEditFileTableOperator m_onlineEdit;
  // Answers of the calls made once, by request id.
  RecentAnswers m_once;
};
