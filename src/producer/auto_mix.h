// The automatic mix's preparation: a copy of the project prepared by track role (vocal
// chains, one shared reverb bus with sends, spread doubles and harmonies), the copies in
// which one track sounds alone for measuring it, the gain staging from the measured
// loudness, and the application of the result to the live project. Pure functions of their
// inputs; UI thread (the measurement job only renders the measuring copies).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "model/project.h"

namespace tavro {

// Integrated loudness target of a role in LUFS; other (and any value above ambience) -23.
double autoMixTarget(TrackRole role);
// Level of a vocal role's reverb send in dB; 0 for the roles that get none.
float autoMixSendDb(TrackRole role);

// One automatic mix, shared between its job and its completion.
struct AutoMixPrep {
    Project project;                          // the prepared copy
    std::vector<std::string> measureTrackIds;  // tracks with clips and not muted, in order
    std::vector<std::string> report;          // Spanish lines, in the order they were added
    std::string error;                        // the refusal when nothing can be mixed
    bool ok = false;
    std::vector<std::string> newBusIds;       // the buses the preparation added

    // Sets the prepared faders from the measured loudness by track id (LUFS; -200 means not
    // measured; tracks without an entry are skipped) and appends the level lines.
    void stageGains(const std::map<std::string, double>& lufsByTrack);
};

// Copies the project and prepares the copy; `ok` false with `error` when no track has clips
// and is unmuted.
AutoMixPrep buildAutoMixPrep(const Project& project);

// A copy of the prepared project in which only `trackId` sounds, straight into a bare master
// at 0 dB with the mastering record reset.
Project makeMeasuringCopy(const Project& prepared, const std::string& trackId);

// Copies the prepared result into the live project: the buses the preparation added appended
// (a bus the user deleted meanwhile does not come back), then for every
// live track with a prepared twin its inserts, role, volume, pan and the sends whose bus the
// live project has; the master at the prepared level. Takes no undo checkpoint.
void applyAutoMix(Project& live, const AutoMixPrep& prep);

}  // namespace tavro
