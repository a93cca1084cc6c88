// Text helpers: UTF-8 <-> UTF-16 conversion at the operating-system boundary, local time
// stamps, the m:ss.mmm position text and base64. Stateless; callable from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavro {

// UTF-16 to UTF-8. Never fails: an unpaired surrogate becomes U+FFFD; empty gives empty.
std::string utf16ToUtf8(std::u16string_view text);

// UTF-8 to UTF-16. Never fails: every ill-formed sequence (maximal subpart) becomes U+FFFD;
// empty gives empty.
std::u16string utf8ToUtf16(std::string_view text);

// Current local time as "%Y-%m-%d_%H-%M-%S" (safe in file names), e.g. 2025-03-07_14-05-09.
std::string fileTimestamp();

// Current local time as "%Y-%m-%dT%H:%M:%S", e.g. 2025-03-07T14:05:09.
std::string isoTimestamp();

// A position in seconds as "m:ss.mmm" (milliseconds rounded half up; minutes are not
// folded into hours: 3725 gives "62:05.000"). Negative values give "0:00.000".
std::string formatTime(double seconds);

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates, <= U+10FFFF).
bool isValidUtf8(std::string_view text);

// How many bytes of `text` belong to ill-formed UTF-8 sequences (each maximal subpart counts
// its bytes, as utf8ToUtf16 replaces them); 0 for well-formed text.
size_t illFormedUtf8Bytes(std::string_view text);

// The longest prefix of `text` of at most `maxBytes` bytes that does not end inside a
// character: a cut that would split a multi-byte sequence steps back to its lead byte. Text
// that already fits is returned whole. Used wherever a name is limited to a byte count.
std::string cutUtf8(std::string_view text, size_t maxBytes);

// Standard base64 (RFC 4648, "+/" alphabet, "=" padding, no line breaks).
std::string base64Encode(std::string_view bytes);
// Decodes up to the first '='; missing padding is accepted. Any character outside the
// alphabet (blanks and line breaks included) gives no result.
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace tavro
