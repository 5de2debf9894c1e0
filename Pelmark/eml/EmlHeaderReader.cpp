#include "eml/EmlHeaderReader.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>
#include <string_view>
#include <type_traits>
#include <utility>

#include "eml/EmlHeaderFields.h"
#include "eml/EmlHeaderScan.h"
#include "eml/EncodedWords.h"
#include "eml/StopState.h"
#include "win/CodePage.h"
#include "win/ErrorText.h"
#include "win/InternetTime.h"
#include "win/Text.h"

namespace {

// A file is read a piece at a time, each piece in one read, as a plain read
// of the file would: no more system calls than that. Searching the piece
// after the read costs no more than searching it in smaller parts as they
// come in, which would take a call for each part.
constexpr size_t kPieceSize = 0x100000;
// The text carried from piece to piece is at most one piece after a parse; only
// a line longer than a piece can take it further.
constexpr size_t kCarryLimit = 2 * kPieceSize;
// A carry moved to the front of the buffer costs less than the piece read behind it.
constexpr size_t kSmallCarry = 0x10000;
constexpr std::string_view kDisposition = "content-disposition:";

// A byte of the file is white space when its character in the ANSI code page is.
const std::array<bool, 256>& ByteSpaces() {
  static const auto table = [] {
    std::array<bool, 256> t{};
    for (int b = 1; b < 256; ++b) {
      const char byte = static_cast<char>(b);
      t[b] = win::IsSpace(win::MultiByteToText(0, std::string_view(&byte, 1)).at(0));
    }
    return t;
  }();
  return table;
}

// The white-space test of either kind of text, its table looked up once.
struct SpaceTest {
  const std::array<bool, 256>& bytes = ByteSpaces();
  bool operator()(char c) const { return bytes[static_cast<unsigned char>(c)]; }
  bool operator()(wchar_t c) const { return win::IsSpace(c); }
};

bool IsSpaceChar(wchar_t c) { return win::IsSpace(c); }
bool IsSpaceChar(char c) { return ByteSpaces()[static_cast<unsigned char>(c)]; }

template <typename CharT>
bool IsBlankFrom(std::basic_string_view<CharT> text, size_t start) {
  for (size_t i = start; i < text.size(); ++i)
    if (!IsSpaceChar(text[i])) return false;
  return true;
}

// A value found in the bytes, appended as the program's text: the ANSI code
// page gives each byte its own character.
void AppendText(std::wstring& text, std::string_view bytes) {
  static const auto table = [] {
    std::array<wchar_t, 256> t{};
    for (int b = 1; b < 256; ++b) {
      const char byte = static_cast<char>(b);
      t[b] = win::MultiByteToText(0, std::string_view(&byte, 1)).at(0);
    }
    return t;
  }();
  const size_t at = text.size();
  text.resize(at + bytes.size());
  wchar_t* out = text.data() + at;
  size_t i = 0;
#if defined(__x86_64__)
  // Most header text is ASCII, whose characters are its bytes: sixteen at a time.
  static_assert(sizeof(wchar_t) == 4);
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= bytes.size(); i += 16, out += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + i));
    if (_mm_movemask_epi8(v) != 0) break;
    const __m128i low = _mm_unpacklo_epi8(v, zero), high = _mm_unpackhi_epi8(v, zero);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(low, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), _mm_unpackhi_epi16(low, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpacklo_epi16(high, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), _mm_unpackhi_epi16(high, zero));
  }
  if (i < bytes.size() && i + 16 > bytes.size() && bytes.size() >= 16) {
    // The last sixteen, overlapping what is done: the same characters again.
    const size_t back = bytes.size() - 16;
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + back));
    if (_mm_movemask_epi8(v) == 0) {
      wchar_t* const to = text.data() + at + back;
      const __m128i low = _mm_unpacklo_epi8(v, zero), high = _mm_unpackhi_epi8(v, zero);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_unpacklo_epi16(low, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 4), _mm_unpackhi_epi16(low, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 8), _mm_unpacklo_epi16(high, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 12), _mm_unpackhi_epi16(high, zero));
      return;
    }
  }
