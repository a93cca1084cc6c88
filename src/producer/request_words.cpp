// The toolkit every intent rule uses on a clause: the word tests, reading numbers in
// digits or Spanish words, number and decibel texts for step labels, the mastering-target
// words, the effect words, and the resolution of the tracks a clause speaks of.
// UI thread (called by the parser); pure apart from the notes target resolution writes.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "producer/producer_plan.h"

namespace tavro {

namespace {

// Turns the words of one clause into facts the rules can act on. A clause keeps its words twice:
// as a list for whole-word and stem tests, and as one space-padded text for phrase and track-name
// tests. The role, effect and mastering lookups take the first match in table or test order, not
// in the order spoken, so moving an entry changes what a request means. resolveTargets builds on
// these lookups to find the tracks a clause names, and targetsOrFallback supplies a track when it
// names none. Input must already be lower case and without accents, as normalizeRequestText leaves
// it.
bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

struct NumberWord {
    std::string_view word;
    double value;
};

// Tried only after a word fails to read as digits. The entries carry no accents because the clause
// text has already lost them.
constexpr NumberWord kNumberWords[] = {
    {"cero", 0},  {"uno", 1},  {"dos", 2},   {"tres", 3},  {"cuatro", 4}, {"cinco", 5}, {"seis", 6},
    {"siete", 7}, {"ocho", 8}, {"nueve", 9}, {"diez", 10}, {"once", 11},  {"doce", 12}, {"medio", 0.5},
};

// An entry with a space in it is matched as a phrase, any other as one whole word.
struct RoleWord {
    std::string_view entry;
    TrackRole role;
};

// Tried in this order; the first entry found in the clause gives the role.
constexpr RoleWord kRoleWords[] = {
    {"voz principal", TrackRole::LeadVocal},
    {"segunda voz", TrackRole::SecondVocal},
    {"pista de fondo", TrackRole::Instrumental},
    {"ad libs", TrackRole::Adlibs},
    {"dobles", TrackRole::Doubles},
    {"doble", TrackRole::Doubles},
    {"doblaje", TrackRole::Doubles},
    {"coros", TrackRole::Harmonies},
    {"coro", TrackRole::Harmonies},
    {"armonias", TrackRole::Harmonies},
    {"armonia", TrackRole::Harmonies},
    {"harmonias", TrackRole::Harmonies},
    {"adlibs", TrackRole::Adlibs},
    {"adlib", TrackRole::Adlibs},
    {"beat", TrackRole::Instrumental},
    {"instrumental", TrackRole::Instrumental},
    {"base", TrackRole::Instrumental},
    {"musica", TrackRole::Instrumental},
    {"bateria", TrackRole::Drums},
    {"drums", TrackRole::Drums},
    {"bajo", TrackRole::Bass},
    {"808", TrackRole::Bass},
    {"ambiente", TrackRole::Ambience},
    {"ambientes", TrackRole::Ambience},
    {"voz", TrackRole::LeadVocal},
    {"vocal", TrackRole::LeadVocal},
    {"cantante", TrackRole::LeadVocal},
    {"lead", TrackRole::LeadVocal},
};
// Pins the table size: adding or removing a role word fails to build until this count is changed
// with it.
static_assert(std::size(kRoleWords) == 28);

// Whole words only, either way: "eq" does not match inside "equipo", and "noise gate" needs both
// words side by side.
bool clauseHasEntry(const ProducerClause& c, std::string_view entry) {
    return entry.find(' ') != std::string_view::npos ? c.hasPhrase(entry) : c.hasWord(entry);
}

// " " + name + " " occurs in the padded clause text.
bool containsName(const ProducerClause& c, const std::string& normalised) {
    // A name made only of symbols normalises to nothing, so no spoken word can refer to it.
    if (normalised.empty()) return false;
    return c.text.find(" " + normalised + " ") != std::string::npos;
}

// A row with fewer than six words leaves empty views at its end, which effectFromWords must skip.
// The key goes into the plan; the display text is for labels.
struct EffectWords {
    std::array<std::string_view, 6> words;
    std::string_view key;
    std::string_view display;
};

// Row order settles a clause with two effects: "reverb con delay" gives "delay", because that row
// stands above "reverb".
constexpr EffectWords kEffects[] = {
    {{"autotune", "auto-tune", "afinacion", "tune", "afinador", "afina"}, "tune", "afinacion automatica"},
    {{"de-esser", "deesser", "desesser", "eses", "sibilancias"}, "deesser", "de-esser"},
    {{"compresor", "compresion", "comprime", "comprimelo", "comprimela"}, "compressor", "compresor"},
    {{"ecualizador", "eq", "ecualizacion", "ecualiza"}, "eq", "ecualizador"},
    {{"puerta", "gate", "noise gate"}, "gate", "puerta de ruido"},
    {{"saturacion", "distorsion", "saturador", "calidez", "satura"}, "saturation", "saturacion"},
    {{"limitador", "limiter"}, "limiter", "limitador"},
    {{"delay", "eco", "retardo"}, "delay", "delay"},
    {{"reverb", "reverberacion", "reverbe", "rever"}, "reverb", "reverb"},
};

}  // namespace

// Builds " sube la voz " from {sube, la, voz}. The outer spaces let a phrase match at either end
// of the clause. The text has to be built before the words are moved out of the argument.
ProducerClause ProducerClause::fromWords(std::vector<std::string> clauseWords) {
    ProducerClause c;
    c.text = " ";
    for (const std::string& w : clauseWords) {
        c.text += w;
        c.text += ' ';
    }
    c.words = std::move(clauseWords);
    return c;
}

// True when some word begins with some stem, so "sub" covers "sube" and "subir". A short stem also
// catches unrelated words, so check the other rules before shortening one.
bool ProducerClause::hasPrefix(std::initializer_list<std::string_view> stems) const {
    for (const std::string& w : words) {
        for (std::string_view stem : stems) {
            if (std::string_view(w).starts_with(stem)) return true;
        }
    }
    return false;
}

bool ProducerClause::hasWord(std::string_view word) const {
    return std::find(words.begin(), words.end(), word) != words.end();
}

// Padding the phrase keeps matches on word borders: "mas alto" is found in "ponlo mas alto" but
// not in "mas altos".
bool ProducerClause::hasPhrase(std::string_view phrase) const {
    std::string padded;
    padded.reserve(phrase.size() + 2);
    padded += ' ';
    padded += phrase;
    padded += ' ';
    return text.find(padded) != std::string::npos;
}

bool ProducerClause::hasAny(std::initializer_list<std::string_view> entries) const {
    for (std::string_view e : entries) {
        if (clauseHasEntry(*this, e)) return true;
    }
    return false;
}

// The normalised words without padding, as quoted back to the user in notes.
std::string ProducerClause::joined() const {
    std::string out;
    for (const std::string& w : words) {
        if (!out.empty()) out += ' ';
        out += w;
    }
    return out;
}

// Reads a number with an optional unit stuck to it: "2,5db" becomes "2.5db", loses its letters and
// gives 2.5. "mp3" is refused, since its last character is a digit and the "m" in front is neither
// sign, digit nor point.
std::optional<double> parseNumberWord(std::string_view word) {
    std::string s(word);
    std::replace(s.begin(), s.end(), ',', '.');
    while (!s.empty() && isAsciiLetter(s.back())) s.pop_back();
    if (!s.empty() && s.back() == '%') s.pop_back();
    if (s.empty()) return std::nullopt;
    std::size_t start = (s[0] == '+' || s[0] == '-') ? 1 : 0;
    // A lone sign is no number.
    if (start >= s.size()) return std::nullopt;
    bool digit = false;
    for (std::size_t i = start; i < s.size(); ++i) {
        if (isDigit(s[i])) {
            digit = true;
        } else if (s[i] != '.') {
            return std::nullopt;
        }
    }
    // Points alone, such as "." or "-.", pass the character test but hold no value.
    if (!digit) return std::nullopt;
    // strtod stops at a second point; the text holds only sign, digits and points, so
    // the C locale's decimal point is the only one it can meet.
    return std::strtod(s.c_str(), nullptr);
}

// Returns the first number in word order along with the word before it. intentVolume uses that
// word to tell a level ("a -6") from a change ("voz 2").
std::optional<ClauseNumber> ProducerClause::findNumber() const {
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        // Articles do not count as a one; "uno" still does, through the table.
        if (w == "un" || w == "una") continue;
        std::optional<double> v = parseNumberWord(w);
        if (!v) {
            for (const NumberWord& nw : kNumberWords) {
                if (w == nw.word) {
                    v = nw.value;
                    break;
                }
            }
        }
        if (!v) continue;
        ClauseNumber n;
        n.value = *v;
        // In "a menos 6" the value becomes -6 and the word before is "a", so "menos" does not hide
        // the preposition. Taking the magnitude first keeps "menos -6" at -6 instead of turning it
        // positive.
        if (i > 0 && words[i - 1] == "menos") {
            n.value = -std::fabs(n.value);
            n.before = i > 1 ? words[i - 2] : std::string();
        } else {
            n.before = i > 0 ? words[i - 1] : std::string();
        }
        return n;
    }
    return std::nullopt;
}

