/*
 * Composes messages from a seeded generator and writes them to a folder named after the file count
 * and the seed. The two corpus getters write only when the marker file is absent, then list
 * whatever .eml files the folder holds. One generator is passed by reference through all helpers,
 * so adding, removing or moving a draw changes the messages after it. A folder already marked
 * complete is not rewritten, so changed content shows up only under a new folder name or after the
 * old folder is deleted.
 */
#pragma once
// The generated corpus of the header-reading benchmark, for every benchmark that
// needs EML files: by default 5,000 messages of mixed sizes (mostly small, some
// of a few hundred KB with attachments, twenty of 2 to 6 MB), with encoded
// words in several charsets, folded lines, dates in several zones and
// attachments named in the ways mail names them. It is written once into the
// private temporary folder and reused by later runs.

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "win/Folders.h"
#include "win/Text.h"

namespace emlcorpus {

struct Corpus {
  std::string folder;
  std::vector<std::string> files;  // full paths, in name order
  uint64_t totalBytes = 0;
};

namespace detail {

// Uses one draw per call. The list must not be empty, since size() - 1 would wrap round to the
// largest index.
inline const char* Pick(std::mt19937& rng, const std::vector<const char*>& items) {
  return items[std::uniform_int_distribution<size_t>(0, items.size() - 1)(rng)];
}

// Appends whole lines until the size is reached, so the result may run over by part of a line;
// zero bytes gives an empty text.
inline std::string BodyLines(std::mt19937& rng, size_t bytes) {
  static const std::vector<const char*> lines = {
      "Please find the figures for the last quarter below; tell me if anything is missing.",
      "As discussed in the meeting, the delivery moves to the second week of the month.",
      "> On Monday the team wrote that the review would take place after the release.",
      "Thanks again for your help with the migration of the old archive folders.",
      "Les documents sont joints; merci de les relire avant vendredi.",
  };
  std::string out;
  while (out.size() < bytes) {
    out += Pick(rng, lines);
    out += "\r\n";
  }
  return out;
}

// Each line is 76 digits plus CR LF, 78 bytes, and the last is never cut: asking for 100 bytes
// returns 156. As 76 is a multiple of four, the data decodes without padding.
inline std::string Base64Lines(std::mt19937& rng, size_t bytes) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // The upper bound of 63 keeps the array's terminating null out of the draw.
  std::uniform_int_distribution<int> digit(0, 63);
  std::string out;
  while (out.size() < bytes) {
    for (int i = 0; i < 76; ++i) out += alphabet[digit(rng)];
    out += "\r\n";
  }
  return out;
}

// The index goes only into the Message-ID, which keeps that header distinct within a corpus. The
// body size is a target for text and attachments together; headers and line rounding come on top.
inline std::string Message(std::mt19937& rng, size_t index, size_t bodyBytes, int attachments) {
  static const std::vector<const char*> froms = {
      "\"Anna Berg\" <anna.berg@example.com>",
      "=?utf-8?B?QW5uYSBNw7xsbGVy?= <anna@example.org>",
      "=?iso-8859-1?Q?Fran=E7ois_Dupr=E9?= <fd@example.fr>",
      "=?windows-1251?B?z7jy8A==?= <petr@example.ru>",
      "noreply@service.example.net",
  };
  static const std::vector<const char*> tos = {
      "\"Bob Smith\" <bob@example.com>, \"Carol Jones\" <carol@example.com>",
      "team@example.com",
      "=?ISO-2022-JP?B?GyRCOzNFRBsoQg==?= <yamada@example.jp>",
      "\"Dave\" <dave@example.com>,\r\n \"Eve\" <eve@example.com>, frank@example.com",
  };
  static const std::vector<const char*> subjects = {
      "Quarterly figures",
      "Re: Fw: delivery schedule for the next release",
      "=?utf-8?Q?caf=C3=A9_au_lait?= =?utf-8?Q?_tomorrow?=",
      "=?iso-8859-2?Q?Za=BF=F3=B3=E6_g=EA=B6l=B1_ja=BC=F1?=",
      "=?shift_jis?B?k/qWe4zqgsyMj5a8?=",
      "A subject that is long enough to be folded onto\r\n\ta second line by the sender",
  };
  static const std::vector<const char*> dates = {
      "Mon, 15 Jan 2024 10:00:00 +0530", "Tue, 16 Jul 2024 08:30:00 -0500 (EST)",
      "17 Oct 2023 12:00 +0000", "Thu, 18 Jan 24 09:00:00 GMT", "Fri, 19 Apr 2024 23:59:59 +0900",
  };
  static const std::vector<const char*> names = {
      "filename=report.pdf", "filename=\"Quarterly Figures.xlsx\"; size=48213",
      "filename=\"=?utf-8?B?w5xiZXJzaWNodC5kb2N4?=\"", "filename*=utf-8''na%C3%AFve.txt",
  };
  std::string m;
  m += "Return-Path: <sender@example.com>\r\n";
  m += "Received: from mail.example.com (mail.example.com [192.0.2.1])\r\n\tby mx.example.org; ";
  // Drawn separately from the Date header below, so the two dates of a message can differ.
  m += Pick(rng, dates);
  m += "\r\nFrom: " + std::string(Pick(rng, froms)) + "\r\n";
  m += "To: " + std::string(Pick(rng, tos)) + "\r\n";
  m += "Subject: " + std::string(Pick(rng, subjects)) + "\r\n";
  m += "Date: " + std::string(Pick(rng, dates)) + "\r\n";
  m += "Message-ID: <" + std::to_string(index) + ".corpus@example.com>\r\n";
  // The boundary cannot turn up inside a part: no body line starts with two hyphens, and the
  // base64 alphabet has neither a hyphen nor an equals sign.
  m += "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"=_b\"\r\n\r\n";
  m += "--=_b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n";
  // Attachments share half of the body and the text takes the rest: 600,000 bytes with three
  // attachments gives 100,000 each and 300,000 of text. The test for zero avoids a division by
  // zero.
  const size_t partBytes = attachments > 0 ? bodyBytes / (2 * attachments) : 0;
  m += BodyLines(rng, bodyBytes - partBytes * attachments);
  for (int a = 0; a < attachments; ++a) {
    m += "--=_b\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n";
    m += "Content-Disposition: attachment;\r\n\t" + std::string(Pick(rng, names)) + "\r\n\r\n";
    m += Base64Lines(rng, partBytes);
  }
  m += "--=_b--\r\n";
  return m;
}

}  // namespace detail

