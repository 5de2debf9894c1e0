/*
 * Translates errno values into Windows error codes and codes into message texts, and holds one
 * last error per thread. After a failed system call, SetLastErrorFromErrno maps errno through
 * ErrorFromErrno and stores the result. GetSystemErrorText turns a code into words, from the table
 * or, for an errno without a Windows counterpart, from the C library. A stored code must be read
 * on the thread that set it.
 */
#include "ErrorText.h"

#include <errno.h>
#include <string.h>

#include <map>

#include "Text.h"

namespace win {
namespace {

// Starts at 0 in each thread and changes only through SetLastError, so one thread's failure does
// not disturb another's.
thread_local uint32_t t_lastError = 0;

// Built at the first call and only read afterwards, so threads can share it. The texts have no
// line end of their own; GetSystemErrorText adds it. A code that is missing here may still get a
// text from the later steps of that function.
const std::map<uint32_t, const wchar_t*>& SystemTexts() {
  static const std::map<uint32_t, const wchar_t*> texts = {
      {0, L"The operation completed successfully."},
      {1, L"Incorrect function."},
      {2, L"The system cannot find the file specified."},
      {3, L"The system cannot find the path specified."},
      {4, L"The system cannot open the file."},
      {5, L"Access is denied."},
      {6, L"The handle is invalid."},
      {8, L"Not enough memory resources are available to process this command."},
      {14, L"Not enough memory resources are available to complete this operation."},
      {15, L"The system cannot find the drive specified."},
      {16, L"The directory cannot be removed."},
      {17, L"The system cannot move the file to a different disk drive."},
      {18, L"There are no more files."},
      {19, L"The media is write protected."},
      {21, L"The device is not ready."},
      {23, L"Data error (cyclic redundancy check)."},
      {25, L"The drive cannot locate a specific area or track on the disk."},
      {29, L"The system cannot write to the specified device."},
      {30, L"The system cannot read from the specified device."},
      {31, L"A device attached to the system is not functioning."},
      {32, L"The process cannot access the file because it is being used by another process."},
      {33, L"The process cannot access the file because another process has locked a portion of the file."},
      {38, L"Reached the end of the file."},
      {39, L"The disk is full."},
      {50, L"The request is not supported."},
      {53, L"The network path was not found."},
      {59, L"An unexpected network error occurred."},
      {64, L"The specified network name is no longer available."},
      {67, L"The network name cannot be found."},
      {80, L"The file exists."},
      {82, L"The directory or file cannot be created."},
      {87, L"The parameter is incorrect."},
      {110, L"The system cannot open the device or file specified."},
      {111, L"The file name is too long."},
      {112, L"There is not enough space on the disk."},
      {122, L"The data area passed to a system call is too small."},
      {123, L"The filename, directory name, or volume label syntax is incorrect."},
      {126, L"The specified module could not be found."},
      {127, L"The specified procedure could not be found."},
      {131, L"An attempt was made to move the file pointer before the beginning of the file."},
      {145, L"The directory is not empty."},
      {183, L"Cannot create a file when that file already exists."},
      {206, L"The filename or extension is too long."},
      {267, L"The directory name is invalid."},
      {1005, L"The volume does not contain a recognized file system.\r\nPlease make sure that all required file system drivers are loaded and that the volume is not corrupted."},
      {1117, L"The request could not be performed because of an I/O device error."},
      {1235, L"The request was aborted."},
      {1450, L"Insufficient system resources exist to complete the requested service."},
      {1920, L"The file cannot be accessed by the system."},
      // Automation and class-creation results (HRESULTs).
      {0x80004001u, L"Not implemented"},
      {0x80004002u, L"No such interface supported"},
      {0x80004003u, L"Invalid pointer"},
      {0x80004005u, L"Unspecified error"},
      {0x8000FFFFu, L"Catastrophic failure"},
      {0x80020001u, L"Unknown interface."},
      {0x80020003u, L"Member not found."},
      {0x80020004u, L"Parameter not found."},
      {0x80020005u, L"Type mismatch."},
      {0x80020006u, L"Unknown name."},
      {0x80020008u, L"Bad variable type."},
      {0x80020009u, L"Exception occurred."},
      {0x8002000Au, L"Out of present range."},
      {0x8002000Bu, L"Invalid index."},
      {0x8002000Eu, L"Invalid number of parameters."},
      {0x8002000Fu, L"Parameter not optional."},
      {0x80040154u, L"Class not registered"},
      {0x800401F0u, L"CoInitialize has not been called."},
      {0x800401F3u, L"Invalid class string"},
  };
  return texts;
}

}  // namespace

uint32_t GetLastError() { return t_lastError; }
void SetLastError(uint32_t code) { t_lastError = code; }

// Several errno values share one Windows code, so the mapping cannot be reversed: EACCES, EPERM,
// EROFS and EISDIR all become 5.
uint32_t ErrorFromErrno(int err) {
  switch (err) {
    case 0: return 0;
    case ENOENT: return 2;
    case ENOTDIR: return 3;
    case EACCES: case EPERM: case EROFS: return 5;
    case EBADF: return 6;
    case ENOMEM: return 8;
    // EWOULDBLOCK is what a non-blocking lock attempt gives when another holder has the lock,
    // hence the sharing violation.
    case EBUSY: case ETXTBSY: case EWOULDBLOCK: return 32;
    case EEXIST: return 80;
    case EINVAL: return 87;
    case ENAMETOOLONG: return 206;
    case ENOSPC: return 112;
    case EISDIR: return 5;
    case ENOTEMPTY: return 145;
    case EIO: return 1117;
    case EMFILE: case ENFILE: return 4;
    case EXDEV: return 17;
    case ELOOP: return 1920;
    // The bit keeps the errno from being taken for a Windows code of the same number. On Linux
    // ECONNREFUSED is 111 and becomes 0x2000006F, while plain 111 has the text about a file name
    // that is too long.
    default: return 0x20000000u | static_cast<uint32_t>(err);  // customer bit: errno kept
  }
}

uint32_t SetLastErrorFromErrno() {
  // Call this directly after the failing call, before anything else can change errno.
  uint32_t code = ErrorFromErrno(errno);
  SetLastError(code);
  return code;
}

std::wstring GetSystemErrorText(uint32_t code) {
  auto it = SystemTexts().find(code);
  if (it != SystemTexts().end()) return std::wstring(it->second) + L"\r\n";
  // An HRESULT made from a Windows error code reads as that code.
  if ((code & 0xFFFF0000u) == 0x80070000u) {
    // 0x80070005 is looked up as 5 and reads "Access is denied."
    it = SystemTexts().find(code & 0xFFFFu);
    if (it != SystemTexts().end()) return std::wstring(it->second) + L"\r\n";
  }
  // An errno that has no Windows counterpart keeps the C library's text.
  if (code & 0x20000000u) {
    // Takes the bit off again: 0x2000006F gives back 111.
    int err = static_cast<int>(code & ~0x20000000u);
    char buf[256];
    const char* s = strerror_r(err, buf, sizeof(buf));
    // 13 is the length of "Unknown error", with which the C library answers a number it does not
    // know. Such a code gets the empty text, so that callers can tell that there is no message.
    if (s && strncmp(s, "Unknown error", 13) != 0) return FromUtf8(s) + L".\r\n";
  }
  return std::wstring();
}

}  // namespace win
