// Toasts: short messages stacked in the bottom-right corner, newest at the bottom, at most
// five; the last one's text also becomes the status-bar message. Also the folder opener that
// reports a missing file manager through one. UI thread only.
#include <chrono>
#include <cstdio>

#include "app/app.h"
#include "foundation/file_dialogs.h"
#include "imgui.h"
#include "ui/theme.h"

namespace tavro {

namespace {
// UI time: the UI library's running time, 0 before a UI context exists (headless use).
double uiNow() { return ImGui::GetCurrentContext() ? ImGui::GetTime() : 0.0; }
}  // namespace

void App::toast(const std::string& text, uint32_t colour, double seconds) {
    // The same message again (a device reopened twice, a key held) replaces the one on screen
    // instead of stacking a copy: it moves to the bottom with the new colour and time.
    std::erase_if(toasts, [&](const Toast& t) { return t.text == text; });
    toasts.push_back(Toast{text, colour, toastClock() + seconds});
    while (toasts.size() > 5) toasts.pop_front();
    statusText = text;
    // A log line per message, so a run without a screen still says what it reported.
    std::fprintf(stdout, "[aviso] %s\n", text.c_str());
    std::fflush(stdout);
}

// The UI time at this moment. The UI clock is read once per frame, so a message raised after a
// native dialog (zenity) kept the frame waiting would count the whole wait as shown and be gone
// in the next frame: the time spent so far in the frame is added.
double App::toastClock() const {
    double now = uiNow();
    if (ImGui::GetCurrentContext() && uiFrameMark_ == ImGui::GetFrameCount())
        now += std::chrono::duration<double>(std::chrono::steady_clock::now() - uiFrameStart_).count();
    return now;
}

void App::openFolderOrSay(const std::string& folder) {
    if (folder.empty() || shellOpen(folder)) return;
    toast("No se pudo abrir la carpeta (falta xdg-open): " + folder, toast_colour::kWarning, 8.0);
}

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
