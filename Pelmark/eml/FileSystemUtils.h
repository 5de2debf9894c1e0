#pragma once
// File-system and naming helpers shared by every part of the program.
// Paths use "/" between levels; the first level is the empty text before the
// leading "/". Folders that these helpers return never end in "/".
#include <cstdint>
#include <string>

// The registry text of a new GUID: braces, upper-case hexadecimal, 38 characters.
std::wstring NewGuidText();
// The user's private temporary folder; empty when it cannot be made safe, with
// the reason in errorText (nothing else is used in its place).
std::wstring GetTempFolder();
std::wstring GetTempFolder(std::wstring& errorText);
// The folder of the running executable.
std::wstring GetProgramFolder();
// Writes the bytes over the file at path, created when missing; false with
// errno telling why. The file is opened without blocking and must be a regular
// file: a pipe or a device at the path would hold the thread until someone
// reads it (the read side of this rule is CFileLarge).
bool WriteRegularFile(const std::wstring& path, const std::string& bytes);
// The size of a file in bytes (0 for a folder); -1 when it cannot be read.
int64_t GetFileSize64(const std::wstring& path);

// A name cleaned for use as one folder level or file name.
std::wstring SanitizeFolderName(const std::wstring& name);
// A name whose forbidden characters are replaced by "_".
std::wstring SanitizeFileName(const std::wstring& name);

// parent + "/" + cleaned name, kept to 240 characters and created when missing.
std::wstring CreateFolderLevel(const std::wstring& parent, const std::wstring& name);
// The absolute path created level by level; empty when it is not absolute.
std::wstring CreateFolderTree(const std::wstring& path);
// base + "/" + cleaned name, created with every missing level when it does not exist.
std::wstring CreateFolderPath(const std::wstring& base, const std::wstring& name);
// The path unchanged when it exists, else CreateFolderTree of it.
std::wstring EnsureFolderExists(const std::wstring& path);

// Deletes folder + "/" + name; false when that fails (a folder is not deleted).
bool DeleteFileInFolder(const std::wstring& folder, const std::wstring& name);
// Deletes parent/name with everything in it. A symbolic link is removed, never
// followed; "." and ".." are never deleted, nor anything directly under "/".
void DeleteFolderTree(const std::wstring& parent, const std::wstring& name);
// Deletes the folder at path as DeleteFolderTree does; nothing at the root.
void DeletePathTree(const std::wstring& path);

// The system's text for an error code, line end included; empty when there is none.
std::wstring GetSystemErrorText(uint32_t code);

// The full path of a file in folder that does not exist yet. name and extension
// come back cleaned (the extension without its dots) and name as finally chosen.
// A missing folder is created first; when that fails the answer is empty and
// errorText says why.
std::wstring MakeUniqueFilePath(const std::wstring& folder, std::wstring& name,
                                std::wstring& extension, std::wstring& errorText);
std::wstring MakeUniqueFilePath(const std::wstring& folder, std::wstring& name,
                                std::wstring& extension);
