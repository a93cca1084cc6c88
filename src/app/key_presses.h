// Key presses as the keyboard sent them, each with the modifiers held at that moment. The UI
// library keeps the keyboard's events in one ordered queue and hands them to its frames a few
// at a time; a chord whose events come in a burst (a macro pad, a remote desktop, a loaded
// machine) can have its key applied in a frame whose modifier state is already that of a later
// event. This log reads the queue in order before each frame, so the shortcuts can match every
// key on the modifiers its own event carried, and hands each press to the frame in which the
// UI library applies that key. UI thread only.
#pragma once

#include <cstdint>
#include <vector>

struct ImGuiContext;
struct ImGuiContextHook;

namespace tavro {

struct PressedKey {
    int key = 0;  // ImGuiKey
    bool ctrl = false, shift = false, alt = false;
};

class KeyPressLog {
public:
    KeyPressLog() = default;
    ~KeyPressLog();
    KeyPressLog(const KeyPressLog&) = delete;
    KeyPressLog& operator=(const KeyPressLog&) = delete;

    // Starts reading the current UI context's input queue from its next frame on; nothing when
    // already reading it or when there is no context.
    void attach();
    // The presses the UI library applied in the current frame, in order.
    const std::vector<PressedKey>& thisFrame() const;

private:
    struct Pending {
        uint32_t eventId;
        PressedKey press;
    };
    static void beforeFrame(ImGuiContext* ctx, ImGuiContextHook* hook);
    static void afterInput(ImGuiContext* ctx, ImGuiContextHook* hook);
    static void contextGone(ImGuiContext* ctx, ImGuiContextHook* hook);
    void detach();

    ImGuiContext* ctx_ = nullptr;
    uint32_t hookIds_[3] = {0, 0, 0};
    uint32_t lastSeen_ = 0;  // id of the newest queued event already read
    bool ctrl_ = false, shift_ = false, alt_ = false;
    std::vector<Pending> pending_;  // read, not yet applied by the UI library
    std::vector<PressedKey> frame_;
    int frameCount_ = -1;
};

}  // namespace tavro
