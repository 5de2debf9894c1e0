#pragma once
// The open databases of the process, one connection per database name.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "Connection.h"

namespace dbm {

class ConnectionRegistry {
 public:
  // The one registry of the library; its connections close when the library unloads.
  static ConnectionRegistry& Instance();

  // Opens path under name. A name already open on the same path keeps its
  // connection; on another path the old one is closed first.
  bool Open(const std::wstring& name, const std::string& utf8Path);
  // The connection open under name, or none. Callers keep it alive while they use it;
  // a connection closed meanwhile answers false to everything.
  std::shared_ptr<Connection> Find(std::wstring_view name);
  bool Close(const std::wstring& name);
  void CloseAll();

  ~ConnectionRegistry();

 private:
  ConnectionRegistry() = default;
  std::mutex m_lock;  // guards the map only; each connection has its own lock
  std::map<std::wstring, std::shared_ptr<Connection>, std::less<>> m_connections;
};

}  // namespace dbm
