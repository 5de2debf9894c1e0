#pragma once
// The texts that the item logs (the PST item log and the duplicate store) send to
// the database library, and the preparation of every value that goes into them.
// Values always enter their statement inside a quoted literal with every quote
// doubled, so no path, subject or message id can change what a statement does.
#include <string>
#include <vector>

// The one table and its two text columns of every item-log database.
inline constexpr wchar_t kItemLogTable[] = L"ItemLog";

// Prepares a value for an item log in the form the logs keep values: white space
// trimmed, upper-cased, cut to its first 255 characters when longer, every "'"
// doubled and every "--" removed, white space at the end trimmed again.
void EscapeSqlText(std::wstring& text);

// The identity of an EML file in an item log: its exact path with every "'"
// doubled. Paths differ by letter case, by white space at their ends and beyond
// their first 255 characters, so none of these is folded away.
std::wstring SqlIdentityText(const std::wstring& path);

// A text with every "'" doubled, for a quoted literal.
std::wstring DoubleQuotes(const std::wstring& text);

// The statements. `table` is quoted here; `value`, `subject` and `eid` must
// already be prepared for their literal (EscapeSqlText or SqlIdentityText).
// SELECT * FROM '<table>' where EID = '<value>' LIMIT 1
std::wstring SelectByEidSql(const std::wstring& table, const std::wstring& value);
// SELECT * FROM '<table>' where Subject = '<value>' LIMIT 1
std::wstring SelectBySubjectSql(const std::wstring& table, const std::wstring& value);
// The PST item log's row: INSERT INTO '<table>' (Subject, EID) VALUES ('<subject>','<eid>')
std::wstring PstLogInsertSql(const std::wstring& table, const std::wstring& subject,
                             const std::wstring& eid);
// Several rows of the PST item log: INSERT INTO '<table>' (Subject, EID) VALUES <rows>,
// the rows made by AppendBatchRow.
std::wstring PstLogInsertBatchSql(const std::wstring& table, const std::wstring& rows);
// The PST item log keeps an item's state in Subject: empty once the item is
// saved, the PST file's path while its save is under way (a pending row).
// `value` is prepared as above; a path or subject is given as it is.
// SELECT * FROM '<table>' where EID = '<value>' AND Subject = '' LIMIT 1
std::wstring SelectSavedByEidSql(const std::wstring& table, const std::wstring& value);
// SELECT * FROM '<table>' where EID = '<value>' AND Subject = '<path>' LIMIT 1;
// with an empty path, any pending row: Subject <> ''.
std::wstring SelectPendingByEidSql(const std::wstring& table, const std::wstring& value,
                                   const std::wstring& path);
// UPDATE '<table>' SET Subject = '<subject>' where EID = '<value>'
std::wstring UpdateSubjectByEidSql(const std::wstring& table, const std::wstring& value,
                                   const std::wstring& subject);
// UPDATE '<table>' SET Subject = '' where EID IN ('<value>',...): the saved mark
// of several items in one statement; `values` prepared as above, at least one.
std::wstring MarkSavedBatchSql(const std::wstring& table, const std::vector<std::wstring>& values);
// DELETE FROM '<table>' where EID = '<value>' AND Subject <> ''
std::wstring DeletePendingByEidSql(const std::wstring& table, const std::wstring& value);
// The duplicate store's row: INSERT INTO '<table>' (Subject,EID) VALUES ('<subject>','<eid>')
std::wstring DuplicateInsertSql(const std::wstring& table, const std::wstring& subject,
                                const std::wstring& eid);
// The duplicate store's batch: INSERT INTO '<table>' (Subject,EID) VALUES <rows>,
// the rows made by AppendBatchRow.
std::wstring DuplicateBatchSql(const std::wstring& table, const std::wstring& rows);
// Appends ('<subject>','<eid>') to rows, after a "," unless rows is empty.
void AppendBatchRow(std::wstring& rows, const std::wstring& subject, const std::wstring& eid);
