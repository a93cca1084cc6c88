// Project file writer and reader (UI thread). The writer builds one nlohmann::json
// document and serialises it once; the reader works on a private Project and moves it
// into the caller's only when the whole document has been read.
#include "model/project_file.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "foundation/files.h"
#include "foundation/ids.h"
#include "foundation/json_read.h"
#include "foundation/paths.h"
#include "foundation/side_by_side.h"
#include "foundation/text.h"
#include "model/effect_json.h"
#include "model/model_ops.h"
#include "model/name_cut.h"
#include "model/project_folder.h"

namespace tavro {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace json_read;

namespace {

// A value of a project file that the model cannot hold; its text is the Spanish reason.
struct ProjectRangeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

int64_t clampFrames(int64_t v) { return std::clamp<int64_t>(v, 0, kMaxTimelineFrames); }

// Names (every "name" member: project, tracks, clips, buses, markers, media, plug-ins) are shown
// in the windows, toasts, titles and the log. A longer one is cut to kMaxNameBytes on a character
// boundary before the document is parsed, with a note in the log (see name_cut.h): the text is
// walked once, each string literal skipped whole.

constexpr size_t kNoEnd = std::string::npos;

// Just past the closing quote of the string literal opening at `open`; kNoEnd when unterminated.
size_t literalEnd(std::string_view t, size_t open) {
    for (size_t from = open + 1;;) {
        const void* q = std::memchr(t.data() + from, '"', t.size() - from);
        if (!q) return kNoEnd;
        const size_t at = size_t(static_cast<const char*>(q) - t.data());
        size_t slashes = 0;
        while (at - slashes > open + 1 && t[at - 1 - slashes] == '\\') ++slashes;
        if (slashes % 2 == 0) return at + 1;
        from = at + 1;
    }
}

// Whether `text` is the literal `word`, compared with the length known where it is written.
template <size_t N>
inline bool is(std::string_view text, const char (&word)[N]) {
    return text.size() == N - 1 && std::memcmp(text.data(), word, N - 1) == 0;
}

size_t skipBlanks(std::string_view t, size_t i) {
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r')) ++i;
    return i;
}

// One JSON number token as the library stores it: an integer without fraction or exponent, else
// the double that reads back from its text.
struct NumberToken {
    bool integer = false;
    int64_t i = 0;
    double d = 0.0;
    int64_t asI64() const { return integer ? i : doubleToI64(d); }
    float asF32() const { return doubleToF32(integer ? double(i) : d); }
};

// The number token at `i` (the JSON grammar exactly); false for anything else and for a value left
// to the library (an integer of more than 18 digits, a float that does not read back finite).
bool numberToken(std::string_view t, size_t& i, NumberToken& out) {
    const char* const from = t.data() + i;
    const char* const last = t.data() + t.size();
    const char* p = from;
    const auto digit = [&](const char* q) { return q < last && unsigned(*q - '0') < 10u; };
    const bool negative = p < last && *p == '-';
    if (negative) ++p;
    if (!digit(p)) return false;
    uint64_t value = 0;
    int digits = 0;
    if (*p == '0') {
        ++p;
    } else {
        for (; digit(p); ++p, ++digits) value = value * 10 + uint64_t(*p - '0');
    }
    bool isFloat = false, exponent = false;
    int fraction = 0;
    if (p < last && *p == '.') {
        if (!digit(++p)) return false;
        for (; digit(p); ++p, ++fraction) value = value * 10 + uint64_t(*p - '0');
        isFloat = true;
    }
    if (p < last && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p < last && (*p == '+' || *p == '-')) ++p;
        if (!digit(p)) return false;
        while (digit(p)) ++p;
        isFloat = exponent = true;
    }
    if (!isFloat) {
        if (digits > 18) return false;
        out.integer = true;
        out.i = negative ? -int64_t(value) : int64_t(value);
    } else if (!exponent && digits + fraction <= 15) {
        // Both the digits and the power of ten are exact doubles, so one division rounds the
        // value as reading the text does.
        static constexpr double kTens[16] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                             1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
        out.integer = false;
        out.d = double(value) / kTens[fraction];
        if (negative) out.d = -out.d;
    } else {
        out.integer = false;
        const auto r = std::from_chars(from, p, out.d);
        if (r.ec != std::errc() || r.ptr != p || !std::isfinite(out.d)) return false;
    }
    i = size_t(p - t.data());
    return true;
}

// Walks the array at `open` ('['): `element(i)` reads one element from `i` (moving `i` past it)
// or returns false. True with `end` past the closing bracket when every element was read.
template <class Element>
bool walkArray(std::string_view t, size_t open, size_t& end, Element element) {
    size_t i = skipBlanks(t, open + 1);
    if (i < t.size() && t[i] == ']') {
        end = i + 1;
        return true;
    }
    for (;;) {
        if (!element(i)) return false;
        i = skipBlanks(t, i);
        if (i < t.size() && t[i] == ']') {
            end = i + 1;
            return true;
        }
        if (i >= t.size() || t[i] != ',') return false;
        i = skipBlanks(t, i + 1);
    }
}

// How many bytes of [from, to) are `c`, sixteen at a time.
size_t countByte(const char* from, const char* to, char c) {
    typedef unsigned char Bytes16 __attribute__((vector_size(16)));
    const Bytes16 wanted = Bytes16{} + static_cast<unsigned char>(c);
    size_t n = 0;
    while (to - from >= 16) {
        // One count a byte lane (a match compares as all ones, so subtracting it adds one),
        // summed before a lane can pass 255.
        Bytes16 lanes = {};
        for (int k = 0; k < 255 && to - from >= 16; ++k, from += 16) {
            Bytes16 w;
            std::memcpy(&w, from, sizeof w);
            lanes -= reinterpret_cast<Bytes16>(w == wanted);
        }
        for (int k = 0; k < 16; ++k) n += lanes[k];
    }
    for (; from < to; ++from) n += *from == c ? 1 : 0;
    return n;
}

// The usual point element, "[frame,level]" without blanks, at `at` (with at least 64 bytes after
// it, so no digit run can pass the text's end unseen): the frame an integer of at most 18 digits, the level an integer of at most 18 digits or a
// number with a fraction and at most 15 digits in all, no exponent. Their values are those
// numberToken reads; false, `at` untouched, for any other shape (the general reading takes it).
inline bool plainPointElement(const char*& at, int64_t& frame, float& level) {
    const char* p = at;
    if (*p != '[') return false;
    ++p;
    const auto digits = [&p](uint64_t& value, int limit) {
        // A leading zero stands alone, as the grammar has it.
        if (*p == '0') {
            ++p;
            return unsigned(*p - '0') < 10u ? -1 : 1;
        }
        int n = 0;
        for (; unsigned(*p - '0') < 10u; ++p, ++n) {
            if (n == limit) return -1;
            value = value * 10 + uint64_t(*p - '0');
        }
        return n;
    };
    const bool negativeFrame = *p == '-';
    p += negativeFrame ? 1 : 0;
    uint64_t f = 0;
    if (digits(f, 18) <= 0 || *p != ',') return false;
    ++p;
    const bool negativeLevel = *p == '-';
    p += negativeLevel ? 1 : 0;
    uint64_t v = 0;
    const int whole = digits(v, 18);
    if (whole <= 0) return false;
    double d = 0.0;
    if (*p == '.') {
        ++p;
        const char* const fractionAt = p;
        for (; unsigned(*p - '0') < 10u && p - fractionAt < 16; ++p) v = v * 10 + uint64_t(*p - '0');
        const int fraction = int(p - fractionAt);
        if (fraction == 0 || whole + fraction > 15) return false;
        static constexpr double kTens[16] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                             1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
        d = double(v) / kTens[fraction];
        if (negativeLevel) d = -d;
    } else {
        d = double(negativeLevel ? -int64_t(v) : int64_t(v));  // "-0" is the integer 0
    }
    if (*p != ']') return false;
    frame = negativeFrame ? -int64_t(f) : int64_t(f);
    level = static_cast<float>(d);  // well inside the float range
    at = p + 1;
    return true;
}

// One point element of an automation array at `i`, moved past it: tried in its usual shape
// first when it starts before `roomy`. A point whose level does not read finite is read and left
// out (`kept` false). False for anything but a pair of numbers.
inline bool pointElement(std::string_view t, size_t& i, size_t roomy, VolumePoint& point, bool& kept) {
    kept = true;
    if (i < roomy) {
        const char* p = t.data() + i;
        if (plainPointElement(p, point.frame, point.db)) {
            i = size_t(p - t.data());
            return true;
        }
    }
    NumberToken a, b;
    if (i >= t.size() || t[i] != '[') return false;
    i = skipBlanks(t, i + 1);
    if (!numberToken(t, i, a)) return false;
    i = skipBlanks(t, i);
    if (i >= t.size() || t[i] != ',') return false;
    i = skipBlanks(t, i + 1);
    if (!numberToken(t, i, b)) return false;
    i = skipBlanks(t, i);
    if (i >= t.size() || t[i] != ']') return false;
    ++i;
    point = VolumePoint{a.asI64(), b.asF32()};
    kept = std::isfinite(point.db);
    return true;
}

// Arrays of at least this many bytes are read in pieces side by side.
constexpr size_t kPointPieceBytes = size_t(256) << 10;

// How a piece of a point array ended.
enum class PieceEnd : uint8_t { Failed, NextPiece, ArrayEnd };

// The points array at `open` read in pieces side by side. Its text holds no quote before `stop`,
// so the array ends before it. Piece k reads the elements from the first '[' at or after its
// share of [open, stop) up to where piece k + 1 starts; each piece must end on the element the
// next one starts with (a piece whose start proves to lie inside an element, or past the array's
// end, is found so by the piece before it), so together they read exactly what one walk from the
// array's start reads. Each piece's points land in place: first the brackets of every piece are
// counted (a piece holds at most as many points), then the points are read into their room.
// The result is that of the walk: false when an element before the array's end is not a pair of
// numbers, or when pieces cannot be told apart (the caller then walks the array in one piece).
bool pointsInPieces(std::string_view t, size_t open, size_t stop, size_t roomy, int wanted, size_t& end,
                    std::vector<VolumePoint>& points) {
    std::vector<size_t> starts{skipBlanks(t, open + 1)};
    for (int k = 1; k < wanted; ++k) {
        const size_t from = std::max(open + (stop - open) * size_t(k) / size_t(wanted), starts.back() + 1);
        if (from >= stop) break;
        const void* at = std::memchr(t.data() + from, '[', stop - from);
        if (!at) break;
        starts.push_back(size_t(static_cast<const char*>(at) - t.data()));
    }
    if (starts.size() < 2) return false;
    struct Piece {
        size_t room = 0, offset = 0, read = 0, end = 0;
        PieceEnd how = PieceEnd::Failed;
    };
    std::vector<Piece> pieces(starts.size());
    bool roomMade = true;
    sideBySide(int(starts.size()), [&](int k, int n, const std::function<void()>& meet) {
        // With fewer threads than pieces, thread k reads pieces k, k + n, ...
        const size_t count = pieces.size();
        const auto last = [&](size_t j) { return j + 1 < count ? starts[j + 1] : stop; };
        for (size_t j = size_t(k); j < count; j += size_t(n))
            pieces[j].room = countByte(t.data() + starts[j], t.data() + last(j), '[');
        meet();
        if (k == 0) {
            size_t total = 0;
            for (Piece& p : pieces) {
                p.offset = total;
                total += p.room;
            }
            try {
                points.clear();
                points.reserve(total);
                adviseLargePages(points.data(), total * sizeof(VolumePoint));
                points.resize(total);
            } catch (const std::bad_alloc&) {
                roomMade = false;
            }
        }
        meet();
        if (!roomMade) return;
        for (size_t j = size_t(k); j < count; j += size_t(n)) {
            // Counted in locals: the pieces' records share cache lines.
            VolumePoint* const out = points.data() + pieces[j].offset;
            const size_t room = pieces[j].room;
            size_t i = starts[j], read = 0, closed = 0;
            PieceEnd how = PieceEnd::Failed;
            const size_t next = j + 1 < count ? starts[j + 1] : kNoEnd;
            for (;;) {
                bool kept = false;
                if (read == room || !pointElement(t, i, roomy, out[read], kept)) break;
                read += kept ? 1 : 0;
                i = skipBlanks(t, i);
                if (i < t.size() && t[i] == ']') {
                    how = PieceEnd::ArrayEnd;
                    closed = i + 1;
                    break;
                }
                if (i >= t.size() || t[i] != ',') break;
                i = skipBlanks(t, i + 1);
                if (i >= next) {
                    // The next piece's start must be this element's successor.
                    if (i == next) how = PieceEnd::NextPiece;
                    break;
                }
            }
            pieces[j].read = read;
            pieces[j].end = closed;
            pieces[j].how = how;
        }
    });
    if (!roomMade) throw std::bad_alloc();
    // The pieces up to the one that found the array's end, their points moved together.
    size_t kept = 0;
    for (const Piece& p : pieces) {
        if (p.how == PieceEnd::Failed) return false;
        if (kept != p.offset) std::memmove(points.data() + kept, points.data() + p.offset, p.read * sizeof(VolumePoint));
        kept += p.read;
        if (p.how == PieceEnd::ArrayEnd) {
            points.resize(kept);
            end = p.end;
            return true;
        }
    }
    return false;
}

// A track's automation points read straight from the array at `open` ('['), kept as the reader
// keeps them (see readTrack); false, `end` untouched, when the array holds anything but pairs of
// numbers, which the document reader then reads itself.
bool fastVolumePoints(std::string_view t, size_t open, size_t& end, std::vector<VolumePoint>& points) {
    points.clear();
    // Elements that start before `roomy` are tried in their usual shape first.
    const size_t roomy = t.size() >= 64 ? t.size() - 64 : 0;
    // Points hold no quote: the array ends before the next one.
    const void* quote = std::memchr(t.data() + open, '"', t.size() - open);
    const size_t stop = quote ? size_t(static_cast<const char*>(quote) - t.data()) : t.size();
    const int wanted = piecesFor(stop - open, kPointPieceBytes, sideBySideThreads());
    if (wanted > 1) {
        size_t pieceEnd = 0;
        if (pointsInPieces(t, open, stop, roomy, wanted, pieceEnd, points)) {
            end = pieceEnd;
            return true;
        }
        points.clear();
    }
    // Each point opens a bracket before the quote of the next key: room for that many at once,
    // so a long list is not moved and its memory touched again as it grows.
    points.reserve(countByte(t.data() + open + 1, t.data() + stop, '['));
    adviseLargePages(points.data(), points.capacity() * sizeof(VolumePoint));
    return walkArray(t, open, end, [&](size_t& i) {
        VolumePoint point;
        bool kept = false;
        if (!pointElement(t, i, roomy, point, kept)) return false;
        if (kept) points.push_back(point);
        return true;
    });
}

// The text of the string literal at `open` when it has no escape, no control character and is
// well-formed UTF-8 (as the library stores it); false for anything else. One pass over its bytes
// finds the closing quote and checks them.
bool plainLiteral(std::string_view t, size_t& i, std::string_view& text) {
    if (i >= t.size() || t[i] != '"') return false;
    const char* const from = t.data() + i + 1;
    const char* const last = t.data() + t.size();
    const char* p = from;
    bool multiByte = false;
    for (; p < last && *p != '"'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == '\\') return false;
        multiByte |= c >= 0x80;
    }
    if (p == last) return false;
    const std::string_view body(from, size_t(p - from));
    if (multiByte && !isValidUtf8(body)) return false;
    text = body;
    i = size_t(p + 1 - t.data());
    return true;
}

