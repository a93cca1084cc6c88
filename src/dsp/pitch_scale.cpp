// Scales, keys and note names of the pitch library. The interval lists are built once on
// first use (thread-safe static initialisation) and only read afterwards.
#include "dsp/pitch_scale.h"

#include <array>
#include <cmath>
#include <cstdio>

namespace tavro::pitch {

namespace {

const char* const kPitchClassNames[12] = {"Do",  "Do#", "Re",   "Re#", "Mi",  "Fa",
                                          "Fa#", "Sol", "Sol#", "La",  "La#", "Si"};
// clang-format off
const char* const kScaleNames[kScaleTypeCount] = {"Cromatica",      "Mayor",
                                                  "Menor",          "Menor armonica",
                                                  "Pentatonica mayor", "Pentatonica menor"};
// Indexed by scale type like kScaleNames and intervalLists, so the three must keep the same order.
const char* const kScaleSuffixes[kScaleTypeCount] = {" (cromatica)",      " mayor",
                                                     " menor",            " menor armonica",
                                                     " pentatonica mayor", " pentatonica menor"};
// clang-format on

const double kMajorProfile[12] = {6.35, 2.23, 3.48, 2.33, 4.38, 4.09, 2.52, 5.19, 2.39, 3.66, 2.29, 2.88};
// Both profiles are indexed by semitones above the tonic. correlate removes their mean and scale,
// so only their shape counts.
const double kMinorProfile[12] = {6.33, 2.68, 3.52, 5.38, 2.60, 3.53, 2.54, 4.75, 3.98, 2.69, 3.34, 3.17};

// The % operator keeps the sign of v, so -1 gives -1 and is lifted to 11.
int wrap12(int v) {
    const int r = v % 12;
    return r < 0 ? r + 12 : r;
}

// Halves round away from zero: 60.5 gives 61 and -0.5 gives -1.
int roundHalfAway(double v) { return static_cast<int>(std::lround(v)); }

// Semitones above the key, one list per scale type. The first call allocates the vectors.
const std::array<std::vector<int>, kScaleTypeCount>& intervalLists() {
    static const std::array<std::vector<int>, kScaleTypeCount> lists = {
        std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
        std::vector<int>{0, 2, 4, 5, 7, 9, 11},
        std::vector<int>{0, 2, 3, 5, 7, 8, 10},
        std::vector<int>{0, 2, 3, 5, 7, 8, 11},
        std::vector<int>{0, 2, 4, 7, 9},
        std::vector<int>{0, 3, 5, 7, 10},
    };
    return lists;
}

bool inMask(int mask, int note) { return (mask >> wrap12(note)) & 1; }

bool startsWith(std::string_view s, size_t pos, std::string_view prefix) {
    // The size test must come first, because compare throws when pos is past the end.
    return s.size() >= pos + prefix.size() && s.compare(pos, prefix.size(), prefix) == 0;
}

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Pearson correlation of a centred histogram with a rotated profile.
double correlate(const double* centred, double histSq, const double* profile, int tonic) {
    // centred must already have its mean removed and histSq must be its sum of squares, above
    // zero; detectKey ensures both. The result lies in -1..1 apart from rounding.
    double mean = 0.0;
    for (int i = 0; i < 12; ++i) mean += profile[i];
    mean /= 12.0;
    double cross = 0.0, profSq = 0.0;
    for (int c = 0; c < 12; ++c) {
        // Rotates the profile to the tonic: with tonic 7, pitch class 2 reads entry wrap12(-5) =
        // 7, the fifth.
        const double p = profile[wrap12(c - tonic)] - mean;
        cross += centred[c] * p;
        profSq += p * p;
    }
    if (!(profSq > 0.0)) return 0.0;
    return cross / std::sqrt(histSq * profSq);
}

}  // namespace

const char* scaleName(int scale) { return (scale >= 0 && scale < kScaleTypeCount) ? kScaleNames[scale] : ""; }

int scaleMask(int scale, int key) {
    if (scale < 0 || scale >= kScaleTypeCount) return 0;
    const int k = wrap12(key);
    int mask = 0;
    // For the major scale on key 7, intervals 0, 2, 4, 5, 7, 9, 11 set bits 7, 9, 11, 0, 2, 4, 6.
    for (int interval : intervalLists()[static_cast<size_t>(scale)]) mask |= 1 << wrap12(interval + k);
    return mask;
}

float snapToScale(float pitch, int key, int scale) {
    const int mask = scaleMask(scale, key);
    const int r = roundHalfAway(pitch);
    if (mask == 0 || inMask(mask, r)) return static_cast<float>(r);
    // Searches outwards from the rounded note. Six steps each way reach all twelve pitch classes,
    // so a non-empty mask always returns inside the loop.
    for (int k = 1; k <= 6; ++k) {
        const int down = r - k, up = r + k;
        const bool d = inMask(mask, down), u = inMask(mask, up);
        // Both sides are equally far from r, so the unrounded pitch decides. In major on key 0,
        // 61.2 goes to 62 (0.8 away against 1.2), while exactly 61 ties and goes down to 60.
        if (d && u)
            return std::fabs(down - pitch) <= std::fabs(up - pitch) ? static_cast<float>(down)
                                                                    : static_cast<float>(up);
        if (d) return static_cast<float>(down);
        if (u) return static_cast<float>(up);
    }
    return static_cast<float>(r);
}

void snapNotes(std::vector<NoteSegment>& notes, int key, int scale) {
    // Snapping starts from the detected pitch, not the old target, so trying several keys in turn
    // does not accumulate and manual targets are overwritten.
    for (NoteSegment& n : notes) n.target = snapToScale(n.pitch, key, scale);
}

const char* pitchClassName(int pitchClass) { return kPitchClassNames[wrap12(pitchClass)]; }

std::string noteName(float pitch) {
    const int r = roundHalfAway(pitch);
    // floor keeps negative notes in the right octave: -1 gives octave -2, where integer division
    // would give -1.
    const int octave = static_cast<int>(std::floor(r / 12.0)) - 1;
    return std::string(pitchClassName(r)) + std::to_string(octave);
}

std::string keyLabel(int key, int scale) {
    // Unlike scaleName, an unknown type gets the chromatic suffix, so the label is never just a
    // bare note.
    const char* suffix = (scale >= 0 && scale < kScaleTypeCount) ? kScaleSuffixes[scale] : " (cromatica)";
    return std::string(pitchClassName(key)) + suffix;
}

bool parseKey(std::string_view text, int& key, int& scale) {
    // Lower-case ASCII and fold the sharp and flat signs into "#" and "b".
    std::string s;
    s.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Both signs are three bytes in UTF-8 and differ in the last one. Skipping two here plus
        // the loop's own step consumes the whole sign; other bytes are copied through.
        if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x99) {
            const unsigned char c3 = static_cast<unsigned char>(text[i + 2]);
            if (c3 == 0xAF) {  // U+266F
                s.push_back('#');
                i += 2;
                continue;
            }
            if (c3 == 0xAD) {  // U+266D
                s.push_back('b');
                i += 2;
                continue;
            }
        }
        s.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c));
    }

    size_t pos = 0;
    while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
    if (pos >= s.size()) return false;

    // The first match wins, so the Spanish names must precede the letters: with "f" first, "fa"
    // would leave a stray "a" behind.
    static const struct {
        const char* name;
        int pc;
    } kNames[] = {{"sol", 7}, {"do", 0}, {"re", 2}, {"mi", 4}, {"fa", 5}, {"la", 9}, {"si", 11},
                  {"c", 0},   {"d", 2},  {"e", 4},  {"f", 5},  {"g", 7},  {"a", 9},  {"b", 11}};
    int note = -1;
    for (const auto& entry : kNames) {
        if (startsWith(s, pos, entry.name)) {
            note = entry.pc;
            pos += std::string_view(entry.name).size();
            break;
        }
    }
    if (note < 0) return false;

    while (pos < s.size() && s[pos] == ' ') ++pos;
    int accidental = 0;
    if (pos < s.size()) {
        if (s[pos] == '#') {
            accidental = 1;
            ++pos;
        } else if (s[pos] == 'b' && (pos + 1 == s.size() || s[pos + 1] == ' ' || s[pos + 1] == 'm')) {
            // A lone "b" counts as a flat only before the end, a space or "m", as in "sib" or
            // "sibm". That leaves "bemol" to the next branch, which consumes the whole word.
            accidental = -1;
            ++pos;
        } else if (startsWith(s, pos, "bemol")) {
            accidental = -1;
            pos += 5;
        } else if (startsWith(s, pos, "sostenid")) {
            accidental = 1;
            // The loop after this skips the rest of the word, so "sostenido" and "sostenida" both
            // work.
            pos += 8;
            while (pos < s.size() && isAsciiLetter(s[pos])) ++pos;
        }
    }

    while (pos < s.size() && s[pos] == ' ') ++pos;
    // Only a minor marker is looked for; an empty or other remainder means major. "Am" leaves "m"
    // and gives key 9, scale 2.
    const std::string_view rest = std::string_view(s).substr(pos);
    const bool minor =
        rest == "m" || rest.starts_with("m ") || rest.starts_with("men") || rest.starts_with("min");
    // The outputs are written only once nothing can fail any more. wrap12 handles the ends: "dob"
    // is 0 - 1, which becomes 11.
    key = wrap12(note + accidental);
    scale = minor ? 2 : 1;
    return true;
}

