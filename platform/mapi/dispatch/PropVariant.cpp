/*
 * Turns stored property values into automation values and back, choosing the conversion by
 * property type alone. The two directions treat an unlisted type differently: reading answers an
 * empty variant, so a table row with such a cell still comes through, while writing throws.
 */
#include "mapi/dispatch/PropVariant.h"

#include "mapi/MapiError.h"

namespace mapi {

com::Variant VariantFromProp(const PropValue& value) {
  switch (value.Type()) {
    case PT_SHORT: case PT_LONG: return com::Variant(int32_t(value.number));
    case PT_BOOLEAN: return com::Variant(value.number != 0);
    // A double holds whole numbers exactly up to 2^53; beyond that neighbours merge, so
    // 9007199254740993 is read as 9007199254740992.
    case PT_I8: return com::Variant(double(value.number));
    case PT_DOUBLE: return com::Variant(value.real);
    case PT_SYSTIME: return com::Variant::Date(OleDateFromFileTime(value.number));
    case PT_STRING8: case PT_UNICODE: return com::Variant(value.text);
    case PT_BINARY: return com::Variant(com::ByteArray(value.bytes.begin(), value.bytes.end()));
    default: return {};
  }
}

PropValue PropFromVariant(uint32_t tag, const com::Variant& value, const std::wstring& operation) {
  PropValue p;
  p.tag = tag;
  switch (TagType(tag)) {
    case PT_SHORT: case PT_LONG: p.number = value.ToInt(); break;
    case PT_BOOLEAN: p.number = value.ToBool() ? 1 : 0; break;
    case PT_I8: p.number = int64_t(value.ToDouble()); break;
    case PT_DOUBLE: p.real = value.ToDouble(); break;
    case PT_SYSTIME: p.number = FileTimeFromOleDate(value.ToDate()); break;
    case PT_STRING8: case PT_UNICODE: p.text = value.ToText(); break;
    case PT_BINARY: {
      const com::ByteArray& bytes = value.ToBytes();
      p.bytes.assign(bytes.begin(), bytes.end());
      break;
    }
    default:
      throw MapiError(operation, MAPI_E_INVALID_PARAMETER, L"a property type the store does not keep");
  }
  return p;
}

}  // namespace mapi