// The most markers room is made for before they are read.
constexpr size_t kMarkersRoom = size_t(1) << 18;

// The markers as their objects in the text give them, with whether each gave an id.
struct MarkersText {
    std::vector<Marker> markers;
    std::vector<uint8_t> idGiven;
};

// The markers read straight from the array at `open` ('['); false, `end` untouched, for anything
// but objects whose "id" and "name" are plain strings (a name no longer than names are kept),
// whose "position" is a number and whose other members are plain strings, numbers, true, false or
// null: the document reader then reads the array itself.
bool fastMarkers(std::string_view t, size_t open, size_t& end, MarkersText& read) {
    read.markers.clear();
    read.idGiven.clear();
    // Each marker opens a brace: room for as many as the rest of the text opens (up to a bound),
    // so a long list is not moved and its memory touched again as it grows; room not used is
    // never touched.
    const size_t room = std::min(countByte(t.data() + open, t.data() + t.size(), '{'), kMarkersRoom);
    read.markers.reserve(room);
    adviseLargePages(read.markers.data(), room * sizeof(Marker));
    read.idGiven.reserve(room);
    return walkArray(t, open, end, [&](size_t& i) {
        if (i >= t.size() || t[i] != '{') return false;
        Marker& m = read.markers.emplace_back();
        uint8_t& given = read.idGiven.emplace_back(0);
        i = skipBlanks(t, i + 1);
        if (i < t.size() && t[i] != '}') {
            for (;;) {
                std::string_view key, text;
                if (!plainLiteral(t, i, key)) return false;
                i = skipBlanks(t, i);
                if (i >= t.size() || t[i] != ':') return false;
                i = skipBlanks(t, i + 1);
                if (i >= t.size()) return false;
                NumberToken number;
                if (is(key, "id")) {
                    if (!plainLiteral(t, i, text)) return false;
                    m.id.assign(text);
                    given = 1;
                } else if (is(key, "name")) {
                    if (!plainLiteral(t, i, text) || text.size() > kMaxNameBytes) return false;
                    m.name.assign(text);
                } else if (is(key, "position")) {
                    if (!numberToken(t, i, number)) return false;
                    m.position = number.asI64();
                } else if (t[i] == '"') {
                    if (!plainLiteral(t, i, text)) return false;
                } else if (is(t.substr(i, 4), "true") || is(t.substr(i, 4), "null")) {
                    i += 4;
                } else if (is(t.substr(i, 5), "false")) {
                    i += 5;
                } else if (!numberToken(t, i, number)) {
                    return false;
                }
                i = skipBlanks(t, i);
                if (i < t.size() && t[i] == ',') {
                    i = skipBlanks(t, i + 1);
                    continue;
                }
                if (i < t.size() && t[i] == '}') break;
                return false;
            }
        }
        ++i;
        return true;
    });
}

