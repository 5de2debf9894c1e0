#pragma once
// Passwords are kept only as salted hashes: "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>".
#include <string>

namespace mapi {

// A new hash of the password with a fresh random salt.
std::wstring HashPassword(const std::wstring& password);
// True when the password matches the stored hash; a malformed hash matches nothing.
bool VerifyPassword(const std::wstring& password, const std::wstring& storedHash);

}  // namespace mapi