#endif
  for (; i < bytes.size(); ++i) *out++ = table[static_cast<unsigned char>(bytes[i])];
}
void AppendText(std::wstring& text, std::wstring_view more) { text.append(more); }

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
  // Most colons follow no name at all: the letter before them tells, and no
  // two names end in the same letter.
  static const auto kByLastLetter = [] {
    std::array<int8_t, 256> t;
    t.fill(-1);
    for (size_t i = 0; i < std::size(kNames); ++i)
      t[static_cast<unsigned char>(kNames[i].text[kNames[i].colon - 1])] = static_cast<int8_t>(i);
    return t;
  }();
  FieldStarts f;
  // Sender counts only without any From, so the others found end the search.
  int wanted = static_cast<int>(std::size(kNames)) - 1;
  for (const size_t c : colons) {
    if (c == 0) continue;
    const auto before = static_cast<std::make_unsigned_t<CharT>>(emlscan::LowerAscii(block[c - 1]));
    if (before > 0xFF || kByLastLetter[before] < 0) continue;
    const Name& name = kNames[kByLastLetter[before]];
    if (c >= name.colon && f.*name.where < 0) {
      const size_t p = c - name.colon;
      if (emlscan::IsLineStart(block, p) && emlscan::MatchesAt(block, p, name.text)) {
        f.*name.where = static_cast<int64_t>(p);
        if (name.where != &FieldStarts::sender && --wanted == 0) break;
      }
    }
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
    // The letter before the colon rules out most at once.
    if (emlscan::LowerAscii(block[*it - 1]) == CharT('n') && emlscan::MatchesAt(block, *it + 1 - len, kDisposition))
      return *it + 1 - len;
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
  m_fewKeyCount = 0;
  if (!m_entryKeys.empty()) m_entryKeys.clear();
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

// Buffers kept from read to read keep at most this many bytes.
constexpr size_t kKeptBufferBytes = 0x40000;

template <typename Buffer>
void ReleaseIfLarge(Buffer& buffer) {
  if (buffer.capacity() * sizeof(buffer[0]) > kKeptBufferBytes) Buffer().swap(buffer);
}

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
    // Past the first piece, room for three: a carry of most of a piece and
    // the piece read behind it fit without moving the carry first.
    const size_t capacity = count <= kPieceSize ? count + 1 : std::max(count, 3 * kPieceSize) + 1;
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
  win::ToUtf8(path, m_nativePath);
  ReadOpenedFile(::open(m_nativePath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC), path);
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
  // Most mail files end within the first piece: its short read tells the size,
  // and the file's status is asked only when the piece comes back full, empty
  // or failed. That also keeps folders, pipes and devices out: a folder fails
  // to read, a pipe without a writer reads nothing, a device fills the piece.
  char* chunk = ReadBuffer(kPieceSize, 0);
  const ssize_t first = ReadSome(fd, chunk, kPieceSize);
  int64_t size = first;
  if (first <= 0 || static_cast<size_t>(first) == kPieceSize) {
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
    } else if (carrySize <= kSmallCarry || carryStart + carrySize + n + 1 > m_readCapacity) {
      // A small carry goes to the front, so that the piece is read into the
      // same memory each time, which the processor still holds in its cache.
      std::memmove(buffer, buffer + carryStart, carrySize);
      carryStart = 0;
    }
    // Only the first piece, read without a carry, may have its front read already.
    buffer = ReadBuffer(carryStart + carrySize + n, carryStart + carrySize + buffered);
    char* const blockStart = buffer + carryStart;
    char* piece = blockStart + carrySize;
    // The piece is searched for colons and for its first zero byte as it comes in.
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
    if (buffered < n) {
      const ssize_t got = ReadSome(fd, piece + buffered, n - buffered);
      if (got > 0) buffered += static_cast<size_t>(got);
      scanTo(buffered);
      if (buffered < n) {
        std::memset(piece + buffered, 0, n - buffered);  // zero bytes where a read falls short
        zeroAt = std::min(zeroAt, buffered);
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
  // What an unusual file made grow is not kept for the next one: a reader
  // lives as long as its list.
  ReleaseIfLarge(m_colons);
  ReleaseIfLarge(m_tailColons);
  ReleaseIfLarge(m_fieldText);
  ReleaseIfLarge(m_scratch);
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
  // The first value of each field wins: a field already filled is not read again.
  const std::pair<int64_t, std::wstring*> fields[] = {{starts.from, &m_from},
                                                      {starts.date, &m_dateText},
                                                      {starts.to, &m_to},
                                                      {starts.subject, &m_subject},
                                                      {starts.id, &m_messageId}};
  for (const auto& [p, stored] : fields) {
    if (p < 0 || !stored->empty()) continue;
    if constexpr (std::is_same_v<CharT, char>) {
      if ((stored == &m_from || stored == &m_to || stored == &m_subject) &&
          StoreKeptLine(block, static_cast<size_t>(p), *stored))
        continue;
      if (stored == &m_dateText || stored == &m_messageId) {
        // The line starts with the name, as FindFieldStarts found it.
        const size_t start = static_cast<size_t>(p), end = OneLineEnd(block, start);
        if (end != block.npos && stored == &m_dateText && ParseAsciiDate(block.substr(start + 6, end - start - 6)))
          continue;
        if (end != block.npos && stored == &m_messageId) {
          // Trimmed as its text would be: a byte is white space when its character is.
          const std::array<bool, 256>& spaces = ByteSpaces();
          size_t begin = start + 12, last = end;
          while (last > begin && spaces[static_cast<unsigned char>(block[last - 1])]) --last;
          while (begin < last && spaces[static_cast<unsigned char>(block[begin])]) ++begin;
          AppendText(m_messageId, block.substr(begin, last - begin));
          continue;
        }
      }
    }
    StoreHeaderField(FieldText(breaks, static_cast<size_t>(p)));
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
      // As long as the value read: one byte of the file is one character.
      const std::wstring_view field = FieldText(breaks, fieldStart);
      if (IsBlankFrom(field, 0)) break;
      if (IsContentDispositionLine(field)) AddAttachmentEntry(field);
      offset = fieldStart + field.size();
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

template <typename CharT>
std::wstring_view CEmlHeaderReader::FieldText(emlscan::LineBreaks<CharT>& breaks, size_t start) {
  if constexpr (std::is_same_v<CharT, char>) {
    if (ReadOneLineField(breaks.Text(), start, m_fieldText)) return m_fieldText;
  }
  ReadFieldValueAt(breaks, start, m_fieldText);
  return m_fieldText;
}

size_t CEmlHeaderReader::OneLineEnd(std::string_view all, size_t start) const {
  // Most fields are one line ended by CR LF and followed by the next field:
  // their value is that line, found without the walk of ReadFieldValueAt,
  // which every other case takes (and a reader that is not running).
  if (m_pollState->load(std::memory_order_relaxed) != STOP_STATE_RUN) return all.npos;
  const std::array<bool, 256>& spaces = ByteSpaces();
  if (start >= all.size() || spaces[static_cast<unsigned char>(all[start])]) return all.npos;
  size_t end = start;
#if defined(__x86_64__)
  const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
  for (; end + 16 <= all.size(); end += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(all.data() + end));
    const int breaks = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)));
    if (breaks != 0) {
      end += static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(breaks)));
      break;
    }
  }