// What one walk over the text found: the overlong names to cut, and the automation arrays of the
// tracks read directly (the document then holds "[]" in their place), by the track's index in
// the document's "tracks" array.
struct TextPass {
    struct Edit {
        size_t at = 0, length = 0;
        std::string text;
        bool name = false;
    };
    std::vector<Edit> edits;
    std::vector<std::optional<std::vector<VolumePoint>>> trackPoints;
    std::optional<MarkersText> markers;
    bool arrays = false;  // an edit stands for a directly read array

    // The text with the edits applied (names only when `withArrays` is false).
    std::string applied(std::string_view t, bool withArrays) const {
        std::string out;
        size_t copied = 0;
        for (const Edit& e : edits) {
            if (!e.name && !withArrays) continue;
            out.append(t.substr(copied, e.at - copied));
            out += e.text;
            copied = e.at + e.length;
        }
        out.append(t.substr(copied));
        return out;
    }
};

// One walk over the text: every overlong "name" string is cut (each string literal skipped
// whole), and while the text has the shape of a project document the tracks' automation arrays
// are read into records. The library still checks the whole document: an array read here is a
// well-formed JSON value, and "[]" in its place keeps a broken document broken.
TextPass passOverText(std::string_view t) {
    TextPass pass;
    enum Role : uint8_t { kTop, kTracks, kTrack, kOther };
    struct Level {
        char kind;
        Role role;
        size_t count;  // objects opened directly inside, for the tracks array
    };
    std::vector<Level> stack;
    bool shaped = true;  // the containers so far nest as JSON's do
    std::string_view key;
    for (size_t i = 0; i < t.size();) {
        const char c = t[i];
        if (c == '"') {
            const size_t end = literalEnd(t, i);
            if (end == kNoEnd) break;
            const size_t colon = skipBlanks(t, end);
            if (colon >= t.size() || t[colon] != ':') {
                key = {};
                i = end;
                continue;
            }
            const std::string_view literal = t.substr(i, end - i);
            const size_t value = skipBlanks(t, colon + 1);
            if (is(literal, "\"name\"") && value < t.size() && t[value] == '"') {
                const size_t valueEnd = literalEnd(t, value);
                if (valueEnd == kNoEnd) break;
                if (auto cut = name_cut::cutLiteral(t.substr(value, valueEnd - value))) {
                    name_cut::logCut(*cut);
                    pass.edits.push_back({value, valueEnd - value, std::move(cut->literal), true});
                }
                key = {};
                i = valueEnd;
                continue;
            }
            key = literal;
            if (shaped && !stack.empty()) {
                const Level& at = stack.back();
                // A key written with escapes may be any key once decoded.
                if ((at.role == kTop || at.role == kTrack) && literal.find('\\') != std::string_view::npos)
                    shaped = false;
                if (at.role == kTop && is(key, "\"tracks\"")) pass.trackPoints.clear();
                if (at.role == kTop && is(key, "\"markers\"")) {
                    pass.markers.reset();
                    MarkersText markers;
                    size_t arrayEnd = 0;
                    if (value < t.size() && t[value] == '[' && fastMarkers(t, value, arrayEnd, markers)) {
                        pass.markers = std::move(markers);
                        pass.edits.push_back({value, arrayEnd - value, "[]", false});
                        pass.arrays = true;
                        key = {};
                        i = arrayEnd;
                        continue;
                    }
                }
                if (at.role == kTrack && is(key, "\"volumeAutomation\"")) {
                    auto& slot = pass.trackPoints[stack[stack.size() - 2].count - 1];
                    slot.reset();
                    std::vector<VolumePoint> points;
                    size_t arrayEnd = 0;
                    if (value < t.size() && t[value] == '[' && fastVolumePoints(t, value, arrayEnd, points)) {
                        slot = std::move(points);
                        pass.edits.push_back({value, arrayEnd - value, "[]", false});
                        pass.arrays = true;
                        key = {};
                        i = arrayEnd;
                        continue;
                    }
                }
            }
            i = value;
            continue;
        }
        if (c == '{' || c == '[') {
            Role role = kOther;
            if (stack.empty()) {
                role = c == '{' ? kTop : kOther;
            } else if (stack.back().role == kTop && c == '[' && is(key, "\"tracks\"")) {
                role = kTracks;
            } else if (stack.back().role == kTracks && c == '{') {
                role = kTrack;
                pass.trackPoints.resize(++stack.back().count);
            }
            stack.push_back({c, role, 0});
            key = {};
            ++i;
            continue;
        }
        if (c == '}' || c == ']') {
            if (stack.empty() || stack.back().kind != (c == '}' ? '{' : '[')) shaped = false;
            if (!stack.empty()) stack.pop_back();
            key = {};
            ++i;
            continue;
        }
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != ':' && c != ',') key = {};
        ++i;
    }
    if (!shaped) {
        // Whatever was read here may not be where the document has it: the library reads it all.
        std::erase_if(pass.edits, [](const TextPass::Edit& e) { return !e.name; });
        pass.trackPoints.clear();
        pass.markers.reset();
        pass.arrays = false;
    }
    return pass;
}

