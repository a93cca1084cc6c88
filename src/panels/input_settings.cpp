// The input and recording section of the audio window: the input switch and device, the input
// mode, the input meter, monitoring, the metronome and count-in, and the latency measurement
// with its result. UI thread only.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/app.h"
#include "foundation/text.h"
#include "imgui.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace tavro {

namespace {

// Packed as 0xRRGGBB, the layout colourLine takes apart. It marks a measurement that counts: the
// stored one when its key matches, and a test result that came out ok.
constexpr uint32_t kGreen = 0x3DDA92;

}  // namespace

namespace {

// The push and the pop test the same pointer, so the font stack stays balanced when no bold font
// is loaded. The heading is then drawn in the current font.
void boldHeading(const char* text) {
    if (uiFonts().bold) ImGui::PushFont(uiFonts().bold);
    ImGui::TextUnformatted(text);
    if (uiFonts().bold) ImGui::PopFont();
}

// A label and, on a wide enough window, its control on the same line at 170 x s.
void rowLabel(const char* label, float s) {
    // Lowers the text to the baseline of a framed control, since one may follow on the same line.
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(label);
    // Both numbers grow with the scale: at s = 2 the window must be 1200 wide and the control
    // starts at 340. In a narrower window the control simply falls to the next line.
    if (ImGui::GetMainViewport()->WorkSize.x >= 600.0f * s) ImGui::SameLine(170.0f * s);
}

// Takes 0xRRGGBB and draws opaque, wrapped text. 0x3DDA92 splits into 61, 218 and 146, which
// become about 0.24, 0.85 and 0.57.
void colourLine(uint32_t rgb, const std::string& text) {
    const ImVec4 c(float((rgb >> 16) & 0xFF) / 255.0f, float((rgb >> 8) & 0xFF) / 255.0f,
                   float(rgb & 0xFF) / 255.0f, 1.0f);
    ImGui::PushStyleColor(ImGuiCol_Text, c);
    // The text goes in as an argument, not as the format, because device errors and result
    // messages may hold a percent sign.
    ImGui::TextWrapped("%s", text.c_str());
    ImGui::PopStyleColor();
}

}  // namespace

// Runs once per frame while the section is visible and writes straight into settings. Only the
// input switch and the device choice call applyAudioSettings here. With the input off it returns
// early, so the metronome, count-in and latency controls are hidden too.
void App::drawInputSettings() {
    const float s = uiScaleFactor();
    boldHeading("Entrada y grabacion");
    if (ImGui::Checkbox("Activar entrada de audio", &settings.inputEnabled)) applyAudioSettings();
    ImGui::SameLine();
    helpMarker(
        "Abre la entrada junto con la salida (modo duplex). El audio grabado se guarda solo en este equipo.");
    if (!settings.inputEnabled) {
        ImGui::TextDisabled("Activala para grabar, monitorizar y medir la latencia.");
        return;
    }
    // The list is refreshed the first time and whenever the window (re)appears.
    AudioSettingsWindow& w = windows.audioSettings;
    const int frameNo = ImGui::GetFrameCount();
    // The section counts as continuously shown when it was also drawn in the frame before. Last
    // drawn in frame 120, it keeps the list in 121 but lists the devices again in 300. The early
    // return above skips the update of inputListFrame, so turning the input off and on later also
    // refreshes the list.
    if (frameNo != w.inputListFrame + 1) w.inputNames = engine.listInputDevices();
    w.inputListFrame = frameNo;

    rowLabel("Entrada", s);
    ImGui::SetNextItemWidth(-1.0f);
    // Only notes that a choice was made; the audio settings are applied once, after the combo has
    // been closed.
    bool chosen = false;
    // An empty inputDevice means the system default, here and in the first entry of the list.
    const char* preview =
        settings.inputDevice.empty() ? "Predeterminada del sistema" : settings.inputDevice.c_str();
    if (ImGui::BeginCombo("##in", preview)) {
        if (ImGui::Selectable("Predeterminada del sistema", settings.inputDevice.empty())) {
            settings.inputDevice.clear();
            chosen = true;
        }
        for (const std::string& name : w.inputNames) {
            if (ImGui::Selectable(name.c_str(), name == settings.inputDevice)) {
                settings.inputDevice = name;
                chosen = true;
            }
        }
        ImGui::EndCombo();
    }
    if (chosen) applyAudioSettings();

    // Read after the possible calls to applyAudioSettings above, so the message below reflects the
    // state they left.
    const AudioStatus st = audioStatus();
    if (!st.inputActive) {
        colourLine(toast_colour::kError,
                   "Entrada no disponible: " + (st.inputError.empty()
                                                    ? std::string("pulsa Aplicar o revisa el dispositivo")
                                                    : st.inputError));
    }
    rowLabel("Canales", s);
    // A radio label and the number it stores. The count-in row below reuses it, so 0 means stereo
    // in one row and no count-in in the other.
    struct Choice {
        const char* label;
        int value;
    };
    bool first = true;
    for (const Choice& c :
         {Choice{"Mono (entrada 1)", 1}, Choice{"Mono (entrada 2)", 2}, Choice{"Estereo", 0}}) {
        if (!first) ImGui::SameLine();
        first = false;
        // The click is ignored while recording, so the channel mode can't change in the middle of
        // a take. The button is still drawn and keeps showing the stored mode.
        if (ImGui::RadioButton(c.label, settings.inputMode == c.value) && !recording.active)
            settings.inputMode = c.value;
    }
    rowLabel("Nivel de entrada", s);
    // The louder held peak of the two channels drives both the readout and the last meter
    // argument. Holds of -6 and -0.05 dB give -0.05, which is above -0.1, so the flag is true.
    const float hold = std::max(inputMeter.holdDb[0], inputMeter.holdDb[1]);
    levelMeter(ImVec2(std::min(320.0f * s, ImGui::GetContentRegionAvail().x), 14.0f * s),
               inputMeter.peakDb[0], inputMeter.peakDb[1], inputMeter.holdDb[0], inputMeter.holdDb[1],
               hold > -0.1f);
    ImGui::SameLine();
    ImGui::TextDisabled("%s", formatDb(hold).c_str());

    ImGui::Checkbox("Monitorizar la entrada", &settings.monitorInput);
    ImGui::SameLine();
    helpMarker(
        "Se oye la entrada por la salida, con la latencia del sistema. Usa auriculares: con altavoces se "
        "acopla. Si tu interfaz tiene monitorizacion directa, es mejor dejar esto apagado.");
    if (settings.monitorInput) {
        ImGui::SameLine();
        ImGui::SetNextItemWidth(140.0f * s);
        ImGui::SliderFloat("##mong", &settings.monitorGainDb, -40.0f, 6.0f, "%.0f dB");
    }
    ImGui::Separator();
    boldHeading("Metronomo");
    ImGui::Checkbox("Al reproducir y grabar", &settings.metronome);
    ImGui::SameLine();
    ImGui::SetNextItemWidth(140.0f * s);
    ImGui::SliderFloat("##metg", &settings.metronomeGainDb, -40.0f, 6.0f, "%.0f dB");
    rowLabel("Cuenta previa al grabar", s);
    // Reset because the channel row left it false; otherwise the first option would be pulled onto
    // the line of whatever came before it.
    first = true;
    for (const Choice& c : {Choice{"Ninguna", 0}, Choice{"1 compas", 1}, Choice{"2 compases", 2}}) {
        if (!first) ImGui::SameLine();
        first = false;
        if (ImGui::RadioButton(c.label, settings.countInBars == c.value)) settings.countInBars = c.value;
    }
    ImGui::TextDisabled("El metronomo no se graba ni se exporta.");
    ImGui::Separator();
    drawLatencySection();
}

