// Cutting a finished recording into take segments (one per pass when loop recording).
// The take operations on the project (addTake, takeGroupClips, selectTake) are members
// of tavro::Project in project.h. Pure; any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "model/project.h"

namespace tavro {

// skipFrames is the latency compensation; segments shorter than minimumLength are left
// out unless minimumLength is below 2.
std::vector<TakeSegment> takeSegments(int64_t recordingStart, int64_t skipFrames, int64_t recordedFrames,
                                      bool loopRecording, int64_t loopStart, int64_t loopEnd,
                                      int64_t minimumLength);

}  // namespace tavro
