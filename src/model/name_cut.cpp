// Overlong names cut before the document is parsed (see name_cut.h).
#include "model/name_cut.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <nlohmann/json.hpp>

#include "foundation/text.h"
#include "model/model_ops.h"

namespace tavro::name_cut {

namespace {

using json = nlohmann::json;

constexpr size_t kRawPrefix = 6 * kMaxNameBytes + 64;
// The cut steps back out of an escape or a character within this many bytes of the window's end.
constexpr size_t kCutReach = 16;

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Bytes of the UTF-8 character a byte opens (1 for ASCII and for bytes that open none).
size_t sequenceBytes(unsigned char c) {
    if (c >= 0xC2 && c <= 0xDF) return 2;
    if (c >= 0xE0 && c <= 0xEF) return 3;
    if (c >= 0xF0 && c <= 0xF4) return 4;
    return 1;
}

// The cut of a name whose body (the bytes between the quotes) has `bodySize` bytes and begins
// with `head` (all of it, or its first kRawPrefix bytes with the rest already checked).
std::optional<Cut> cutBody(std::string_view head, size_t bodySize) {
    for (size_t n = head.size(); n + kCutReach > head.size() && n > 0; --n) {
        json decoded = json::parse("\"" + std::string(head.substr(0, n)) + "\"", nullptr, false);
        if (!decoded.is_string()) continue;
        const std::string& text = decoded.get_ref<const std::string&>();
        if (n == bodySize && text.size() <= kMaxNameBytes) return std::nullopt;
        const std::string kept = cutUtf8(text, kMaxNameBytes);
        return Cut{json(kept).dump(-1, ' ', false, json::error_handler_t::replace), bodySize, kept.size()};
    }
    return std::nullopt;
}

}  // namespace

size_t rawPrefixBytes() { return kRawPrefix; }

void LiteralCheck::feed(std::string_view raw) {
    if (failed_) return;
    // Eight bytes at a time while they are plain ASCII text (no control byte, no backslash, no
    // byte of a multi-byte character): a hostile name is megabytes of that.
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    const auto flags = [&](uint64_t w) {
        const uint64_t slash = w ^ (kOnes * '\\');
        return ((w - kOnes * 0x20) & ~w & kHigh) | (w & kHigh) | ((slash - kOnes) & ~slash & kHigh);
    };
    bool high = false;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (hexLeft_ > 0) {
            if (!std::isxdigit(static_cast<unsigned char>(raw[i]))) {
                failed_ = true;
                return;
            }
            --hexLeft_;
            continue;
        }
        if (escape_) {
            escape_ = false;
            const char e = raw[i];
            if (e == 'u') {
                hexLeft_ = 4;
            } else if (std::strchr("\"\\/bfnrt", e) == nullptr || e == '\0') {
                failed_ = true;
                return;
            }
            continue;
        }
        uint64_t w[4] = {};
        while (i + 32 <= raw.size() &&
               (std::memcpy(w, raw.data() + i, 32), (flags(w[0]) | flags(w[1]) | flags(w[2]) | flags(w[3])) == 0))
            i += 32;
        while (i + 8 <= raw.size() && (std::memcpy(w, raw.data() + i, 8), flags(w[0]) == 0)) i += 8;
        if (i >= raw.size()) break;
        const unsigned char c = static_cast<unsigned char>(raw[i]);
        high |= c >= 0x80;
        if (c < 0x20) {
            failed_ = true;
            return;
        }
        escape_ = c == '\\';
    }
    multiByte_ |= high;
    // Bytes without a multi-byte character are ASCII, well-formed by themselves.
    if (high || !carry_.empty()) feedUtf8(raw);
}

void LiteralCheck::feedUtf8(std::string_view b) {
    if (utf8Bad_) return;
    size_t i = 0;
    if (!carry_.empty()) {
        const size_t need = sequenceBytes(static_cast<unsigned char>(carry_[0]));
        while (carry_.size() < need && i < b.size()) carry_ += b[i++];
        if (carry_.size() < need) return;
        utf8Bad_ = !isValidUtf8(carry_);
        carry_.clear();
        if (utf8Bad_) return;
    }
    // A character begun in the last bytes goes on in the next ones.
    size_t stop = b.size();
    for (size_t back = 1; back <= 3 && back <= b.size() - i; ++back) {
        const unsigned char c = static_cast<unsigned char>(b[b.size() - back]);
        if (continuation(char(c))) continue;
        if (sequenceBytes(c) > back) stop = b.size() - back;
        break;
    }
    utf8Bad_ = !isValidUtf8(b.substr(i, stop - i));
    if (!utf8Bad_) carry_.assign(b.substr(stop));
}

bool LiteralCheck::valid() const {
    if (failed_) return false;
    if (escape_) return true;  // the escape goes on past the cut
    return !multiByte_ || (!utf8Bad_ && carry_.empty());
}

bool literalBytesValid(std::string_view raw) {
    LiteralCheck check;
    check.feed(raw);
    return check.valid();
}

