// The plan builder's four small operations (add a step, require a project, select a
// target) and the role guess from a track name. UI thread (called by the parser).
#include "producer/producer_plan.h"

#include <algorithm>
#include <array>

namespace tavro {

namespace {

// A row may fill fewer than six texts; the rest stay empty and must be skipped when matching,
// since an empty text is found in every string.
struct RoleGuessRow {
    std::array<std::string_view, 6> texts;
    TrackRole role;
};

// Plain substring tests on " " + normalised name + " "; the spaces are part of the texts.
constexpr RoleGuessRow kRoleGuess[] = {
    {{"adlib", "ad lib"}, TrackRole::Adlibs},
    {{"doble", "dbl", "double"}, TrackRole::Doubles},
    {{"coro", "armon", "harm", "backing", "bvs"}, TrackRole::Harmonies},
    {{"segunda voz", "2a voz"}, TrackRole::SecondVocal},
    {{" voz", "vocal", " vox", "voice", "acapella", "lead"}, TrackRole::LeadVocal},
    {{"bateria", "drum", " kick", "bombo", "snare", " hat"}, TrackRole::Drums},
    {{" bajo", " bass", " 808"}, TrackRole::Bass},
    {{"beat", "instrumental", " inst ", "pista ", " base", "karaoke"}, TrackRole::Instrumental},
    {{"ambiente", " fx ", " sfx"}, TrackRole::Ambience},
};

// requireProject searches the notes for this same text, so both uses must share the one constant.
const char kNoProjectNote[] = "No hay ningun proyecto abierto: crea o abre uno primero.";

}  // namespace

// The first matching row wins, so the specific rows stand before the general ones. "Segunda voz"
// meets SecondVocal before " voz" could make it LeadVocal, and "Coro voz" becomes Harmonies. An
// empty name matches nothing and gives Other.
TrackRole guessTrackRole(std::string_view name) {
    // The padding lets a text with a leading space match at the start of a word, including the
    // first: " bajo" is found in "Bajo 1" but not in "Contrabajo".
    const std::string s = " " + normalizeRequestText(name) + " ";
    for (const RoleGuessRow& row : kRoleGuess) {
        for (std::string_view text : row.texts) {
            if (!text.empty() && s.find(text) != std::string::npos) return row.role;
        }
    }
    return TrackRole::Other;
}

ProducerContext producerContextFromProject(const Project& project, const std::string& selectedTrackId) {
    ProducerContext ctx;
    // The project parameter is a reference, so calling this already implies an open project.
    ctx.projectOpen = true;
    ctx.selectedTrackId = selectedTrackId;
    ctx.tempo = project.bpm;
    ctx.masterVolumeDb = project.masterVolumeDb;
    ctx.masteringApplied = project.mastering.applied;
    ctx.tracks.reserve(project.tracks.size());
    for (const Track& t : project.tracks) {
        ProducerTrackInfo info;
        info.id = t.id;
        info.name = t.name;
        // A role set in the project is kept; the guess only fills in for Other and goes into the
        // snapshot alone.
        info.role = t.role == TrackRole::Other ? guessTrackRole(t.name) : t.role;
        info.isInstrument = t.kind == TrackKind::Instrument;
        info.hasClips = !t.clips.empty();
        info.mute = t.mute;
        info.solo = t.solo;
        info.volumeDb = t.volumeDb;
        info.pan = t.pan;
        ctx.tracks.push_back(std::move(info));
    }
    return ctx;
}

// Depends on the vocal roles holding the values 0 to 4 of TrackRole. Reordering that enum or
// inserting a role among them changes the result here without a compile error.
bool isVocalRole(TrackRole role) {
    const int32_t v = static_cast<int32_t>(role);
    return v >= 0 && v < 5;
}

// The request and the snapshot are held by reference and must outlive the builder; the track list
// is a copy. Starting from the user's selection lets selectTarget skip a needless first step.
PlanBuilder::PlanBuilder(const std::string& requestText, const ProducerContext& snapshot)
    : request(requestText),
      context(snapshot),
      tracks(snapshot.tracks),
      currentTrack(snapshot.selectedTrackId) {}

void PlanBuilder::addStep(std::string command, std::string argument, std::string label) {
    plan.steps.push_back(PlanStep{std::move(command), std::move(argument), std::move(label)});
}

bool PlanBuilder::requireProject() {
    if (context.projectOpen) return true;
    // Several clauses of one request can fail here, such as "pon el tempo a 95 y guarda"; the
    // search keeps the note from appearing twice.
    if (std::find(plan.notes.begin(), plan.notes.end(), kNoProjectNote) == plan.notes.end()) {
        plan.notes.emplace_back(kNoProjectNote);
    }
    return false;
}

// currentTrack follows the selection as it will be once the steps so far have run, so consecutive
// intents on one track share a single "track.select".
void PlanBuilder::selectTarget(const PlanTarget& target) {
    if (target.isNew) {
        // A new track has no id while the plan is being built, so "@ultima" stands for it both in
        // the step and in currentTrack.
        if (currentTrack != "@ultima") {
            addStep("track.select", "@ultima", "Seleccionar la pista nueva '" + target.name + "'");
        }
        currentTrack = "@ultima";
        return;
    }
    if (currentTrack == target.id) return;
    addStep("track.select", target.id, "Seleccionar la pista '" + target.name + "'");
    currentTrack = target.id;
}

}  // namespace tavro
