#include "eml/EmlHeaderReader.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "eml/EmlHeaderFields.h"
#include "eml/EncodedWords.h"
#include "eml/FileLarge.h"
#include "eml/StopState.h"
#include "win/CodePage.h"
#include "win/InternetTime.h"
#include "win/Text.h"

namespace {

constexpr size_t kPieceSize = 0x100000;
// The text carried from piece to piece is at most one piece after a parse; only
// a line longer than a piece can take it further.
constexpr size_t kCarryLimit = 2 * kPieceSize;
constexpr std::wstring_view kDisposition = L"content-disposition:";

bool StartsWith(const std::wstring& text, std::wstring_view prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

bool IsBlankFrom(const std::wstring& text, size_t start) {
  for (size_t i = start; i < text.size(); ++i)
    if (!win::IsSpace(text[i])) return false;
  return true;
}

// The bytes up to the first zero byte, read in the ANSI code page.
std::wstring AnsiText(const char* bytes, size_t maxCount) {
  return win::MultiByteToText(0, std::string_view(bytes, strnlen(bytes, maxCount)));
}

}  // namespace

// FindLineBreak for the text from any position of one block on. Each search
// remembers where it ended, so that walking forward through a block costs one
// pass over it even when its lines end in LF and it holds no CR LF at all.
class CEmlHeaderReader::LineBreaks {
 public:
  explicit LineBreaks(std::wstring_view text) : m_text(text) {}
  std::wstring_view Text() const { return m_text; }

  LineBreak From(size_t start) {
    const size_t size = m_text.size();
    if (size_t p = Next(m_crlf, start, L"\r\n"); p < size) return {p - start, 2};
    if (size_t p = Next(m_lf, start, L"\n"); p < size) return {p - start, 1};
    if (size_t p = Next(m_cr, start, L"\r"); p < size) return {p - start, 1};
    return {size - start, 0};
  }

 private:
  struct Memo {
    size_t from = std::wstring_view::npos;
    size_t pos = 0;  // first match at or after from; the text's size for none
  };
  size_t Next(Memo& memo, size_t start, std::wstring_view what) {
    if (memo.from != std::wstring_view::npos && memo.from <= start && start <= memo.pos) return memo.pos;
    memo.from = start;
    memo.pos = std::min(m_text.find(what, start), m_text.size());
    return memo.pos;
  }

