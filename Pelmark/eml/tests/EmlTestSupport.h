#pragma once
// Shared by the header-reader tests: a scratch folder, UTC as the local zone,
// and the reading loop of the header reader as first designed, for comparison.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

#include "eml/EmlHeaderFields.h"
#include "eml/EmlHeaderReader.h"
#include "win/CodePage.h"
#include "win/Text.h"
#include "win/tests/TestFolder.h"

namespace emltest {

inline std::string TestDataPath(const std::string& name) {
  return std::string(PELMARK_TESTDATA_DIR) + "/eml/" + name;
}

// A fresh folder that goes with everything in it at the end of the test.
class ScratchFolder {
 public:
  std::wstring Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(folder_.NativePath() + "/" + name, std::ios::binary) << bytes;
    return folder_.Path() + L"/" + win::FromUtf8(name);
  }

 private:
  win::testing::TestFolder folder_;
};

// Dates are checked in UTC, whatever the machine's zone.
class UtcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }
};

struct HeaderFields {
  std::wstring from, dateText, subject, to, attachments, messageId;
  bool operator==(const HeaderFields&) const = default;
};

inline HeaderFields FieldsOf(const CEmlHeaderReader& r) {
  return {r.GetFrom(), r.GetDateText(), r.GetSubject(), r.GetTo(), r.GetAttachments(), r.GetMessageId()};
}

inline void PrintTo(const HeaderFields& f, std::ostream* os) {
  *os << "{" << win::TextToMultiByte(65001, f.from) << " | " << win::TextToMultiByte(65001, f.dateText) << " | "
      << win::TextToMultiByte(65001, f.subject) << " | " << win::TextToMultiByte(65001, f.to) << " | "
      << win::TextToMultiByte(65001, f.attachments) << " | " << win::TextToMultiByte(65001, f.messageId) << "}";
}

// The piece loop as first designed, over bytes in memory: the carry keeps
// everything from the last field found, however far back that lies. Only the
// re-parse of a carry already parsed with the last piece is left out.
class ReferenceReader : public CEmlHeaderReader {
 public:
  HeaderFields Read(const std::string& bytes, const std::wstring& preset = L"") {
    Reset();
    m_attachments = preset;
    const size_t size = bytes.size();
    size_t pos = 0;
    std::wstring carry;
    while (size > 0 && pos < size) {
      if (Full()) {
        carry.clear();
        break;
      }
      const size_t n = std::min<size_t>(0x100000, size - pos);
      std::string piece = bytes.substr(pos, n);
      piece.push_back('\0');
      pos += n;
      const bool last = pos >= size;
      size_t cut = n;
      std::wstring tail;
      if (!last) {
        cut = FindLastLineBreak(piece.data(), n, m_readerStopState).pos;
        tail = Ansi(piece.substr(cut, n - cut));
      }
      const std::wstring text = Ansi(piece.substr(0, cut));
      if (text.empty()) {
        carry += tail;
      } else {
        std::wstring block = carry + text;
        if (!last) {
          ParseHeaderBlock(block, false);
          carry = block + tail;
        } else {
          ParseHeaderBlock(block, true);
          carry.clear();
        }
      }
      if (m_from.empty() && m_dateText.empty() && m_subject.empty() && m_to.empty() && m_attachments.empty()) {
        carry.clear();
        break;
      }
    }
    if (!carry.empty() && (!m_from.empty() || !m_dateText.empty() || !m_subject.empty() || !m_to.empty()))
      ParseHeaderBlock(carry, true);
    return FieldsOf(*this);
  }

 private:
  static std::wstring Ansi(const std::string& bytes) {
    return win::MultiByteToText(0, std::string_view(bytes.c_str()));
  }
  bool Full() const {
    return !m_from.empty() && !m_dateText.empty() && !m_subject.empty() && !m_to.empty() && !m_attachments.empty();
  }
};

// Exposes the largest carry of the last read.
class ProbeReader : public CEmlHeaderReader {
 public:
  size_t LargestCarry() const { return m_largestCarry; }
};

}  // namespace emltest