// ---------------------------------------------------------------- writing helpers

// A float field widened to a double; a non-finite value is written as the field's
// default so the reader (which refuses null) can always read the file back.
json num(float v, float fallback) { return static_cast<double>(std::isfinite(v) ? v : fallback); }
json num(double v, double fallback) { return std::isfinite(v) ? v : fallback; }

std::string colorText(uint32_t color) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "#%06X", static_cast<unsigned>(color & 0xFFFFFFu));
    return buf;
}

// Text that is not well-formed UTF-8 with every ill-formed sequence replaced by U+FFFD.
std::string repairUtf8(const std::string& text) {
    if (isValidUtf8(text)) return text;
    return utf16ToUtf8(utf8ToUtf16(text));
}

bool chainHas(const std::vector<Effect>& chain, FxKind kind) {
    return std::any_of(chain.begin(), chain.end(), [&](const Effect& e) { return e.type == kind; });
}

bool anyChainHas(const Project& p, FxKind kind) {
    if (chainHas(p.masterInserts, kind)) return true;
    for (const Bus& b : p.buses)
        if (chainHas(b.inserts, kind)) return true;
    for (const Track& t : p.tracks)
        if (chainHas(t.inserts, kind)) return true;
    return false;
}

json trackToJson(const Track& t) {
    json o = json::object();
    o["id"] = t.id;
    o["name"] = t.name;
    o["role"] = roleKey(t.role);
    o["color"] = colorText(t.color);
    o["volumeDb"] = num(t.volumeDb, 0.0f);
    o["pan"] = num(t.pan, 0.0f);
    o["mute"] = t.mute;
    o["solo"] = t.solo;
    o["polarityInvert"] = t.polarityInvert;
    o["height"] = num(t.height, 84.0f);

    json automation = json::array();
    for (const VolumePoint& p : t.volumeAutomation) automation.push_back({p.frame, num(p.db, 0.0f)});
    o["volumeAutomation"] = std::move(automation);

    json clips = json::array();
    for (const Clip& c : t.clips) {
        json co = json::object();
        co["id"] = c.id;
        co["mediaId"] = c.mediaId;
        co["name"] = c.name;
        co["start"] = c.start;
        co["offset"] = c.offset;
        co["length"] = c.length;
        co["gainDb"] = num(c.gainDb, 0.0f);
        co["fadeIn"] = c.fadeIn;
        co["fadeOut"] = c.fadeOut;
        co["muted"] = c.muted;
        if (!c.takeGroup.empty()) {
            co["takeGroup"] = c.takeGroup;
            co["takeNo"] = c.takeNo;
        }
        if (!c.tune.source.empty()) {
            const ClipTune& tu = c.tune;
            json notes = json::array();
            for (const pitch::NoteSegment& s : tu.notes)
                notes.push_back({s.startHop, s.endHop, num(s.pitch, 0.0f), num(s.target, 0.0f)});
            co["tune"] = {
                {"source", tu.source},
                {"tuned", tu.tuned},
                {"sourceOffset", tu.sourceOffset},
                {"length", tu.length},
                {"active", tu.active},
                {"key", tu.key},
                {"scale", tu.scale},
                {"amount", num(tu.amount, 1.0f)},
                {"flatten", num(tu.flatten, 0.0f)},
                {"transitionMs", num(tu.transitionMs, 40.0f)},
                {"notes", std::move(notes)},
            };
        }
        if (!c.restore.source.empty()) {
            const ClipRestore& r = c.restore;
            co["restore"] = {
                {"source", r.source},
                {"restored", r.restored},
                {"active", r.active},
                {"noise", r.noise},
                {"noiseDb", num(r.noiseDb, 12.0f)},
                {"noiseSensitivity", num(r.noiseSensitivity, 1.0f)},
                {"profileStart", r.profileStart},
                {"profileLength", r.profileLength},
                {"clicks", r.clicks},
                {"clickSensitivity", num(r.clickSensitivity, 1.0f)},
                {"humHz", r.humHz},
                {"humHarmonics", r.humHarmonics},
                {"declip", r.declip},
            };
        }
        if (c.midi) {
            co["midi"] = true;
            json notes = json::array();
            for (const ClipNote& n : c.notes) notes.push_back({n.start, n.length, n.pitch, n.velocity});
            co["notes"] = std::move(notes);
        }
        clips.push_back(std::move(co));
    }
    o["clips"] = std::move(clips);

    if (!t.inserts.empty()) o["inserts"] = effectsToJson(t.inserts);
    if (!t.sends.empty()) {
        json sends = json::array();
        for (const Send& s : t.sends)
            sends.push_back({{"bus", s.bus}, {"levelDb", num(s.levelDb, 0.0f)}, {"preFader", s.preFader}});
        o["sends"] = std::move(sends);
    }
    if (!t.output.empty()) o["output"] = t.output;
    if (t.kind == TrackKind::Instrument) {
        o["kind"] = "instrument";
        const InstrumentDesc& desc = instrumentDesc(static_cast<int>(t.instrument.type));
        json params = json::object();
        for (int i = 0; i < desc.paramCount && i < kMaxParams; ++i)
            params[desc.params[i].key] =
                num(t.instrument.params[static_cast<size_t>(i)], desc.params[i].defaultValue);
        o["instrument"] = {
            {"type", desc.key}, {"params", std::move(params)}, {"sample", t.instrument.sample}};
    }
    return o;
}

