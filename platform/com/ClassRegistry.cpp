/*
 * Keeps one process-wide pair of maps, ProgID to class ID and class ID to factory, behind a single
 * mutex. Class IDs are brought to one spelling before they are stored or looked up, so plain
 * string comparison finds them. CreateInstance turns its text into a class ID, copies the factory
 * out under the mutex and runs it with the mutex free. Server libraries fill the same maps when
 * their export is called.
 */
#include "com/ClassRegistry.h"

#include <dlfcn.h>

#include <map>
#include <mutex>
#include <new>
#include <optional>

#include "com/Exceptions.h"
#include "win/Guid.h"
#include "win/Text.h"

namespace com {
namespace {

// The registry form of a class ID (upper case), or nothing when the text is
// not one.
std::optional<std::wstring> NormalClassId(const std::wstring& text) {
  win::Guid guid;
  if (!win::GuidFromText(text, guid)) return std::nullopt;
  return win::GuidToText(guid);
}

struct Registry {
  std::mutex lock;
  std::map<std::wstring, ClassFactory> factories;  // by class ID
  std::map<std::wstring, std::wstring> progIds;    // upper-case ProgID -> class ID
};

// Never destroyed: factories may live in server libraries, and objects may be
// created while the process ends.
Registry& TheRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

}  // namespace

HRESULT RegisterClass(const std::wstring& progId, const std::wstring& classId, ClassFactory factory) {
  std::optional<std::wstring> id = NormalClassId(classId);
  if (!id) return CO_E_CLASSSTRING;
  // An empty std::function would throw only when called, so it is refused before the maps change.
  if (!factory) return E_INVALIDARG;
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  r.factories[*id] = std::move(factory);
  if (!progId.empty()) r.progIds[win::ToUpper(progId)] = *id;
  return S_OK;
}

void UnregisterClass(const std::wstring& classId) {
  std::optional<std::wstring> id = NormalClassId(classId);
  if (!id) return;
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  r.factories.erase(*id);
  // The map is keyed by ProgID, so the class is searched by value; several ProgIDs may name it,
  // and all of them go.
  std::erase_if(r.progIds, [&](const auto& entry) { return entry.second == *id; });
}

HRESULT ClassIdFromProgId(const std::wstring& progId, std::wstring& classId) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  auto it = r.progIds.find(win::ToUpper(progId));
  if (it == r.progIds.end()) return CO_E_CLASSSTRING;
  classId = it->second;
  return S_OK;
}

HRESULT CreateInstance(const std::wstring& progIdOrClassId, DispatchPtr& object) noexcept {
  try {
    // Emptied first, so that every failing return leaves the caller without an object.
    object = DispatchPtr();
    std::wstring classId;
    if (!progIdOrClassId.empty() && progIdOrClassId.front() == L'{') {
      std::optional<std::wstring> id = NormalClassId(progIdOrClassId);
      if (!id) return CO_E_CLASSSTRING;
      classId = *id;
    } else {
      // This call locks the same non-recursive mutex, so it must finish before the block below
      // locks it again. A class unregistered between the two locks ends as REGDB_E_CLASSNOTREG.
      HRESULT hr = ClassIdFromProgId(progIdOrClassId, classId);
      if (Failed(hr)) return hr;
    }
    ClassFactory factory;
    {
      Registry& r = TheRegistry();
      std::lock_guard<std::mutex> guard(r.lock);
      auto it = r.factories.find(classId);
      if (it == r.factories.end()) return REGDB_E_CLASSNOTREG;
      // The copy keeps the factory alive if another thread unregisters or replaces the class while
      // it runs.
      factory = it->second;
    }
    // The factory runs outside the lock: it may create other objects.
    DispatchPtr created = factory();
    // A null answer counts as a failure, so S_OK guarantees an object.
    if (!created) return E_FAIL;
    object = std::move(created);
    return S_OK;
  } catch (const OleException& e) {
    return e.Code();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

bool RegisterServerLibrary(const std::wstring& path, std::wstring* error) noexcept {
  try {
    auto fail = [error](const std::wstring& text) {
      if (error) *error = text;
      return false;
    };
    // RTLD_NOW makes unresolved functions fail here instead of at their first call; RTLD_LOCAL
    // keeps the library's symbols from resolving those of libraries loaded later.
    void* library = dlopen(win::ToUtf8(path).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
      const char* why = dlerror();
      return fail(why ? win::FromUtf8(why) : L"The library could not be loaded: " + path);
    }
    using RegisterServer = HRESULT (*)();
    auto registerServer = reinterpret_cast<RegisterServer>(dlsym(library, kRegisterServerExport));
    if (!registerServer) {
      dlclose(library);
      return fail(path + L" has no export " + win::FromUtf8(kRegisterServerExport) + L".");
    }
    // The library stays loaded from here on: its factories are registered.
    HRESULT hr = registerServer();
    if (Failed(hr)) {
      // The system text ends in a line break, which is trimmed to fit the sentence; a code without
      // text appears as hex.
      std::wstring text = win::TrimRight(HResultText(hr));
      return fail(L"Registration of " + path + L" failed: " + (text.empty() ? HResultHex(hr) : text));
    }
    return true;
  } catch (...) {
    // Building the message allocates and may throw again; leaving a noexcept function that way
    // would end the process.
    if (error) {
      try {
        *error = L"The library could not be registered: " + path;
      } catch (...) {
      }
    }
    return false;
  }
}

}  // namespace com
