#pragma once
// Bytes as lower-case hexadecimal text, two digits per byte, and back.
#include <string>

namespace mapi {

std::wstring BytesToHex(const std::string& bytes);
// Digits in either letter case; false for an odd length or a character that is no digit.
bool HexToBytes(const std::wstring& hex, std::string& bytes);

}  // namespace mapi
