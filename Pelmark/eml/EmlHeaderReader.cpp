#include "eml/EmlHeaderReader.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>
#include <string_view>

#include "eml/EmlHeaderFields.h"
#include "eml/EmlHeaderScan.h"
#include "eml/EncodedWords.h"
#include "eml/StopState.h"
#include "win/CodePage.h"
#include "win/ErrorText.h"
#include "win/InternetTime.h"
#include "win/Text.h"

namespace {

constexpr size_t kPieceSize = 0x100000;
// The first read of a file: enough for the whole of most mail files.
constexpr size_t kFirstChunk = 0x10000;
// The part of a piece read at a time: small enough to stay in the processor's
// cache until it has been searched.
constexpr size_t kReadPart = 0x20000;
// The text carried from piece to piece is at most one piece after a parse; only
// a line longer than a piece can take it further.
constexpr size_t kCarryLimit = 2 * kPieceSize;
constexpr std::string_view kDisposition = "content-disposition:";

bool IsSpaceChar(wchar_t c) { return win::IsSpace(c); }
// A byte of the file is white space when its character in the ANSI code page is.
bool IsSpaceChar(char c) {
  static const auto table = [] {
    std::array<bool, 256> t{};
    for (int b = 1; b < 256; ++b) {
      const char byte = static_cast<char>(b);
      t[b] = win::IsSpace(win::MultiByteToText(0, std::string_view(&byte, 1)).at(0));
    }
    return t;
  }();
  return table[static_cast<unsigned char>(c)];
}

template <typename CharT>
bool IsBlankFrom(std::basic_string_view<CharT> text, size_t start) {
  for (size_t i = start; i < text.size(); ++i)
    if (!IsSpaceChar(text[i])) return false;
  return true;
}

// A value found in the bytes, as the program's text.
std::wstring ToText(std::string_view bytes) { return win::MultiByteToText(0, bytes); }
std::wstring ToText(std::wstring_view text) { return std::wstring(text); }

// The first field of each name that starts a line; -1 for a name that no line
// starts with. Every name holds a colon, so the colons of the block are the
// only places to look: far fewer than its lines, and none at all in Base64.
struct FieldStarts {
  int64_t from = -1, sender = -1, date = -1, to = -1, subject = -1, id = -1, disposition = -1;
};

template <typename CharT>
FieldStarts FindFieldStarts(std::basic_string_view<CharT> block, const std::vector<uint32_t>& colons) {
  struct Name {
    std::string_view text;
    size_t colon;
    int64_t FieldStarts::*where;
  };
  static constexpr Name kNames[] = {
      {"from: ", 4, &FieldStarts::from},          {"sender: ", 6, &FieldStarts::sender},
      {"date: ", 4, &FieldStarts::date},          {"to: ", 2, &FieldStarts::to},
      {"subject: ", 7, &FieldStarts::subject},    {"message-id: ", 10, &FieldStarts::id},
      {kDisposition, kDisposition.size() - 1, &FieldStarts::disposition},
  };
  FieldStarts f;
  for (const size_t c : colons) {
    for (const Name& name : kNames) {
      if (c < name.colon || f.*name.where >= 0) continue;
      const size_t p = c - name.colon;
      if (emlscan::IsLineStart(block, p) && emlscan::MatchesAt(block, p, name.text))
        f.*name.where = static_cast<int64_t>(p);
    }
    // Sender counts only without any From, so a From ends the need for it.
    if (f.from >= 0 && f.date >= 0 && f.to >= 0 && f.subject >= 0 && f.id >= 0 && f.disposition >= 0) break;
  }
  if (f.from < 0) f.from = f.sender;
  return f;
}

// The first "content-disposition:" in any case from `from` on, npos when there
// is none: only the colons need a look.
template <typename CharT>
size_t FindDisposition(std::basic_string_view<CharT> block, const std::vector<uint32_t>& colons, size_t from) {
  const size_t len = kDisposition.size();
  for (auto it = std::lower_bound(colons.begin(), colons.end(), from + len - 1); it != colons.end(); ++it) {
    if (emlscan::MatchesAt(block, *it + 1 - len, kDisposition)) return *it + 1 - len;
  }
  return block.npos;
}

// The colons of a text that was not read from a file.
template <typename CharT>
void FindColons(std::basic_string_view<CharT> text, std::vector<uint32_t>& colons) {
  colons.clear();
  for (size_t c = text.find(CharT(':')); c != text.npos; c = text.find(CharT(':'), c + 1))
    colons.push_back(static_cast<uint32_t>(c));
}

}  // namespace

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
  // Now is looked up once a second: its conversion to local time takes a lock
  // that every thread reading headers shares.
  const std::time_t second = std::time(nullptr);
  if (second != m_resetSecond) {
    m_resetDate = win::DateTime::Now();
    m_resetSecond = second;
  }
  m_date = m_resetDate;
  m_dateSet = false;
}

