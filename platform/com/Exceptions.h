#pragma once
// The two automation exceptions that the caller side of a dispatch call meets.
#include <exception>
#include <string>

#include "com/HResult.h"

namespace com {

// A call or a creation failed with an HRESULT; its text is the system's
// message for that code.
class OleException : public std::exception {
 public:
  explicit OleException(HRESULT code);
  HRESULT Code() const noexcept { return code_; }
  // The system text of the code; empty when the system has none.
  std::wstring GetErrorMessage() const;
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  HRESULT code_;
  std::string what_;
};

// The called object raised an automation error and described it.
class DispatchException : public std::exception {
 public:
  explicit DispatchException(std::wstring description, HRESULT code = E_FAIL,
                             std::wstring source = std::wstring());
  const std::wstring& Description() const noexcept { return description_; }
  const std::wstring& Source() const noexcept { return source_; }
  HRESULT Code() const noexcept { return code_; }
  // The description that the object supplied (may be empty).
  std::wstring GetErrorMessage() const { return description_; }
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  std::wstring description_;
  std::wstring source_;
  HRESULT code_;
  std::string what_;
};

}  // namespace com
