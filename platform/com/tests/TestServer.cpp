// A server library as the registry loads one: everything hidden but the
// registration export.
#include "com/ClassRegistry.h"
#include "com/DispatchObject.h"

namespace {

// Answers only a Get of member 1 without arguments. The same DISPID with another call kind is
// reported as not found.
class Greeter : public com::DispatchObject {
 protected:
  com::Variant InvokeMember(com::DispId id, com::InvokeKind kind, const com::Args& args) override {
    if (id == 1 && kind == com::InvokeKind::Get) {
      com::CheckArgCount(args, 0);
      return com::Variant(L"served");
    }
    throw com::OleException(com::DISP_E_MEMBERNOTFOUND);
  }
};

}  // namespace

// C linkage keeps the exported name unmangled, so it can be looked up by that name. Exceptions
// stop here and become E_FAIL rather than crossing the library boundary.
extern "C" __attribute__((visibility("default"))) com::HRESULT PelcomRegisterServer() {
  try {
    return com::RegisterClass(L"Pelcom.TestServer", L"{0B6C1A52-3F1E-4C55-9D7A-2E8F4A6B1C90}",
                              [] { return com::DispatchPtr(new Greeter); });
  } catch (...) {
    return com::E_FAIL;
  }
}