// Writes the corpus unless an earlier run left it complete, and lists it.
inline Corpus GetEmlCorpus(size_t fileCount = 5000, unsigned seed = 20240115) {
  namespace fs = std::filesystem;
  Corpus corpus;
  corpus.folder = win::ToUtf8(win::GetTempFolder()) + "/eml-corpus-v1-" + std::to_string(fileCount) + "-" +
                  std::to_string(seed);
  // The marker is created after the last message, so a run that was interrupted leaves none and
  // the next call clears the folder and starts again.
  const fs::path done = fs::path(corpus.folder) / "complete";
  if (!fs::exists(done)) {
    fs::remove_all(corpus.folder);
    fs::create_directories(corpus.folder);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<size_t> small(1000, 40000), medium(100000, 600000), large(2000000, 6000000);
    std::uniform_int_distribution<int> percent(0, 99), few(1, 3);
    for (size_t i = 0; i < fileCount; ++i) {
      size_t body;
      int attachments;
      // Picks indexes 249, 499 and so on, which makes 20 large files out of 5,000 and none when
      // fewer than 250 are asked for. These skip the percentage draw that splits the others into
      // about 5 percent medium and 95 percent small.
      if (i % 250 == 249) {
        body = large(rng);
        attachments = percent(rng) < 50 ? 1 : 0;
      } else if (percent(rng) < 5) {
        body = medium(rng);
        attachments = few(rng);
      } else {
        body = small(rng);
        attachments = percent(rng) < 30 ? 1 : 0;
      }
      char name[32];
      // Six padded digits make name order equal to index order up to 999,999, which the sort of
      // the paths relies on.
      snprintf(name, sizeof(name), "/msg%06zu.eml", i);
      std::ofstream(corpus.folder + name, std::ios::binary) << detail::Message(rng, i, body, attachments);
    }
    std::ofstream(done).put('1');
  }
  for (const auto& entry : fs::directory_iterator(corpus.folder)) {
    // Leaves the marker out of both the list and the byte total.
    if (entry.path().extension() != ".eml") continue;
    corpus.files.push_back(entry.path().string());
    corpus.totalBytes += entry.file_size();
  }
  // Directory iteration has no defined order; sorting gives every run the same sequence of files.
  std::sort(corpus.files.begin(), corpus.files.end());
  return corpus;
}

// A folder of many small messages (1 to 3 KB, no attachments) with the headers
// of the corpus above, as an item list meets a large mail folder; written once
// and reused like the corpus.
inline Corpus GetListingCorpus(size_t fileCount = 100000, unsigned seed = 20240116) {
  namespace fs = std::filesystem;
  Corpus corpus;
  // Its own name prefix keeps this folder apart from the mixed corpus even when count and seed are
  // equal, so neither getter clears or lists the other's files.
  corpus.folder = win::ToUtf8(win::GetTempFolder()) + "/eml-listing-v1-" + std::to_string(fileCount) + "-" +
                  std::to_string(seed);
  const fs::path done = fs::path(corpus.folder) / "complete";
  if (!fs::exists(done)) {
    fs::remove_all(corpus.folder);
    fs::create_directories(corpus.folder);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<size_t> body(200, 2000);
    for (size_t i = 0; i < fileCount; ++i) {
      char name[32];
      snprintf(name, sizeof(name), "/msg%06zu.eml", i);
      // With no attachments the drawn 200 to 2,000 bytes all go to the text part; the headers add
      // the remainder of the file size.
      std::ofstream(corpus.folder + name, std::ios::binary) << detail::Message(rng, i, body(rng), 0);
    }
    std::ofstream(done).put('1');
  }
  for (const auto& entry : fs::directory_iterator(corpus.folder)) {
    if (entry.path().extension() != ".eml") continue;
    corpus.files.push_back(entry.path().string());
    corpus.totalBytes += entry.file_size();
  }
  std::sort(corpus.files.begin(), corpus.files.end());
  return corpus;
}

// The corpus with its paths as the program's text.
struct WideCorpus {
  std::vector<std::wstring> paths;
  uint64_t totalBytes = 0;
};

// Takes the default count and seed, so it shares the folder of GetEmlCorpus, writes it if needed
// and keeps the sorted order of the paths.
inline WideCorpus GetWideEmlCorpus() {
  const Corpus corpus = GetEmlCorpus();
  WideCorpus wide;
  for (const auto& p : corpus.files) wide.paths.push_back(win::FromUtf8(p));
  wide.totalBytes = corpus.totalBytes;
  return wide;
}

}  // namespace emlcorpus
