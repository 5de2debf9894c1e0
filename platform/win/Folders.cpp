/*
 * Finds the folder of the executable and prepares a temporary folder for this user alone.
 * GetTempFolder chooses the place and the name, then EnsurePrivateFolder creates or checks it; a
 * refusal comes back as an empty path with the reason. The program folder can be replaced through
 * an override that threads share under a mutex.
 */
#include "Folders.h"

#include <errno.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "ErrorText.h"
#include "Text.h"

namespace win {
namespace {

std::mutex g_programFolderLock;
std::wstring g_programFolderOverride;

// The folder part of a path: what stands before its last "/", trailing "/" removed.
std::wstring FolderOf(const std::wstring& path) {
  size_t slash = path.rfind(L'/');
  if (slash == std::wstring::npos) return std::wstring();
  std::wstring folder = TrimRightChars(path.substr(0, slash), L"/");
  return folder.empty() ? L"/" : folder;
}

std::wstring UserName() {
  uid_t uid = getuid();
  struct passwd pw;
  struct passwd* found = nullptr;
  char buf[4096];
  // A failed lookup, an empty name or one with "/" falls back to the user number, because the
  // answer becomes a single part of a path.
  if (getpwuid_r(uid, &pw, buf, sizeof(buf), &found) == 0 && found && found->pw_name &&
      found->pw_name[0] && std::string(found->pw_name).find('/') == std::string::npos)
    return FromNativeName(found->pw_name);
  return std::to_wstring(uid);
}

std::wstring SystemText(int err) {
  return TrimRightChars(GetSystemErrorText(ErrorFromErrno(err)), L"\r\n");
}

}  // namespace

std::wstring GetProgramFolder() {
  {
    std::lock_guard<std::mutex> lock(g_programFolderLock);
    if (!g_programFolderOverride.empty()) return g_programFolderOverride;
  }
  char buf[PATH_MAX + 1];
  ssize_t n = readlink("/proc/self/exe", buf, PATH_MAX);
  if (n <= 0) return std::wstring();
  return FolderOf(FromNativeName(std::string_view(buf, static_cast<size_t>(n))));
}

void SetProgramFolderForTesting(const std::wstring& folder) {
  std::wstring trimmed = TrimRightChars(folder, L"/");
  // "/" is trimmed to nothing, which would mean no override, so it is put back.
  if (trimmed.empty() && !folder.empty()) trimmed = L"/";
  std::lock_guard<std::mutex> lock(g_programFolderLock);
  g_programFolderOverride = trimmed;
}

bool EnsurePrivateFolder(const std::wstring& path, std::wstring& errorText) {
  std::string native = ToUtf8(path);
  // An existing path is no failure yet; the checks below decide. Missing parent folders are not
  // created.
  if (mkdir(native.c_str(), 0700) != 0 && errno != EEXIST) {
    // Saved first because building the text may change errno.
    int err = errno;
    errorText = L"The folder \"" + path + L"\" cannot be created: " + SystemText(err);
    return false;
  }
  struct stat st;
  // lstat looks at the link itself; stat would report its target and the test for a link could not
  // succeed.
  if (lstat(native.c_str(), &st) != 0) {
    int err = errno;
    errorText = L"The folder \"" + path + L"\" cannot be read: " + SystemText(err);
    return false;
  }
  if (S_ISLNK(st.st_mode)) {
    errorText = L"The folder \"" + path + L"\" is a symbolic link; it is not used.";
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    errorText = L"\"" + path + L"\" is not a folder; it is not used.";
    return false;
  }
  if (st.st_uid != getuid()) {
    errorText = L"The folder \"" + path + L"\" belongs to another user; it is not used.";
    return false;
  }
  // Mode 0755 shares 055 with the mask and is cut to 0700; 0700 is left alone.
  if ((st.st_mode & 077) != 0 && chmod(native.c_str(), 0700) != 0) {
    int err = errno;
    errorText = L"The folder \"" + path + L"\" cannot be made private: " + SystemText(err);
    return false;
  }
  return true;
}

std::wstring GetTempFolder(std::wstring& errorText) {
  std::wstring base = L"/tmp";
  if (const char* env = getenv("TMPDIR"); env && env[0] == '/') {
    std::wstring fromEnv = TrimRightChars(FromNativeName(env), L"/");
    // A TMPDIR of "/" gives an empty base, so that the path starts with one slash, not two.
    base = fromEnv.empty() ? L"" : fromEnv;
  }
  std::wstring folder = base + L"/pelmark-" + UserName();
  if (!EnsurePrivateFolder(folder, errorText)) return std::wstring();
  return folder;
}

std::wstring GetTempFolder() {
  std::wstring ignored;
  return GetTempFolder(ignored);
}

}  // namespace win