json mediaToJson(const Project& p, const MediaPool& pool, const fs::path& folder) {
    std::vector<const std::string*> ids;
    std::unordered_set<std::string> seen;
    const auto add = [&](const std::string& id) {
        if (!id.empty() && seen.insert(id).second) ids.push_back(&id);
    };
    for (const Track& t : p.tracks)
        if (t.kind == TrackKind::Instrument) add(t.instrument.sample);
    for (const Track& t : p.tracks) {
        for (const Clip& c : t.clips) {
            add(c.mediaId);
            add(c.tune.source);
            add(c.tune.tuned);
            add(c.restore.source);
            add(c.restore.restored);
        }
    }

    json list = json::array();
    for (const std::string* id : ids) {
        const auto it = pool.find(*id);
        if (it == pool.end() || !it->second) continue;
        const MediaItem& item = *it->second;
        std::string relative;
        if (!item.path.empty()) relative = relativePath(utf8ToPath(repairUtf8(item.path)), folder);
        list.push_back({
            {"id", item.id},
            {"name", item.name},
            {"path", relative},
            {"absolutePath", item.path},
            {"originalSampleRate", item.probe.sampleRate},
            {"originalChannels", item.probe.channels},
            {"originalFrames", item.probe.lengthFrames},
        });
    }
    return list;
}

// ---------------------------------------------------------------- reading helpers

float clampF(float v, float lo, float hi) { return std::clamp(v, lo, hi); }

// ---------------------------------------------------------------- reading records

ClipTune readTune(const json& o, const Clip& clip, bool& accepted) {
    ClipTune tu;
    tu.source = readText(o, "source", "");
    tu.tuned = readText(o, "tuned", "");
    tu.sourceOffset = clampFrames(readI64(o, "sourceOffset", 0));
    tu.length = clampFrames(readI64(o, "length", 0));
    tu.active = readFlag(o, "active", true);
    tu.key = std::clamp(readI32(o, "key", 9), 0, 11);
    tu.scale = std::clamp(readI32(o, "scale", 2), 0, 5);
    tu.amount = clampF(readF32(o, "amount", 1.0f), 0.0f, 1.0f);
    tu.flatten = clampF(readF32(o, "flatten", 0.0f), 0.0f, 1.0f);
    tu.transitionMs = clampF(readF32(o, "transitionMs", 40.0f), 0.0f, 1000.0f);
    for (const json& el : listAt(o, "notes")) {
        if (!el.is_array() || el.size() != 4) continue;
        if (!el[0].is_number() || !el[1].is_number() || !el[2].is_number() || !el[3].is_number()) continue;
        pitch::NoteSegment s;
        s.startHop = numberToI32(el[0]);
        s.endHop = numberToI32(el[1]);
        s.pitch = numberToF32(el[2]);
        s.target = numberToF32(el[3]);
        if (s.startHop < 0 || s.startHop > s.endHop) continue;
        if (!std::isfinite(s.pitch) || !std::isfinite(s.target)) continue;
        s.target = clampF(s.target, 0.0f, 127.0f);
        tu.notes.push_back(s);
    }
    accepted = !tu.source.empty() && !tu.tuned.empty() && tu.length > 0 &&
               clip.mediaId == (tu.active ? tu.tuned : tu.source);
    return tu;
}

ClipRestore readRestore(const json& o) {
    ClipRestore r;
    r.source = readText(o, "source", "");
    r.restored = readText(o, "restored", "");
    r.active = readFlag(o, "active", true);
    r.noise = readFlag(o, "noise", false);
    r.noiseDb = clampF(readF32(o, "noiseDb", 12.0f), 0.0f, 40.0f);
    r.noiseSensitivity = clampF(readF32(o, "noiseSensitivity", 1.0f), 0.1f, 5.0f);
    r.profileStart = std::max<int64_t>(0, readI64(o, "profileStart", 0));
    r.profileLength = std::max<int64_t>(0, readI64(o, "profileLength", 0));
    r.clicks = readFlag(o, "clicks", false);
    r.clickSensitivity = clampF(readF32(o, "clickSensitivity", 1.0f), 0.3f, 4.0f);
    const int32_t hum = readI32(o, "humHz", 0);
    r.humHz = (hum == 50 || hum == 60) ? hum : 0;
    r.humHarmonics = std::clamp(readI32(o, "humHarmonics", 8), 1, 20);
    r.declip = readFlag(o, "declip", false);
    return r;
}

// Appends the clip unless its length is 0. A start or offset beyond the timeline's limit
// refuses the whole file.
void readClip(const json& o, Track& track) {
    requireObject(o);
    Clip c;
    c.id = readText(o, "id", newId());
    c.mediaId = readText(o, "mediaId", "");
    c.name = readText(o, "name", "");
    c.start = std::max<int64_t>(0, readI64(o, "start", 0));
    c.offset = std::max<int64_t>(0, readI64(o, "offset", 0));
    // A length past the timeline's end is cut there; a clip that starts (or reads its media) past
    // it has no place the model can add to without overflow.
    c.length = clampFrames(readI64(o, "length", 0));
    if (c.start > kMaxTimelineFrames || c.offset > kMaxTimelineFrames)
        throw ProjectRangeError("el clip \"" + cutUtf8(c.name, 80) + "\" de la pista \"" +
                                cutUtf8(track.name, 80) +
                                "\" empieza fuera de rango (mas de 2^40 muestras)");
    c.gainDb = clampF(readF32(o, "gainDb", 0.0f), -120.0f, 24.0f);
    c.fadeIn = std::clamp<int64_t>(readI64(o, "fadeIn", 0), 0, c.length);
    c.fadeOut = std::clamp<int64_t>(readI64(o, "fadeOut", 0), 0, c.length);
    c.muted = readFlag(o, "muted", false);
    c.takeGroup = readText(o, "takeGroup", "");
    c.takeNo = std::max(0, readI32(o, "takeNo", 0));
    if (const json* tune = objectAt(o, "tune")) {
        bool accepted = false;
        ClipTune tu = readTune(*tune, c, accepted);
        if (accepted) c.tune = std::move(tu);
    }
    if (const json* restore = objectAt(o, "restore")) {
        ClipRestore r = readRestore(*restore);
        const std::string& reference = c.tune.source.empty() ? c.mediaId : c.tune.source;
        if (!r.source.empty() && !r.restored.empty() && reference == (r.active ? r.restored : r.source))
            c.restore = std::move(r);
    }
    if (readFlag(o, "midi", false)) {
        c.midi = true;
        c.mediaId.clear();
        c.tune = ClipTune{};
        c.restore = ClipRestore{};
        for (const json& el : listAt(o, "notes")) {
            if (!el.is_array() || el.size() != 4) continue;
            if (!el[0].is_number_integer() || !el[1].is_number_integer() || !el[2].is_number_integer() ||
                !el[3].is_number_integer())
                continue;
            ClipNote n;
            n.start = numberToI64(el[0]);
            n.length = std::min(numberToI64(el[1]), kMaxTimelineFrames);
            n.pitch = numberToI32(el[2]);
            n.velocity = numberToI32(el[3]);
            if (n.start < 0 || n.start > kMaxTimelineFrames || n.length < 1 || n.pitch < 0 || n.pitch > 127)
                continue;
            n.velocity = std::clamp(n.velocity, 1, 127);
            c.notes.push_back(n);
        }
    }
    if (c.length == 0) return;
    track.clips.push_back(std::move(c));
}

