// The mixing and inspection panels' shared pieces: the strip context and channel strip of
// the mixer, the effect-chain strip and the routing block (drawn in the strips and in the
// inspector), the EQ response plot of the effect editor, and the inspector's row functions
// and sections. The windows themselves (drawMixer, drawFxEditor, drawInspector) are declared
// in app/app.h for the workspace. UI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/app.h"
#include "imgui.h"

namespace tavro {

// What every strip of one mixer frame shares; pendingBusRemoval is set by a bus strip's
// "Quitar bus" and carried out after all strips are drawn.
struct StripContext {
    ImDrawList* drawList = nullptr;
    float width = 86.0f;
    float height = 220.0f;
    float s = 1.0f;
    App* app = nullptr;
    std::string pendingBusRemoval;
    // The strips drawn this frame (left x of each), all of the context's height from stripTop;
    // strips out of view are not listed.
    std::vector<float> drawnStripX;
    float stripTop = 0.0f;
};

// One strip at the cursor; track strips pass the track, bus strips the bus, the master
// neither (isMaster). Ends with the cursor 6 x s right of the strip, at its top.
void drawChannelStrip(StripContext& ctx, const char* imguiId, const std::string& name, uint32_t colour,
                      float* volumeDb, float* pan, bool* mute, bool* solo, bool* polarity,
                      const MeterState& meter, bool selected, bool isMaster, const std::string& selectId,
                      std::vector<Effect>& chain, Track* track, Bus* bus);

// The insert chain of a track, bus or the master: one slot per effect and the add button.
// The chain must stay valid for the call; it is changed only after every slot is drawn.
// `listHeight` > 0: the slots scroll in a list at most that tall, the add button stays below it.
void drawFxChain(App& app, std::vector<Effect>& chain, const char* idScope, bool compact,
                 bool offerVocalChain, float listHeight = 0.0f);

// The output selector, the send sliders and "+ Envio" of one track of the project.
void drawRouting(App& app, Track& track, bool compact);

// The EQ's frequency response at the cursor over the available width.
void drawEqResponse(App& app, const Effect& eq, float height);

// The inspector's rows: a read-only label and value, and a drag box whose drag is one undo step
// (taken at its first change) and that marks the project modified on every change.
void drawPropertyRow(App& app, const char* label, const std::string& value);
bool drawUndoSlider(App& app, const char* label, float& value, float speed, float minValue, float maxValue,
                    const char* format, const char* undoLabel);

// The inspector's sections, by id so that an edit that re-sorts or removes records ends
// the section quietly.
void drawTrackInspector(App& app, const std::string& trackId);
void drawClipInspector(App& app, const std::string& clipId);
void drawMidiClipInspector(App& app, const std::string& clipId);

// The popups of the chain and routing blocks: inside a strip's compact effects area (tight
// spacing, no padding) they begin with the window's own padding and spacing restored.
bool beginPanelPopup(const char* id);
bool beginPanelContextPopup(const char* id);
void endPanelPopup();

// While alive, the current window's filled shapes are drawn without their anti-aliased fringe,
// as long as the style draws a frame border of at least 1 px: that border covers the edge of
// every frame filled inside, so framed buttons and sliders look the same from about half the
// triangles (the software renderer's cost in a mixer of many strips). Shapes without a border
// (grabs, arrows, knobs) are drawn outside it.
class BorderedFills {
public:
    BorderedFills();
    ~BorderedFills();
    BorderedFills(const BorderedFills&) = delete;
    BorderedFills& operator=(const BorderedFills&) = delete;

private:
    ImDrawList* drawList_ = nullptr;
    ImDrawListFlags flags_ = 0;
};

// Text helpers of these panels: plain text in an 0xRRGGBB colour, bold text.
void panelText(uint32_t rgb, const std::string& text);
void panelBold(const std::string& text);

}  // namespace tavro
