// UTF-8/UTF-16 conversion, time stamps, position text and base64. Runs on any thread; no state.
#include "foundation/text.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>

namespace tavro {

namespace {

// U+FFFD lies below 0x10000, so it takes one UTF-16 unit, or three bytes in UTF-8.
constexpr char32_t kReplacement = 0xFFFD;

const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives -1 for '=' as well, so a caller has to handle padding before asking for a value.
int base64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Decodes one code point at text[i]. On an ill-formed sequence returns U+FFFD and advances
// past its maximal subpart (the longest prefix of a well-formed sequence, at least one byte),
// the replacement practice of the Unicode standard.
char32_t decodeUtf8(std::string_view text, size_t& i, bool& ok) {
    // Plain char may be signed; without the cast, bytes from 0x80 up would compare as negative
    // numbers.
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b0 = byte(i);
    ok = true;
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int need = 0;
    char32_t cp = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    // 0xC0 and 0xC1 are left out because they could only start overlong forms. For C3 A9, cp
    // starts as 3 and the loop makes it (3 << 6) | 0x29 = 0xE9.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
        if (b0 == 0xED) hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;  // no overlong forms
        if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        // Stray continuation bytes, 0xC0, 0xC1 and 0xF5 to 0xFF can start nothing, so each is an
        // error one byte long.
        ok = false;
        ++i;
        return kReplacement;
    }
    size_t k = i + 1;
    for (int n = 0; n < need; ++n, ++k) {
        if (k >= text.size()) {
            ok = false;
            i = k;
            return kReplacement;
        }
        const unsigned char b = byte(k);
        // Only the second byte has a lead-dependent range; the later ones take the full 0x80 to
        // 0xBF.
        const unsigned char l = n == 0 ? lo : 0x80;
        const unsigned char h = n == 0 ? hi : 0xBF;
        if (b < l || b > h) {
            ok = false;
            // The offending byte stays unread, since it may start a character of its own: E2 82 41
            // gives one U+FFFD and then "A".
            i = k;
            return kReplacement;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    i = k;
    return cp;
}

// Does no checking: the callers pass code points up to U+10FFFF with surrogates already replaced.
// U+20AC becomes E2 82 AC.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// localtime_r fills the local tm rather than a buffer shared between threads. strftime returns 0
// when the text does not fit, which gives an empty string.
std::string localTime(const char* format) {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[64];
    const size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

}  // namespace

std::string utf16ToUtf8(std::u16string_view text) {
    std::string out;
    if (text.empty()) return out;
    // Three bytes per unit is the upper bound: a lone unit needs at most three, and a surrogate
    // pair needs four for its two units.
    out.reserve(text.size() * 3);
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t u = text[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // U+1F600.
            const char32_t cp = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) +
                                (static_cast<char32_t>(text[i + 1]) - 0xDC00);
            appendUtf8(out, cp);
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            // Only an unpaired half gets here. The unit after it is not consumed and is handled on
            // the next round.
            appendUtf8(out, kReplacement);
        } else {
            appendUtf8(out, u);
        }
    }
    return out;
}

std::u16string utf8ToUtf16(std::string_view text) {
    std::u16string out;
    if (text.empty()) return out;
    // One unit per byte is enough, because even the longest sequence, four bytes, gives only two
    // units.
    out.reserve(text.size());
    size_t i = 0;
    bool ok = true;
    while (i < text.size()) {
        const char32_t cp = decodeUtf8(text, i, ok);
        if (cp >= 0x10000) {
            // The reverse of the pairing in utf16ToUtf8: U+1F600 less 0x10000 is 0xF600, giving
            // D83D and DE00.
            out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

bool isValidUtf8(std::string_view text) {
    size_t i = 0;
    bool ok = true;
    while (i < text.size()) {
        // The flag decides, not the returned code point, because a well-formed text may itself
        // contain U+FFFD.
        decodeUtf8(text, i, ok);
        if (!ok) return false;
    }
    return true;
}

size_t illFormedUtf8Bytes(std::string_view text) {
    size_t bad = 0, i = 0;
    bool ok = true;
    while (i < text.size()) {
        const size_t from = i;
        decodeUtf8(text, i, ok);
        if (!ok) bad += i - from;
    }
    return bad;
}

std::string cutUtf8(std::string_view text, size_t maxBytes) {
    if (text.size() <= maxBytes) return std::string(text);
    // The text is longer than maxBytes here, so text[end] exists. For 61 C3 A9 cut at 2, text[2]
    // is a continuation byte, so end steps back to 1 and only "a" remains.
    size_t end = maxBytes;
    // The byte at `end` is the first one left out: while it continues a sequence, the
    // sequence started before the cut and goes with it.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text.substr(0, end));
}

std::string fileTimestamp() { return localTime("%Y-%m-%d_%H-%M-%S"); }

std::string isoTimestamp() { return localTime("%Y-%m-%dT%H:%M:%S"); }

std::string formatTime(double seconds) {
    long long total = 0;
    // NaN and values too large for 64-bit milliseconds would make the conversion undefined.
    if (seconds > 0) {
        // Adding half before the truncating conversion rounds half up: 0.0625 s is 62.5 ms,
        // becomes 63 and prints as "0:00.063".
        const double ms = seconds * 1000.0 + 0.5;
        // The limit sits a little below 2^63, so the cast stays in range; infinity takes the
        // INT64_MAX side.
        total = ms < 9.2e18 ? static_cast<long long>(ms) : INT64_MAX;
    }
    // 61.5 s is 61500 ms: 1 minute, 61 - 60 = 1 second and 500 ms, printed as "1:01.500".
    const long long minutes = total / 60000;
    const long long secs = total / 1000 - minutes * 60;
    const long long millis = total % 1000;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%lld:%02lld.%03lld", minutes, secs, millis);
    return buf;
}

std::string base64Encode(std::string_view bytes) {
    std::string out;
    // The exact output size: each started group of three bytes gives four characters, so 4 bytes
    // give 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The step through uint8_t prevents sign extension, which would set the upper bits for
        // bytes above 0x7F.
        const uint32_t n = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8) |
                           uint32_t(uint8_t(bytes[i + 2]));
        out += kBase64Alphabet[(n >> 18) & 63];
        out += kBase64Alphabet[(n >> 12) & 63];
        out += kBase64Alphabet[(n >> 6) & 63];
        out += kBase64Alphabet[n & 63];
    }
    const size_t rest = bytes.size() - i;
    // Eight bits need two characters, the second filled up with zero bits: "M" (0x4D) gives the
    // values 19 and 16, hence "TQ==".
    if (rest == 1) {
        const uint32_t n = uint32_t(uint8_t(bytes[i])) << 16;
        out += kBase64Alphabet[(n >> 18) & 63];
        out += kBase64Alphabet[(n >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        const uint32_t n = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8);
        out += kBase64Alphabet[(n >> 18) & 63];
        out += kBase64Alphabet[(n >> 12) & 63];
        out += kBase64Alphabet[(n >> 6) & 63];
        out += '=';
    }
    return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 4 * 3 + 3);
    uint32_t acc = 0;
    int bits = 0;
    for (unsigned char c : text) {
        if (c == '=') break;
        const int v = base64Value(c);
        if (v < 0) return std::nullopt;
        // At most 12 bits are pending after a character is added, so the mask drops only bits
        // already written out.
        acc = ((acc << 6) | uint32_t(v)) & 0xFFFFFFu;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    // Leftover bits that do not fill a byte are dropped, so "TQ" gives "M" and its last four bits
    // vanish.
    return out;
}

}  // namespace tavro