#endif
  while (end < all.size() && all[end] != '\r' && all[end] != '\n') ++end;
  // The first line break must be a CR LF: before it there is no other.
  if (end + 1 >= all.size() || all[end] != '\r' || all[end + 1] != '\n' || end - start <= 2) return all.npos;
  const size_t next = end + 2;
  if (next < all.size()) {
    const char c = all[next];
    if (spaces[static_cast<unsigned char>(c)] || c == '\r' || c == '\n') return all.npos;
  }
  return end;
}

bool CEmlHeaderReader::ReadOneLineField(std::string_view all, size_t start, std::wstring& value) {
  const size_t end = OneLineEnd(all, start);
  if (end == all.npos) return false;
  value.clear();
  AppendText(value, all.substr(start, end - start));
  return true;
}

bool CEmlHeaderReader::StoreKeptLine(std::string_view all, size_t start, std::wstring& value) {
  const size_t end = OneLineEnd(all, start);
  if (end == all.npos || end - start > kLongestKeptLine) return false;
  const std::string_view line = all.substr(start, end - start);
  // The slot from the length and the bytes of both ends; the line compared decides.
  uint64_t hash = uint64_t{line.size()} * 0x9E3779B97F4A7C15ull;
  if (line.size() >= 16) {
    uint64_t w[4];
    std::memcpy(w, line.data(), 16);
    std::memcpy(w + 2, line.data() + line.size() - 16, 16);
    hash ^= (w[0] * 0xC2B2AE3D27D4EB4Full + w[1] * 0x165667B19E3779F9ull) ^
            (w[2] * 0x27D4EB2F165667C5ull + w[3] * 0x85EBCA77C2B2AE63ull);
  } else {
    for (const char c : line) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001B3ull;
  }
  hash ^= hash >> 29;
  hash *= 0xBF58476D1CE4E5B9ull;
  if (m_keptLines.empty()) m_keptLines.resize(kKeptValues);
  KeptLine& slot = m_keptLines[(hash >> 40) % kKeptValues];
  if (!slot.value.empty() && slot.line == line) {
    value.assign(slot.value);
    return true;
  }
  m_fieldText.clear();
  AppendText(m_fieldText, line);
  // Only a whole value is kept; the line is stored in the field it names,
  // which need not be this one (a Sender line with a From in it stores none).
  if (StoreField(m_fieldText) && !value.empty()) {
    slot.line.assign(line);
    slot.value = value;
  }
  return true;
}

