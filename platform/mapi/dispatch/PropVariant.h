#pragma once
// Property values as automation values and back.
#include "com/Variant.h"
#include "mapi/msgfile/Property.h"

namespace mapi {

// Integers VT_I4, booleans VT_BOOL, times VT_DATE (UTC), doubles and 64-bit
// integers VT_R8, strings VT_BSTR, binaries VT_ARRAY | VT_UI1.
com::Variant VariantFromProp(const PropValue& value);
// The value for a tag's type; MapiError(MAPI_E_INVALID_PARAMETER) for a type the store does not keep.
PropValue PropFromVariant(uint32_t tag, const com::Variant& value, const std::wstring& operation);

}  // namespace mapi
