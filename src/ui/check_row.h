// One check of a report: a green tick or a red cross, then its label, with the next item on
// the same line. UI thread only.
#pragma once

namespace tavro {

// The check icon (green 0x3DDA92) when ok, else the cross (red 0xFF455D), 12 x scale in a
// space 16 x scale wide and one line high, then the label.
void drawCheckRow(float scale, bool ok, const char* label);

}  // namespace tavro
