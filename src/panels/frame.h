// One UI frame of the program on the application object, as the main loop runs it between the
// UI library's new-frame and render: the tick, then the panels' drawing pass. For the callers
// that drive whole frames themselves (tests, benchmarks). UI thread only.
#pragma once

#include "app/app.h"

namespace tavro {

inline void runFrame(App& app) {
    app.tick();
    app.drawFrame();
}

}  // namespace tavro