std::optional<Cut> cutLiteral(std::string_view literal) {
    const std::string_view body = literal.substr(1, literal.size() - 2);
    if (body.size() <= kMaxNameBytes) return std::nullopt;
    // The window holds more than the kept name; the cut steps back out of an escape or a
    // character. The part left out is still checked, so a file the parser would refuse is
    // refused (from a character's first byte: a check that cannot tell leaves the whole name
    // to the parser).
    const size_t want = std::min(body.size(), kRawPrefix);
    size_t rest = want - kCutReach;
    while (rest < body.size() && continuation(body[rest])) ++rest;
    if (want < body.size() && !literalBytesValid(body.substr(rest))) return std::nullopt;
    return cutBody(body.substr(0, want), body.size());
}

void logCut(const Cut& cut) {
    std::fprintf(stderr, "[proyecto] un nombre de %zu bytes en el archivo se lee recortado a %zu bytes\n", cut.bytes,
                 cut.kept);
}

void NameCutter::checkRest(const char* bytes, size_t n) {
    while (skipping_ && n > 0 && continuation(*bytes)) ++bytes, --n;
    if (n == 0) return;
    skipping_ = false;
    check_.feed(std::string_view(bytes, n));
}

bool NameCutter::take(char* data, size_t from, size_t& end) {
    // Input bytes are read at r and kept at w (w <= r; they move down once something was cut).
    size_t r = from, w = from;
    const auto keep = [&](size_t n) {
        if (w != r) std::memmove(data + w, data + r, n);
        w += n;
        r += n;
    };
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    // The run of backslashes that input bytes [a, b) of a literal end with, joined to the run
    // before them when they are all backslashes.
    const auto backslashes = [&](size_t a, size_t b) {
        size_t k = b;
        while (k > a && data[k - 1] == '\\') --k;
        const bool oddRun = (b - k) % 2 == 1;
        odd_ = k == a ? odd_ != oddRun : oddRun;
    };
    // The closing quote of the literal in progress at or after r, or end.
    const auto closing = [&]() -> size_t {
        for (size_t at = r;;) {
            const void* q = std::memchr(data + at, '"', end - at);
            if (!q) {
                backslashes(at, end);
                return end;
            }
            const size_t p = size_t(static_cast<const char*>(q) - data);
            backslashes(at, p);
            if (!odd_) return p;
            odd_ = false;  // an escaped quote
            at = p + 1;
        }
    };
    const auto replace = [&](const Cut& cut) {
        if (cut.literal.size() > w - open_) return false;
        std::memcpy(data + open_, cut.literal.data(), cut.literal.size());
        w = open_ + cut.literal.size();
        cuts_.push_back(cut);
        return true;
    };
    while (r < end) {
        switch (state_) {
            case State::Text: {
                const void* q = std::memchr(data + r, '"', end - r);
                if (!q) {
                    keep(end - r);
                    break;
                }
                keep(size_t(static_cast<const char*>(q) - data) - r);
                open_ = w;
                keep(1);
                odd_ = false;
                state_ = State::Literal;
                break;
            }
            case State::Literal: {
                const size_t p = closing();
                keep(std::min(p + 1, end) - r);
                if (p < end)
                    state_ = std::string_view(data + open_, w - open_) == "\"name\"" ? State::AfterName : State::Text;
                break;
            }
            case State::AfterName:
            case State::AfterColon: {
                const char c = data[r];
                if (blank(c)) {
                    keep(1);
                } else if (state_ == State::AfterName && c == ':') {
                    keep(1);
                    state_ = State::AfterColon;
                } else if (state_ == State::AfterColon && c == '"') {
                    open_ = w;
                    keep(1);
                    odd_ = false;
                    bodyBytes_ = 0;
                    check_ = LiteralCheck{};
                    state_ = State::Name;
                } else {
                    state_ = State::Text;  // not a name: the byte is read as text
                }
                break;
            }
            case State::Name: {
                const size_t p = closing();
                // The name's bytes up to p: those inside the window are kept, the rest are
                // checked and dropped.
                size_t n = p - r;
                const size_t kept = std::min(n, bodyBytes_ < kRawPrefix ? kRawPrefix - bodyBytes_ : 0);
                keep(kept);
                bodyBytes_ += kept;
                n -= kept;
                if (n > 0) {
                    if (bodyBytes_ == kRawPrefix) {
                        // The name is longer than the window: its check starts just before the
                        // window's end, where the cut may step back to.
                        skipping_ = true;
                        checkRest(data + open_ + 1 + kRawPrefix - kCutReach, kCutReach);
                    }
                    checkRest(data + r, n);
                    r += n;
                    bodyBytes_ += n;
                }
                if (p == end) break;
                std::optional<Cut> cut;
                if (bodyBytes_ <= kRawPrefix) {
                    keep(1);
                    cut = cutLiteral(std::string_view(data + open_, w - open_));
                    if (cut && !replace(*cut)) return false;
                } else {
                    ++r;  // the closing quote
                    if (!check_.valid()) return false;
                    cut = cutBody(std::string_view(data + open_ + 1, kRawPrefix), bodyBytes_);
                    if (!cut || !replace(*cut)) return false;
                }
                state_ = State::Text;
                break;
            }
        }
    }
    end = w;
    return true;
}

bool NameCutter::finish() const { return !(state_ == State::Name && bodyBytes_ > kRawPrefix); }

}  // namespace tavro::name_cut