bool CEmlHeaderReader::AllFieldsFilled() const {
  return !m_from.empty() && !m_dateText.empty() && !m_subject.empty() && !m_to.empty() && !m_attachments.empty();
}

bool CEmlHeaderReader::AllFieldsEmpty() const {
  return m_from.empty() && m_dateText.empty() && m_subject.empty() && m_to.empty() && m_attachments.empty();
}

namespace {

// One read, again when a signal cuts it short; -1 on failure.
ssize_t ReadSome(int fd, char* buffer, size_t count) {
  ssize_t got;
  do {
    got = ::read(fd, buffer, count);
  } while (got < 0 && errno == EINTR);
  return got;
}

// A folder, device or pipe opened as a file is access denied, as on Windows.
void SetNotAFileError() {
  errno = EACCES;
  win::SetLastErrorFromErrno();
}

}  // namespace

char* CEmlHeaderReader::ReadBuffer(size_t count, size_t keep) {
  if (m_readCapacity < count + 1) {
    // Past the first chunk, room for three pieces: a carry of most of a piece
    // and the piece read behind it fit without moving the carry first.
    const size_t capacity = count <= kFirstChunk ? count + 1 : std::max(count, 3 * kPieceSize) + 1;
    // Left uninitialised: only what is read is looked at.
    std::unique_ptr<char[]> larger(new char[capacity]);
    if (keep > 0) std::memcpy(larger.get(), m_readBuffer.get(), keep);
    m_readBuffer = std::move(larger);
    m_readCapacity = capacity;
  }
  return m_readBuffer.get();
}