std::wstring CEmlHeaderReader::ReadFieldValue(const std::wstring& text) {
  emlscan::LineBreaks<wchar_t> breaks(text);
  std::wstring value;
  ReadFieldValueAt(breaks, 0, value);
  return value;
}

template <typename CharT>
void CEmlHeaderReader::ReadFieldValueAt(emlscan::LineBreaks<CharT>& breaks, size_t start, std::wstring& value) {
  // Positions are kept rather than copies of the remaining text, so that a
  // field costs the length of its own lines.
  const std::basic_string_view<CharT> all = breaks.Text();
  const size_t total = all.size() - start;
  size_t consumed = 0;
  size_t current = start;
  size_t previous = all.npos;
  bool first = true;
  const SpaceTest isSpace;
  value.clear();
  while (consumed < total) {
    if (!PollStopState(*m_pollState)) break;
    if (current == previous) break;
    previous = current;
    // A line that starts with neither white space nor a line break ends the
    // field whatever its length: it is not searched for its end.
    if (!value.empty() && current < all.size() && !isSpace(all[current]) && all[current] != CharT('\r') &&
        all[current] != CharT('\n'))
      break;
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
    while (textStart < lineEnd && isSpace(all[textStart])) ++textStart;
    if (textStart == lineStart && !first) break;  // the next field
    AppendText(value, all.substr(textStart, lineEnd - textStart));
    first = false;
  }
  if (value.empty()) AppendText(value, all.substr(current));
}

void CEmlHeaderReader::StoreHeaderField(std::wstring_view text) { StoreField(text); }

bool CEmlHeaderReader::StoreField(std::wstring_view text) {
  auto named = [&text](std::string_view lowerName) { return emlscan::MatchesAt(text, 0, lowerName); };
  auto valueAfter = [&text](size_t nameLength) { return TrimSpace(text.substr(nameLength)); };
  // Without a double quote the address lists need no cleaning: the value goes as it is.
  auto addresses = [this](std::wstring_view v, bool recipients) -> std::wstring_view {
    if (v.find(L'"') == v.npos) return v;
    NormalizeAddressListInto(v, m_scratch);
    return recipients ? TrimChar(m_scratch, L'"') : std::wstring_view(m_scratch);
  };

  // A value recalled or decoded to its end is whole; one cut short by a stop
  // is not. An address list (list 0 for To, 1 for From) is cleaned only when
  // its value is not recalled.
  auto decoded = [&](wchar_t field, std::wstring_view raw, int list, std::wstring& value) {
    if (RecallValue(field, raw, value)) return true;
    if (!DecodeEncodedWordsInto(list < 0 ? raw : addresses(raw, list > 0), value, m_pollState)) return false;
    RememberValue(field, raw, value);
    return true;
  };

  // The first value wins, so a field already filled needs no more work. A
  // Sender field counts only when no "From: " stands anywhere in it. The
  // first letter tells which names to compare.
  const wchar_t first = text.empty() ? L'\0' : emlscan::LowerAscii(text[0]);
  const bool isFrom = first == L'f' && named("from: ");
  if (isFrom ||
      (first == L's' && named("sender: ") && emlscan::FindIgnoringCase(text, "from: ", 0) == text.npos)) {
    if (!m_from.empty()) return true;
    const std::wstring_view v = valueAfter(isFrom ? 6 : 8);
    return v.empty() || decoded(L'f', v, 1, m_from);
  } else if (first == L'd' && named("date: ")) {
    ParseDate(text.substr(6));
  } else if (first == L't' && named("to: ")) {
    if (!m_to.empty()) return true;
    const std::wstring_view v = valueAfter(4);
    return v.empty() || decoded(L't', v, 0, m_to);
  } else if (first == L's' && named("subject: ")) {
    if (!m_subject.empty()) return true;
    const std::wstring_view v = valueAfter(9);
    return v.empty() || decoded(L's', v, -1, m_subject);
  } else if (first == L'm' && named("message-id: ")) {
    if (!m_messageId.empty()) return true;
    m_messageId.assign(valueAfter(12));
  }
  return true;
}

