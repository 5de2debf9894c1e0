#pragma once
// The caller side of late-bound calls: holds one reference to a dispatch
// object and turns failed calls into exceptions.
#include <string>

#include "com/Exceptions.h"
#include "com/IDispatch.h"
#include "com/Variant.h"

namespace com {

// Like any value, one driver is not changed from two threads at once; calls
// through it may come from many threads when its object allows that.
class DispatchDriver {
 public:
  DispatchDriver() noexcept = default;
  explicit DispatchDriver(DispatchPtr object) noexcept : object_(std::move(object)) {}
  DispatchDriver(const DispatchDriver&) = default;
  DispatchDriver(DispatchDriver&&) noexcept = default;
  DispatchDriver& operator=(const DispatchDriver&) = default;
  DispatchDriver& operator=(DispatchDriver&&) = default;
  ~DispatchDriver() = default;  // releases; a release that throws is contained

  // Creates an object through the class registry into this driver (the old
  // one is released first). `progIdOrClassId` is a ProgID
  // ("Redemption.RDOSession") or a class ID in braces. Never throws: on
  // failure the driver is empty and `error` (if given) holds the code, e.g.
  // CO_E_CLASSSTRING for an unknown ProgID, REGDB_E_CLASSNOTREG for an
  // unknown class ID.
  bool CreateDispatch(const std::wstring& progIdOrClassId, OleException* error = nullptr);

  // Holds `object` (the old one is released first).
  void AttachDispatch(DispatchPtr object);
  // Hands the reference over; the driver is empty afterwards.
  DispatchPtr DetachDispatch() noexcept;
  // Empties the driver, then releases the object; an exception that the
  // release throws is passed on (the driver is empty all the same).
  void ReleaseDispatch();

  bool IsEmpty() const noexcept { return !object_; }
  const DispatchPtr& Object() const noexcept { return object_; }

  // Calls a member. A failure throws: DISP_E_EXCEPTION as DispatchException
  // with the object's description, any other failing code as OleException;
  // an empty driver throws OleException(E_POINTER).
  Variant Invoke(DispId id, InvokeKind kind, const Args& args = {}) const;
  Variant GetProperty(DispId id, const Args& args = {}) const { return Invoke(id, InvokeKind::Get, args); }
  void SetProperty(DispId id, const Variant& value) const;
  // A put with index arguments: member(indexes...) := value.
  void SetProperty(DispId id, const Args& indexes, const Variant& value) const;
  Variant CallMethod(DispId id, const Args& args = {}) const { return Invoke(id, InvokeKind::Method, args); }

  // Typed helpers; the value is changed as Variant's To... functions do.
  int32_t GetInt(DispId id, const Args& args = {}) const { return GetProperty(id, args).ToInt(); }
  bool GetBool(DispId id, const Args& args = {}) const { return GetProperty(id, args).ToBool(); }
  std::wstring GetText(DispId id, const Args& args = {}) const { return GetProperty(id, args).ToText(); }
  // An object-valued property or method; the driver is empty when the answer is no object.
  DispatchDriver GetObject(DispId id, const Args& args = {}) const {
    return DispatchDriver(GetProperty(id, args).ToDispatch());
  }
  DispatchDriver CallObject(DispId id, const Args& args = {}) const {
    return DispatchDriver(CallMethod(id, args).ToDispatch());
  }

 private:
  DispatchPtr object_;
};

}  // namespace com