void CEmlHeaderReader::ReadEmlHeaders(const std::wstring& path) {
  // Without blocking: opening a pipe waits for a writer, and a device may never
  // answer. Only regular files are read; the flag does nothing to their reads.
  ReadOpenedFile(::open(win::ToUtf8(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC), path);
}

void CEmlHeaderReader::ReadEmlHeadersAt(int folderFd, const char* name, const std::wstring& path) {
  ReadOpenedFile(::openat(folderFd, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW), path);
}

void CEmlHeaderReader::ReadOpenedFile(int fd, const std::wstring& path) {
  Reset();
  m_attachments = m_attachmentsPreset;
  if (fd < 0) {
    win::SetLastErrorFromErrno();
    m_attachmentsPreset.clear();
    return;
  }
  // Most mail files end within the first chunk: its short read tells the size,
  // and the file's status is asked only when the chunk comes back full, empty
  // or failed. That also keeps folders, pipes and devices out: a folder fails
  // to read, a pipe without a writer reads nothing, a device fills the chunk.
  char* chunk = ReadBuffer(kFirstChunk, 0);
  const ssize_t first = ReadSome(fd, chunk, kFirstChunk);
  int64_t size = first;
  if (first <= 0 || static_cast<size_t>(first) == kFirstChunk) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      SetNotAFileError();
      m_attachmentsPreset.clear();
      return;
    }
    // A file that fails to read reads as nothing, as a file cut short does.
    size = first < 0 ? 0 : std::max<int64_t>(first, st.st_size);
  }
  size_t buffered = first > 0 ? static_cast<size_t>(first) : 0;  // the front of the first piece

  // The file is searched as it was read, byte for byte; only the values found
  // are turned into text. The block is the text carried from the pieces
  // before, followed by the piece being parsed, read in place behind it. The
  // carry is the last field found (so that a field whose lines go on in the
  // next piece is read whole there) and the unfinished line at the cut. It
  // stays where it lies in the buffer while there is room behind it for the
  // next piece: a carry of most of a piece is common, and moving it would cost
  // as much as reading it. carryParsed counts the bytes at its front that were
  // parsed with the piece before. When a parse finds nothing after them, they
  // are not carried again: every field in them has been read with the text
  // that follows, and carrying them on would make the carry, and the time to
  // parse it, grow with the file.
  size_t carryStart = 0, carrySize = 0;
  m_colons.clear();
  size_t carryParsed = 0;
  m_largestCarry = 0;
  // A line that outgrows the limit is kept up to it and the rest of it, up to
  // its line break, is dropped, so that a file without line breaks cannot make
  // the carry grow with it.
  bool dropping = false;
  int64_t pos = 0;
  char* buffer = chunk;
  while (size > 0 && pos < size) {
    if (!PollStopState(*m_pollState) || AllFieldsFilled()) {
      carrySize = 0;
      break;
    }
    const size_t n = static_cast<size_t>(std::min<int64_t>(kPieceSize, size - pos));
    if (carrySize == 0) {
      carryStart = 0;
    } else if (carryStart + carrySize + n + 1 > m_readCapacity) {
      std::memmove(buffer, buffer + carryStart, carrySize);
      carryStart = 0;
    }
    // Only the first piece, read without a carry, may have its front read already.
    buffer = ReadBuffer(carryStart + carrySize + n, carryStart + carrySize + buffered);
    char* const blockStart = buffer + carryStart;
    char* piece = blockStart + carrySize;
    // The piece is read in parts and each part searched for colons and for
    // the first zero byte as soon as it is in, while its bytes are still in
    // the processor's cache; searched after a read of a whole piece, they
    // would come from memory again.
    const size_t colonsBefore = m_colons.size();
    size_t zeroAt = n;  // the first zero byte of the piece
    size_t scanned = 0;
    auto scanTo = [&](size_t end) {
      if (zeroAt == n && scanned < end) {
        const size_t length = ScanTextAndColons(piece + scanned, end - scanned, carrySize + scanned, m_colons);
        if (length < end - scanned) zeroAt = scanned + length;
      }
      scanned = end;
    };
    scanTo(buffered);
    while (buffered < n) {
      const size_t want = std::min(kReadPart, n - buffered);
      const ssize_t got = ReadSome(fd, piece + buffered, want);
      if (got > 0) buffered += static_cast<size_t>(got);
      scanTo(buffered);
      if (got < static_cast<ssize_t>(want)) {
        std::memset(piece + buffered, 0, n - buffered);  // zero bytes where a read falls short
        zeroAt = std::min(zeroAt, buffered);
        break;
      }
    }
    piece[n] = 0;
    buffered = 0;
    pos += static_cast<int64_t>(n);
    const bool last = pos >= size;

    size_t begin = 0;
    if (dropping) {
      const size_t lineEnd = std::string_view(piece, n).find_first_of("\r\n");
      dropping = lineEnd == std::string_view::npos;
      begin = dropping ? n : lineEnd;
    }
    size_t cut = n;
    std::string_view tail;
    m_tailColons.clear();
    if (!last && begin < n) {
      // Without a line break the whole piece waits for the next one.
      cut = std::max(begin, FindLastLineBreak(piece, n, *m_pollState).pos);
    }
    size_t textSize;
    if (begin == 0) {
      // The colons of the carry are kept from the pieces before; the new text's follow them.
      textSize = std::min(zeroAt, cut);
      if (cut < n) {
        const auto tailColons = std::lower_bound(m_colons.begin() + colonsBefore, m_colons.end(), carrySize + cut);
        if (zeroAt >= cut) {
          tail = std::string_view(piece + cut, zeroAt - cut);
          for (auto c = tailColons; c != m_colons.end(); ++c) m_tailColons.push_back(*c - (carrySize + cut));
          m_colons.erase(tailColons, m_colons.end());
        } else {
          tail = std::string_view(piece + cut, ScanTextAndColons(piece + cut, n - cut, 0, m_tailColons));
        }
      }
    } else {
      // The front of the piece is dropped: searched again from the first line kept.
      m_colons.resize(colonsBefore);
      if (cut < n) tail = std::string_view(piece + cut, ScanTextAndColons(piece + cut, n - cut, 0, m_tailColons));
      textSize = ScanTextAndColons(piece + begin, cut - begin, carrySize, m_colons);
    }
    if (begin > 0) std::memmove(piece, piece + begin, textSize);  // ends before the tail
    const std::string_view block(blockStart, carrySize + textSize);
    // The new carry: the end of the block, then the tail, which follows it
    // unless zero bytes or a dropped line start lay between them. Their
    // colons go with them.
    auto carry = [&](std::string_view front) {
      if (front.empty()) {
        carryStart = tail.empty() ? 0 : static_cast<size_t>(tail.data() - buffer);
      } else {
        carryStart = static_cast<size_t>(front.data() - buffer);
        if (!tail.empty() && front.data() + front.size() != tail.data())
          std::memmove(buffer + carryStart + front.size(), tail.data(), tail.size());
      }
      const size_t from = front.empty() ? block.size() : static_cast<size_t>(front.data() - block.data());
      size_t kept = 0;
      for (auto c = std::lower_bound(m_colons.begin(), m_colons.end(), from); c != m_colons.end(); ++c)
        m_colons[kept++] = static_cast<uint32_t>(*c - from);
      m_colons.resize(kept);
      for (const uint32_t c : m_tailColons) m_colons.push_back(static_cast<uint32_t>(front.size() + c));
      return front.size() + tail.size();
    };

    if (textSize == 0) {
      carrySize = carry(block);
      if (carrySize > kCarryLimit) {
        carrySize = kCarryLimit;
        m_colons.erase(std::lower_bound(m_colons.begin(), m_colons.end(), kCarryLimit), m_colons.end());
        dropping = true;
      }
    } else if (!last) {
      const int64_t point = ParseBlock(block, m_colons);
      if (point > 0 && static_cast<size_t>(point) >= carryParsed) {
        carryParsed = block.size() - static_cast<size_t>(point);
        carrySize = carry(block.substr(static_cast<size_t>(point)));
      } else {
        carrySize = carry({});
        carryParsed = 0;
      }
    } else {
      ParseBlock(block, m_colons);
      // Parsed with the last piece. Parsed again on its own, a Content-Disposition
      // line cut by the piece boundary would give a second, truncated file name.
      carrySize = 0;
    }
    m_largestCarry = std::max(m_largestCarry, carrySize);
    if (AllFieldsEmpty()) {
      carrySize = 0;
      break;
    }
  }
  ::close(fd);

  if (carrySize > 0 && (!m_from.empty() || !m_dateText.empty() || !m_subject.empty() || !m_to.empty()))
    ParseBlock(std::string_view(buffer + carryStart, carrySize), m_colons);
  m_lastPath = path;
  m_attachmentsPreset.clear();
}