CEmlHeaderReader::KeptValue& CEmlHeaderReader::KeptSlot(wchar_t field, std::wstring_view raw) {
  // The slot from the field, the length and the characters of both ends
  // (names differ at the front, addresses towards the end); the text
  // compared decides.
  static_assert(sizeof(wchar_t) == 4);
  uint64_t hash = (uint64_t{raw.size()} << 32 | static_cast<uint32_t>(field)) * 0x9E3779B97F4A7C15ull;
  if (raw.size() >= 8) {
    // Eight characters at each end, two at a time, mixed side by side rather than one after another.
    uint64_t w[8];
    std::memcpy(w, raw.data(), 32);
    std::memcpy(w + 4, raw.data() + raw.size() - 8, 32);
    hash ^= (w[0] * 0xC2B2AE3D27D4EB4Full + w[1] * 0x165667B19E3779F9ull) ^
            (w[2] * 0x27D4EB2F165667C5ull + w[3] * 0x85EBCA77C2B2AE63ull) ^
            (w[4] * 0x9E3779B185EBCA87ull + w[5] * 0xC2B2AE3D27D4EB4Full) ^
            (w[6] * 0x165667B19E3779F9ull + w[7] * 0x27D4EB2F165667C5ull);
  } else {
    for (const wchar_t c : raw) hash = (hash ^ static_cast<uint32_t>(c)) * 0x100000001B3ull;
  }
  hash ^= hash >> 29;
  hash *= 0xBF58476D1CE4E5B9ull;
  if (m_keptValues.empty()) m_keptValues.resize(kKeptValues);
  return m_keptValues[(hash >> 40) % kKeptValues];
}

bool CEmlHeaderReader::RecallValue(wchar_t field, std::wstring_view raw, std::wstring& value) {
  const KeptValue& slot = KeptSlot(field, raw);
  if (slot.field != field || slot.raw != raw) return false;
  value.assign(slot.value);
  return true;
}

void CEmlHeaderReader::RememberValue(wchar_t field, std::wstring_view raw, const std::wstring& value) {
  if (raw.size() > kLongestKeptValue) return;
  KeptValue& slot = KeptSlot(field, raw);
  slot.field = field;
  slot.raw.assign(raw);
  slot.value = value;
}

void CEmlHeaderReader::ParseDateHeader(std::wstring_view value) { ParseDate(value); }

void CEmlHeaderReader::ParseDate(std::wstring_view value) {
  // Only the first date counts.
  if (!m_dateText.empty()) return;
  const std::wstring_view raw = TrimSpace(value);
  std::wstring_view v = raw;
  std::wstring_view zone;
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
  // The common form is read by hand; the general reader takes every other.
  if (ReadCommonDate(TrimSpace(v), utc) || win::InternetTimeToSystemTime(TrimSpace(v), utc))
    StoreLocalDate(utc, sign, sign != 0 ? ParseZoneOffset(zone) : 0);
  if (m_dateText.empty() && !raw.empty()) m_dateText = raw;
}

