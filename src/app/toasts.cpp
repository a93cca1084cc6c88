// Toasts: short messages, at most five, newest last; the last one's text also becomes the
// status-bar message (drawn by panels/toasts.cpp). Also the folder opener that reports a
// missing file manager through one. UI thread only.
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

}  // namespace tavro
