// libFuzzer entry for the layout text ("layout.ini" and the saved workspaces), read by the UI
// library with the dock layer's "[TavroDock][Layout]" handler. Every input is loaded over a
// known arrangement and drawn for two frames without a window system. Then:
//   - the dock space exists and every shown window lies inside the screen;
//   - the text saved now, loaded again, saves to the same bytes (what was accepted survives
//     its own writer unchanged).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "imgui.h"
#include "imgui_internal.h"
#include "ui/dock.h"

namespace {

constexpr float kW = 1600.0f, kH = 940.0f;
const char* const kWindows[] = {"Navegador###browser", "Inspector###inspector", "Mezclador###mixer",
                                "Playlist###playlist", "Historial###history",   "Voice Lab###voicelab"};

void fail(const char* what, const std::string& detail = {}) {
    std::fprintf(stderr, "dock_layout_fuzz: %s\n%s\n", what, detail.c_str());
    std::abort();
}

ImGuiID spaceId() { return tavro::dock::spaceId("TavroDock"); }

void frame() {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(kW, kH);
    io.DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    tavro::dock::dockSpaceOverViewport(spaceId());
    for (const char* name : kWindows) {
        if (tavro::dock::begin(name)) ImGui::TextUnformatted(name);
        tavro::dock::end();
    }
    ImGui::Render();
}

// The arrangement every input is loaded over: the production preset's shape.
const std::string& baseline() {
    static const std::string text = [] {
        using tavro::dock::Dir;
        const ImGuiID id = spaceId();
        ImGui::NewFrame();
        tavro::dock::builderRemoveNode(id);
        tavro::dock::builderAddNode(id);
        tavro::dock::builderSetNodeSize(id, ImVec2(kW, kH));
        ImGuiID left = 0, rest = 0, right = 0, rest2 = 0, bottom = 0, centre = 0;
        tavro::dock::builderSplitNode(id, Dir::Left, 0.19f, &left, &rest);
        tavro::dock::builderSplitNode(rest, Dir::Right, 0.21f, &right, &rest2);
        tavro::dock::builderSplitNode(rest2, Dir::Down, 0.36f, &bottom, &centre);
        tavro::dock::builderDockWindow("###browser", left);
        tavro::dock::builderDockWindow("###inspector", right);
        tavro::dock::builderDockWindow("###history", right);
        tavro::dock::builderDockWindow("###mixer", bottom);
        tavro::dock::builderDockWindow("###playlist", centre);
        tavro::dock::builderFinish(id);
        ImGui::EndFrame();
        frame();
        frame();
        return std::string(ImGui::SaveIniSettingsToMemory());
    }();
    return text;
}

void setUp() {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(kW, kH);
    io.Fonts->AddFontDefault();
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsAlpha8(&pixels, &w, &h);
    tavro::dock::init();
    (void)baseline();
}

void checkWindows() {
    for (const char* name : kWindows) {
        const ImRect r = tavro::dock::windowRect(name);
        if (r.GetWidth() <= 0 && r.GetHeight() <= 0) continue;
        if (tavro::dock::windowNode(name) == 0) continue;  // floating windows go where the text put them
        const bool finite = std::isfinite(r.Min.x) && std::isfinite(r.Min.y) && std::isfinite(r.Max.x) &&
                            std::isfinite(r.Max.y);
        if (!finite || r.Min.x < -0.5f || r.Min.y < -0.5f || r.Max.x > kW + 0.5f || r.Max.y > kH + 0.5f)
            fail("a docked window lies outside the screen", name);
    }
}

}  // namespace

// With TAVRO_DOCK_LAYOUT_OUT naming a folder, the program writes the saved text of the
// arrangement it loads every input over into "baseline" there and ends: the seed script's
// copy of a text as the dock layer writes it.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* out = std::getenv("TAVRO_DOCK_LAYOUT_OUT");
    if (!out) return 0;
    setUp();
    const std::string path = std::string(out) + "/baseline";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(baseline().data(), 1, baseline().size(), f) != baseline().size()) std::exit(1);
    std::fclose(f);
    std::exit(0);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (setUp(), true);
    (void)ready;
    // Settings of windows named by earlier inputs would pile up across the run.
    ImGui::ClearIniSettings();
    ImGui::LoadIniSettingsFromMemory(baseline().c_str(), baseline().size());
    const std::string text(reinterpret_cast<const char*>(data), size);
    ImGui::LoadIniSettingsFromMemory(text.c_str(), text.size());
    frame();
    frame();
    if (!tavro::dock::findNode(spaceId()).exists) fail("the dock space is gone");
    checkWindows();

    const std::string saved = ImGui::SaveIniSettingsToMemory();
    ImGui::LoadIniSettingsFromMemory(saved.c_str(), saved.size());
    const std::string again = ImGui::SaveIniSettingsToMemory();
    if (again != saved) fail("the saved layout reads back differently", saved + "\n----\n" + again);
    frame();
    checkWindows();
    return 0;
}
