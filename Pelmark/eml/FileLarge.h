#pragma once
// A read-only file with a 64-bit size and the system's text for the last failure.
#include <cstdint>
#include <string>

class CFileLarge {
 public:
  CFileLarge();
  virtual ~CFileLarge();
  CFileLarge(const CFileLarge&) = delete;
  CFileLarge& operator=(const CFileLarge&) = delete;

  bool Open(const std::wstring& path);
  int64_t GetSize();
  int64_t Seek(int64_t offset);
  bool Read(void* buffer, int64_t count);
  void Close();
  std::wstring GetErrorText() const { return m_errorText; }
  uint32_t SetLastErrorText();

  bool IsOpen() const { return m_fd >= 0; }
  int64_t Size() const { return m_size; }

 private:
  int m_fd = -1;
  std::wstring m_errorText;
  int64_t m_size = 0;
};

// The system's text for an error code, cut before its line end; "Unknown Error" when none.
std::wstring FormatFileErrorText(uint32_t code);
