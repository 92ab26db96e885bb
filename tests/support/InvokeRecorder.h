#pragma once
// The interface program's RPC server as a service meets it: every "invoke"
// is written down (the whole call, read as strictly as the program reads it)
// and answered with code 0, unless the test's own answer says otherwise.
// Tests that link it link the RPC library too.
#include <json/json.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "rpc/rpc.h"
#include "win32/JsonText.h"

namespace testsupport {

class InvokeRecorder {
 public:
  // The answer to a call; an empty text leaves the usual {"code":0,"data":null}.
  using Answer = std::function<std::string(const Json::Value& call)>;

  explicit InvokeRecorder(Answer answer = {}) : answer_(std::move(answer)) {
    service_.regFunction("invoke", [this](const rpc::rpc_request& q, rpc::rpc_response& r) {
      Json::Value call;
      if (!jsontext::ParseStrict(q.getContent(), call)) call = Json::Value();
      {
        std::lock_guard<std::mutex> lock(mu_);
        calls_.push_back(call);
      }
      std::string text = answer_ ? answer_(call) : std::string();
      r.setContent(text.empty() ? "{\"code\":0,\"data\":null}\n" : text);
    });
    // A free port may be taken by another test between the look and the bind.
    for (int i = 0; i < 20 && !server_; ++i) {
      port_ = FreeLoopbackPort();
      auto s = std::make_unique<rpc::rpc_server>("127.0.0.1", port_);
      s->bindService(service_, "");
      try {
        s->start();
        server_ = std::move(s);
      } catch (const std::exception&) {
      }
    }
  }
  ~InvokeRecorder() {
    if (server_) server_->stop();
  }
  InvokeRecorder(const InvokeRecorder&) = delete;
  InvokeRecorder& operator=(const InvokeRecorder&) = delete;

  int port() const { return port_; }

  // Every call so far, {"func": ..., "data": ...}, in the order they came.
  std::vector<Json::Value> Calls() {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }
  // The "data" of every call of `func`.
  std::vector<Json::Value> Named(const std::string& func) {
    std::vector<Json::Value> out;
    for (const auto& c : Calls())
      if (c["func"].asString() == func) out.push_back(c["data"]);
    return out;
  }
  int Count(const std::string& func) { return static_cast<int>(Named(func).size()); }
  void Clear() {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.clear();
  }
  // Waits until `pred` holds over the calls so far; false after `timeout`.
  bool WaitFor(const std::function<bool(const std::vector<Json::Value>&)>& pred, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (pred(Calls())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return pred(Calls());
  }

 private:
  Answer answer_;
  rpc::rpc_init init_;
  rpc::rpc_service service_;
  std::unique_ptr<rpc::rpc_server> server_;
  std::mutex mu_;
  std::vector<Json::Value> calls_;
  int port_ = 0;
};

}  // namespace testsupport
