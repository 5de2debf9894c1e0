#pragma once
// Passwords are kept only as salted hashes: "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>".
// Each hash carries its own count, so raising the count for new hashes leaves
// older ones (60,000 iterations) verifying as they are.
#include <cstdint>
#include <string>

namespace mapi {

// Iterations of a new hash: current guidance for PBKDF2-HMAC-SHA256.
constexpr int kPasswordHashIterations = 600000;
// Tests that build many mailboxes may lower the count of new hashes with this
// environment variable (at least 1,000, below the default); the mapihome tool
// they run inherits it. A hash made so keeps its count like any other.
constexpr char kTestHashIterationsVariable[] = "PELMARK_MAPI_TEST_HASH_ITERATIONS";

// The count that new hashes get: the default unless the test variable lowers it.
int PasswordHashIterations();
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
