#pragma once
// RFC 2047 encoded words in raw header values, before GMime decodes them.
#include <string>
#include <string_view>

namespace mapi {

// The raw value with each run of adjacent encoded words rewritten: every word is
// decoded on its own, and the bytes of neighbouring words of one charset become a
// single B word. GMime decodes such a run as one Base64 stream and loses all that
// follows the first padding; a single word per charset it decodes whole, and a
// character split across two words stays whole. Text outside encoded words is
// kept as it is.
std::string JoinEncodedWords(std::string_view raw);

}  // namespace mapi
