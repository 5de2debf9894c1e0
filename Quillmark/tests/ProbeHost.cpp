/*
 * Resolves the exports into typed pointers that the calling methods use with no null check, so a
 * successful Load has to come before any of them and Unload ends their validity. Load is all or
 * nothing: one missing name drops the handle and every pointer bound so far.
 */
#include "ProbeHost.h"

#include <dlfcn.h>

namespace {

template <class Function>
bool Bind(void* handle, const char* name, Function*& function, std::string& error) {
  function = reinterpret_cast<Function*>(dlsym(handle, name));
  if (function == nullptr) error = std::string("no export ") + name;
  return function != nullptr;
}

}  // namespace

bool ProbeHost::Load(std::string& error) {
  Unload();
  m_handle = dlopen(m_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (m_handle == nullptr) {
    const char* text = dlerror();
    error = text != nullptr ? text : "dlopen failed";
    return false;
  }
  if (Bind(m_handle, "Quillmark", m_quillmark, error) && Bind(m_handle, "OpenPSTSession", m_open, error) &&
      Bind(m_handle, "ClosePSTSession", m_close, error) && Bind(m_handle, "GetError", m_getError, error) &&
      Bind(m_handle, "GetPSTError", m_getPstError, error))
    return true;
  Unload();
  return false;
}

// Can be repeated, as Load and the destructor need: dlclose runs only on a held handle, and the
// pointers are cleared because they may lead into unmapped code.
void ProbeHost::Unload() {
  if (m_handle != nullptr) dlclose(m_handle);
  m_handle = nullptr;
  m_quillmark = nullptr;
  m_open = nullptr;
  m_close = nullptr;
  m_getError = m_getPstError = nullptr;
}

// RTLD_NOLOAD succeeds only for a library already mapped, yet it still takes a reference; without
// the matching dlclose the check itself would keep the library resident.
bool ProbeHost::IsResident() const {
  void* handle = dlopen(m_path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

void* ProbeHost::Symbol(const char* name) const { return m_handle != nullptr ? dlsym(m_handle, name) : nullptr; }

std::wstring ProbeHost::GetError() const {
  // This text survives only if the export leaves its argument untouched.
  std::wstring text = L"(not answered)";
  m_getError(text);
  return text;
}

std::wstring ProbeHost::GetPSTError() const {
  std::wstring text = L"(not answered)";
  m_getPstError(text);
  return text;
}
