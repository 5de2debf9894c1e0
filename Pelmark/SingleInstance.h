#pragma once
// The single-instance guard: a lock file named after the mutex name in the
// user's runtime folder ($XDG_RUNTIME_DIR, else the private temporary
// folder). It is held from creation to destruction, so a second start under
// the same user is refused for the whole life of the first.
#include <cstdint>
#include <string>

inline constexpr wchar_t kSingleInstanceMutexName[] = L"TOVANA_MAILVANE-82CA-4f81-97C5-006FF4A4E302";
inline constexpr std::uint32_t ERROR_ALREADY_EXISTS = 183;

class SingleInstanceMutex {
 public:
  explicit SingleInstanceMutex(const std::wstring& name);
  ~SingleInstanceMutex();
  SingleInstanceMutex(const SingleInstanceMutex&) = delete;
  SingleInstanceMutex& operator=(const SingleInstanceMutex&) = delete;

  // 0 when this process holds the name; ERROR_ALREADY_EXISTS when another
  // holder has it; another code when the lock could not be made (nothing
  // guards against a second instance then).
  std::uint32_t GetCreationError() const { return m_error; }

 private:
  int m_fd = -1;
  std::uint32_t m_error = 0;
};