void CEmlHeaderReader::ParseHeaderBlock(std::wstring& block, bool final) {
  FindColons(std::wstring_view(block), m_colons);
  const int64_t point = ParseBlock(std::wstring_view(block), m_colons);
  if (point > 0 && !final) block.erase(0, static_cast<size_t>(point));
  else block.clear();
}

template <typename CharT>
int64_t CEmlHeaderReader::ParseBlock(std::basic_string_view<CharT> block, const std::vector<uint32_t>& colons) {
  if (block.empty()) return -1;
  const FieldStarts starts = FindFieldStarts(block, colons);
  emlscan::LineBreaks<CharT> breaks(block);
  for (int64_t p : {starts.from, starts.date, starts.to, starts.subject, starts.id}) {
    if (p >= 0) StoreHeaderField(ToText(ReadFieldValueAt(breaks, static_cast<size_t>(p))));
  }
  int64_t point = std::max({starts.from > 0 ? starts.from : -1, starts.date, starts.to, starts.subject, starts.id});

  // Content-Disposition fields are looked for through the whole text: the
  // attachments are described in the headers of the body parts.
  int64_t disposition = starts.disposition;
  if (disposition > 0) {
    size_t offset = 0;
    size_t previousStart = block.npos;
    bool noFurther = false;
    for (;;) {
      const size_t fieldStart = offset + static_cast<size_t>(disposition);
      if (fieldStart == previousStart || IsBlankFrom(block, fieldStart)) break;
      previousStart = fieldStart;
      const std::basic_string<CharT> value = ReadFieldValueAt(breaks, fieldStart);
      if (IsBlankFrom(std::basic_string_view<CharT>(value), 0)) break;
      const std::wstring field = ToText(value);
      if (IsContentDispositionLine(field)) AddAttachmentEntry(field);
      offset = fieldStart + value.size();
      const size_t next = FindDisposition(block, colons, offset);
      if (next == block.npos) {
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
  emlscan::LineBreaks<wchar_t> breaks(text);
  return ReadFieldValueAt(breaks, 0);
}

template <typename CharT>
std::basic_string<CharT> CEmlHeaderReader::ReadFieldValueAt(emlscan::LineBreaks<CharT>& breaks, size_t start) {
  // Positions are kept rather than copies of the remaining text, so that a
  // field costs the length of its own lines.
  const std::basic_string_view<CharT> all = breaks.Text();
  const size_t total = all.size() - start;
  size_t consumed = 0;
  size_t current = start;
  size_t previous = all.npos;
  bool first = true;
  std::basic_string<CharT> value;
  while (consumed < total) {
    if (!PollStopState(*m_pollState)) break;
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
    while (textStart < lineEnd && IsSpaceChar(all[textStart])) ++textStart;
    if (textStart == lineStart && !first) break;  // the next field
    value.append(all.substr(textStart, lineEnd - textStart));
    first = false;
  }
  // Two returns rather than one choice between them, so that the value is moved, not copied.
  if (value.empty()) return std::basic_string<CharT>(all.substr(current));
  return value;
}

void CEmlHeaderReader::StoreHeaderField(const std::wstring& field) {
  const std::wstring_view text(field);
  auto named = [&text](std::string_view lowerName) { return emlscan::MatchesAt(text, 0, lowerName); };
  auto valueAfter = [&text](size_t nameLength) { return std::wstring(TrimSpace(text.substr(nameLength))); };

  // The first value wins, so a field already filled needs no more work. A
  // Sender field counts only when no "From: " stands anywhere in it.
  const bool isFrom = named("from: ");
  if (isFrom || (named("sender: ") && emlscan::FindIgnoringCase(text, "from: ", 0) == text.npos)) {
    if (!m_from.empty()) return;
    const std::wstring v = valueAfter(isFrom ? 6 : 8);
    if (!v.empty()) m_from = DecodeEncodedWords(NormalizeRecipientList(v), m_pollState);
  } else if (named("date: ")) {
    ParseDate(text.substr(6));
  } else if (named("to: ")) {
    if (!m_to.empty()) return;
    const std::wstring v = valueAfter(4);
    if (!v.empty()) m_to = DecodeEncodedWords(NormalizeAddressList(v), m_pollState);
  } else if (named("subject: ")) {
    if (!m_subject.empty()) return;
    const std::wstring v = valueAfter(9);
    if (!v.empty()) m_subject = DecodeEncodedWords(v, m_pollState);
  } else if (named("message-id: ")) {
    if (!m_messageId.empty()) return;
    std::wstring v = valueAfter(12);
    if (!v.empty()) m_messageId = std::move(v);
  }
}

void CEmlHeaderReader::ParseDateHeader(const std::wstring& value) { ParseDate(value); }

void CEmlHeaderReader::ParseDate(std::wstring_view value) {
  // Only the first date counts.
  if (!m_dateText.empty()) return;
  const std::wstring_view raw = TrimSpace(value);
  std::wstring_view v = raw;
  std::wstring zone;
  int sign = 0;
  for (wchar_t mark : {L'+', L'-'}) {
    if (v.find(mark, 1) == std::wstring_view::npos) continue;
    const size_t last = v.rfind(mark);
    zone = TrimSpace(v.substr(last + 1));
    v = v.substr(0, last);
    sign = mark == L'+' ? 1 : -1;
    break;
  }
  win::DateTime utc;
  if (win::InternetTimeToSystemTime(std::wstring(TrimSpace(v)), utc)) {
    const int offset = sign != 0 ? ParseZoneOffset(zone) : 0;
    // The zone is applied before the move to local time, so that the local
    // time takes the daylight-saving offset of the instant itself.
    if (offset > 0) utc = win::DateTime::FromSeconds(utc.GetSeconds() - int64_t{sign} * offset * 60);
    const win::DateTime local = win::UtcToLocalTime(utc);
    std::wstring text = local.Format(L"%a,%d %b %Y %H:%M:%S");
    if (!text.empty()) {
      m_date = local;
      m_dateSet = true;
      m_dateText = std::move(text);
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
  name = win::Trim(DecodeEncodedWords(name, m_pollState));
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
