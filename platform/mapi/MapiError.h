#pragma once
// The failures of the mail store: MAPI error codes and the error that carries
// one with its text, "Error in Folders.Add: MAPI_E_COLLISION (0x80040604) - ...".
#include <cstdint>
#include <exception>
#include <string>

namespace mapi {

constexpr uint32_t MAPI_E_NO_SUPPORT = 0x80040102;
constexpr uint32_t MAPI_E_BAD_CHARWIDTH = 0x80040103;
constexpr uint32_t MAPI_E_CORRUPT_STORE = 0x80040600;
constexpr uint32_t MAPI_E_NOT_FOUND = 0x8004010F;
constexpr uint32_t MAPI_E_LOGON_FAILED = 0x80040111;
constexpr uint32_t MAPI_E_USER_CANCEL = 0x80040113;
constexpr uint32_t MAPI_E_NETWORK_ERROR = 0x80040115;
constexpr uint32_t MAPI_E_DISK_ERROR = 0x80040116;
constexpr uint32_t MAPI_E_INVALID_ENTRYID = 0x80040107;
constexpr uint32_t MAPI_E_COLLISION = 0x80040604;
constexpr uint32_t MAPI_E_NOT_INITIALIZED = 0x80040605;
constexpr uint32_t MAPI_E_STORE_FULL = 0x8004060C;
constexpr uint32_t MAPI_E_CALL_FAILED = 0x80004005;
constexpr uint32_t MAPI_E_NO_ACCESS = 0x80070005;
constexpr uint32_t MAPI_E_INVALID_PARAMETER = 0x80070057;
constexpr uint32_t MAPI_E_NOT_ENOUGH_MEMORY = 0x8007000E;
constexpr uint32_t MAPI_E_INVALID_OBJECT = 0x80040108;

// "MAPI_E_NOT_FOUND", or empty for a code without a name here.
std::wstring MapiErrorName(uint32_t code);
// "MAPI_E_NOT_FOUND (0x8004010F)"; a code without a name reads "MAPI_E_CALL_FAILED (0x........)".
std::wstring MapiCodeText(uint32_t code);
// "Error in <operation>: <code text>", followed by " - <detail>" when there is one.
std::wstring MapiErrorText(const std::wstring& operation, uint32_t code, const std::wstring& detail = {});

class MapiError : public std::exception {
 public:
  MapiError(const std::wstring& operation, uint32_t code, const std::wstring& detail = {});
  uint32_t Code() const noexcept { return code_; }
  const std::wstring& Text() const noexcept { return text_; }
  // What the error says beyond its operation and code.
  const std::wstring& Detail() const noexcept { return detail_; }
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  uint32_t code_;
  std::wstring detail_;
  std::wstring text_;
  std::string what_;
};

}  // namespace mapi
