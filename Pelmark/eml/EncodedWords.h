#pragma once
// RFC 2047 encoded words in header values, and the Base64 and quoted-printable
// decoders they need. Nothing here fails outward: whatever cannot be decoded
// comes back as the text that was given.
#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>

// The value with every encoded word decoded; trimmed. The stop state, when
// given, is polled at every word: paused waits, stopped answers the value
// trimmed and undecoded.
std::wstring DecodeEncodedWords(const std::wstring& value, const std::atomic<int>* stopState = nullptr);
// The same into out (which must not hold value), reusing its memory; false
// when stopped before the end.
bool DecodeEncodedWordsInto(std::wstring_view value, std::wstring& out, const std::atomic<int>* stopState = nullptr);
// DecodeEncodedWords with every word taken through DecodeBWord or DecodeQWord,
// the general form that the quicker paths of the others must match.
std::wstring DecodeEncodedWordsGeneral(const std::wstring& value);
// One "?B?" or "?Q?" word; empty when the encoded text is empty.
std::wstring DecodeBWord(const std::wstring& charset, const std::wstring& encoded);
std::wstring DecodeQWord(const std::wstring& charset, const std::wstring& encoded);

// The bytes of a Q text: "_" is a blank, "=XX" a byte (up to the first zero byte).
std::string QDecodeBytes(const std::string& bytes);
// The same into out (which must not hold bytes), reusing its memory.
void QDecodeBytesInto(std::string_view bytes, std::string& out);
// input holds count bytes followed by a zero byte; buffer has room for
// *capacity + 1 bytes. On success *capacity receives the decoded count.
bool QuotedPrintableDecode(const unsigned char* input, size_t count, unsigned char* buffer, size_t* capacity);
// Without a buffer it only counts. *capacity: in, the room; out, the decoded size.
bool Base64Decode(const unsigned char* input, size_t length, unsigned char* buffer, size_t* capacity);
// The decoded bytes up to the first zero byte.
std::string Base64DecodeText(const std::string& bytes);
// The same into text (which must not hold bytes), reusing its memory.
void Base64DecodeTextInto(std::string_view bytes, std::string& text);

// Decoded bytes as text in a code page (0: the ANSI code page), cut before the
// first character from U+FDFD on; the ANSI reading when that leaves nothing.
std::wstring BytesToWideText(const std::string& bytes, unsigned codePage);
