// Lyrics text formats: LRC and plain text, read and written. Pure functions; any thread.
#include "model/lyrics_text.h"

#include "foundation/text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace tavro {

namespace {

bool isBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The view without its leading and trailing blanks (no copy).
std::string_view trimmed(std::string_view text) {
    size_t a = 0, b = text.size();
    while (a < b && isBlank(static_cast<unsigned char>(text[a]))) ++a;
    while (b > a && isBlank(static_cast<unsigned char>(text[b - 1]))) --b;
    return text.substr(a, b - a);
}

// Minutes beyond this read as no time: they could not be turned into a frame position
// without overflow at any rate the program uses (about 1.9e8 years at 48 kHz).
constexpr double kMaxTagMinutes = 1.0e12;

// Decimal digits as a double, value growing without limit (a very long field gives inf).
double digitsValue(std::string_view s, size_t from, size_t to) {
    double v = 0.0;
    for (size_t i = from; i < to; ++i) v = v * 10.0 + double(s[i] - '0');
    return v;
}

// "M:S", "M:S.F" or "M:S:F" (M one or more digits, S one or two below 60, F one to three).
std::optional<double> readTimeTag(std::string_view inner) {
    size_t i = 0;
    while (i < inner.size() && isDigit(inner[i])) ++i;
    if (i == 0 || i >= inner.size() || inner[i] != ':') return std::nullopt;
    const double minutes = digitsValue(inner, 0, i);
    size_t s0 = ++i;
    while (i < inner.size() && isDigit(inner[i]) && i - s0 < 3) ++i;
    const size_t sLen = i - s0;
    if (sLen < 1 || sLen > 2) return std::nullopt;
    const double seconds = digitsValue(inner, s0, i);
    if (seconds >= 60.0) return std::nullopt;
    double fraction = 0.0;
    if (i < inner.size()) {
        if (inner[i] != ':' && inner[i] != '.') return std::nullopt;
        const size_t f0 = ++i;
        while (i < inner.size() && isDigit(inner[i])) ++i;
        const size_t fLen = i - f0;
        if (fLen < 1 || fLen > 3 || i != inner.size()) return std::nullopt;
        fraction = digitsValue(inner, f0, i) / std::pow(10.0, double(fLen));
    }
    if (!(minutes <= kMaxTagMinutes)) return std::nullopt;
    return minutes * 60.0 + seconds + fraction;
}

std::string lowerAscii(std::string_view text) {
    std::string s(text);
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

bool lettersOnly(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < 'a' || c > 'z') return false;
    return true;
}

// The latest time a line keeps: 1000 hours. Past it a time read from text and written back as
// a tag no longer survives the round trip exactly (the seconds' double loses the hundredths),
// and no song reaches it.
constexpr int64_t kLastLineSeconds = 3600000;

int64_t lastLineFrame(int sampleRate) { return kLastLineSeconds * int64_t(std::max(sampleRate, 1)); }

int64_t framesOf(double seconds, int sampleRate) {
    const double v = seconds * double(sampleRate);
    // Guarded before llround: a value outside int64 would be undefined.
    if (!(v > 0.0)) return 0;
    if (v >= double(lastLineFrame(sampleRate))) return lastLineFrame(sampleRate);
    return std::llround(v);
}

}  // namespace

std::string lrcTimeTag(int64_t position, int sampleRate) {
    const int64_t rate = sampleRate > 0 ? sampleRate : 48000;
    int64_t c = 0;
    if (position > 0) {
        // position x 100 overflows past ~9.2e16 frames; divide first there.
        if (position < INT64_MAX / 100)
            c = (position * 100 + rate / 2) / rate;
        else
            c = position / rate * 100 + ((position % rate) * 100 + rate / 2) / rate;
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "[%02lld:%02lld.%02lld]", static_cast<long long>(c / 6000),
                  static_cast<long long>((c / 100) % 60), static_cast<long long>(c % 100));
    return buf;
}

int lyricLineAt(const std::vector<LyricLine>& lines, int64_t position) {
    int found = -1;
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].position >= 0 && lines[i].position <= position) found = int(i);
    return found;
}

int nextLyricLine(const std::vector<LyricLine>& lines, int from) {
    for (size_t i = size_t(std::max(from, 0)); i < lines.size(); ++i)
        if (!lines[i].text.empty()) return int(i);
    return -1;
}

std::string lyricsToText(const std::vector<LyricLine>& lines) {
    std::string out;
    for (const LyricLine& l : lines) {
        out += l.text;
        out += '\n';
    }
    return out;
}

std::string lyricsToLrc(const std::vector<LyricLine>& lines, int sampleRate, const std::string& title) {
    std::string out;
    if (!title.empty()) out += "[ti:" + title + "]\n";
    for (const LyricLine& l : lines) {
        if (l.position >= 0) out += lrcTimeTag(l.position, sampleRate);
        out += l.text;
        out += '\n';
    }
    return out;
}

