// libFuzzer entry for the lyrics reader: any bytes at a rate from the input's first bytes. The
// reader must not crash or overflow, keep only -1 or non-negative positions, keep valid UTF-8
// text valid, and once its lines are written as LRC, reading that text again and writing it
// once more must give the same LRC (the written form is the reader's fixed point), but for a first line
// that begins with a byte-order mark of its own. The file-bytes check (NUL, UTF-16) runs on the
// same bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "foundation/text.h"
#include "model/lyrics_text.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& text) {
    std::fprintf(stderr, "%s: [%s]\n", what, text.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    static const int rates[] = {48000, 44100, 8000, 96000, 192000, 22050, 1, 384000};
    const int rate = rates[data[0] % 8];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string title;
    const auto lines = tavro::parseLyrics(text, rate, (data[0] & 8) ? &title : nullptr);
    const bool utf8 = tavro::isValidUtf8(text);
    for (const tavro::LyricLine& l : lines) {
        if (l.position < -1) fail("position below -1", text);
        if (l.text.find('\n') != std::string::npos) fail("line break inside a line", text);
        if (utf8 && !tavro::isValidUtf8(l.text)) fail("valid text became invalid", text);
        (void)tavro::lrcTimeTag(l.position, rate);
    }
    const std::string lrc = tavro::lyricsToLrc(lines, rate, std::string());
    const std::string again = tavro::lyricsToLrc(tavro::parseLyrics(lrc, rate, nullptr), rate, std::string());
    // A first line whose own text begins with a byte-order mark loses it when read again: the
    // reader takes a leading mark for the file's.
    const bool leadingMark = lrc.size() > 2 && lrc.compare(0, 3, "\xEF\xBB\xBF") == 0;
    if (!leadingMark && again != lrc) fail("LRC not stable", text);
    // The file's bytes as text: when they are taken, they hold no NUL and are not longer than
    // the UTF-16 conversion can make them.
    if (const std::optional<std::string> decoded = tavro::lyricsFileText(text)) {
        if (decoded->find('\0') != std::string::npos) fail("text with a NUL taken", text);
        if (decoded->size() > text.size() * 2 + 3) fail("text grew beyond its conversion", text);
    }
    (void)tavro::lyricsToText(lines);
    (void)tavro::lyricLineAt(lines, int64_t(size) * 1000);
    (void)tavro::nextLyricLine(lines, int(data[0]) - 100);
    return 0;
}
