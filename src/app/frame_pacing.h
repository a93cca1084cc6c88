// What the main loop needs to cost nothing at rest: a fingerprint of the UI library's draw data,
// so that a frame that would put the same picture on screen is neither drawn nor swapped; the
// window events after which the picture must be drawn whatever the fingerprint says; and the
// hold that keeps a loop whose buffer swap does not wait for the display (no vertical sync, or
// a skipped frame) from running faster than the display's refresh rate. UI thread only.
#pragma once

#include <SDL.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

struct ImDrawData;

namespace tavro {

// A 64-bit hash of bytes (four interleaved multiply-rotate lanes, several GB/s); `seed` chains
// calls.
uint64_t hashBytes(const void* data, size_t size, uint64_t seed);

// The fingerprint of a finished UI frame: display position, size and framebuffer scale, and per
// draw list its vertices, indices and commands (clip rectangle, texture, offsets, element count,
// callback). Equal fingerprints draw the same picture.
uint64_t drawDataHash(const ImDrawData& data);

// True for a window-system event after which the window's picture may be gone or wrong even
// though the UI draws the same: shown, exposed, resized, maximised, restored, moved to another
// display, and the display and render-target events.
bool eventDamagesPicture(const SDL_Event& event, uint32_t windowId);

// The display's refresh rate in Hz for the mode SDL reports; 60 when it reports none.
int refreshRateOrDefault(int reportedHz);

// The main loop's frame decisions.
class FramePacer {
public:
    using Clock = std::chrono::steady_clock;

    explicit FramePacer(int refreshHz = 60) { setRefreshRate(refreshHz); }

    void setRefreshRate(int hz);
    Clock::duration period() const { return period_; }

    // The next frame is drawn whatever its fingerprint (window damage, a new font texture).
    void damage() { damaged_ = true; }

    // After the UI frame is built: whether to draw and swap it. True for the first frame, after
    // damage() and whenever the fingerprint differs from the last drawn frame's.
    bool shouldDraw(uint64_t fingerprint);

    // The frame of the pass that started at `start` is done (drawn or skipped).
    void frameDone(Clock::time_point start);

    // Before the next frame, at `now`: the time to sleep until so that frames begin no more
    // often than once per refresh period, none when the frame may start at once. A swap that
    // waits for the display has spaced the frames by a period already and leaves nothing to
    // sleep; a swap that does not wait (no vertical sync, or a driver that ignores it) and a
    // skipped frame leave the spacing to this hold. The time since the last frame began is
    // what counts, not the time the swap took: an unsynchronised swap can be slow too (the
    // copy of the whole window to a virtual X screen takes milliseconds).
    std::optional<Clock::time_point> holdUntil(Clock::time_point now) const;

    // Frames drawn and frames skipped so far.
    uint64_t drawn() const { return drawn_; }
    uint64_t skipped() const { return skipped_; }

private:
    Clock::duration period_{};
    bool damaged_ = true;
    bool haveLast_ = false;
    uint64_t last_ = 0;
    uint64_t drawn_ = 0, skipped_ = 0;
    bool haveFrame_ = false;
    Clock::time_point lastStart_{};
};

}  // namespace tavro
