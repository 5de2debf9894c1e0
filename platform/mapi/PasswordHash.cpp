#include "mapi/PasswordHash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>
#include <vector>

#include "win/Text.h"

namespace mapi {
namespace {

constexpr int kIterations = 60000;
constexpr size_t kSaltBytes = 16;
constexpr size_t kHashBytes = 32;
constexpr wchar_t kScheme[] = L"pbkdf2-sha256";

std::wstring ToHex(const std::vector<unsigned char>& bytes) {
  static const wchar_t digits[] = L"0123456789abcdef";
  std::wstring out;
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

bool FromHex(const std::wstring& hex, std::vector<unsigned char>& bytes) {
  if (hex.size() % 2) return false;
  bytes.clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    int v = 0;
    for (size_t k = i; k < i + 2; ++k) {
      wchar_t c = hex[k];
      int d = c >= L'0' && c <= L'9' ? c - L'0' : c >= L'a' && c <= L'f' ? c - L'a' + 10
            : c >= L'A' && c <= L'F' ? c - L'A' + 10 : -1;
      if (d < 0) return false;
      v = v * 16 + d;
    }
    bytes.push_back(static_cast<unsigned char>(v));
  }
  return true;
}

std::vector<unsigned char> Derive(const std::wstring& password, const std::vector<unsigned char>& salt,
                                  int iterations) {
  std::string utf8 = win::ToUtf8(password);
  std::vector<unsigned char> out(kHashBytes);
  if (PKCS5_PBKDF2_HMAC(utf8.data(), int(utf8.size()), salt.data(), int(salt.size()), iterations,
                        EVP_sha256(), int(out.size()), out.data()) != 1)
    throw std::runtime_error("password hashing failed");
  OPENSSL_cleanse(utf8.data(), utf8.size());
  return out;
}

}  // namespace

std::wstring HashPassword(const std::wstring& password) {
  std::vector<unsigned char> salt(kSaltBytes);
  if (RAND_bytes(salt.data(), int(salt.size())) != 1) throw std::runtime_error("no random salt");
  return std::wstring(kScheme) + L"$" + std::to_wstring(kIterations) + L"$" + ToHex(salt) + L"$" +
         ToHex(Derive(password, salt, kIterations));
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
  std::vector<unsigned char> salt, expected;
  if (iterations <= 0 || !FromHex(parts[2], salt) || !FromHex(parts[3], expected) ||
      expected.size() != kHashBytes)
    return false;
  std::vector<unsigned char> actual = Derive(password, salt, iterations);
  return CRYPTO_memcmp(actual.data(), expected.data(), kHashBytes) == 0;
}

}  // namespace mapi
