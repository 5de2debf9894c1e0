#pragma once
// Variant: the value type of automation calls, with its safe arrays (1-D,
// zero-based): an array of variants (whose elements may be arrays in turn,
// as table rows are) and an array of bytes.
#include <cstdint>
#include <iosfwd>
#include <string>
#include <variant>
#include <vector>

#include "com/IDispatch.h"

namespace com {

// Variant types, with the values the platform gives them.
enum VarType : uint16_t {
  VT_EMPTY = 0,
  VT_I4 = 3,
  VT_R8 = 5,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UI1 = 17,
  VT_ARRAY = 0x2000,
};

using VariantArray = std::vector<Variant>;
using ByteArray = std::vector<uint8_t>;

class Variant {
 public:
  Variant() noexcept = default;
  Variant(const Variant&);
  Variant(Variant&&) noexcept;
  Variant& operator=(const Variant&);
  Variant& operator=(Variant&&) noexcept;
  ~Variant();
  Variant(int32_t v) : value_(v) {}
  Variant(bool v) : value_(v) {}
  // Kept as VT_I4 with the same bits, as property tags are passed.
  Variant(uint32_t v) : value_(static_cast<int32_t>(v)) {}
  Variant(uint8_t v) : value_(v) {}
  Variant(double v) : value_(v) {}
  Variant(std::wstring v) : value_(std::move(v)) {}
  Variant(const wchar_t* v) : value_(std::wstring(v ? v : L"")) {}
  // Narrow text and raw pointers would silently become booleans.
  Variant(const char*) = delete;
  template <class T>
  Variant(T*) = delete;
  Variant(DispatchPtr v) : value_(std::move(v)) {}
  Variant(VariantArray v) : value_(std::move(v)) {}
  Variant(ByteArray v) : value_(std::move(v)) {}
  // An OLE automation date: days since 30 December 1899, the time as the fraction.
  static Variant Date(double oleDate) {
    Variant v;
    v.value_ = DateValue{oleDate};
    return v;
  }

  // VT_EMPTY, VT_I4, ..., VT_ARRAY | VT_VARIANT, VT_ARRAY | VT_UI1.
  uint16_t Type() const noexcept;
  bool IsEmpty() const noexcept { return value_.index() == 0; }

  // Values changed to the asked type as the platform changes them; a value
  // that cannot be changed throws OleException(DISP_E_TYPEMISMATCH), a number
  // out of range OleException(DISP_E_OVERFLOW).
  int32_t ToInt() const;          // empty 0, boolean -1 or 0, doubles rounded half to even, decimal text
  bool ToBool() const;            // numbers: not zero; text: "True"/"False" or a number
  double ToDouble() const;        // also the value of a date
  double ToDate() const;          // a date or a number
  std::wstring ToText() const;    // empty "", numbers in decimal, booleans "True"/"False"
  DispatchPtr ToDispatch() const;  // empty gives no object
  // The arrays are not changed from other types.
  const VariantArray& ToArray() const;
  const ByteArray& ToBytes() const;

  friend bool operator==(const Variant& a, const Variant& b);

 private:
  struct DateValue {
    double value;
    bool operator==(const DateValue&) const = default;
  };
  std::variant<std::monostate, int32_t, bool, uint8_t, double, DateValue, std::wstring,
               DispatchPtr, VariantArray, ByteArray>
      value_;
};

// How a value shows in test output.
void PrintTo(const Variant& v, std::ostream* os);

}  // namespace com
