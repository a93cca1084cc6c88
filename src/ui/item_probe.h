// A window of the program as a test walking it sees it: with TAVRO_UI_PROBE set to a file path,
// every frame's labelled items (buttons, menu items, tabs, selectables, checkboxes, ...) are
// collected, and the list is written to that file whenever it changes, one item a line:
//   <item id, 8 hex digits> TAB <window name> TAB <label> TAB <x0> TAB <y0> TAB <x1> TAB <y1>
// in window pixels, tabs and line breaks inside names written as spaces (an item labelled "##x"
// is told apart by its id, which a test computes as the UI library does). Every shown window
// (child regions aside) follows as a line of the same form labelled "##window", with the
// window's own id, name and rectangle. Off (and free) without the variable. UI thread only.
#pragma once

#include <string>

namespace tavro::item_probe {

// Installs the collection when TAVRO_UI_PROBE names a file; whether it did. Needs the UI context.
bool startFromEnvironment();

// Ends the frame's list: written (through a temporary file and a rename) when it differs from
// the last one written. Nothing while the probe is off.
void endFrame();

}  // namespace tavro::item_probe
