// TAVRO PRODUCER's records: the plan of command steps, the project snapshot the request
// parser reads, one clause of a request with its word tests, and the plan builder that
// the parser and every intent rule write into. Pure data and pure functions; the parser
// runs on the UI thread but touches nothing outside the snapshot it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/project.h"
#include "producer/plan_step.h"

namespace tavro {

// One track of the snapshot. For a track whose role is other, `role` holds the role
// guessed from its name.
struct ProducerTrackInfo {
    std::string id;
    std::string name;
    TrackRole role = TrackRole::Other;
    bool isInstrument = false;
    bool hasClips = false;
    bool mute = false;
    bool solo = false;
    float volumeDb = 0.0f;
    float pan = 0.0f;
};

// The read-only snapshot of the project, taken on the UI thread just before parsing.
// Without a project every other field keeps its default.
struct ProducerContext {
    bool projectOpen = false;
    std::vector<ProducerTrackInfo> tracks;  // project order
    std::string selectedTrackId;
    double tempo = 120.0;
    float masterVolumeDb = 0.0f;
    bool masteringApplied = false;
};

// A track an intent acts on. An empty id with `isNew` is the track an earlier step of
// the plan creates; "@master" is the master bus.
struct PlanTarget {
    std::string id;
    std::string name;
    bool isNew = false;

    bool operator==(const PlanTarget&) const = default;
};

// A number read from a clause, with the word just before it (the word before "menos"
// when the number was negated by it), empty when the number opens the clause.
struct ClauseNumber {
    double value = 0.0;
    std::string before;
};

// One clause of a normalised request: its words, and the same words joined by single
// spaces with one space before the first and after the last.
struct ProducerClause {
    std::string text;
    std::vector<std::string> words;

    static ProducerClause fromWords(std::vector<std::string> words);

    // Some word begins with some entry (a word equal to it counts).
    bool hasPrefix(std::initializer_list<std::string_view> stems) const;
    // Some word equals the text exactly.
    bool hasWord(std::string_view word) const;
    // " " + phrase + " " occurs in the padded text: whole consecutive words only.
    bool hasPhrase(std::string_view phrase) const;
    // An entry with a space is tested as a phrase, any other as an exact word.
    bool hasAny(std::initializer_list<std::string_view> entries) const;
    // The first number of the clause (digits or Spanish number words).
    std::optional<ClauseNumber> findNumber() const;
    // The words joined by single spaces (the padded text without its outer spaces).
    std::string joined() const;
};

// Kind of the last intent that acted; the follow-up rule repeats volume, pan and effect.
enum class PlanIntent : int32_t {
    None = 0,
    Volume = 1,
    Pan = 2,
    Effect = 3,
    Other = 6,
};

// The result of target resolution: the tracks, and whether the clause spoke of any.
struct ResolvedTargets {
    std::vector<PlanTarget> targets;
    bool mentioned = false;
};

// The working state of one parse. Lives for one call of the parser.
struct PlanBuilder {
    const std::string& request;  // as typed: names keep the user's case and accents
    const ProducerContext& context;
    ProducerPlan plan;
    std::vector<ProducerTrackInfo> tracks;  // the list every track search uses
    std::string currentTrack;               // "@ultima": the track the plan created
    std::string lastCreatedName;
    PlanIntent lastIntent = PlanIntent::None;
    double lastSign = 1.0;
    std::vector<PlanTarget> lastTargets;
    std::size_t nameCursor = 0;
    const std::vector<ProducerClause>* clauses = nullptr;
    std::size_t clauseIndex = 0;

    PlanBuilder(const std::string& requestText, const ProducerContext& snapshot);

    void addStep(std::string command, std::string argument, std::string label);
    // True with a project; otherwise adds the missing-project note once per plan.
    bool requireProject();
    // Makes the target the plan's current track, adding "track.select" when it changes.
    void selectTarget(const PlanTarget& target);

    // The tracks the clause speaks of (named, new, "las voces", "todas", role, master).
    ResolvedTargets resolveTargets(const ProducerClause& clause);
    // resolveTargets, else the previous targets (when allowed), the new track, the
    // current track, or a note and nothing.
    std::vector<PlanTarget> targetsOrFallback(const ProducerClause& clause, bool usePrevious);
    // Whether the clause names tracks; notes the check adds are taken out again.
    bool namesTracks(const ProducerClause& clause);

