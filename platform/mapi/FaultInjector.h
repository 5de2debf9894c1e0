#pragma once
// Scripted failures for tests: "fail the next N calls of member X with code Y".
// Members are named as in error texts: "MAPITable.GetRows", "Message.Save",
// "Folders.Add", "Message.GetIDsFromNames", "Message.Fields", "Session.Logon"...
#include <cstdint>
#include <string>

namespace mapi {

// Arms (or, with count 0, disarms) the failure of a member.
void InjectFault(const std::wstring& member, int count, uint32_t code);
void ClearFaults();
// Throws the armed MapiError for the member, counting it down.
void CheckFault(const std::wstring& member);

}  // namespace mapi
