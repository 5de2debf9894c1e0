#pragma once
// A host of the probe library as a caller outside the program would be: it
// loads the library by full path with dlopen, binds the five exports by name
// and calls them one at a time on one thread.
#include <string>

#include "QuillmarkExports.h"

class ProbeHost {
 public:
  explicit ProbeHost(std::string path) : m_path(std::move(path)) {}
  ~ProbeHost() { Unload(); }
  ProbeHost(const ProbeHost&) = delete;
  ProbeHost& operator=(const ProbeHost&) = delete;

  // Loads the library and binds every export; false with the loader's text.
  bool Load(std::string& error);
  void Unload();
  // Whether the library is still mapped into the process.
  bool IsResident() const;
  // The address of an export, or null.
  void* Symbol(const char* name) const;

  bool Quillmark() const { return m_quillmark(); }
  bool OpenPSTSession(const std::wstring& path) const { return m_open(path); }
  void ClosePSTSession() const { m_close(); }
  std::wstring GetError() const;
  std::wstring GetPSTError() const;

 private:
  std::string m_path;
  void* m_handle = nullptr;
  QuillmarkFunction* m_quillmark = nullptr;
  OpenPSTSessionFunction* m_open = nullptr;
  ClosePSTSessionFunction* m_close = nullptr;
  GetErrorFunction* m_getError = nullptr;
  GetErrorFunction* m_getPstError = nullptr;
};