// Whole values print without decimals, others with one: -6 gives "-6", 2.54 gives "2.5". The
// tolerance absorbs the small rounding error of levels kept as float.
std::string formatNumber(double value) {
    char buf[32];
    const double whole = std::round(value);
    if (std::fabs(value - whole) <= 1e-6) {
        // The nearest integer itself, so a value just below zero is "0", not "-0".
        std::snprintf(buf, sizeof buf, "%.0f", whole + 0.0);
    } else {
        std::snprintf(buf, sizeof buf, "%.1f", value);
    }
    return buf;
}

// For labels only: 2.5 gives "+2,5 dB", 0 gives "0 dB". Step arguments use formatNumber, which
// keeps the point.
std::string formatDbLabel(double value) {
    std::string s = formatNumber(value);
    if (value > 0) s.insert(s.begin(), '+');
    std::replace(s.begin(), s.end(), '.', ',');
    return s + " dB";
}

// The first group that matches wins, so "podcast fuerte" is "podcast". A clause with none of these
// words falls to "streaming".
std::string masteringTargetFromWords(const ProducerClause& c) {
    if (c.hasAny({"apple", "itunes", "apple music"})) return "apple";
    if (c.hasAny({"podcast", "hablado", "locucion", "voz hablada"})) return "podcast";
    if (c.hasAny({"fuerte", "alto", "loud", "club", "maximo", "duro"})) return "loud";
    return "streaming";
}