KeyGuess detectKey(const Track& /*track*/, const std::vector<NoteSegment>& notes) {
    KeyGuess guess;
    double hist[12] = {};
    double total = 0.0;
    for (const NoteSegment& n : notes) {
        const int pc = wrap12(roundHalfAway(n.pitch));
        // endHop is inclusive, hence the + 1.
        const double w = static_cast<double>(n.endHop) - n.startHop + 1;
        hist[pc] += w;
        total += w;
    }
    int classes = 0;
    for (double h : hist)
        if (h > 0.0) ++classes;
    // Fewer than 100 hops of notes or three pitch classes are too little evidence, and guess goes
    // back with valid still false.
    if (total < 100.0 || classes < 3) return guess;

    double mean = 0.0;
    for (double h : hist) mean += h;
    mean /= 12.0;
    double centred[12];
    double v = 0.0;
    for (int i = 0; i < 12; ++i) {
        centred[i] = hist[i] - mean;
        v += centred[i] * centred[i];
    }
    // Equal weight in all twelve classes has no variance, so correlate would divide by zero. The
    // answer is then major on key 0 with correlation 0.
    if (!(v > 0.0)) {
        guess.key = 0;
        guess.scale = 1;
        guess.correlation = 0.0f;
        guess.valid = true;
        return guess;
    }

    // Below any possible correlation, so the first candidate is always taken. Later ones must be
    // strictly better: ties keep the lower tonic, and major over minor.
    double best = -2.0;
    int bestKey = 0, bestScale = 1;
    for (int t = 0; t < 12; ++t) {
        const double major = correlate(centred, v, kMajorProfile, t);
        if (major > best) {
            best = major;
            bestKey = t;
            bestScale = 1;
        }
        const double minor = correlate(centred, v, kMinorProfile, t);
        if (minor > best) {
            best = minor;
            bestKey = t;
            bestScale = 2;
        }
    }
    guess.key = bestKey;
    guess.scale = bestScale;
    guess.correlation = static_cast<float>(best);
    guess.valid = true;
    return guess;
}

}  // namespace tavro::pitch
