/*
 * Builds and hands out one process-wide pair of clients; the pointers are plain members without a
 * lock, so replacing them while another thread calls a getter would be a data race.
 */
#include "RpcClientHolder.h"

#include "CorvantaAppRpcClient.h"
#include "DataBaseRpcClient.h"
#include "ServicePortMgr.h"

RpcClientHolder& RpcClientHolder::instance() {
  static RpcClientHolder holder;
  return holder;
}

void RpcClientHolder::init() {
  m_db = std::make_shared<DataBaseRpcClient>();
  m_ui = std::make_shared<CorvantaAppRpcClient>(
      ServicePortMgr::ReadPort(ServicePortMgr::kCorvantaAppSection, ServicePortMgr::kCorvantaAppPort));
}

void RpcClientHolder::set(std::shared_ptr<DataBaseRpcClient> db, std::shared_ptr<CorvantaAppRpcClient> ui) {
  m_db = std::move(db);
  m_ui = std::move(ui);
}
