#pragma once
// The service's two RPC clients: the task database service (section
// "Ledgerd", default 50000) and the interface program (section
// "CorvantaApp", default 30000). Filled once by init on the main thread
// before the server starts; read-only afterwards.
#include <memory>

class DataBaseRpcClient;
class CorvantaAppRpcClient;

class RpcClientHolder {
 public:
  static RpcClientHolder& instance();

  void init();
  std::shared_ptr<DataBaseRpcClient> getDataBaseClient() const { return m_db; }
  std::shared_ptr<CorvantaAppRpcClient> getCorvantaAppClient() const { return m_ui; }

  // Tests put clients of their own in place.
  void set(std::shared_ptr<DataBaseRpcClient> db, std::shared_ptr<CorvantaAppRpcClient> ui);

 private:
  RpcClientHolder() = default;
  std::shared_ptr<DataBaseRpcClient> m_db;
  std::shared_ptr<CorvantaAppRpcClient> m_ui;
};
