#pragma once
// Windows error codes, the calling thread's last error, and the system texts.
#include <cstdint>
#include <string>

namespace win {

constexpr uint32_t ERROR_SUCCESS_CODE = 0;
constexpr uint32_t ERROR_FILE_NOT_FOUND_CODE = 2;
constexpr uint32_t ERROR_PATH_NOT_FOUND_CODE = 3;
constexpr uint32_t ERROR_ACCESS_DENIED_CODE = 5;
constexpr uint32_t ERROR_INVALID_HANDLE_CODE = 6;
constexpr uint32_t ERROR_SHARING_VIOLATION_CODE = 32;
constexpr uint32_t ERROR_FILE_EXISTS_CODE = 80;
constexpr uint32_t ERROR_ALREADY_EXISTS_CODE = 183;

// The calling thread's last error, in Windows codes.
uint32_t GetLastError();
void SetLastError(uint32_t code);
// The Windows code for an errno value.
uint32_t ErrorFromErrno(int err);
// Sets the last error from errno and answers it.
uint32_t SetLastErrorFromErrno();

// The system's message text for a code, line end included ("...\r\n");
// empty when the system has none.
std::wstring GetSystemErrorText(uint32_t code);

}  // namespace win
