// Preset layouts and panel contents for the dock tests (the application's own workspace code
// lives with the application object; this one only exercises the dock layer the same way).
#include "workspace_model.h"

#include <cmath>
#include <cstdio>

#include "imgui_internal.h"
#include "ui/dock.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace tavro::test {

using dock::Dir;

// Builds a dock layout by name and, frame by frame, draws the panels that live in it. buildPreset
// rebuilds the tree under the node from dockId(), notes its regions in `nodes` and decides in
// `flags` which panels are open. draw() then submits the dock space and walks a table of panels,
// skipping the closed ones and recording in lastBegin what each begin returned. The panel bodies
// show fixed sample content; the few values their widgets can change sit in function statics,
// shared by all Workspace objects.
unsigned Workspace::dockId() const { return dock::spaceId(kDockName); }

// Starts from an empty node, splits off the regions, docks windows by the ### part of their title
// and finishes the tree. A name that matches no branch gets the four-region layout of the last
// one. Docking and opening are separate: several windows are given a place while their flag stays
// false.
void Workspace::buildPreset(const std::string& name, ImVec2 size) {
    const ImGuiID id = dockId();
    // Dropping the old tree first lets a second call switch layouts instead of splitting what is
    // there.
    dock::builderRemoveNode(id);
    dock::builderAddNode(id);
    // The split ratios divide this size, so it is set before the first split.
    dock::builderSetNodeSize(id, size);
    PanelFlags& f = flags;
    // Everything is closed here, so each branch names only the panels it opens, and nothing stays
    // open from the previous preset.
    f.browser = f.inspector = f.mixer = f.playlist = f.history = f.voicelab = f.monitor = false;
    f.tune = f.restore = f.stems = f.pianoroll = f.lyrics = false;
    nodes = {};
    ImGuiID down = 0, side = 0;
    if (name == "Edicion") {
        ImGuiID rest = 0;
        // Split off first, the right column keeps the full height; the bottom takes 22 percent of
        // what remains. For 1000 x 1000, leaving separators aside: right 240 wide, bottom 760 x
        // 220, centre 760 x 780.
        dock::builderSplitNode(id, Dir::Right, 0.24f, &nodes.right, &rest);
        dock::builderSplitNode(rest, Dir::Down, 0.22f, &nodes.bottom, &nodes.centre);
        dock::builderDockWindow("###inspector", nodes.right);
        dock::builderDockWindow("###history", nodes.right);
        dock::builderDockWindow("###mixer", nodes.bottom);
        dock::builderDockWindow("###playlist", nodes.centre);
        f.inspector = f.mixer = f.playlist = f.history = true;
        down = nodes.bottom;
        side = nodes.right;
    } else if (name == "Mezcla") {
        ImGuiID topPart = 0;
        // Here the bottom comes first, so the mixer spans the full width with 58 percent of the
        // height, and the right column reaches only through the part above it.
        dock::builderSplitNode(id, Dir::Down, 0.58f, &nodes.bottom, &topPart);
        dock::builderSplitNode(topPart, Dir::Right, 0.24f, &nodes.right, &nodes.centre);
        dock::builderDockWindow("###mixer", nodes.bottom);
        dock::builderDockWindow("###inspector", nodes.right);
        dock::builderDockWindow("###browser", nodes.right);
        dock::builderDockWindow("###playlist", nodes.centre);
        f.browser = f.inspector = f.mixer = f.playlist = true;
        down = nodes.bottom;
        side = nodes.right;
    } else if (name == "Movil") {
        dock::builderSplitNode(id, Dir::Down, 0.42f, &nodes.bottom, &nodes.top);
        dock::builderDockWindow("###playlist", nodes.top);
        for (const char* w : {"###mixer", "###browser", "###inspector", "###history", "###voicelab"})
            dock::builderDockWindow(w, nodes.bottom);
        f.browser = f.inspector = f.mixer = f.playlist = true;
        // With one lower region there is no side column, so both groups of shared panels go there.
        down = side = nodes.bottom;
    } else if (name == "Voice Lab") {
        ImGuiID rest = 0;
        dock::builderSplitNode(id, Dir::Left, 0.22f, &nodes.left, &rest);
        dock::builderSplitNode(rest, Dir::Down, 0.35f, &nodes.bottom, &nodes.centre);
        dock::builderDockWindow("###browser", nodes.left);
        dock::builderDockWindow("###voicelab", nodes.centre);
        dock::builderDockWindow("###playlist", nodes.bottom);
        f.playlist = f.browser = f.voicelab = true;
        down = nodes.bottom;
        side = nodes.centre;
    } else {
        ImGuiID rest = 0, rest2 = 0;
        dock::builderSplitNode(id, Dir::Left, 0.19f, &nodes.left, &rest);
        // Each ratio applies to what the split before it left. For a width of 1000, left is 190,
        // right is 0.21 x 810 = 170 and about 640 remains for the bottom and centre.
        dock::builderSplitNode(rest, Dir::Right, 0.21f, &nodes.right, &rest2);
        dock::builderSplitNode(rest2, Dir::Down, 0.36f, &nodes.bottom, &nodes.centre);
        dock::builderDockWindow("###browser", nodes.left);
        dock::builderDockWindow("###inspector", nodes.right);
        dock::builderDockWindow("###history", nodes.right);
        dock::builderDockWindow("###mixer", nodes.bottom);
        dock::builderDockWindow("###voicelab", nodes.centre);
        dock::builderDockWindow("###playlist", nodes.centre);
        f.browser = f.inspector = f.mixer = f.playlist = true;
        down = nodes.bottom;
        side = nodes.right;
    }
    // Shared by all presets: `down` and `side` were set by every branch, and builderFinish must
    // come after the last docking.
    dock::builderDockWindow("###tune", down);
    dock::builderDockWindow("###pianoroll", down);
    for (const char* w : {"###restore", "###lyrics", "###stems", "###monitor"})
        dock::builderDockWindow(w, side);
    dock::builderFinish(id);
}