std::string masteringTargetLabel(std::string_view target) {
    if (target == "apple") return "Apple Music (-16 LUFS)";
    if (target == "podcast") return "Podcast (-16 LUFS)";
    if (target == "loud") return "Fuerte (-9 LUFS)";
    return "Streaming: Spotify, YouTube, Tidal (-14 LUFS)";
}

// Table order lets the specific entry win: "la segunda voz" also contains "voz", and "la voz del
// coro" gives the role of "coro", because both entries stand above "voz".
std::optional<TrackRole> roleFromWords(const ProducerClause& c) {
    for (const RoleWord& rw : kRoleWords) {
        if (clauseHasEntry(c, rw.entry)) return rw.role;
    }
    return std::nullopt;
}

// Returns an empty string when no effect is named, and then leaves displayName untouched; the
// pointer may be null.
std::string effectFromWords(const ProducerClause& c, std::string* displayName) {
    for (const EffectWords& e : kEffects) {
        for (std::string_view w : e.words) {
            if (!w.empty() && clauseHasEntry(c, w)) {
                if (displayName) *displayName = std::string(e.display);
                return std::string(e.key);
            }
        }
    }
    return std::string();
}

// Two results matter to callers: mentioned says the clause spoke of tracks, targets says which
// were found. Mentioned with no targets means the request must not slide onto some other track.
// The steps run from the most specific reference to the least, and the first that applies returns.
ResolvedTargets PlanBuilder::resolveTargets(const ProducerClause& c) {
    ResolvedTargets r;
    // 1. The track whose normalised name occurs in the clause, the longest one.
    const ProducerTrackInfo* best = nullptr;
    // With tracks "Coro" and "Coro final", "sube coro final" picks the second, 10 characters
    // against 4. On equal length the earlier track stays.
    std::size_t bestLen = 0;
    for (const ProducerTrackInfo& t : tracks) {
        const std::string n = normalizeRequestText(t.name);
        if (containsName(c, n) && n.size() > bestLen) {
            best = &t;
            bestLen = n.size();
        }
    }
    // 2. The track this plan creates, when its name is longer than any other match.
    if (!lastCreatedName.empty()) {
        const std::string n = normalizeRequestText(lastCreatedName);
        if (containsName(c, n) && (best == nullptr || n.size() > bestLen)) {
            r.mentioned = true;
            // The track does not exist yet, so it has no id; the isNew flag marks it instead.
            r.targets.push_back(PlanTarget{"", lastCreatedName, true});
            return r;
        }
    }
    // 3.
    if (best != nullptr) {
        r.mentioned = true;
        r.targets.push_back(PlanTarget{best->id, best->name, false});
        return r;
    }
    // 4. Every vocal track.
    if (c.hasAny({"las voces", "todas las voces", "todas las vocales"})) {
        r.mentioned = true;
        for (const ProducerTrackInfo& t : tracks) {
            if (isVocalRole(t.role)) r.targets.push_back(PlanTarget{t.id, t.name, false});
        }
        if (r.targets.empty()) {
            plan.notes.emplace_back("No hay pistas de voz (con papel de voz) en el proyecto.");
        }
        return r;
    }
    // 5. Every track.
    if (c.hasAny({"todas", "todas las pistas"})) {
        // "todas las voces" also contains "todas", so the vocal test has to come first or the beat
        // would be included.
        r.mentioned = true;
        for (const ProducerTrackInfo& t : tracks) r.targets.push_back(PlanTarget{t.id, t.name, false});
        return r;
    }
    // 6. Role words.
    if (const std::optional<TrackRole> role = roleFromWords(c)) {
        const RoleWord rw{"", *role};
        r.mentioned = true;
        const ProducerTrackInfo* found = nullptr;
        for (const ProducerTrackInfo& t : tracks) {
            if (t.role == rw.role) {
                found = &t;
                break;
            }
        }
        // "voz" on a project without a lead vocal takes the first track with another vocal role.
        if (found == nullptr && rw.role == TrackRole::LeadVocal) {
            for (const ProducerTrackInfo& t : tracks) {
                if (isVocalRole(t.role)) {
                    found = &t;
                    break;
                }
            }
        }
        if (found != nullptr) {
            r.targets.push_back(PlanTarget{found->id, found->name, false});
        } else {
            plan.notes.push_back(std::string("No encuentro ninguna pista de ") + roleLabel(rw.role) +
                                 ": asigna el papel en el Inspector o di el nombre de la pista.");
        }
        return r;
    }
    // 7. The master bus.
    if (c.hasAny({"master", "general", "salida"})) {
        // Checked last, so a track that is itself called "Master" wins over the bus.
        r.mentioned = true;
        r.targets.push_back(PlanTarget{"@master", "Master", false});
        return r;
    }
    return r;
}