// `points`: the track's automation when the text pass has read it already.
void readTrack(const json& o, Project& project, std::optional<std::vector<VolumePoint>>* points) {
    requireObject(o);
    Track t;
    t.id = readText(o, "id", newId());
    t.name = readText(o, "name", "Pista");
    t.role = roleFromKey(readText(o, "role", "other"));
    t.color = static_cast<uint32_t>(
        parseHexColor(readText(o, "color", ""), static_cast<int32_t>(roleColor(t.role))));
    t.volumeDb = clampF(readF32(o, "volumeDb", 0.0f), -120.0f, 12.0f);
    t.pan = clampF(readF32(o, "pan", 0.0f), -1.0f, 1.0f);
    t.mute = readFlag(o, "mute", false);
    t.solo = readFlag(o, "solo", false);
    t.polarityInvert = readFlag(o, "polarityInvert", false);
    t.height = clampF(readF32(o, "height", 84.0f), 40.0f, 400.0f);
    // The points are gathered, then sorted once: at an equal frame the later point of the file
    // wins, as when each replaces the one before.
    std::vector<VolumePoint> read;
    if (points && points->has_value()) {
        read = std::move(**points);
    } else {
        for (const json& el : listAt(o, "volumeAutomation")) {
            if (!el.is_array() || el.size() != 2 || !el[0].is_number() || !el[1].is_number()) continue;
            const float db = numberToF32(el[1]);
            if (!std::isfinite(db)) continue;
            read.push_back(VolumePoint{numberToI64(el[0]), db});
        }
    }
    t.volumeAutomation = sortedVolumePoints(std::move(read));
    for (const json& el : listAt(o, "clips")) readClip(el, t);
    if (const auto it = o.find("inserts"); it != o.end()) t.inserts = effectsFromJson(*it);
    for (const json& el : listAt(o, "sends")) {
        if (!el.is_object() || t.sends.size() >= kMaxTrackSends) continue;
        Send s;
        s.bus = readText(el, "bus", "");
        s.levelDb = clampF(readF32(el, "levelDb", -12.0f), -60.0f, 6.0f);
        s.preFader = readFlag(el, "preFader", false);
        if (!s.bus.empty()) t.sends.push_back(std::move(s));
    }
    t.output = readText(o, "output", "");
    if (readText(o, "kind", "") == "instrument") {
        if (const json* inst = objectAt(o, "instrument")) {
            InstrumentKind kind{};
            if (instrumentKindFromKey(readText(*inst, "type", ""), kind)) {
                const int k = static_cast<int>(kind);
                t.kind = TrackKind::Instrument;
                t.instrument.type = kind;
                t.instrument.params = instrumentDefaults(k);
                if (const json* params = objectAt(*inst, "params")) {
                    const InstrumentDesc& desc = instrumentDesc(k);
                    for (int i = 0; i < desc.paramCount && i < kMaxParams; ++i) {
                        const auto m = params->find(desc.params[i].key);
                        if (m == params->end() || !m->is_number()) continue;
                        t.instrument.params[static_cast<size_t>(i)] =
                            clampInstrumentParam(k, i, numberToF32(*m));
                    }
                }
                t.instrument.sample = readText(*inst, "sample", "");
            }
        }
    }
    std::erase_if(t.clips, [&](const Clip& c) { return !c.fitsTrack(t); });
    project.tracks.push_back(std::move(t));
}

void readBus(const json& o, Project& project) {
    Bus b;
    b.id = readText(o, "id", newId());
    b.name = readText(o, "name", "Bus");
    b.color = static_cast<uint32_t>(parseHexColor(readText(o, "color", ""), 0x3FB8FF));
    b.volumeDb = clampF(readF32(o, "volumeDb", 0.0f), -120.0f, 12.0f);
    b.pan = clampF(readF32(o, "pan", 0.0f), -1.0f, 1.0f);
    b.mute = readFlag(o, "mute", false);
    if (const auto it = o.find("inserts"); it != o.end()) b.inserts = effectsFromJson(*it);
    project.buses.push_back(std::move(b));
}

// Gives a fresh id to a record whose id is empty or already taken by an earlier record
// of the same kind, so lookups by id always reach the record meant.
void makeUnique(std::unordered_set<std::string>& seen, std::string& id) {
    while (id.empty() || !seen.insert(id).second) id = newId();
}

// Ids already taken among at most `expected` records whose id strings stay where they are while
// the set is in use (a list that does not grow meanwhile): an open-addressed table of pointers to
// them, at most half full, with no allocation per id.
class TakenIds {
public:
    explicit TakenIds(size_t expected) : slots_(std::bit_ceil(std::max<size_t>(expected * 2, 16)), nullptr) {}

    // Takes `id` as it is (an empty one too); false when it was taken already.
    bool take(const std::string& id) {
        const size_t mask = slots_.size() - 1;
        for (size_t at = std::hash<std::string_view>{}(id) & mask;; at = (at + 1) & mask) {
            if (!slots_[at]) {
                slots_[at] = &id;
                return true;
            }
            if (*slots_[at] == id) return false;
        }
    }

    // Gives `id` a fresh id while it is empty or taken (as makeUnique does), then takes it.
    void makeUnique(std::string& id) {
        while (id.empty() || !take(id)) id = newId();
    }

private:
    std::vector<const std::string*> slots_;
};

void makeIdsUnique(Project& p) {
    if (p.id.empty()) p.id = newId();
    std::unordered_set<std::string> tracks, clips, buses, effects;
    for (Track& t : p.tracks) {
        makeUnique(tracks, t.id);
        for (Clip& c : t.clips) makeUnique(clips, c.id);
        for (Effect& e : t.inserts) makeUnique(effects, e.id);
    }
    for (Bus& b : p.buses) {
        makeUnique(buses, b.id);
        for (Effect& e : b.inserts) makeUnique(effects, e.id);
    }
    for (Effect& e : p.masterInserts) makeUnique(effects, e.id);
}

