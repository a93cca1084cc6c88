// TAVRO PRODUCER's window: the header, the assistant log (or the examples while it is empty),
// the confirmation buttons of a waiting plan, the auto-mix progress or the waiting line of a
// running plan, the request input and the confirmation option. Keeps no state of its own: it
// draws App::producer and calls the App's producer operations. Drawn once per frame while
// windows.producer.show is set and a project is open; UI thread only.
#include <cfloat>
#include <string>

#include "app/app.h"
#include "app/window_placement.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "ui/theme.h"

namespace tavro {

namespace {

namespace pc = producer_colour;

ImVec4 rgb(uint32_t c) {
    const auto v = colorVec4(c, 1.0f);
    return ImVec4(v[0], v[1], v[2], v[3]);
}

const char* const kExamples[] = {"produce la cancion",
                                 "masteriza para Spotify",
                                 "sube la voz 2 dB y ponle reverb",
                                 "crea una pista de voz llamada Coro",
                                 "exporta en mp3",
                                 "que puedes hacer"};

void wrapped(const std::string& text) {
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopTextWrapPos();
}

void drawEntry(const ProducerLogEntry& e, float s) {
    if (e.user) {
        ImGui::Dummy(ImVec2(0.0f, 4.0f * s));
        ImFont* bold = uiFonts().bold;
        if (bold) ImGui::PushFont(bold);
        ImGui::TextColored(rgb(pc::kPlan), "Tu:");
        if (bold) ImGui::PopFont();
        ImGui::SameLine();
        wrapped(e.text);
        return;
    }
    ImGui::PushStyleColor(ImGuiCol_Text, rgb(e.color == 0 ? pc::kDefaultText : e.color));
    wrapped(e.text);
    if (!e.lines.empty()) {
        ImGui::Indent(14.0f * s);
        for (const std::string& line : e.lines) wrapped(line);
        ImGui::Unindent(14.0f * s);
    }
    ImGui::PopStyleColor();
}

// Bytes of UTF-8 the request input would keep of pasted text: the UI library drops control
// characters from a paste into a one-line field and keeps every other character.
size_t pastedBytes(const char* text) {
    size_t bytes = 0;
    for (const char* p = text; *p != '\0';) {
        unsigned int c = 0;
        p += ImTextCharFromUtf8(&c, p, nullptr);
        if (c < 0x20 || c > IM_UNICODE_CODEPOINT_MAX) continue;
        bytes += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    }
    return bytes;
}

// Whether the paste keys pressed this frame in the active input `id` bring more text than the
// buffer of `capacity` bytes (with its terminator) holds beside what the paste leaves of the
// field (all of it but the selection). The UI library would refuse such a paste without a word
// and drop the selection.
bool pasteOverflows(ImGuiID id, size_t capacity) {
    ImGuiInputTextState* state = ImGui::GetInputTextState(id);
    if (!state || ImGui::GetActiveID() != id) return false;
    const ImGuiIO& io = ImGui::GetIO();
    const bool paste = (io.KeyMods == ImGuiMod_Ctrl && ImGui::IsKeyPressed(ImGuiKey_V, true)) ||
                       (io.KeyMods == ImGuiMod_Shift && ImGui::IsKeyPressed(ImGuiKey_Insert, true));
    if (!paste) return false;
    const char* clipboard = ImGui::GetClipboardText();
    if (!clipboard) return false;
    const int a = ImMin(state->GetSelectionStart(), state->GetSelectionEnd());
    const int b = ImMax(state->GetSelectionStart(), state->GetSelectionEnd());
    const size_t selected = size_t(ImTextCountUtf8BytesFromStr(state->TextW.Data + a, state->TextW.Data + b));
    const size_t kept = size_t(state->CurLenA) - selected;
    return kept + pastedBytes(clipboard) + 1 > capacity;
}

// While set, the input takes no character this frame: a paste that does not fit is refused
// whole (with every character filtered out the UI library leaves the field as it was).
int refuseCharacters(ImGuiInputTextCallbackData* data) { return *static_cast<const bool*>(data->UserData) ? 1 : 0; }

}  // namespace

void drawProducer(App& app) {
    ProducerState& st = app.producer;
    ProducerWindow& win = app.windows.producer;
    const float s = app.uiScaleFactor();
    const ImVec2 first(560.0f * s, 560.0f * s);
    const ImGuiWindowFlags placed = placeFloatingWindow("TAVRO PRODUCER###producer", first);
    ImGui::SetNextWindowSize(first, ImGuiCond_FirstUseEver);
    if (!ImGui::Begin("TAVRO PRODUCER###producer", &win.show, placed)) {
        ImGui::End();
        return;
    }

    ImFont* bold = uiFonts().bold;
    if (bold) ImGui::PushFont(bold);
    ImGui::TextColored(rgb(pc::kTitle), "TAVRO PRODUCER");
    if (bold) ImGui::PopFont();
    ImGui::TextWrapped(
        "Pidelo con palabras. Entiende ordenes de produccion en espanol y las convierte en acciones reales del "
        "programa: te ensena el plan y no hace nada hasta que lo confirmas. Funciona en tu ordenador, sin "
        "internet.");
    ImGui::Separator();

    const float row = ImGui::GetFrameHeightWithSpacing();
    float logHeight = ImGui::GetContentRegionAvail().y - 2.6f * row;
    if (st.awaitingConfirmation) logHeight -= 34.0f * s;
    // The measuring bar, or the waiting line of a running plan, takes one more row (without it
    // the waiting line would push the input below the window's edge).
    if (st.autoMixRunning || !st.runQueue.empty()) logHeight -= row;
    if (ImGui::BeginChild("##plog", ImVec2(0.0f, logHeight), ImGuiChildFlags_Border)) {
        if (st.log.empty()) {
            ImGui::TextDisabled("Ejemplos:");
            const float right = ImGui::GetWindowContentRegionMax().x;
            for (size_t i = 0; i < std::size(kExamples); ++i) {
                const float w = ImGui::CalcTextSize(kExamples[i]).x + ImGui::GetStyle().FramePadding.x * 2.0f;
                if (i > 0 && ImGui::GetItemRectMax().x - ImGui::GetWindowPos().x +
                                     ImGui::GetStyle().ItemSpacing.x + w <=
                                 right)
                    ImGui::SameLine();
                // Submitting fills the log, so the remaining examples are not drawn this frame.
                if (ImGui::SmallButton(kExamples[i])) {
                    app.producerSubmit(kExamples[i]);
                    break;
                }
            }
        } else {
            for (const ProducerLogEntry& e : st.log) drawEntry(e, s);
        }
        if (win.scrollLogToBottom) {
            ImGui::SetScrollHereY(1.0f);
            win.scrollLogToBottom = false;
        }
    }
    ImGui::EndChild();

    if (st.awaitingConfirmation) {
        if (ImGui::Button("Ejecutar", ImVec2(130.0f * s, 0.0f))) app.producerExecute();
        ImGui::SameLine();
        if (ImGui::Button("Descartar", ImVec2(110.0f * s, 0.0f))) app.producerDiscard();
    }
    if (st.autoMixRunning) {
        const double value = st.autoMixProgress ? st.autoMixProgress->load() : 0.0;
        ImGui::ProgressBar(float(value), ImVec2(ImGui::GetContentRegionAvail().x - 110.0f * s, 0.0f),
                           "Midiendo cada pista...");
        ImGui::SameLine();
        if (ImGui::Button("Cancelar", ImVec2(-FLT_MIN, 0.0f)) && st.autoMixCancel) st.autoMixCancel->store(true);
    } else if (!st.runQueue.empty()) {
        ImGui::TextDisabled("Esperando a que termine el paso anterior (%d pendiente/s)...", int(st.runQueue.size()));
    }

    if (win.focusInput) {
        ImGui::SetKeyboardFocusHere();
        win.focusInput = false;
    }
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - 100.0f * s);
    bool refusePaste = pasteOverflows(ImGui::GetID("##pin"), sizeof win.input);
    if (refusePaste)
        app.toast("El texto pegado no cabe: la peticion admite como mucho " +
                      std::to_string(sizeof win.input - 1) + " bytes (no se ha pegado nada)",
                  toast_colour::kWarning, 6.0);
    const bool enter = ImGui::InputTextWithHint(
        "##pin", "Escribe que quieres hacer...", win.input, sizeof win.input,
        ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CallbackCharFilter, refuseCharacters,
        &refusePaste);
    ImGui::SameLine();
    const bool send = ImGui::Button("Enviar", ImVec2(-FLT_MIN, 0.0f));
    if ((enter || send) && win.input[0] != '\0') {
        const std::string request = win.input;
        win.input[0] = '\0';
        app.producerSubmit(request);
        win.focusInput = true;
    }

    ImGui::Checkbox("Pedir confirmacion antes de ejecutar", &st.confirmBeforeRun);
    ImGui::SameLine();
    ImGui::TextDisabled("(?)");
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip(
            "Interprete local por reglas (sin modelo de lenguaje): no envia nada a internet.\nConectar un modelo "
            "de lenguaje externo (opcional, con tu propia clave y sin enviar audio) esta PENDIENTE.");
    ImGui::End();
}

}  // namespace tavro
