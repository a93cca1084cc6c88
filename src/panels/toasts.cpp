// The toasts stacked in the bottom-right corner, newest at the bottom; each one goes when its
// time is up. UI thread only.
#include <cstdio>

#include "app/app.h"
#include "imgui.h"
#include "ui/theme.h"

namespace tavro {

namespace {
// UI time: the UI library's running time, 0 before a UI context exists (headless use).
double uiNow() { return ImGui::GetCurrentContext() ? ImGui::GetTime() : 0.0; }
}  // namespace

void App::drawToasts() {
    const double now = uiNow();
    std::erase_if(toasts, [&](const Toast& t) { return t.expiry < now; });
    if (toasts.empty()) return;

    const float s = uiScaleFactor();
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    const float right = vp->WorkPos.x + vp->WorkSize.x - 16.0f * s;
    float y = vp->WorkPos.y + vp->WorkSize.y - 12.0f * s;
    const ImGuiWindowFlags flags =
        ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoScrollbar |
        ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMouseInputs |
        ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav | ImGuiWindowFlags_AlwaysAutoResize;
    int n = 0;
    for (auto it = toasts.rbegin(); it != toasts.rend(); ++it, ++n) {
        ImGui::SetNextWindowPos(ImVec2(right, y), ImGuiCond_Always, ImVec2(1.0f, 1.0f));
        ImGui::SetNextWindowBgAlpha(0.96f);
        ImGui::PushStyleColor(ImGuiCol_Border, colorU32(it->colour, 0.8f));
        char name[32];
        std::snprintf(name, sizeof name, "##toast%d", n);
        ImGui::Begin(name, nullptr, flags);
        ImGui::PushTextWrapPos(420.0f * s);
        ImGui::TextUnformatted(it->text.c_str());
        ImGui::PopTextWrapPos();
        const float h = ImGui::GetWindowHeight();
        ImGui::End();
        ImGui::PopStyleColor();
        y -= 6.0f * s + h;
    }
}

}  // namespace tavro
