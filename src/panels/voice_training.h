// The training tab of the Voice Lab window and the drawing helpers its sections share
// (voice_training.cpp). UI thread only, inside the Voice Lab window.
#pragma once

#include <cstdint>
#include <string>

namespace tavro {

class App;

// The whole "Entrenar" tab, once per frame while it is selected.
void drawVoiceTraining(App& app);
// Sections "1. Audio de la voz" and "2. Dataset"; called by drawVoiceTraining only.
void drawVoiceTrainAudio(App& app);
void drawVoiceTrainDataset(App& app);
// A section title in the bold UI font.
void drawTrainHeading(const std::string& text);
// A wrapped note in a colour given as 0xRRGGBB, at full opacity.
void drawTrainMessage(uint32_t colour, const std::string& text);
// The running task's bar (its fraction, no text) and its stage below, or `text` while the
// stage is empty; nothing without a progress record.
void drawTrainTaskProgress(App& app, const std::string& text);
// The confirmations "Preparar de nuevo el dataset" and "Detener el entrenamiento", opened from
// their one-shot flags; once per frame at the end of the tab.
void drawVoiceTrainPopups(App& app);

}  // namespace tavro
