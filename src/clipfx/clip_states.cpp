// The TUNE and restoration blocks (UI thread).
#include "clipfx/clip_states.h"

namespace tavro {

bool TuneState::analysisMatches(const std::string& mediaId, int64_t offset, int64_t length) const {
    if (track == nullptr || track->midi.empty()) return false;
    return analysedMediaId == mediaId && analysedOffset == offset && analysedLength == length;
}

void TuneState::reset() {
    const int32_t next = generation + 1;
    *this = TuneState{};
    generation = next;
}

void RestoreState::reset() {
    const int32_t next = generation + 1;
    *this = RestoreState{};
    generation = next;
}

}  // namespace tavro
