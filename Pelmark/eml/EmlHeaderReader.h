#pragma once
// Reads the header fields of one EML file: From (else Sender), Date, Subject,
// To, Message-ID and the file names of the attachments. The file is searched as
// plain text in pieces of at most 1 MB; no MIME tree is built.
#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "win/DateTime.h"

namespace emlscan {
template <typename CharT>
class LineBreaks;
}

class CEmlHeaderReader {
 public:
  CEmlHeaderReader();

  // Empties every field except the preset; the date becomes now.
  void Reset();
  // Fills the fields from the file; a file that cannot be opened leaves them empty.
  void ReadEmlHeaders(const std::wstring& path);
  // The same for the file of that native name in the open folder; a symbolic
  // link is not followed. path is the file's full path, kept as the last path.
  void ReadEmlHeadersAt(int folderFd, const char* name, const std::wstring& path);

  // Stores the fields found in block; leaves in it the text to carry into the
  // next piece (nothing when final).
  void ParseHeaderBlock(std::wstring& block, bool final);
  // The field's first line with its continuation lines, unfolded.
  std::wstring ReadFieldValue(const std::wstring& text);
  void StoreHeaderField(std::wstring_view field);
  void ParseDateHeader(std::wstring_view value);
  void AddAttachmentEntry(std::wstring_view field);

  // Written by other threads to stop (1) or pause (2) a read.
  void SetReaderStopState(int state) { m_readerStopState.store(state); }
  int GetReaderStopState() const { return m_readerStopState.load(); }
  // Makes reads poll that state instead of the reader's own; it must outlive
  // every read. A reader that works for a scanner follows the scanner's state.
  void FollowStopState(const std::atomic<int>& state) { m_pollState = &state; }
  // "temp" makes the attachments text non-empty from the start, so that a read
  // for the export ends once From, Date, Subject and To are found.
  void SetAttachmentsPreset(const std::wstring& preset) { m_attachmentsPreset = preset; }

  const std::wstring& GetFrom() const { return m_from; }
  const std::wstring& GetDateText() const { return m_dateText; }
  const std::wstring& GetSubject() const { return m_subject; }
  const std::wstring& GetTo() const { return m_to; }
  const std::wstring& GetAttachments() const { return m_attachments; }
  const std::wstring& GetAttachmentsPreset() const { return m_attachmentsPreset; }
  const std::wstring& GetMessageId() const { return m_messageId; }
  const std::wstring& GetLastPath() const { return m_lastPath; }
  // Local time of the Date field; the time of the last reset when there was none.
  const win::DateTime& GetDate() const { return m_date; }
  bool IsDateSet() const { return m_dateSet; }

 protected:
  std::atomic<int> m_readerStopState{0};
  const std::atomic<int>* m_pollState = &m_readerStopState;  // what reads poll
  std::wstring m_from;
  std::wstring m_dateText;
  std::wstring m_subject;
  std::wstring m_to;
  std::wstring m_attachments;
  std::wstring m_attachmentsPreset;
  std::wstring m_messageId;
  std::wstring m_lastPath;
  win::DateTime m_date;
  bool m_dateSet = false;
  size_t m_largestCarry = 0;  // of the last read, in characters; bounded by about two pieces

 private:
  // Parses a block of the file's bytes, or of text, whose colons lie at the
  // given positions, in order; answers the carry point, -1 when there is none.
  template <typename CharT>
  int64_t ParseBlock(std::basic_string_view<CharT> block, const std::vector<uint32_t>& colons);
  // The field's value, unfolded, into value as text.
  template <typename CharT>
  void ReadFieldValueAt(emlscan::LineBreaks<CharT>& breaks, size_t start, std::wstring& value);
  // The same as text, in m_fieldText; valid until the next field is read.
  template <typename CharT>
  std::wstring_view FieldText(emlscan::LineBreaks<CharT>& breaks, size_t start);
  // The same for a field of one line of the file's bytes; false, with value
  // left as it may be, for any other (to be read by ReadFieldValueAt).
  bool ReadOneLineField(std::string_view all, size_t start, std::wstring& value);
  // Where the one line of such a field ends; npos for any other field.
  size_t OneLineEnd(std::string_view all, size_t start) const;
  // StoreHeaderField for the one-line field at start, whose value goes to
  // value (From, To or Subject); false, with nothing done, for any other.
  bool StoreKeptLine(std::string_view all, size_t start, std::wstring& value);
  // StoreHeaderField; false when a stop cut the value short.
  bool StoreField(std::wstring_view field);
  // False when an attachment of that lower-cased name was listed before.
  bool AddEntryKey(std::wstring_view key);
  bool AllFieldsFilled() const;
  bool AllFieldsEmpty() const;
  void ParseDate(std::wstring_view value);
  // ParseDate for the bytes of a plain date in the common form; false, with
  // nothing stored, for any other, left to ParseDate.
  bool ParseAsciiDate(std::string_view value);
  // The local time and its text from the time read and its zone's offset.
  void StoreLocalDate(win::DateTime utc, int sign, int offset);
  // Reads the opened file (fd < 0: it could not be opened) and closes it.
  void ReadOpenedFile(int fd, const std::wstring& path);
  // The read buffer with room for at least count bytes and a zero after them;
  // its first keep bytes stay.
  char* ReadBuffer(size_t count, size_t keep);

  // A folder's senders and recipients come back from message to message, and
  // so do the subjects along a thread ("Re: ..." from every participant) and
  // of notices: the From, To and Subject values stored last are kept, each by
  // its field and raw text, and stored again when the same text comes back.
  // A value cut short by a stop is not kept.
  struct KeptValue {
    wchar_t field = 0;
    std::wstring raw, value;
  };
  static constexpr size_t kKeptValues = 64;
  static constexpr size_t kLongestKeptValue = 256;
  std::vector<KeptValue> m_keptValues;
  // The same by the field's whole line as the file holds it, so that a line
  // seen before costs neither its widening nor its trimming and decoding.
  struct KeptLine {
    std::string line;
    std::wstring value;
  };
  static constexpr size_t kLongestKeptLine = kLongestKeptValue + 16;
  std::vector<KeptLine> m_keptLines;
  KeptValue& KeptSlot(wchar_t field, std::wstring_view raw);
  bool RecallValue(wchar_t field, std::wstring_view raw, std::wstring& value);
  void RememberValue(wchar_t field, std::wstring_view raw, const std::wstring& value);

  // The lower-cased names of the attachments listed: the first few, then all in a set.
  static constexpr size_t kFewKeys = 16;
  std::vector<std::wstring> m_fewKeys;
  size_t m_fewKeyCount = 0;
  std::unordered_set<std::wstring> m_entryKeys;
  // Kept from field to field and from read to read, so that reading a field
  // asks for no memory once they have grown: the value read, and the texts
  // made from it on the way to the value stored.
  std::wstring m_fieldText;
  std::string m_nativePath;
  std::wstring m_scratch;
  std::wstring m_entryName;
  std::wstring m_entryKey;
  // The time of the last reset and the second it was looked up in.
  win::DateTime m_resetDate;
  std::time_t m_resetSecond = -1;
  // Kept from read to read so that its memory is not asked for again each
  // time: the block being parsed, the text carried from the piece before
  // followed by the piece as read. Left uninitialised: a small file fills
  // only the front of it.
  std::unique_ptr<char[]> m_readBuffer;
  size_t m_readCapacity = 0;
  // The colons of the block being parsed (of the carry between pieces) and of
  // the tail of the piece, found in the pass that looks for zero bytes.
  std::vector<uint32_t> m_colons;
  std::vector<uint32_t> m_tailColons;
};