bool CEmlHeaderReader::ParseAsciiDate(std::string_view value) {
  // ParseDate for a value of printable ASCII, whose bytes are its characters
  // and whose only white space is the blank, in the common form; false, with
  // nothing stored, for any other value.
  for (const char c : value)
    if (c < 0x20 || c > 0x7E) return false;
  auto trim = [](std::string_view text) {
    const size_t begin = text.find_first_not_of(' ');
    return begin == text.npos ? std::string_view() : text.substr(begin, text.find_last_not_of(' ') + 1 - begin);
  };
  const std::string_view raw = trim(value);
  std::string_view v = raw;
  std::string_view zone;
  int sign = 0;
  for (char mark : {'+', '-'}) {
    if (v.find(mark, 1) == std::string_view::npos) continue;
    const size_t last = v.rfind(mark);
    zone = trim(v.substr(last + 1));
    v = v.substr(0, last);
    sign = mark == '+' ? 1 : -1;
    break;
  }
  win::DateTime utc;
  if (!ReadCommonDate(trim(v), utc)) return false;
  StoreLocalDate(utc, sign, sign != 0 ? ParseZoneOffset(zone) : 0);
  if (m_dateText.empty() && !raw.empty()) AppendText(m_dateText, raw);
  return true;
}

void CEmlHeaderReader::StoreLocalDate(win::DateTime utc, int sign, int offset) {
  // The zone is applied before the move to local time, so that the local
  // time takes the daylight-saving offset of the instant itself.
  if (offset > 0) utc = win::DateTime::FromSeconds(utc.GetSeconds() - int64_t{sign} * offset * 60);
  // Local time as win::UtcToLocalTime gives it; the text is written from
  // the same parts, without splitting the time again.
  const std::time_t when = static_cast<std::time_t>(utc.GetSeconds());
  std::tm t{};
  if (!utc.IsValid() || !localtime_r(&when, &t)) return;
  const int year = t.tm_year + 1900, month = t.tm_mon + 1;
  const win::DateTime local = win::DateTime::FromParts(year, month, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  if (!local.IsValid()) return;
  m_date = local;
  m_dateSet = true;
  AppendDateText(t.tm_wday, t.tm_mday, month, year, t.tm_hour, t.tm_min, t.tm_sec, m_dateText);
}

void CEmlHeaderReader::AddAttachmentEntry(std::wstring_view field) {
  const std::wstring_view d = TrimSpace(DispositionParameters(field));
  const size_t at = emlscan::FindIgnoringCase(d, "filename=", 0);
  if (at == d.npos) return;
  std::wstring_view name = TrimSpace(d.substr(at + 9));
  bool cut = false;
  const size_t size = name.find(L"size=");
  if (size != name.npos && size > 0) {
    name = TrimSpace(name.substr(0, size));
    const size_t semicolon = name.find(L';');
    if (semicolon != name.npos) {
      name = TrimSpace(name.substr(0, semicolon));
      cut = true;
    }
  }
  if (name.empty()) return;
  DecodeEncodedWordsInto(name, m_scratch, m_pollState);
  name = TrimSpace(m_scratch);
  if (!cut && name.size() > 2) {
    const size_t quote = name.find(L'"', 2);
    if (quote != name.npos) name = TrimSpace(name.substr(0, quote));
  }
  // The name without its quotes, and lower-cased as the key that finds it again.
  m_entryName.clear();
  m_entryKey.clear();
  for (const wchar_t c : name) {
    if (c == L'"') continue;
    m_entryName += c;
    m_entryKey += c < 0x80 ? emlscan::LowerAscii(c) : win::ToLowerChar(c);
  }
  if (!AddEntryKey(m_entryKey)) return;
  if (!m_attachments.empty()) m_attachments += L" <;> ";
  m_attachments += m_entryName;
}

bool CEmlHeaderReader::AddEntryKey(std::wstring_view key) {
  // Most files name a few attachments: their keys are compared one by one,
  // in strings kept from file to file. A set takes over beyond that.
  if (m_entryKeys.empty()) {
    for (size_t i = 0; i < m_fewKeyCount; ++i)
      if (m_fewKeys[i] == key) return false;
    if (m_fewKeyCount < kFewKeys) {
      if (m_fewKeys.size() == m_fewKeyCount) m_fewKeys.emplace_back();
      m_fewKeys[m_fewKeyCount++].assign(key);
      return true;
    }
    for (size_t i = 0; i < m_fewKeyCount; ++i) m_entryKeys.emplace(m_fewKeys[i]);
  }
  return m_entryKeys.emplace(key).second;
}
