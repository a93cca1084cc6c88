// Reads the UI library's ordered input queue before each frame (see key_presses.h). UI thread.
#include "app/key_presses.h"

#include <algorithm>

#include "imgui.h"
#include "imgui_internal.h"

namespace tavro {

namespace {

bool isModifier(ImGuiKey key) {
    return key == ImGuiMod_Ctrl || key == ImGuiMod_Shift || key == ImGuiMod_Alt || key == ImGuiMod_Super ||
           (key >= ImGuiKey_ReservedForModCtrl && key <= ImGuiKey_ReservedForModSuper) ||
           key == ImGuiKey_LeftCtrl || key == ImGuiKey_RightCtrl || key == ImGuiKey_LeftShift ||
           key == ImGuiKey_RightShift || key == ImGuiKey_LeftAlt || key == ImGuiKey_RightAlt ||
           key == ImGuiKey_LeftSuper || key == ImGuiKey_RightSuper;
}

}  // namespace

KeyPressLog::~KeyPressLog() { detach(); }

void KeyPressLog::attach() {
    ImGuiContext* ctx = ImGui::GetCurrentContext();
    if (!ctx || ctx == ctx_) return;
    detach();
    ctx_ = ctx;
    ImGuiContextHook hook;
    hook.UserData = this;
    hook.Type = ImGuiContextHookType_NewFramePre;
    hook.Callback = &KeyPressLog::beforeFrame;
    hookIds_[0] = ImGui::AddContextHook(ctx, &hook);
    hook.Type = ImGuiContextHookType_NewFramePost;
    hook.Callback = &KeyPressLog::afterInput;
    hookIds_[1] = ImGui::AddContextHook(ctx, &hook);
    hook.Type = ImGuiContextHookType_Shutdown;
    hook.Callback = &KeyPressLog::contextGone;
    hookIds_[2] = ImGui::AddContextHook(ctx, &hook);
    // Events already queued are read by the next frame, from the modifiers applied so far.
    const ImVector<ImGuiInputEvent>& queue = ctx->InputEventsQueue;
    lastSeen_ = queue.Size > 0 ? queue[0].EventId - 1 : ctx->InputEventsNextEventId - 1;
    pending_.clear();
    frame_.clear();
}

void KeyPressLog::detach() {
    // After the context's shutdown ctx_ is null; a context that is no longer current is left
    // alone (its hooks die with it).
    if (ctx_ && ImGui::GetCurrentContext() == ctx_)
        for (uint32_t id : hookIds_)
            if (id) ImGui::RemoveContextHook(ctx_, id);
    ctx_ = nullptr;
    hookIds_[0] = hookIds_[1] = hookIds_[2] = 0;
}

const std::vector<PressedKey>& KeyPressLog::thisFrame() const {
    static const std::vector<PressedKey> none;
    return ctx_ && frameCount_ == ctx_->FrameCount ? frame_ : none;
}

void KeyPressLog::beforeFrame(ImGuiContext* ctx, ImGuiContextHook* hook) {
    auto* self = static_cast<KeyPressLog*>(hook->UserData);
    const ImVector<ImGuiInputEvent>& queue = ctx->InputEventsQueue;
    // With nothing read left waiting, the UI library's own modifier state is the one that
    // follows every event read so far (this also follows a keyboard reset on focus loss).
    bool waiting = false;
    for (const ImGuiInputEvent& e : queue)
        if (e.EventId <= self->lastSeen_) waiting = true;
    if (!waiting) {
        self->pending_.clear();
        self->ctrl_ = ctx->IO.KeyCtrl;
        self->shift_ = ctx->IO.KeyShift;
        self->alt_ = ctx->IO.KeyAlt;
    }
    for (const ImGuiInputEvent& e : queue) {
        if (e.EventId <= self->lastSeen_) continue;
        self->lastSeen_ = e.EventId;
        if (e.Type != ImGuiInputEventType_Key) continue;
        const ImGuiKey key = e.Key.Key;
        // The modifier state the back-end sends with every key event (queued as the mod flag,
        // or as its reserved key).
        if (key == ImGuiMod_Ctrl || key == ImGuiKey_ReservedForModCtrl) self->ctrl_ = e.Key.Down;
        else if (key == ImGuiMod_Shift || key == ImGuiKey_ReservedForModShift) self->shift_ = e.Key.Down;
        else if (key == ImGuiMod_Alt || key == ImGuiKey_ReservedForModAlt) self->alt_ = e.Key.Down;
        else if (e.Key.Down && !isModifier(key))
            self->pending_.push_back({e.EventId, PressedKey{int(key), self->ctrl_, self->shift_, self->alt_}});
    }
}

void KeyPressLog::afterInput(ImGuiContext* ctx, ImGuiContextHook* hook) {
    auto* self = static_cast<KeyPressLog*>(hook->UserData);
    // The UI library took the events before the first one still queued.
    const ImVector<ImGuiInputEvent>& queue = ctx->InputEventsQueue;
    const bool all = queue.Size == 0;
    const uint32_t firstLeft = all ? 0 : queue[0].EventId;
    self->frame_.clear();
    auto applied = [&](const Pending& p) { return all || p.eventId < firstLeft; };
    for (const Pending& p : self->pending_)
        if (applied(p)) self->frame_.push_back(p.press);
    self->pending_.erase(std::remove_if(self->pending_.begin(), self->pending_.end(), applied),
                         self->pending_.end());
    self->frameCount_ = ctx->FrameCount;
}

void KeyPressLog::contextGone(ImGuiContext*, ImGuiContextHook* hook) {
    auto* self = static_cast<KeyPressLog*>(hook->UserData);
    self->ctx_ = nullptr;
    self->hookIds_[0] = self->hookIds_[1] = self->hookIds_[2] = 0;
}

}  // namespace tavro