std::string trimWhitespace(const std::string& text) { return std::string(trimmed(text)); }

std::optional<std::string> lyricsFileText(const std::string& bytes) {
    std::string text;
    const auto mark = [&](unsigned char a, unsigned char b) {
        return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == a &&
               static_cast<unsigned char>(bytes[1]) == b;
    };
    const bool little = mark(0xFF, 0xFE), big = mark(0xFE, 0xFF);
    if (little || big) {
        std::u16string units;
        units.reserve(bytes.size() / 2);
        for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
            const auto lo = static_cast<unsigned char>(bytes[little ? i : i + 1]);
            const auto hi = static_cast<unsigned char>(bytes[little ? i + 1 : i]);
            units += char16_t(lo | (hi << 8));
        }
        text = utf16ToUtf8(units);
        if (bytes.size() % 2 != 0) text += "\xEF\xBF\xBD";
    } else {
        text = bytes;
    }
    if (text.find('\0') != std::string::npos) return std::nullopt;
    size_t bad = illFormedUtf8Bytes(text);
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if ((b < 0x20 && !isBlank(b)) || b == 0x7F) ++bad;
    }
    if (bad > text.size() / 4) return std::nullopt;
    return text;
}

std::vector<LyricLine> parseLyrics(const std::string& input, int sampleRate, std::string* title) {
    std::string_view text(input);
    if (text.size() > 2 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);

    std::vector<LyricLine> out;
    double offset = 0.0;
    bool hasTimed = false, allTimed = true;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        // The line is a view that only moves forward past each tag, so a line of many tags is
        // read in one pass.
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = trimmed(line);
        if (line.empty()) {
            out.push_back({-1, {}});
            continue;
        }
        std::vector<double> times;
        bool metadata = false;
        while (!line.empty() && line[0] == '[') {
            const size_t close = line.find(']');
            if (close == std::string_view::npos) break;
            const std::string_view inner = trimmed(line.substr(1, close - 1));
            if (inner.empty()) break;
            if (std::optional<double> t = readTimeTag(inner)) {
                times.push_back(*t);
            } else {
                const size_t colon = inner.find(':');
                if (colon == std::string_view::npos) break;
                const std::string name = lowerAscii(inner.substr(0, colon));
                if (!lettersOnly(name)) break;
                const std::string value(trimmed(inner.substr(colon + 1)));
                if (name == "offset") {
                    char* endp = nullptr;
                    const double v = std::strtod(value.c_str(), &endp);
                    if (!value.empty() && endp && *endp == '\0' && std::isfinite(v)) offset = v / 1000.0;
                } else if (name == "ti") {
                    if (title) *title = value;
                }
                metadata = true;
            }
            line = trimmed(line.substr(close + 1));
            if (line.empty()) break;
        }
        const std::string rest(line);
        if (!times.empty()) {
            for (double t : times) out.push_back({framesOf(t, sampleRate), rest});
            hasTimed = true;
        } else if (metadata) {
            if (!rest.empty()) {
                out.push_back({-1, rest});
                allTimed = false;
            }
        } else {
            out.push_back({-1, rest});
            allTimed = false;
        }
    }
    const auto untimedEmpty = [](const LyricLine& l) { return l.position < 0 && l.text.empty(); };
    while (!out.empty() && untimedEmpty(out.back())) out.pop_back();
    size_t lead = 0;
    while (lead < out.size() && untimedEmpty(out[lead])) ++lead;
    out.erase(out.begin(), out.begin() + std::ptrdiff_t(lead));

    if (offset != 0.0 && hasTimed) {
        const double shiftFrames = offset * double(sampleRate);
        // A shift beyond any position clamps every line to 0 (or keeps it far out) without
        // an overflowing conversion.
        const int64_t shift = shiftFrames >= 9.0e18    ? INT64_MAX
                              : shiftFrames <= -9.0e18 ? -INT64_MAX
                                                       : std::llround(shiftFrames);
        for (LyricLine& l : out) {
            if (l.position < 0) continue;
            if (shift >= 0)
                l.position = l.position > shift ? l.position - shift : 0;
            else
                l.position = l.position > INT64_MAX + shift ? INT64_MAX : l.position - shift;
            l.position = std::min(l.position, lastLineFrame(sampleRate));
        }
    }
    if (allTimed && hasTimed) {
        out.erase(std::remove_if(out.begin(), out.end(), [](const LyricLine& l) { return l.position < 0; }),
                  out.end());
        std::stable_sort(out.begin(), out.end(),
                         [](const LyricLine& a, const LyricLine& b) { return a.position < b.position; });
    }
    return out;
}

}  // namespace tavro
