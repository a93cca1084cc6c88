// Lyrics as text: the LRC time tag of a position, the plain-text and LRC writers, the reader
// of both forms, and the two line lookups the lyrics window and the prompter follow the
// playhead with. Pure functions over the project's lines, no state and no file access;
// callable from any thread (the program calls them on the UI thread).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/project.h"

namespace tavro {

// "[mm:ss.cc]" to the nearest hundredth (halves up); a negative position gives
// "[00:00.00]", a rate of 0 or less counts as 48000; minutes from 100 on are written whole.
std::string lrcTimeTag(int64_t position, int sampleRate);

// The last index in vector order whose line is timed at or before `position`; -1 when none.
int lyricLineAt(const std::vector<LyricLine>& lines, int64_t position);

// The first index at or after max(from, 0) whose text is not empty; -1 when none.
int nextLyricLine(const std::vector<LyricLine>& lines, int from);

// Every line's text followed by "\n", tags left out.
std::string lyricsToText(const std::vector<LyricLine>& lines);

// "[ti:<title>]\n" when the title is not empty, then every line (timed ones led by their tag)
// followed by "\n".
std::string lyricsToLrc(const std::vector<LyricLine>& lines, int sampleRate, const std::string& title);

// Reads LRC or plain text (a UTF-8 byte-order mark and CR LF line ends accepted). A text whose
// every non-empty line is timed is sorted by time (stably) and loses its blank lines; any
// other text keeps its order. "offset" moves the timed lines; "ti" reaches `title` when given.
// Never throws for any input.
std::vector<LyricLine> parseLyrics(const std::string& text, int sampleRate, std::string* title);

// The text of a lyrics file's bytes, as UTF-8. Bytes led by a UTF-16 byte-order mark (FF FE
// little-endian, FE FF big-endian) are converted from UTF-16 (an unpaired surrogate or a last
// odd byte becomes U+FFFD); any other bytes are the text as they are (a UTF-8 mark is left for
// parseLyrics). No result when the bytes are no text: the text holds a NUL, or more than a
// quarter of its bytes are ill-formed UTF-8 or control characters other than tab, line feed,
// vertical tab, form feed and carriage return (random or binary data).
std::optional<std::string> lyricsFileText(const std::string& bytes);

// Without the leading and trailing C-locale blanks (space, \t, \n, \v, \f, \r); bytes from
// 0x80 up are never trimmed.
std::string trimWhitespace(const std::string& text);

}  // namespace tavro