namespace {

ImU32 col(uint32_t rgb, float a = 1.0f) { return colorU32(rgb, a); }

// Paints a still picture of a track view: the results of the buttons are not used, and everything
// below them goes straight to the draw list without taking part in layout.
void drawPlaylistBody() {
    const float s = 1.0f;
    static const uint32_t trackColours[] = {0x8965FF, 0x34D7EF, 0x3DDA92, 0xF28C38, 0xF5BB4B, 0xFF455D};
    static const char* names[] = {"Voz principal", "Coros", "Guitarra", "Bajo", "Bateria", "Ambiente"};
    iconButton("toStart", IconToStart, 26 * s, false, false, "Al inicio", ThemeColor::Accent);
    ImGui::SameLine();
    iconButton("play", IconPlay, 26 * s, false, false, "Reproducir", ThemeColor::Success);
    ImGui::SameLine();
    iconButton("stop", IconStop, 26 * s, false, false, "Detener", ThemeColor::Accent);
    ImGui::SameLine();
    iconButton("rec", IconRecord, 26 * s, false, false, "Grabar", ThemeColor::Error);
    ImGui::SameLine();
    iconButton("loop", IconLoop, 26 * s, true, false, "Bucle", ThemeColor::Info);
    ImGui::SameLine();
    iconButton("split", IconSplit, 26 * s, false, true, "Dividir", ThemeColor::Accent);
    ImGui::SameLine();
    ImGui::PushFont(uiFonts().mono);
    ImGui::TextColored(ImVec4(0.66f, 0.54f, 1.0f, 1.0f), "  003.2.480   120.0 BPM   4/4");
    ImGui::PopFont();

    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 p0 = ImGui::GetCursorScreenPos();
    const float w = ImGui::GetContentRegionAvail().x, h = ImGui::GetContentRegionAvail().y;
    const float header = 150, ruler = 22, lane = 54;
    // The lanes need room beside the track headers and below the ruler; under 170 x 32 pixels
    // nothing but the toolbar is drawn.
    if (w < header + 20 || h < ruler + 10) return;
    dl->AddRectFilled(p0, ImVec2(p0.x + w, p0.y + ruler), col(ThemeColor::DeepBg));
    const float bar = 96;
    for (int b = 0; header + b * bar < w; ++b) {
        const float x = p0.x + header + b * bar;
        dl->AddLine(ImVec2(x, p0.y + 10), ImVec2(x, p0.y + ruler), col(ThemeColor::Border));
        char t[16];
        std::snprintf(t, sizeof t, "%d", b + 1);
        dl->AddText(ImVec2(x + 3, p0.y + 3), col(ThemeColor::Muted), t);
    }
    dl->AddRectFilled(ImVec2(p0.x + header + 2 * bar, p0.y), ImVec2(p0.x + header + 6 * bar, p0.y + 6),
                      col(ThemeColor::Info, 0.6f));
    for (int t = 0; t < 6; ++t) {
        const float y = p0.y + ruler + t * lane;
        // Only whole lanes are drawn. At a height of 200 the third ends at 22 + 3 x 54 = 184 and
        // the fourth would end at 238, so three appear.
        if (y + lane > p0.y + h) break;
        dl->AddRectFilled(ImVec2(p0.x, y), ImVec2(p0.x + header - 2, y + lane - 2), col(ThemeColor::PanelBg));
        dl->AddRectFilled(ImVec2(p0.x, y), ImVec2(p0.x + 4, y + lane - 2), col(trackColours[t]));
        dl->AddText(ImVec2(p0.x + 12, y + 8), col(ThemeColor::Text), names[t]);
        dl->AddText(ImVec2(p0.x + 12, y + 28), col(ThemeColor::Muted), "M  S  R");
        dl->AddLine(ImVec2(p0.x + header, y + lane - 1), ImVec2(p0.x + w, y + lane - 1),
                    col(ThemeColor::Border, 0.6f));
        for (int c = 0; c < 3; ++c) {
            // Starts are 2.3 bars apart and a clip is 1.4 or 2.0 bars long, so clips in a lane
            // never touch; the t % 3 term staggers the lanes.
            const float x0 = p0.x + header + (0.3f + c * 2.3f + (t % 3) * 0.4f) * bar;
            const float x1 = std::min(p0.x + w - 4, x0 + (1.4f + (t % 2) * 0.6f) * bar);
            if (x0 >= x1) continue;
            dl->AddRectFilled(ImVec2(x0, y + 3), ImVec2(x1, y + lane - 5),
                              col(mixColor(ThemeColor::WindowBg, trackColours[t], 0.35f)), 3);
            dl->AddRect(ImVec2(x0, y + 3), ImVec2(x1, y + lane - 5), col(trackColours[t], 0.9f), 3);
            const float mid = y + lane * 0.5f;
            for (float x = x0 + 3; x < x1 - 3; x += 2) {
                // The waveform depends only on track, clip and offset within the clip, so every
                // frame draws the same. `a` stays between 0.05 and 0.95, which keeps the line
                // within about 18 of the lane's 27 pixels on either side of the middle.
                const float a =
                    0.5f + 0.45f * std::sin((x - x0) * 0.11f + t) * std::sin((x - x0) * 0.023f + c);
                const float amp = (lane - 16) * 0.5f * std::fabs(a);
                dl->AddLine(ImVec2(x, mid - amp), ImVec2(x, mid + amp), col(trackColours[t], 0.8f));
            }
        }
    }
    const float px = p0.x + header + 2.6f * bar;
    dl->AddLine(ImVec2(px, p0.y), ImVec2(px, p0.y + h), col(ThemeColor::Text), 1.5f);
}

void drawMixerBody() {
    // Static because the knobs and faders write through pointers into these arrays and must find
    // the values again next frame.
    static float vol[7] = {-3.5f, -6.0f, -9.0f, -4.0f, -2.0f, -12.0f, 0.0f};
    static float pan[7] = {0.0f, -0.35f, 0.4f, 0.0f, 0.0f, 0.6f, 0.0f};
    static const char* names[] = {"Voz", "Coros", "Guitarra", "Bajo", "Bateria", "Ambiente", "Master"};
    const float avail = ImGui::GetContentRegionAvail().y;
    // 120 pixels are kept for the name, knob, buttons and readout: 400 available gives 280, while
    // 150 gives the floor of 60.
    const float faderH = std::max(60.0f, avail - 120.0f);
    for (int i = 0; i < 7; ++i) {
        if (i) ImGui::SameLine(0, i == 6 ? 24.0f : 8.0f);
        // Grouping makes the whole strip one item, so SameLine at the top of the next turn puts
        // the next strip beside it.
        ImGui::BeginGroup();
        ImGui::PushID(i);
        ImGui::TextUnformatted(names[i]);
        panKnob("pan", &pan[i], 34.0f, nullptr);
        toggleButton("M", i == 5, ThemeColor::Warning, ImVec2(22, 18), "Silenciar");
        ImGui::SameLine(0, 3);
        toggleButton("S", i == 0, ThemeColor::Info, ImVec2(22, 18), "Solo");
        volumeFader("vol", &vol[i], ImVec2(30, faderH), nullptr);
        ImGui::SameLine(0, 4);
        const float level = vol[i] - 6.0f + 3.0f * std::sin(float(i));
        levelMeter(ImVec2(13, faderH), level, level - 1.5f, level + 2.0f, level + 1.0f, i == 6);
        ImGui::PushFont(uiFonts().mono);
        ImGui::TextUnformatted(formatDb(vol[i]).c_str());
        ImGui::PopFont();
        ImGui::PopID();
        ImGui::EndGroup();
    }
}

void drawBrowserBody() {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    static const char* entries[] = {"..",
                                    "Tomas",
                                    "Samples",
                                    "voz_estrofa.wav",
                                    "coros_final.flac",
                                    "base_120bpm.mp3",
                                    "guitarra_limpia.wav",
                                    "bajo_di.wav",
                                    "ambiente_lluvia.flac"};
    ImGui::TextDisabled("Musica / Proyecto");
    ImGui::Separator();
    for (int i = 0; i < 9; ++i) {
        const ImVec2 p = ImGui::GetCursorScreenPos();
        const float hgt = ImGui::GetTextLineHeight();
        const int kind = i == 0 ? IconUp : i < 3 ? IconFolder : IconWaveform;
        drawIcon(dl, kind, ImVec2(p.x + hgt * 0.5f, p.y + hgt * 0.5f), hgt * 0.9f,
                 col(i < 3 ? ThemeColor::Warning : ThemeColor::Info));
        ImGui::SetCursorScreenPos(ImVec2(p.x + hgt + 6, p.y));
        ImGui::Selectable(entries[i], i == 3);
    }
    ImGui::Spacing();
    pendingBadge("Favoritos");
}

void drawInspectorBody() {
    static float gain = -3.5f, panV = 0.0f;
    static int role = 0;
    ImGui::PushFont(uiFonts().bold);
    ImGui::TextUnformatted("Pista: Voz principal");
    ImGui::PopFont();
    ImGui::Separator();
    ImGui::SliderFloat("Volumen", &gain, -60.0f, 6.0f, "%.1f dB");
    ImGui::SliderFloat("Panorama", &panV, -1.0f, 1.0f, "%.2f");
    const char* roles[] = {"Voz principal", "Segunda voz", "Coros", "Instrumental"};
    ImGui::Combo("Rol", &role, roles, 4);
    bool mute = false, solo = false;
    ImGui::Checkbox("Silencio", &mute);
    ImGui::SameLine();
    ImGui::Checkbox("Solo", &solo);
    ImGui::SameLine();
    helpMarker("Solo silencia las demas pistas.");
    ImGui::Spacing();
    ImGui::TextDisabled("Efectos");
    // Width -1 stretches the button to 1 pixel short of the right edge.
    for (const char* fx : {"Ecualizador", "Compresor", "De-esser", "Reverb"})
        ImGui::Button(fx, ImVec2(-1, 0));
}

void drawListBody(const char* title, std::initializer_list<const char*> rows) {
    ImGui::PushFont(uiFonts().bold);
    ImGui::TextUnformatted(title);
    ImGui::PopFont();
    ImGui::Separator();
    // The row is passed as an argument, not as the format, since one of them holds a percent sign.
    for (const char* r : rows) ImGui::BulletText("%s", r);
}

}  // namespace