bool readDocument(const json& doc, TextPass& pass, const fs::path& base, Project& out,
                  std::vector<MediaRef>& media, std::string& error) {
    if (!doc.is_object())
        throw json::type_error::create(306, std::string("cannot use value() with ") + doc.type_name(), &doc);
    if (readText(doc, "format", "") != "tavro-project") {
        error = "No es un proyecto de TAVRO STUDIO AI";
        return false;
    }
    const int32_t version = readI32(doc, "version", 0);
    if (version < 1 || version > 4) {
        error = "Version de proyecto no compatible (" + std::to_string(version) + ")";
        return false;
    }

    Project p;
    p.id = readText(doc, "id", newId());
    p.name = readText(doc, "name", "Proyecto");
    p.createdAt = readText(doc, "createdAt", "");
    p.sampleRate = readI32(doc, "sampleRate", 48000);
    if (p.sampleRate < 8000 || p.sampleRate > 384000) {
        error = "Frecuencia de muestreo no valida en el proyecto";
        return false;
    }
    p.bpm = std::clamp(readF64(doc, "bpm", 120.0), 20.0, 999.0);
    if (const auto it = doc.find("timeSignature"); it != doc.end() && it->is_array() && it->size() == 2) {
        const json& ts = *it;
        if (!ts[0].is_number() && !ts[0].is_boolean()) typeError(ts[0], "number");
        if (!ts[1].is_number() && !ts[1].is_boolean()) typeError(ts[1], "number");
        p.timeSigNum = std::clamp(numberToI32(ts[0]), 1, 32);
        p.timeSigDen = std::clamp(numberToI32(ts[1]), 1, 32);
    }
    p.key = readText(doc, "key", "");
    p.masterVolumeDb = clampF(readF32(doc, "masterVolumeDb", 0.0f), -120.0f, 12.0f);
    if (const auto it = doc.find("loop"); it != doc.end()) {
        requireObject(*it);
        p.loopEnabled = readFlag(*it, "enabled", false);
        p.loopStart = clampFrames(readI64(*it, "start", 0));
        p.loopEnd = clampFrames(readI64(*it, "end", 0));
    }
    p.autoCrossfades = readFlag(doc, "autoCrossfades", true);

    media.clear();
    for (const json& el : listAt(doc, "media")) {
        requireObject(el);
        MediaRef ref;
        ref.id = readText(el, "id", "");
        ref.name = readText(el, "name", "");
        ref.path = readText(el, "path", "");
        ref.absolutePath = readText(el, "absolutePath", "");
        std::error_code ec;
        // A file whose path cannot be written as text (a project folder whose name is
        // not UTF-8) counts as missing, like an absent one.
        try {
            if (!ref.path.empty()) {
                const fs::path joined = (base / utf8ToPath(ref.path)).lexically_normal();
                if (fs::exists(joined, ec)) ref.resolvedPath = pathToUtf8(joined);
            }
        } catch (const std::exception&) {
            ref.resolvedPath.clear();
        }
        try {
            if (ref.resolvedPath.empty() && !ref.absolutePath.empty() &&
                fs::exists(utf8ToPath(ref.absolutePath), ec))
                ref.resolvedPath = ref.absolutePath;
        } catch (const std::exception&) {
            ref.resolvedPath.clear();
        }
        if (!ref.id.empty()) media.push_back(std::move(ref));
    }

    size_t trackIndex = 0;
    for (const json& el : listAt(doc, "tracks")) {
        const size_t k = trackIndex++;
        readTrack(el, p, k < pass.trackPoints.size() ? &pass.trackPoints[k] : nullptr);
    }
    for (const json& el : listAt(doc, "buses")) {
        if (!el.is_object() || p.buses.size() >= kMaxBuses) continue;
        readBus(el, p);
    }
    if (const auto it = doc.find("masterInserts"); it != doc.end()) p.masterInserts = effectsFromJson(*it);
    makeIdsUnique(p);

    for (Track& t : p.tracks) {
        std::erase_if(t.sends, [&](const Send& s) { return p.findBus(s.bus) == nullptr; });
        if (!t.output.empty() && p.findBus(t.output) == nullptr) t.output.clear();
    }

    // The markers' ids are checked as each marker stands in its place in the list, which does not
    // grow meanwhile (see TakenIds).
    const auto clampMarker = [](Marker& m) {
        m.position = std::clamp<int64_t>(m.position, -kMaxTimelineFrames, kMaxTimelineFrames);
    };
    if (pass.markers) {
        p.markers = std::move(pass.markers->markers);
        TakenIds markerIds(p.markers.size());
        for (size_t k = 0; k < p.markers.size(); ++k) {
            Marker& m = p.markers[k];
            // A fresh id is drawn for every marker, one with an id too, as the member read does.
            if (pass.markers->idGiven[k])
                detail::idGenerator().discard(2);
            else
                m.id = newId();
            clampMarker(m);
            markerIds.makeUnique(m.id);
        }
    }
    if (const auto& listed = listAt(doc, "markers"); !listed.empty()) {
        p.markers.reserve(p.markers.size() + listed.size());
        TakenIds markerIds(p.markers.size() + listed.size());
        for (const Marker& m : p.markers) markerIds.take(m.id);
        for (const json& el : listed) {
            requireObject(el);
            Marker& m = p.markers.emplace_back();
            m.id = readText(el, "id", newId());
            m.name = readText(el, "name", "");
            m.position = readI64(el, "position", 0);
            clampMarker(m);
            markerIds.makeUnique(m.id);
        }
    }
    for (const json& el : listAt(doc, "lyrics")) {
        if (!el.is_array() || el.size() != 2 || !el[0].is_number_integer() || !el[1].is_string()) continue;
        LyricLine line;
        line.position = std::min(std::max<int64_t>(-1, numberToI64(el[0])), kMaxTimelineFrames);
        if (line.position < 0) line.position = -1;
        line.text = el[1].get<std::string>();
        p.lyrics.push_back(std::move(line));
    }
    if (const json* m = objectAt(doc, "mastering")) {
        ProjectMastering ms;
        ms.applied = true;
        ms.preset = readText(*m, "preset", "");
        ms.targetLufs = readF64(*m, "targetLufs", -14.0);
        ms.ceilingDb = readF64(*m, "ceilingDb", -1.0);
        ms.tonal = readFlag(*m, "tonal", true);
        ms.glue = readFlag(*m, "glue", true);
        ms.lufsBefore = readF64(*m, "lufsBefore", -200.0);
        ms.lufsAfter = readF64(*m, "lufsAfter", -200.0);
        ms.tpBefore = readF64(*m, "tpBefore", -200.0);
        ms.tpAfter = readF64(*m, "tpAfter", -200.0);
        ms.maxGrDb = readF64(*m, "maxGrDb", 0.0);
        for (const json& el : listAt(*m, "fxIds"))
            if (el.is_string()) ms.fxIds.push_back(el.get<std::string>());
        for (const json& el : listAt(*m, "notes"))
            if (el.is_string()) ms.notes.push_back(el.get<std::string>());
        std::erase_if(ms.fxIds, [&](const std::string& id) {
            return std::none_of(p.masterInserts.begin(), p.masterInserts.end(),
                                [&](const Effect& e) { return e.id == id; });
        });
        if (!ms.fxIds.empty()) p.mastering = std::move(ms);
    }

    out = std::move(p);
    return true;
}

}  // namespace

int projectFileVersion(const Project& p) {
    if (p.mastering.applied || anyChainHas(p, FxKind::TpLimiter)) return 4;
    const bool instrument = std::any_of(p.tracks.begin(), p.tracks.end(),
                                        [](const Track& t) { return t.kind == TrackKind::Instrument; });
    if (instrument || anyChainHas(p, FxKind::Vst3)) return 3;
    if (!p.buses.empty() || !p.masterInserts.empty()) return 2;
    for (const Track& t : p.tracks)
        if (!t.inserts.empty() || !t.sends.empty() || !t.output.empty()) return 2;
    return 1;
}

