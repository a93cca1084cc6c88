// A seam for the tests of the automatic mix: when set, it is called on the job thread as each
// track's render starts (index from 0), after the bar has moved to that track's start. Set it
// before the job is submitted and clear it after the job's completion; nothing else uses it.
#pragma once

#include <cstddef>
#include <functional>

namespace tavro {

extern std::function<void(size_t index)> autoMixRenderStarts;

}  // namespace tavro