// Falls back in order: the previous targets if allowed, the track this plan just created, the
// selected track. When all fail, a note asks for a track and the list is empty, so the caller's
// loop does nothing.
std::vector<PlanTarget> PlanBuilder::targetsOrFallback(const ProducerClause& c, bool usePrevious) {
    ResolvedTargets r = resolveTargets(c);
    // Returned even when empty; falling through would apply the request to a track the user did
    // not name.
    if (r.mentioned) return r.targets;
    if (usePrevious && !lastTargets.empty()) return lastTargets;
    // This marker is not a track id, so it must be handled before the search by id.
    if (currentTrack == "@ultima") return {PlanTarget{"", lastCreatedName, true}};
    for (const ProducerTrackInfo& t : tracks) {
        if (t.id == currentTrack) return {PlanTarget{t.id, t.name, false}};
    }
    plan.notes.push_back("No se a que pista aplicarlo: selecciona una pista o di su nombre (\"" + c.joined() +
                         "\").");
    return {};
}

// Asks the question without a trace: resolveTargets may add notes, and they are cut off again. A
// caller that then resolves for real gets them once instead of twice.
bool PlanBuilder::namesTracks(const ProducerClause& c) {
    const std::size_t notes = plan.notes.size();
    const bool mentioned = resolveTargets(c).mentioned;
    plan.notes.resize(notes);
    return mentioned;
}

}  // namespace tavro
