/*
 * Keeps an in-memory tree of server folders keyed by xid, and beside it failure records keyed by
 * parent and name. add() hangs a node under its parent if that parent is present, remove() takes a
 * node out and detaches its children, and find() follows those links or, for a parent not in the
 * map, scans the nodes.
 */
#include "RemoteFolderCache.h"

bool RemoteFolderCache::find(uint64_t parentXid, const std::string& path, upload_folder_table_data& out) {
  std::lock_guard<std::mutex> lock(m_mu);
  auto p = m_nodes.find(parentXid);
  if (p != m_nodes.end()) {
    // A known parent answers from its linked children only.
    for (uint64_t child : p->second.children) {
      auto c = m_nodes.find(child);
      if (c != m_nodes.end() && c->second.record.FULL_PATH == path) {
        out = c->second.record;
        return true;
      }
    }
    return false;
  }
  for (const auto& [xid, node] : m_nodes) {
    // A node without a link is matched by the P_XID of its own record.
    uint64_t parent = node.linked ? node.parent : node.record.P_XID;
    if (parent == parentXid && node.record.FULL_PATH == path) {
      out = node.record;
      return true;
    }
  }
  return false;
}

uint64_t RemoteFolderCache::find(uint64_t parentXid, const std::string& path) {
  upload_folder_table_data r;
  // No lock here: the other overload takes m_mu, which is not recursive.
  return find(parentXid, path, r) ? r.XID : 0;
}

bool RemoteFolderCache::add(const upload_folder_table_data& record) {
  std::lock_guard<std::mutex> lock(m_mu);
  if (m_nodes.count(record.XID)) return false;
  Node node;
  node.record = record;
  auto p = m_nodes.find(record.P_XID);
  if (p != m_nodes.end()) {
    p->second.children.push_back(record.XID);
    node.parent = record.P_XID;
    node.linked = true;
  }
  m_nodes.emplace(record.XID, std::move(node));
  return true;
}

void RemoteFolderCache::remove(uint64_t xid) {
  std::lock_guard<std::mutex> lock(m_mu);
  auto it = m_nodes.find(xid);
  if (it == m_nodes.end()) return;
  if (it->second.linked) {
    auto p = m_nodes.find(it->second.parent);
    // Left in the list, the xid would be found under this parent again if it were later added
    // elsewhere.
    if (p != m_nodes.end()) p->second.children.remove(xid);
  }
  for (uint64_t child : it->second.children) {
    auto c = m_nodes.find(child);
    if (c != m_nodes.end()) {
      // Children outlive their parent: after remove(10) a child 11 with P_XID 10 stays in the map,
      // and find(10, path) reaches it through the scan.
      c->second.linked = false;
      c->second.parent = 0;
    }
  }
  m_nodes.erase(it);
}

RemoteFolderCache::Failure RemoteFolderCache::getFailure(uint64_t parentXid, const std::string& name) {
  std::lock_guard<std::mutex> lock(m_mu);
  auto it = m_failures.find({parentXid, name});
  return it == m_failures.end() ? Failure{} : it->second;
}

void RemoteFolderCache::setFailure(uint64_t parentXid, const std::string& name, const Failure& f) {
  std::lock_guard<std::mutex> lock(m_mu);
  auto it = m_failures.find({parentXid, name});
  if (it != m_failures.end()) it->second = f;
}

void RemoteFolderCache::addFailure(const std::string& name, uint64_t parentXid, int code) {
  std::lock_guard<std::mutex> lock(m_mu);
  // Codes 5 and then 7 for the same key leave {2, 5, 0}, as try_emplace does not touch an existing
  // entry.
  auto [it, fresh] = m_failures.try_emplace({parentXid, name}, Failure{1, code, 0});
  if (!fresh) ++it->second.count;
}

void RemoteFolderCache::clearFailure(uint64_t parentXid, const std::string& name) {
  std::lock_guard<std::mutex> lock(m_mu);
  m_failures.erase({parentXid, name});
}

size_t RemoteFolderCache::size() {
  std::lock_guard<std::mutex> lock(m_mu);
  return m_nodes.size();
}