    // Runs the dispatch table on one clause.
    void interpretClause(const ProducerClause& clause);

    // Intent rules. Each returns true when it took the clause.
    bool intentUndo(const ProducerClause& c);
    bool intentRedo(const ProducerClause& c);
    bool intentProduction(const ProducerClause& c);
    bool intentMidi(const ProducerClause& c);
    bool intentView(const ProducerClause& c);
    bool intentMastering(const ProducerClause& c);
    bool intentExport(const ProducerClause& c);
    bool intentBus(const ProducerClause& c);
    bool intentCreateTrack(const ProducerClause& c);
    bool intentRename(const ProducerClause& c);
    bool intentDuplicateDelete(const ProducerClause& c);
    bool intentEffect(const ProducerClause& c);
    bool intentTempo(const ProducerClause& c);
    bool intentKey(const ProducerClause& c);
    bool intentVolume(const ProducerClause& c, bool continuation);
    bool intentPan(const ProducerClause& c, bool continuation);
    bool intentMuteSolo(const ProducerClause& c);
    bool intentTransport(const ProducerClause& c);
    bool intentSave(const ProducerClause& c);
    bool intentAnalyze(const ProducerClause& c);
    bool intentImport(const ProducerClause& c);
    bool intentFollowUp(const ProducerClause& c);

    // The effect step(s) of one effect kind on one target (reverb as a send unless
    // `asInsert`); "@master" gets a note instead.
    void addEffectSteps(const PlanTarget& target, const std::string& kind, const std::string& displayName,
                        bool vocalChain, bool asInsert);
};

// Steps 3 and 4 of the snapshot an open project gives: `projectOpen` set, the selected
// id, tempo, master level, the mastering flag and every track in project order, a track
// of role other carrying the role guessed from its name (the project is not changed).
// The application's `snapshotProducerContext` returns the defaults without a project and
// this record with one.
ProducerContext producerContextFromProject(const Project& project, const std::string& selectedTrackId);

// Role guessed from a track name (substring tests on the padded normalised name).
TrackRole guessTrackRole(std::string_view name);
// lead_vocal, second_vocal, doubles, harmonies and adlibs.
bool isVocalRole(TrackRole role);

// ASCII lower case, Latin accents folded, # , - . : ; kept, everything else one space;
// no leading, trailing or repeated spaces. Invalid UTF-8 only gives spaces.
std::string normalizeRequestText(std::string_view text);
// Words cut at spaces, trailing , . : ; stripped, empty words dropped.
std::vector<std::string> splitRequestWords(std::string_view text);
// The clauses of a request: sentences cut at ";" and at "," or "." not between digits,
// then at the clause words (y, e, luego, despues, tambien, ademas, entonces).
std::vector<ProducerClause> splitRequestClauses(std::string_view request);

// A number written as one word: "-6", "2,5", ".5", "2db", "95bpm", "50%"; none for "mp3".
std::optional<double> parseNumberWord(std::string_view word);
// No decimals within 1e-6 of an integer, else one ("%.1f"); at most 31 characters.
std::string formatNumber(double value);
// formatNumber with a "+" above zero, a decimal comma and " dB".
std::string formatDbLabel(double value);

// "apple", "podcast", "loud" or "streaming" from the clause's words.
std::string masteringTargetFromWords(const ProducerClause& clause);
std::string masteringTargetLabel(std::string_view target);

// The role the clause's role words give (the first of 28 entries found), or none.
std::optional<TrackRole> roleFromWords(const ProducerClause& clause);

// The effect the clause names: its kind key ("compressor", ...) or "" when none;
// `displayName` receives the Spanish name used in labels.
std::string effectFromWords(const ProducerClause& clause, std::string* displayName = nullptr);

// The help text of the assistant's replies.
const std::string& producerHelpText();

// Turns one Spanish request into a plan. Pure: reads only the snapshot; never throws
// for any input text.
ProducerPlan parseProducerRequest(const std::string& request, const ProducerContext& context);

}  // namespace tavro
