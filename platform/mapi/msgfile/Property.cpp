/*
 * Builds tagged property values, estimates their size and converts them between types. A factory
 * copies the tag as given and fills one value field, so the caller must pair tag and factory
 * correctly. Message totals add up the per-value estimates, while conversion reads the type from
 * the low word of the tag.
 */
#include "mapi/msgfile/Property.h"

#include <cmath>

#include "win/CodePage.h"

namespace mapi {

bool IsStorableType(uint16_t type) {
  switch (type) {
    case PT_SHORT: case PT_LONG: case PT_DOUBLE: case PT_BOOLEAN: case PT_I8:
    case PT_STRING8: case PT_UNICODE: case PT_SYSTIME: case PT_BINARY:
      return true;
    default:
      return false;
  }
}

PropValue PropValue::Long(uint32_t tag, int32_t v) {
  PropValue p;
  p.tag = tag;
  p.number = v;
  return p;
}

PropValue PropValue::Bool(uint32_t tag, bool v) {
  PropValue p;
  p.tag = tag;
  p.number = v ? 1 : 0;
  return p;
}

PropValue PropValue::Text(uint32_t tag, std::wstring v) {
  PropValue p;
  p.tag = tag;
  p.text = std::move(v);
  return p;
}

PropValue PropValue::Binary(uint32_t tag, std::string v) {
  PropValue p;
  p.tag = tag;
  p.bytes = std::move(v);
  return p;
}

PropValue PropValue::Time(uint32_t tag, int64_t fileTime) {
  PropValue p;
  p.tag = tag;
  p.number = fileTime;
  return p;
}

PropValue PropValue::Double(uint32_t tag, double v) {
  PropValue p;
  p.tag = tag;
  p.real = v;
  return p;
}

// Text counts two bytes per character, so a three-letter string gives 24 + 6 + 0 + 8 = 38.
size_t PropValue::StoredSize() const {
  // Row overhead of the property table plus the value itself.
  constexpr size_t kRowOverhead = 24;
  return kRowOverhead + text.size() * 2 + bytes.size() + 8;
}

// Matches the id alone, so the caller must check the type of what it gets. The pointer refers into
// props and dies with its entry.
const PropValue* MessageContent::Find(uint16_t id) const {
  auto it = props.find(id);
  return it == props.end() ? nullptr : &it->second;
}

size_t MessageContent::StoredSize() const {
  size_t size = 128;
  for (const auto& [id, p] : props) size += p.StoredSize();
  for (const auto& row : recipients)
    for (const auto& [id, p] : row) size += p.StoredSize();
  for (const auto& row : attachments)
    for (const auto& [id, p] : row) size += p.StoredSize();
  return size;
}

// out is overwritten even when the result is false. It must not be the same object as stored,
// whose type is read after out.tag changes.
bool ConvertForTag(const PropValue& stored, uint32_t tag, PropValue& out) {
  uint16_t want = TagType(tag);
  out = stored;
  out.tag = tag;
  if (want == PT_UNSPECIFIED) {
    out.tag = MakeTag(TagId(tag), stored.Type());
    return true;
  }
  if (want == stored.Type()) return true;
  if (IsStringType(want) && IsStringType(stored.Type())) {
    if (want == PT_STRING8)
      out.text = win::MultiByteToText(win::kCodePageAnsi, win::TextToMultiByte(win::kCodePageAnsi, stored.text));
    return true;
  }
  // Integers share number, so only the tag changes; 70000 asked for as PT_SHORT stays 70000.
  bool storedInt = stored.Type() == PT_LONG || stored.Type() == PT_SHORT || stored.Type() == PT_I8;
  bool wantInt = want == PT_LONG || want == PT_SHORT || want == PT_I8;
  return storedInt && wantInt;
}

namespace {
constexpr int64_t kFileTimePerDay = 864000000000LL;
// FILETIME of 30 December 1899, the day zero of OLE dates.
constexpr int64_t kOleEpochFileTime = 94353120000000000LL;
}  // namespace

double OleDateFromFileTime(int64_t fileTime) {
  return double(fileTime - kOleEpochFileTime) / double(kFileTimePerDay);
}

int64_t FileTimeFromOleDate(double oleDate) {
  // Rounding keeps a product just under a whole tick from losing it.
  return kOleEpochFileTime + int64_t(std::llround(oleDate * double(kFileTimePerDay)));
}

}  // namespace mapi