// Shows one of three states for the stored measurement (none, made under another configuration,
// current), then the system's estimate, the test button and the last result. The stored value and
// the result of the last test are separate data, so both can be on screen at once.
void App::drawLatencySection() {
    const float s = uiScaleFactor();
    const AudioStatus st = audioStatus();
    boldHeading("Latencia de ida y vuelta");
    // Falls back to 48000 when the status has no rate, which keeps the division below defined. A
    // measurement of 480 frames then reads as 10.0 ms.
    const double rate = st.sampleRate > 0 ? st.sampleRate : 48000.0;
    char buf[256];
    // A negative value means never measured, while 0 counts as a measurement. This test comes
    // first, so the configuration key matters only when there is a value to qualify.
    if (settings.measuredLatency < 0) {
        colourLine(toast_colour::kWarning, "Sin medir: las tomas no se compensan.");
    } else if (settings.measuredLatencyKey != latencyConfigKey()) {
        colourLine(toast_colour::kWarning,
                   "La medida guardada es de otra configuracion (dispositivo o bufer): vuelve a medir.");
    } else {
        std::snprintf(buf, sizeof buf, "Medida: %.1f ms (%lld muestras) con la configuracion actual",
                      settings.measuredLatency * 1000.0 / rate,
                      static_cast<long long>(settings.measuredLatency));
        colourLine(kGreen, buf);
    }
    if (st.open) {
        std::snprintf(buf, sizeof buf, "Estimacion del sistema (no medida): salida %.1f ms + entrada %.1f ms",
                      st.outputLatencyMs, st.inputLatencyMs);
        // The disabled colour is pushed by hand because TextDisabled does not wrap and this line
        // can be longer than the window.
        ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
        ImGui::TextWrapped("%s", buf);
        ImGui::PopStyleColor();
    }
    ImGui::Checkbox("Compensar la latencia medida al grabar", &settings.compensateLatency);
    ImGui::TextWrapped(
        "Para medir: une con un cable la salida y la entrada de la interfaz, o acerca el microfono "
        "al altavoz con volumen moderado. Sonaran cinco chasquidos de ruido (unos 2,5 s).");
    // A test needs an active input and can't overlap a recording or another test. The value is
    // fixed before the button is drawn, so a test started by this click greys the button out from
    // the next frame on.
    const bool disabled = latencyTest.running || recording.active || !st.inputActive;
    ImGui::BeginDisabled(disabled);
    if (ImGui::Button(latencyTest.running ? "Midiendo..." : "Medir latencia", ImVec2(160.0f * s, 0.0f)))
        startLatencyTest();
    ImGui::EndDisabled();
    if (latencyTest.hasResult) {
        const LatencyResult& r = latencyTest.result;
        if (r.ok) {
            std::snprintf(buf, sizeof buf,
                          "Resultado: %.2f ms (%lld muestras), %d/%d rafagas, correlacion minima %.2f%s",
                          r.delayMs, static_cast<long long>(r.delayFrames), r.found, r.expected,
                          r.minCorrelation, r.polarityInverted ? ", polaridad invertida" : "");
            colourLine(kGreen, buf);
        } else {
            // A failed test has no usable numbers to show, so its own message takes their place.
            colourLine(toast_colour::kWarning, r.message);
        }
    }
}

}  // namespace tavro
