#include "mapi/MapiLibrary.h"

#include <dlfcn.h>

namespace mapi {

MapiHooks* FindMapiHooks(const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!handle) return nullptr;
  using HooksFunction = MapiHooks* (*)();
  auto get = reinterpret_cast<HooksFunction>(dlsym(handle, kHooksExport));
  MapiHooks* hooks = get ? get() : nullptr;
  dlclose(handle);  // only drops the count that RTLD_NOLOAD took
  return hooks;
}

}  // namespace mapi
