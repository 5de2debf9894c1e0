/*
 * Both exceptions build their narrow text on construction, so what() only hands out a pointer that
 * lasts as long as the exception.
 */
#include "com/Exceptions.h"

#include "win/Text.h"

namespace com {

OleException::OleException(HRESULT code) : code_(code) {
  std::wstring text = win::TrimRight(GetErrorMessage());
  what_ = win::ToUtf8(text.empty() ? HResultHex(code) : text + L" (" + HResultHex(code) + L")");
}

std::wstring OleException::GetErrorMessage() const { return HResultText(code_); }

// Members initialise in declaration order, so what_ reads description_ after it is filled.
DispatchException::DispatchException(std::wstring description, HRESULT code, std::wstring source)
    : description_(std::move(description)), source_(std::move(source)), code_(code),
      what_(win::ToUtf8(description_)) {}

}  // namespace com
