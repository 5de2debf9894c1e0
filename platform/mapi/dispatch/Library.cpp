// The library's exports: class registration for the automation layer, and the hooks.
#include "com/ClassRegistry.h"
#include "mapi/FaultInjector.h"
#include "mapi/LibrarySettings.h"
#include "mapi/MapiLibrary.h"
#include "mapi/dispatch/Objects.h"

namespace mapi {
namespace {

class Hooks final : public MapiHooks {
 public:
  // The mapi:: prefix is needed wherever the free function shares the method's name: without it
  // the call would find the method itself and recurse without end.
  void SetProfileChooser(ProfileChooser chooser) override { mapi::SetProfileChooser(std::move(chooser)); }
  void InjectFault(const std::wstring& member, int count, uint32_t code) override {
    mapi::InjectFault(member, count, code);
  }
  void ClearFaults() override { mapi::ClearFaults(); }
  void SetVersionText(const std::wstring& text) override { mapi::SetVersionText(text); }
  void SetHome(const std::wstring& path) override { SetHomeOverride(path); }
  void SetPstCap(uint64_t bytes) override { SetPstCapOverride(bytes); }
};

}  // namespace
}  // namespace mapi

#define MAPI_EXPORT extern "C" __attribute__((visibility("default")))

MAPI_EXPORT com::HRESULT PelcomRegisterServer() {
  // The function has C linkage and reports by HRESULT, so whatever is thrown inside is turned into
  // E_FAIL and does not leave it.
  try {
    com::HRESULT hr = com::RegisterClass(mapi::kSessionProgId, mapi::kSessionClassId,
                                         [] { return com::DispatchPtr(mapi::NewSessionObject()); });
    if (com::Failed(hr)) return hr;
    return com::RegisterClass(mapi::kProfilesProgId, mapi::kProfilesClassId,
                              [] { return com::DispatchPtr(mapi::NewProfManProfiles()); });
  } catch (...) {
    return com::E_FAIL;
  }
}

MAPI_EXPORT mapi::MapiHooks* PelmarkMapiHooks() {
  // Built on the first call and kept until the process ends; every caller gets the same object and
  // must not delete it.
  static mapi::Hooks hooks;
  return &hooks;
}
