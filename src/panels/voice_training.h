// The training tab of the Voice Lab window (voice_training.cpp); its drawing helpers and
// confirmations are declared in app/app.h. UI thread only, inside the Voice Lab window.
#pragma once

namespace tavro {

class App;

// The whole "Entrenar" tab, once per frame while it is selected.
void drawVoiceTraining(App& app);
// Sections "1. Audio de la voz" and "2. Dataset"; called by drawVoiceTraining only.
void drawVoiceTrainAudio(App& app);
void drawVoiceTrainDataset(App& app);

}  // namespace tavro
