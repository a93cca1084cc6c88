// Copying a shared progress record for drawing; any thread.
#include "voice/voice_lab_state.h"

namespace tavro {

VoiceProgressView copyProgress(const std::shared_ptr<VoiceProgress>& progress) {
    VoiceProgressView v;
    if (!progress) return v;
    std::lock_guard<std::mutex> lock(progress->mutex);
    v.step = progress->step;
    v.title = progress->title;
    v.detail = progress->detail;
    v.fraction = progress->fraction;
    return v;
}

}  // namespace tavro