  std::wstring_view m_text;
  Memo m_crlf, m_lf, m_cr;
};

CEmlHeaderReader::CEmlHeaderReader() { Reset(); }

void CEmlHeaderReader::Reset() {
  m_from.clear();
  m_dateText.clear();
  m_subject.clear();
  m_to.clear();
  m_attachments.clear();
  m_messageId.clear();
  m_lastPath.clear();
  m_attachmentEntries.clear();
  m_entryKeys.clear();
  m_date = win::DateTime::Now();
  m_dateSet = false;
}

bool CEmlHeaderReader::AllFieldsFilled() const {
  return !m_from.empty() && !m_dateText.empty() && !m_subject.empty() && !m_to.empty() && !m_attachments.empty();
}

bool CEmlHeaderReader::AllFieldsEmpty() const {
  return m_from.empty() && m_dateText.empty() && m_subject.empty() && m_to.empty() && m_attachments.empty();
}

void CEmlHeaderReader::ReadEmlHeaders(const std::wstring& path) {
  Reset();
  m_attachments = m_attachmentsPreset;
  CFileLarge file;
  if (!file.Open(path)) {
    m_attachmentsPreset.clear();
    return;
  }
  int64_t size = file.Size();
  if (size == 0) size = file.GetSize();

  int64_t pos = 0;
  // The text carried into the next piece: the last field found (so that a field
  // whose lines go on in the next piece is read whole there) and the unfinished
  // line at the cut. carryParsed counts the characters at its front that were
  // parsed with the piece before. When a parse finds nothing after them, they
  // are not carried again: every field in them has been read with the text
  // that follows, and carrying them on would make the carry, and the time to
  // parse it, grow with the file.
  std::wstring& carry = m_carry;
  carry.clear();
  size_t carryParsed = 0;
  m_largestCarry = 0;
  // A line that outgrows the limit is kept up to it and the rest of it, up to
  // its line break, is dropped, so that a file without line breaks cannot make
  // the carry grow with it.
  bool dropping = false;
  std::vector<char>& piece = m_piece;
  while (size > 0 && pos < size) {
    if (!PollStopState(m_readerStopState) || AllFieldsFilled()) {
      carry.clear();
      break;
    }
    const size_t n = static_cast<size_t>(std::min<int64_t>(kPieceSize, size - pos));
    piece.assign(n + 1, 0);
    file.Read(piece.data(), static_cast<int64_t>(n));
    pos += static_cast<int64_t>(n);
    const bool last = pos >= size;

    size_t begin = 0;
    if (dropping) {
      const size_t lineEnd = std::string_view(piece.data(), n).find_first_of("\r\n");
      dropping = lineEnd == std::string_view::npos;
      begin = dropping ? n : lineEnd;
    }
    size_t cut = n;
    std::wstring tail;
    if (!last && begin < n) {
      // Without a line break the whole piece waits for the next one.
      cut = std::max(begin, FindLastLineBreak(piece.data(), n, m_readerStopState).pos);
      tail = AnsiText(piece.data() + cut, n - cut);
    }
    const std::wstring text = AnsiText(piece.data() + begin, cut - begin);
    if (text.empty()) {
      carry += tail;
      if (carry.size() > kCarryLimit) {
        carry.resize(kCarryLimit);
        dropping = true;
      }
    } else if (!last) {
      carry += text;  // the block: the carry and the piece
      const int64_t point = ParseBlock(carry);
      if (point > 0 && static_cast<size_t>(point) >= carryParsed) {
        carry.erase(0, static_cast<size_t>(point));
        carryParsed = carry.size();
        carry += tail;
      } else {
        carry.assign(tail);
        carryParsed = 0;
      }
    } else {
      carry += text;
      ParseBlock(carry);
      // Parsed with the last piece. Parsed again on its own, a Content-Disposition
      // line cut by the piece boundary would give a second, truncated file name.
      carry.clear();
    }
    m_largestCarry = std::max(m_largestCarry, carry.size());
    if (AllFieldsEmpty()) {
      carry.clear();
      break;
    }
  }
  file.Close();

  if (!carry.empty() && (!m_from.empty() || !m_dateText.empty() || !m_subject.empty() || !m_to.empty()))
    ParseHeaderBlock(carry, true);
  m_lastPath = path;
  m_attachmentsPreset.clear();
}

void CEmlHeaderReader::ParseHeaderBlock(std::wstring& block, bool final) {
  const int64_t point = ParseBlock(block);
  if (point > 0 && !final) block.erase(0, static_cast<size_t>(point));
  else block.clear();
}

int64_t CEmlHeaderReader::ParseBlock(const std::wstring& block) {
  if (block.empty()) return -1;
  m_lower.assign(block);
  AsciiLowerInPlace(m_lower);
  const std::wstring& lower = m_lower;
  int64_t from = FindFieldAtLineStart(lower, L"from: ");
  if (from < 0) from = FindFieldAtLineStart(lower, L"sender: ");
  const int64_t date = FindFieldAtLineStart(lower, L"date: ");
  const int64_t to = FindFieldAtLineStart(lower, L"to: ");
  const int64_t subject = FindFieldAtLineStart(lower, L"subject: ");
  const int64_t id = FindFieldAtLineStart(lower, L"message-id: ");
  int64_t disposition = FindFieldAtLineStart(lower, kDisposition);

  LineBreaks breaks(block);
  for (int64_t p : {from, date, to, subject, id}) {
    if (p >= 0) StoreHeaderField(ReadFieldValueAt(breaks, static_cast<size_t>(p)));
  }
  int64_t point = std::max({from > 0 ? from : -1, date, to, subject, id});

  // Content-Disposition fields are looked for through the whole text: the
  // attachments are described in the headers of the body parts.
  if (disposition > 0) {
    size_t offset = 0;
    size_t previousStart = std::wstring::npos;
    bool noFurther = false;
    for (;;) {
      const size_t fieldStart = offset + static_cast<size_t>(disposition);
      if (fieldStart == previousStart || IsBlankFrom(block, fieldStart)) break;
      previousStart = fieldStart;
      const std::wstring value = ReadFieldValueAt(breaks, fieldStart);
      if (IsBlankFrom(value, 0)) break;
      if (IsContentDispositionLine(value)) AddAttachmentEntry(value);
      offset = fieldStart + value.size();
      const size_t next = lower.find(kDisposition, offset);
      if (next == std::wstring::npos) {
        noFurther = true;
        break;
      }
      if (next == offset) break;
      disposition = static_cast<int64_t>(next - offset);
    }
    if (noFurther) point = std::max(point, static_cast<int64_t>(offset) - 1);
  }
  return point;
}

std::wstring CEmlHeaderReader::ReadFieldValue(const std::wstring& text) {
  LineBreaks breaks(text);
  return ReadFieldValueAt(breaks, 0);
}

std::wstring CEmlHeaderReader::ReadFieldValueAt(LineBreaks& breaks, size_t start) {
  // Positions are kept rather than copies of the remaining text, so that a
  // field costs the length of its own lines.
  const std::wstring_view all = breaks.Text();
  const size_t total = all.size() - start;
  size_t consumed = 0;
  size_t current = start;
  size_t previous = std::wstring::npos;
  bool first = true;
  std::wstring value;
  while (consumed < total) {
    if (!PollStopState(m_readerStopState)) break;
    if (current == previous) break;
    previous = current;
    const LineBreak br = breaks.From(current);
    if (br.pos == 0) break;  // an empty line ends the header block
    if (br.pos <= 2) {
      // Too short to add; the text stays where it is, so the next pass stops.
      consumed += br.pos + br.len;
      continue;
    }
    consumed += br.pos + br.len;
    const size_t lineStart = current;
    const size_t lineEnd = current + br.pos;
    current = lineEnd + br.len;
    size_t textStart = lineStart;
    while (textStart < lineEnd && win::IsSpace(all[textStart])) ++textStart;
    if (textStart == lineStart && !first) break;  // the next field
    value.append(all.substr(textStart, lineEnd - textStart));
    first = false;
  }
  return value.empty() ? std::wstring(all.substr(current)) : value;
}

void CEmlHeaderReader::StoreHeaderField(const std::wstring& field) {
  const std::wstring lower = AsciiLower(field);
  auto valueAfter = [&field](size_t nameLength) { return win::Trim(field.substr(nameLength)); };

  const bool isFrom = StartsWith(lower, L"from: ");
  if (isFrom || (lower.find(L"from: ") == std::wstring::npos && StartsWith(lower, L"sender: "))) {
    const std::wstring v = valueAfter(isFrom ? 6 : 8);
    if (m_from.empty() && !v.empty()) m_from = DecodeEncodedWords(NormalizeRecipientList(v), &m_readerStopState);
  } else if (StartsWith(lower, L"date: ")) {
    ParseDateHeader(field.substr(6));
  } else if (StartsWith(lower, L"to: ")) {
    const std::wstring v = valueAfter(4);
    if (m_to.empty() && !v.empty()) m_to = DecodeEncodedWords(NormalizeAddressList(v), &m_readerStopState);
  } else if (StartsWith(lower, L"subject: ")) {
    const std::wstring v = valueAfter(9);
    if (m_subject.empty() && !v.empty()) m_subject = DecodeEncodedWords(v, &m_readerStopState);
  } else if (StartsWith(lower, L"message-id: ")) {
    const std::wstring v = valueAfter(12);
    if (m_messageId.empty() && !v.empty()) m_messageId = v;
  }
}

void CEmlHeaderReader::ParseDateHeader(const std::wstring& value) {
  std::wstring v = win::Trim(value);
  const std::wstring raw = v;
  std::wstring zone;
  int sign = 0;
  for (wchar_t mark : {L'+', L'-'}) {
    if (v.find(mark, 1) == std::wstring::npos) continue;
    const size_t last = v.rfind(mark);
    zone = win::Trim(v.substr(last + 1));
    v.erase(last);
    sign = mark == L'+' ? 1 : -1;
    break;
  }
  win::DateTime utc;
  if (win::InternetTimeToSystemTime(win::Trim(v), utc)) {
    const int offset = sign != 0 ? ParseZoneOffset(zone) : 0;
    // The zone is applied before the move to local time, so that the local
    // time takes the daylight-saving offset of the instant itself.
    if (offset > 0) utc = win::DateTime::FromSeconds(utc.GetSeconds() - int64_t{sign} * offset * 60);
    const win::DateTime local = win::UtcToLocalTime(utc);
    const std::wstring text = local.Format(L"%a,%d %b %Y %H:%M:%S");
    if (m_dateText.empty() && !text.empty()) {
      m_date = local;
      m_dateSet = true;
      m_dateText = text;
    }
  }
  if (m_dateText.empty() && !raw.empty()) m_dateText = raw;
}

void CEmlHeaderReader::AddAttachmentEntry(const std::wstring& field) {
  const std::wstring d = win::Trim(ParseDispositionInline(field));
  const size_t at = AsciiLower(d).find(L"filename=");
  if (at == std::wstring::npos) return;
  std::wstring name = win::Trim(d.substr(at + 9));
  bool cut = false;
  const size_t size = name.find(L"size=");
  if (size != std::wstring::npos && size > 0) {
    name = win::Trim(name.substr(0, size));
    const size_t semicolon = name.find(L';');
    if (semicolon != std::wstring::npos) {
      name = win::Trim(name.substr(0, semicolon));
      cut = true;
    }
  }
  if (name.empty()) return;
  name = win::Trim(DecodeEncodedWords(name, &m_readerStopState));
  if (!cut && name.size() > 2) {
    const size_t quote = name.find(L'"', 2);
    if (quote != std::wstring::npos) name = win::Trim(name.substr(0, quote));
  }
  win::Remove(name, L'"');
  std::wstring key = win::ToLower(name);
  if (!m_entryKeys.insert(key).second) return;
  m_attachmentEntries.push_back(std::move(key));
  if (!m_attachments.empty()) m_attachments += L" <;> ";
  m_attachments += name;
}
