/*
 * Maps database names to shared connections, with the map lock held only for the map itself and
 * never while a file is opened or closed. Open publishes a connection only after it has opened;
 * Close and CloseAll take entries out first and close them afterwards. Find hands out a shared
 * pointer, so a connection object outlives its removal from the map while a caller still uses it.
 */
#include "ConnectionRegistry.h"

#include <vector>

namespace dbm {

ConnectionRegistry& ConnectionRegistry::Instance() {
  static ConnectionRegistry registry;
  return registry;
}

ConnectionRegistry::~ConnectionRegistry() { CloseAll(); }

bool ConnectionRegistry::Open(const std::wstring& name, const std::string& utf8Path) {
  std::shared_ptr<Connection> old;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_connections.find(name);
    if (it != m_connections.end()) {
      // Compared as text: another spelling of the same file's path counts as another path.
      if (it->second->Path() == utf8Path) return true;
      old = it->second;
      m_connections.erase(it);
    }
  }
  // The name is already free here, so a failure below leaves it with no connection.
  if (old) old->Close();

  auto connection = std::make_shared<Connection>();
  if (!connection->Open(utf8Path)) return false;
  std::shared_ptr<Connection> replaced;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // Two callers opening one name at once: the later one wins, the other closes.
    auto& slot = m_connections[name];
    replaced = slot;
    slot = connection;
  }
  if (replaced) replaced->Close();
  return true;
}

std::shared_ptr<Connection> ConnectionRegistry::Find(std::wstring_view name) {
  std::lock_guard<std::mutex> guard(m_lock);
  auto it = m_connections.find(name);
  return it == m_connections.end() ? nullptr : it->second;
}

bool ConnectionRegistry::Close(const std::wstring& name) {
  std::shared_ptr<Connection> connection;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_connections.find(name);
    if (it == m_connections.end()) return false;
    connection = std::move(it->second);
    m_connections.erase(it);
  }
  connection->Close();
  return true;
}

void ConnectionRegistry::CloseAll() {
  std::map<std::wstring, std::shared_ptr<Connection>, std::less<>> connections;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    connections.swap(m_connections);
  }
  for (auto& entry : connections) entry.second->Close();
}

}  // namespace dbm
