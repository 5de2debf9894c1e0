#pragma once
// The class registry: creation of dispatch objects by ProgID or class ID,
// and server libraries that register their classes when loaded.
#include <functional>
#include <string>

#include "com/HResult.h"
#include "com/IDispatch.h"

namespace com {

// Makes a new object of a class; may throw OleException (its code is the
// creation's answer) or DispatchException / anything else (E_FAIL).
using ClassFactory = std::function<DispatchPtr()>;

// Registers a class under its class ID ("{29AB7A12-B531-450E-8F7A-EA94C2F3C05F}",
// letter case free) and, unless empty, its ProgID (letter case free). A class
// registered again replaces the earlier one. Answers S_OK, CO_E_CLASSSTRING for
// a malformed class ID, E_INVALIDARG without a factory.
HRESULT RegisterClass(const std::wstring& progId, const std::wstring& classId, ClassFactory factory);
// Removes the class and its ProgID; tests use it.
void UnregisterClass(const std::wstring& classId);

// The class ID of a ProgID, upper-case in braces; CO_E_CLASSSTRING when the
// ProgID is not registered.
HRESULT ClassIdFromProgId(const std::wstring& progId, std::wstring& classId);

// Creates an object. Text beginning with "{" is a class ID, anything else a
// ProgID. Answers S_OK with the object, or:
//   CO_E_CLASSSTRING     unknown ProgID, or a malformed class ID
//   REGDB_E_CLASSNOTREG  a well-formed class ID that is not registered
//   the factory's failure otherwise.
HRESULT CreateInstance(const std::wstring& progIdOrClassId, DispatchPtr& object) noexcept;

// A server library is a shared library that exports, with C linkage and
// default visibility (the rest of it built with -fvisibility=hidden):
//
//   extern "C" __attribute__((visibility("default"))) com::HRESULT PelcomRegisterServer();
//
// which registers its classes with RegisterClass and answers S_OK. It must
// not throw. A loaded server library stays loaded for the life of the
// process (objects and factories point into it).
constexpr const char* kRegisterServerExport = "PelcomRegisterServer";

// Loads the library at `path` (a full path) and calls its registration
// export. A missing or unloadable file, a library without the export or a
// failed registration registers nothing and answers false with the reason
// in `error` (if given); creating its classes then fails as for any
// unregistered class. Loading a library again calls its export again.
bool RegisterServerLibrary(const std::wstring& path, std::wstring* error = nullptr) noexcept;

}  // namespace com
