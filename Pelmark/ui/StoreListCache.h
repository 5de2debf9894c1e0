#pragma once
// The StoreList cache: one small file per Outlook profile in the folder
// "StoreList" of the program folder, holding the names of the profile's
// mailbox stores, so that the slow listing is not repeated at every export.
// Layout: a 32-bit little-endian count, then that many archive strings.
#include <string>
#include <vector>

inline constexpr wchar_t kStoreListFolderName[] = L"StoreList";
inline constexpr wchar_t kStoreListKeySalt[] = L"ProfileAL";

// a and b woven character by character, the longer first (equal lengths keep
// the order), the shorter repeated as needed: twice the longer's length.
// "Outlook" and "ProfileAL" give "POruotflioloekAOLu". With an empty text the
// other comes back as it is.
std::wstring InterleaveNames(const std::wstring& a, const std::wstring& b);

// The cache file of the profile, its folder made when missing. Empty when the
// key is empty, when the folder cannot be made, and when the key is so long
// that its file name would be cut (two profiles could then share one file).
std::wstring GetStoreListCachePath(const std::wstring& key);

// The cached names, empty ones included; a file that is missing, holds a
// count below 2, or is damaged past its count gives what could be read (a
// count below 2 gives nothing, so a single store is always fetched afresh).
// A count larger than the file reserves nothing.
std::vector<std::wstring> ReadStoreListCache(const std::wstring& path);

// Writes the count and the names; false when the file cannot be written.
bool WriteStoreListCache(const std::wstring& path, const std::vector<std::wstring>& names);

// Deletes the file. True when it is gone afterwards (also when it never
// existed); false with the system's error text when it is still there.
bool DeleteStoreListCache(const std::wstring& path, std::wstring& errorText);
