// The TAVRO TUNE window's pieces that other code names: the window itself and its slider over a
// float of the working copy. UI thread only.
#pragma once

#include "app/app.h"

namespace tavro {

// Draws the TAVRO TUNE window (docked "###tune"); once per frame from the workspace.
void drawTune(App& app);

// A slider 130 x scale wide from 0 to `maximum` showing `value` x `factor` in `format`. While it
// is dragged the working copy is held; its release after a change applies the working copy as
// one undo step `undoLabel`.
void tuneSlider(App& app, const char* label, float& value, float maximum, const char* format, float factor,
                const char* undoLabel);

}  // namespace tavro
