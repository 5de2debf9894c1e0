/*
 * Converts, compares and prints the value held in a std::variant, choosing each conversion by the
 * index of the held alternative. Numbers in text pass through ParseNumber and doubles bound for an
 * integer through RoundToInt, so parsing and rounding follow one rule throughout. Unsupported
 * conversions end in Mismatch, which throws.
 */
#include "com/Variant.h"

#include <cmath>
#include <cwchar>
#include <limits>
#include <ostream>

#include "com/Exceptions.h"
#include "win/Text.h"

namespace com {
namespace {

// The order must match the alternatives of value_, because these names serve as std::get indexes.
enum Index { kEmpty, kInt, kBool, kByte, kDouble, kDate, kText, kDispatch, kArray, kBytes };

[[noreturn]] void Mismatch() { throw OleException(DISP_E_TYPEMISMATCH); }

int32_t RoundToInt(double d) {
  // NaN compares false with both limits, so it would slip through the range check below.
  if (std::isnan(d)) Mismatch();
  double r = std::nearbyint(d);  // the default rounding mode rounds half to even
  // The range is checked after rounding: 2147483647.4 becomes 2147483647 and fits, while
  // 2147483647.5 becomes 2147483648 and overflows. Halves go to the even neighbour, 2.5 to 2 and
  // 3.5 to 4.
  if (r < std::numeric_limits<int32_t>::min() || r > std::numeric_limits<int32_t>::max())
    throw OleException(DISP_E_OVERFLOW);
  return static_cast<int32_t>(r);
}

// A number written in text, blanks around it allowed.
double ParseNumber(const std::wstring& text) {
  std::wstring t = win::Trim(text);
  // Without this, empty text would pass the end check below and count as 0.
  if (t.empty()) Mismatch();
  wchar_t* end = nullptr;
  double d = std::wcstod(t.c_str(), &end);
  // The whole text must be consumed, so "12abc" is refused. "1e999" parses as infinity and is
  // therefore a type mismatch, not an overflow.
  if (end != t.c_str() + t.size() || std::isnan(d) || std::isinf(d)) Mismatch();
  return d;
}

std::wstring NumberText(double d) {
  wchar_t buf[64];
  // Fifteen significant digits hide binary rounding: 0.1 + 0.2 gives "0.3", and 3.0 gives "3".
  std::swprintf(buf, 64, L"%.15g", d);
  return buf;
}

}  // namespace

// Out of line: the value's destructor inlined everywhere trips a false
// warning of the compiler (-Wfree-nonheap-object) and only grows the code.
Variant::Variant(const Variant&) = default;
Variant::Variant(Variant&&) noexcept = default;
Variant& Variant::operator=(const Variant&) = default;
Variant& Variant::operator=(Variant&&) noexcept = default;
Variant::~Variant() = default;

uint16_t Variant::Type() const noexcept {
  switch (value_.index()) {
    case kInt: return VT_I4;
    case kBool: return VT_BOOL;
    case kByte: return VT_UI1;
    case kDouble: return VT_R8;
    case kDate: return VT_DATE;
    case kText: return VT_BSTR;
    case kDispatch: return VT_DISPATCH;
    // VT_ARRAY is a flag joined to the element type: 0x2000 | 12 is 0x200C, and a byte array is
    // 0x2011.
    case kArray: return VT_ARRAY | VT_VARIANT;
    case kBytes: return VT_ARRAY | VT_UI1;
    default: return VT_EMPTY;
  }
}

int32_t Variant::ToInt() const {
  switch (value_.index()) {
    case kEmpty: return 0;
    case kInt: return std::get<kInt>(value_);
    // An automation true has all bits set, hence -1.
    case kBool: return std::get<kBool>(value_) ? -1 : 0;
    case kByte: return std::get<kByte>(value_);
    case kDouble: return RoundToInt(std::get<kDouble>(value_));
    case kDate: return RoundToInt(std::get<kDate>(value_).value);
    case kText: return RoundToInt(ParseNumber(std::get<kText>(value_)));
    default: Mismatch();
  }
}

bool Variant::ToBool() const {
  switch (value_.index()) {
    case kEmpty: return false;
    case kBool: return std::get<kBool>(value_);
    case kText: {
      const std::wstring t = win::Trim(std::get<kText>(value_));
      // The words are tried first because ParseNumber would refuse them; other text must be a
      // number, so "0.0" is false and "2" is true.
      if (win::EqualsNoCase(t, L"True")) return true;
      if (win::EqualsNoCase(t, L"False")) return false;
      return ParseNumber(t) != 0;
    }
    default: return ToDouble() != 0;
  }
}

double Variant::ToDouble() const {
  switch (value_.index()) {
    case kEmpty: return 0;
    case kInt: return std::get<kInt>(value_);
    case kBool: return std::get<kBool>(value_) ? -1 : 0;
    case kByte: return std::get<kByte>(value_);
    case kDouble: return std::get<kDouble>(value_);
    case kDate: return std::get<kDate>(value_).value;
    case kText: return ParseNumber(std::get<kText>(value_));
    default: Mismatch();
  }
}

double Variant::ToDate() const {
  switch (value_.index()) {
    case kEmpty: case kInt: case kByte: case kDouble: case kDate: return ToDouble();
    default: Mismatch();
  }
}

std::wstring Variant::ToText() const {
  switch (value_.index()) {
    case kEmpty: return std::wstring();
    case kInt: return std::to_wstring(std::get<kInt>(value_));
    case kBool: return std::get<kBool>(value_) ? L"True" : L"False";
    case kByte: return std::to_wstring(std::get<kByte>(value_));
    case kDouble: return NumberText(std::get<kDouble>(value_));
    case kText: return std::get<kText>(value_);
    // Dates end here as well, which is why PrintTo writes them through ToDate.
    default: Mismatch();
  }
}

DispatchPtr Variant::ToDispatch() const {
  switch (value_.index()) {
    case kEmpty: return DispatchPtr();
    case kDispatch: return std::get<kDispatch>(value_);
    default: Mismatch();
  }
}

// The reference points into this variant and is valid only until it is changed or destroyed.
const VariantArray& Variant::ToArray() const {
  if (value_.index() != kArray) Mismatch();
  return std::get<kArray>(value_);
}

const ByteArray& Variant::ToBytes() const {
  if (value_.index() != kBytes) Mismatch();
  return std::get<kBytes>(value_);
}

// The held types must agree too: integer 1 and double 1.0 are unequal. Objects compare by pointer,
// arrays element by element.
bool operator==(const Variant& a, const Variant& b) { return a.value_ == b.value_; }

void PrintTo(const Variant& v, std::ostream* os) {
  switch (v.Type()) {
    case VT_EMPTY: *os << "empty"; return;
    case VT_BSTR: *os << "\"" << win::ToUtf8(v.ToText()) << "\""; return;
    case VT_DATE: *os << "date " << v.ToDate(); return;
    case VT_BOOL: case VT_I4: case VT_UI1: case VT_R8: *os << win::ToUtf8(v.ToText()); return;
    case VT_DISPATCH: *os << "object " << v.ToDispatch().Get(); return;
    case VT_ARRAY | VT_UI1: *os << "bytes[" << v.ToBytes().size() << "]"; return;
    // Only variant arrays are left here; nested ones recurse, giving for example {1, {2, 3}}.
    default: {
      *os << "{";
      const char* sep = "";
      for (const Variant& e : v.ToArray()) {
        *os << sep;
        PrintTo(e, os);
        sep = ", ";
      }
      *os << "}";
    }
  }
}

}  // namespace com