void Workspace::draw() {
    // The dock space is submitted before the windows docked in it, as ImGui requires.
    dock::dockSpaceOverViewport(dockId());
    struct Panel {
        const char* title;
        const char* key;
        bool* flag;
        void (*body)();
    };
    PanelFlags& f = flags;
    // Text before ### is what the tab shows, the rest is the window's identity, so it must match
    // the names used in buildPreset. The flag is passed by pointer so that closing the tab can
    // clear it.
    const Panel panels[] = {
        {"Playlist###playlist", "playlist", &f.playlist, drawPlaylistBody},
        {"Navegador###browser", "browser", &f.browser, drawBrowserBody},
        {"Inspector###inspector", "inspector", &f.inspector, drawInspectorBody},
        {"Mezclador###mixer", "mixer", &f.mixer, drawMixerBody},
        {"Voice Lab###voicelab", "voicelab", &f.voicelab,
         [] {
             drawListBody("Conversion de voz", {"Modelo: ninguno", "Clip: voz_estrofa.wav"});
         }},
        {"TAVRO TUNE###tune", "tune", &f.tune, [] { drawListBody("TAVRO TUNE", {"Sin analisis"}); }},
        {"Restaurar###restore", "restore", &f.restore,
         [] { drawListBody("Restauracion", {"Ruido de fondo"}); }},
        {"Stems###stems", "stems", &f.stems, [] { drawListBody("Separar pistas", {"4 stems"}); }},
        {"Piano roll###pianoroll", "pianoroll", &f.pianoroll,
         [] { drawListBody("Piano roll", {"Sin clip MIDI"}); }},
        {"Letras###lyrics", "lyrics", &f.lyrics,
         [] { drawListBody("Letras", {"[00:12.00] Primera linea"}); }},
        {"Historial###history", "history", &f.history,
         [] {
             drawListBody("Historial", {"Mover clip", "Volumen de pista", "Anadir efecto"});
         }},
        {"Monitor del sistema###monitor", "monitor", &f.monitor,
         [] { drawListBody("Monitor", {"DSP 3 %"}); }},
    };
    for (const Panel& p : panels) {
        if (!*p.flag) {
            // Closed panels get an entry too, so after a draw lastBegin answers for every panel
            // and not with a value from an earlier frame.
            lastBegin[p.key] = false;
            continue;
        }
        const bool shown = dock::begin(p.title, p.flag);
        lastBegin[p.key] = shown;
        // end() is called even when begin returns false, as for ImGui windows; only the contents
        // are skipped.
        if (shown) p.body();
        dock::end();
    }
}

}  // namespace tavro::test
