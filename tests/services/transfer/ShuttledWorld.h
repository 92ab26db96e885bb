#pragma once
// The world a transfer service runs in, for one test: the stand-in file
// service with the demo users, Ledgerd as a real process, a listener in the
// place of the interface program, and a temporary home whose config.ini
// names their ports. Shuttled itself runs as a process (StartShuttled) or,
// for tests that look inside the transfer manager, in the test process.
#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "FileServiceProcess.h"
#include "HomeTest.h"
#include "InvokeRecorder.h"
#include "rpc/rpc.h"

namespace shuttledtest {

// The interface program's stand-in: records every "invoke" and answers 0.
class UiListener {
 public:
  int port() const { return recorder_.port(); }

  struct Call {
    std::string func;
    Json::Value data;
  };
  std::vector<Call> Calls();
  std::vector<Call> Calls(const std::string& func);
  // Waits until `pred` holds over the calls so far; false after `timeout`.
  bool WaitFor(const std::function<bool(const std::vector<Call>&)>& pred, std::chrono::milliseconds timeout);
  // Every task end reported, one object per task ("taskid", "status",
  // "code", ...) with the call's "type": single ends ("complete_tf_item") and
  // the finished tasks of lists ("complete_tf_items" carries a batch of
  // finished uploads; its pause and cancel reports are left to the tests
  // that read them).
  std::vector<Json::Value> Ends();
  // Ids of the ends of `type` with `status`.
  std::vector<uint64_t> Completed(int type, int status);
  void Clear();
  // Called with every call ({"func", "data"}) after it is written down and
  // before it is answered; none when empty.
  void OnCall(std::function<void(const Json::Value&)> hook);

 private:
  std::mutex hookLock_;
  std::function<void(const Json::Value&)> hook_;
  testsupport::InvokeRecorder recorder_{[this](const Json::Value& call) {
    std::function<void(const Json::Value&)> hook;
    {
      std::lock_guard<std::mutex> lock(hookLock_);
      hook = hook_;
    }
    if (hook) hook(call);
    return std::string();
  }};
};

class World : public testsupport::HomeTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Called by SetUp once the stand-in runs, before anything else starts (a
  // fixture that runs the stand-in elsewhere moves on here).
  virtual void StandInStarted() {}

  // Ledgerd as a child; its port is in config.ini once this returns.
  void StartLedgerd();
  // Shuttled as a child; waits until it has published its port.
  void StartShuttled();
  void KillShuttled();
  int ShuttledPort();

  // One "invoke" to Shuttled; the parsed answer (null when none came).
  Json::Value Invoke(const std::string& func, const Json::Value& data = Json::Value());
  // A call of a task database function, parsed.
  Json::Value Db(const std::string& name, const std::string& request = "");
  // The session hand-over the interface program makes, then the start.
  void HandOver();
  void HandOverAndStart();
  Json::Value UserInfo() const;
  Json::Value ClientContext() const;

  // A file on the stand-in in demo's personal root; its xid and version.
  struct Remote {
    uint64_t xid = 0;
    uint64_t version = 0;
  };
  Remote Import(const std::string& name, const std::string& bytes);
  // Items of demo's personal root by name: name -> item object.
  std::map<std::string, Json::Value> RootItems();
  // The bytes of a stand-in file, fetched through the block protocol.
  std::string RunLog() const;

  // How the stand-in runs (over HTTPS with tls: the services trust its CA);
  // a fixture sets it before SetUp.
  testsupport::FileServiceOptions standIn;
  std::unique_ptr<testsupport::FileServiceProcess> fs;
  std::unique_ptr<UiListener> ui;
  std::unique_ptr<testsupport::ChildProcess> ledgerd;
  std::unique_ptr<testsupport::ChildProcess> shuttled;
  std::string token;
  uint64_t userXid = 0;
  uint64_t home_ = 0;
  uint64_t domainId = 0;
  std::string downloadDir;  // ends without "/"
  std::string uploadDir;
  rpc::rpc_init rpcInit;
};

}  // namespace shuttledtest
