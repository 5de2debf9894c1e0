/*
 * Derives PBKDF2-HMAC-SHA256 hashes with OpenSSL and keeps them as text of four parts joined by
 * "$". HashPassword draws a salt and writes the parts; VerifyPassword splits them and derives
 * again with the stored salt and count. Both go through Derive, which also counts its calls for
 * PasswordDerivations.
 */
#include "mapi/PasswordHash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>

#include "mapi/Hex.h"
#include "win/Text.h"

namespace mapi {
namespace {

constexpr int kFewestTestIterations = 1000;
constexpr size_t kSaltBytes = 16;
constexpr size_t kHashBytes = 32;
constexpr wchar_t kScheme[] = L"pbkdf2-sha256";

std::atomic<uint64_t> g_derivations{0};

std::string Derive(const std::wstring& password, const std::string& salt, int iterations) {
  ++g_derivations;
  std::string utf8 = win::ToUtf8(password);
  std::string out(kHashBytes, '\0');
  if (PKCS5_PBKDF2_HMAC(utf8.data(), int(utf8.size()), reinterpret_cast<const unsigned char*>(salt.data()),
                        int(salt.size()), iterations, EVP_sha256(), int(out.size()),
                        reinterpret_cast<unsigned char*>(out.data())) != 1)
    throw std::runtime_error("password hashing failed");
  // A plain fill could be dropped by the compiler, since the buffer is not read again.
  OPENSSL_cleanse(utf8.data(), utf8.size());
  return out;
}

}  // namespace

int PasswordHashIterations() {
  const char* text = std::getenv(kTestHashIterationsVariable);
  if (text == nullptr || *text == 0) return kPasswordHashIterations;
  char* end = nullptr;
  const long count = std::strtol(text, &end, 10);
  // Trailing text or a count out of range falls back to the default: "5000" gives 5,000, but
  // "5000x", "999" and "600000" give 600,000.
  if (*end != 0 || count < kFewestTestIterations || count >= kPasswordHashIterations) return kPasswordHashIterations;
  return int(count);
}

std::wstring HashPassword(const std::wstring& password) {
  std::string salt(kSaltBytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), int(salt.size())) != 1)
    throw std::runtime_error("no random salt");
  const int iterations = PasswordHashIterations();
  return std::wstring(kScheme) + L"$" + std::to_wstring(iterations) + L"$" + BytesToHex(salt) + L"$" +
         BytesToHex(Derive(password, salt, iterations));
}

bool VerifyPassword(const std::wstring& password, const std::wstring& storedHash) {
  std::vector<std::wstring> parts = win::Split(storedHash, L"$");
  if (parts.size() != 4 || parts[0] != kScheme) return false;
  int iterations = 0;
  try {
    iterations = std::stoi(parts[1]);
  } catch (...) {
    return false;
  }
  std::string salt, expected;
  // The length check also protects the comparison below, which reads kHashBytes from both strings.
  if (iterations <= 0 || !HexToBytes(parts[2], salt) || !HexToBytes(parts[3], expected) ||
      expected.size() != kHashBytes)
    return false;
  std::string actual = Derive(password, salt, iterations);
  // Takes the same time wherever the first difference is, unlike ==.
  return CRYPTO_memcmp(actual.data(), expected.data(), kHashBytes) == 0;
}

void VerifyAgainstNoHash(const std::wstring& password) {
  Derive(password, std::string(kSaltBytes, '\0'), PasswordHashIterations());
}

uint64_t PasswordDerivations() { return g_derivations; }

}  // namespace mapi
