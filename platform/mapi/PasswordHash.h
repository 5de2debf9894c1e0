#pragma once
// Passwords are kept only as salted hashes: "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>".
#include <cstdint>
#include <string>

namespace mapi {

// A new hash of the password with a fresh random salt.
std::wstring HashPassword(const std::wstring& password);
// True when the password matches the stored hash; a malformed hash matches nothing.
bool VerifyPassword(const std::wstring& password, const std::wstring& storedHash);
// Takes the time of VerifyPassword against a real hash and matches nothing, so that
// a refusal for an unknown user lasts as long as one for a wrong password.
void VerifyAgainstNoHash(const std::wstring& password);
// How many hashes this process has derived.
uint64_t PasswordDerivations();

}  // namespace mapi