std::string projectToJson(const Project& project, const MediaPool& media, const fs::path& projectFolder) {
    return projectToJson(project, media, projectFolder, {});
}

std::string projectToJson(const Project& project, const MediaPool& media, const fs::path& projectFolder,
                          const std::vector<std::pair<std::string, std::string>>& extraText) {
    json doc = json::object();
    for (const auto& [name, value] : extraText) doc[name] = value;
    doc["format"] = "tavro-project";
    doc["version"] = projectFileVersion(project);
    doc["app"] = kAppNameVersion;
    doc["id"] = project.id;
    doc["name"] = project.name;
    doc["createdAt"] = project.createdAt;
    doc["savedAt"] = isoTimestamp();
    doc["sampleRate"] = project.sampleRate;
    doc["bpm"] = num(project.bpm, 120.0);
    doc["timeSignature"] = {project.timeSigNum, project.timeSigDen};
    doc["key"] = project.key;
    doc["masterVolumeDb"] = num(project.masterVolumeDb, 0.0f);
    doc["loop"] = {{"enabled", project.loopEnabled}, {"start", project.loopStart}, {"end", project.loopEnd}};
    doc["autoCrossfades"] = project.autoCrossfades;
    doc["media"] = mediaToJson(project, media, projectFolder);

    json tracks = json::array();
    for (const Track& t : project.tracks) tracks.push_back(trackToJson(t));
    doc["tracks"] = std::move(tracks);

    if (!project.buses.empty()) {
        json buses = json::array();
        for (const Bus& b : project.buses) {
            buses.push_back({
                {"id", b.id},
                {"name", b.name},
                {"color", colorText(b.color)},
                {"volumeDb", num(b.volumeDb, 0.0f)},
                {"pan", num(b.pan, 0.0f)},
                {"mute", b.mute},
                {"inserts", effectsToJson(b.inserts)},
            });
        }
        doc["buses"] = std::move(buses);
    }
    if (!project.masterInserts.empty()) doc["masterInserts"] = effectsToJson(project.masterInserts);

    json markers = json::array();
    for (const Marker& m : project.markers)
        markers.push_back({{"id", m.id}, {"name", m.name}, {"position", m.position}});
    doc["markers"] = std::move(markers);

    if (!project.lyrics.empty()) {
        json lyrics = json::array();
        for (const LyricLine& l : project.lyrics) lyrics.push_back({l.position, l.text});
        doc["lyrics"] = std::move(lyrics);
    }

    const ProjectMastering& ms = project.mastering;
    if (ms.applied) {
        doc["mastering"] = {
            {"preset", ms.preset},
            {"targetLufs", num(ms.targetLufs, -14.0)},
            {"ceilingDb", num(ms.ceilingDb, -1.0)},
            {"tonal", ms.tonal},
            {"glue", ms.glue},
            {"fxIds", ms.fxIds},
            {"lufsBefore", num(ms.lufsBefore, -200.0)},
            {"lufsAfter", num(ms.lufsAfter, -200.0)},
            {"tpBefore", num(ms.tpBefore, -200.0)},
            {"tpAfter", num(ms.tpAfter, -200.0)},
            {"maxGrDb", num(ms.maxGrDb, 0.0)},
            {"notes", ms.notes},
        };
    }

    // Replacing ill-formed UTF-8 (a name cut inside a character, say) keeps the save
    // from failing; every other byte of every text is written unchanged.
    return doc.dump(2, ' ', false, json::error_handler_t::replace);
}

namespace {

// `textRead` (when given) is told once the text is no longer looked at, before the document is
// turned into the project: the caller may free the text's memory for the project's own.
bool projectFromText(std::string_view text, const fs::path& baseFolder, Project& project,
                     std::vector<MediaRef>& media, std::string& error,
                     const std::function<void()>& textRead = {}) {
    // The user reads a Spanish reason; the library's own text goes to the log.
    const auto logged = [](const std::exception& e) { std::fprintf(stderr, "[proyecto] %s\n", e.what()); };
    json doc;
    TextPass pass;
    try {
        pass = passOverText(text);
        if (pass.edits.empty()) {
            doc = json::parse(text.data(), text.data() + text.size());
        } else {
            const std::string edited = pass.applied(text, true);
            try {
                doc = json::parse(edited);
            } catch (const json::exception&) {
                // The reason (and where it stands) as the text gives it with only its names cut.
                if (!pass.arrays) throw;
                pass.trackPoints.clear();
                pass.markers.reset();
                doc = json::parse(pass.applied(text, false));
            }
        }
    } catch (const json::exception& e) {
        logged(e);
        error = "El archivo de proyecto esta danado: " + jsonErrorText(e);
        return false;
    } catch (const std::exception& e) {
        logged(e);
        error = "Datos de proyecto no validos: no hay memoria suficiente";
        return false;
    }
    if (textRead) textRead();
    try {
        return readDocument(doc, pass, baseFolder, project, media, error);
    } catch (const ProjectRangeError& e) {
        error = std::string("Datos de proyecto no validos: ") + e.what();
    } catch (const json::exception& e) {
        logged(e);
        error = "Datos de proyecto no validos: " + jsonErrorText(e);
    } catch (const std::exception& e) {
        logged(e);
        error = "Datos de proyecto no validos: no se pudo leer un valor";
    } catch (...) {
        error = "Datos de proyecto no validos: error desconocido";
    }
    return false;
}

}  // namespace

bool projectFromJson(const std::string& text, const fs::path& baseFolder, Project& project,
                     std::vector<MediaRef>& media, std::string& error) {
    return projectFromText(text, baseFolder, project, media, error);
}

// Project files up to this size are read whole before their names are cut.
constexpr uintmax_t kWholeFileBytes = uintmax_t(16) << 20;

bool loadProjectFile(const fs::path& path, Project& project, std::vector<MediaRef>& media,
                     std::string& error) {
    // The names are cut while the file is read, so a long one is never held whole; where that
    // cannot be decided piece by piece the text is read whole and cut at once.
    // The text is freed as soon as it is parsed, so the project's lists reuse its memory rather
    // than the system's fresh pages.
    auto text = std::make_unique<FileBytes>();
    // A file small enough to hold whole is read at once, its names cut by the walk over its text
    // (cutting them while it is read costs a second walk over every string).
    std::error_code sizeError;
    const uintmax_t size = fs::file_size(path, sizeError);
    if (!sizeError && size <= kWholeFileBytes) {
        if (!readFileBytes(path, *text, error)) return false;
        return projectFromText(text->view(), path.parent_path(), project, media, error, [&] { text.reset(); });
    }
    name_cut::NameCutter cutter;
    bool cut = false;
    const auto take = [&](char* data, size_t from, size_t& end) { return cutter.take(data, from, end); };
    if (!readFileBytes(path, *text, error, take, cut)) return false;
    if (cut && !cutter.finish()) {
        text = std::make_unique<FileBytes>();
        if (!readFileBytes(path, *text, error)) return false;
    } else if (cut) {
        for (const name_cut::Cut& c : cutter.cuts()) name_cut::logCut(c);
    }
    return projectFromText(text->view(), path.parent_path(), project, media, error, [&] { text.reset(); });
}

}  // namespace tavro
