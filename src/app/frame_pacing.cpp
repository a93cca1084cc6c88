// Frame fingerprints, picture-damaging events and the refresh-rate hold of the main loop.
// UI thread only.
#include "app/frame_pacing.h"

#include <cstring>

#include "imgui.h"

namespace tavro {

namespace {

// All three are odd, so multiplying by them modulo 2^64 maps different inputs to different
// results.
constexpr uint64_t kP1 = 0x9E3779B185EBCA87ull;
constexpr uint64_t kP2 = 0xC2B2AE3D27D4EB4Full;
constexpr uint64_t kP3 = 0x165667B19E3779F9ull;

// `r` must be 1 to 63: with 0 the right shift would be by 64, which is undefined.
inline uint64_t rotl(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }
// memcpy because `p` may be unaligned. The value follows the machine's byte order, so hashes are
// comparable only between machines that share it.
inline uint64_t load64(const unsigned char* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
inline uint64_t lane(uint64_t acc, uint64_t input) { return rotl(acc + input * kP2, 31) * kP1; }
// A multiplication carries only towards the higher bits; the right shifts bring those back down so
// that the low bits depend on them too.
inline uint64_t mix(uint64_t h) {
    h ^= h >> 33;
    h *= kP2;
    h ^= h >> 29;
    h *= kP3;
    h ^= h >> 32;
    return h;
}

// Hashes the object's raw bytes, so `T` must be a type without padding.
template <class T>
uint64_t hashValue(const T& value, uint64_t seed) {
    return hashBytes(&value, sizeof value, seed);
}

}  // namespace

// Takes blocks of 32 bytes, then words of 8, then single bytes: 45 bytes are one block, one word
// and five bytes. With size 0 nothing is read.
uint64_t hashBytes(const void* data, size_t size, uint64_t seed) {
    const auto* p = static_cast<const unsigned char*>(data);
    const unsigned char* end = p + size;
    uint64_t h;
    if (size >= 32) {
        uint64_t v1 = seed + kP1 + kP2, v2 = seed + kP2, v3 = seed, v4 = seed - kP1;
        // The last position where a whole block still fits; it lies inside the data only because
        // size is at least 32 here.
        const unsigned char* limit = end - 32;
        do {
            v1 = lane(v1, load64(p));
            v2 = lane(v2, load64(p + 8));
            v3 = lane(v3, load64(p + 16));
            v4 = lane(v4, load64(p + 24));
            p += 32;
        } while (p <= limit);
        h = rotl(v1, 1) + rotl(v2, 7) + rotl(v3, 12) + rotl(v4, 18);
        h = (h ^ lane(0, v1)) * kP1;
        h = (h ^ lane(0, v2)) * kP1;
        h = (h ^ lane(0, v3)) * kP1;
        h = (h ^ lane(0, v4)) * kP1;
    } else {
        h = seed + kP3;
    }
    // The length takes part, so inputs that differ only in how many bytes they have start the tail
    // from different states.
    h += uint64_t(size);
    for (; p + 8 <= end; p += 8) h = rotl(h ^ lane(0, load64(p)), 27) * kP1 + kP2;
    for (; p < end; ++p) h = rotl(h ^ (uint64_t(*p) * kP3), 11) * kP1;
    return mix(h);
}

// Each result seeds the next call, so order counts as well as content. Buffer sizes go in before
// the contents to mark where one buffer ends and the next begins.
uint64_t drawDataHash(const ImDrawData& data) {
    uint64_t h = 0x7461767230ull;  // any fixed start
    h = hashValue(data.Valid, h);
    h = hashValue(data.DisplayPos, h);
    h = hashValue(data.DisplaySize, h);
    h = hashValue(data.FramebufferScale, h);
    h = hashValue(data.CmdListsCount, h);
    for (int i = 0; i < data.CmdListsCount; ++i) {
        const ImDrawList* list = data.CmdLists[i];
        h = hashValue(list->VtxBuffer.Size, h);
        h = hashBytes(list->VtxBuffer.Data, size_t(list->VtxBuffer.Size) * sizeof(ImDrawVert), h);
        h = hashValue(list->IdxBuffer.Size, h);
        h = hashBytes(list->IdxBuffer.Data, size_t(list->IdxBuffer.Size) * sizeof(ImDrawIdx), h);
        h = hashValue(list->CmdBuffer.Size, h);
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            // Field by field: the struct has padding whose bytes are not defined.
            h = hashValue(cmd.ClipRect, h);
            // Only the identifier is hashed, not the texture's pixels. New pixels under the same
            // identifier leave the fingerprint as it was and need FramePacer::damage().
            h = hashValue(cmd.TextureId, h);
            h = hashValue(cmd.VtxOffset, h);
            h = hashValue(cmd.IdxOffset, h);
            h = hashValue(cmd.ElemCount, h);
            h = hashValue(cmd.UserCallback, h);
            h = hashValue(cmd.UserCallbackData, h);
        }
    }
    return h;
}

bool eventDamagesPicture(const SDL_Event& event, uint32_t windowId) {
    switch (event.type) {
        case SDL_WINDOWEVENT:
            if (event.window.windowID != windowId) return false;
            switch (event.window.event) {
                case SDL_WINDOWEVENT_SHOWN:
                case SDL_WINDOWEVENT_EXPOSED:
                case SDL_WINDOWEVENT_RESIZED:
                case SDL_WINDOWEVENT_SIZE_CHANGED:
                case SDL_WINDOWEVENT_MAXIMIZED:
                case SDL_WINDOWEVENT_RESTORED:
                case SDL_WINDOWEVENT_DISPLAY_CHANGED: return true;
                default: return false;
            }
        // These are accepted without comparing a window ID, unlike the window events above.
        case SDL_DISPLAYEVENT:
        case SDL_RENDER_TARGETS_RESET:
        case SDL_RENDER_DEVICE_RESET: return true;
        default: return false;
    }
}

int refreshRateOrDefault(int reportedHz) { return reportedHz > 0 ? reportedHz : 60; }

// Going through refreshRateOrDefault() keeps a rate of 0 from dividing by zero. 60 Hz gives about
// 16.67 ms, cut down to whole clock ticks.
void FramePacer::setRefreshRate(int hz) {
    period_ = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(1.0 / refreshRateOrDefault(hz)));
}

// Clears the damage and records the fingerprint as drawn, so call it once per built frame and do
// draw when it returns true; asking again with the same fingerprint returns false.
bool FramePacer::shouldDraw(uint64_t fingerprint) {
    const bool draw = damaged_ || !haveLast_ || fingerprint != last_;
    damaged_ = false;
    haveLast_ = true;
    last_ = fingerprint;
    ++(draw ? drawn_ : skipped_);
    return draw;
}

void FramePacer::frameDone(Clock::time_point start) {
    haveFrame_ = true;
    lastStart_ = start;
}

// Only computes the time; the caller sleeps. With a period of 16 ms and a frame begun at 100 ms,
// asking at 105 gives 116 and asking at 120 gives none. A late frame is not made up for, as the
// next period counts from its actual start.
std::optional<FramePacer::Clock::time_point> FramePacer::holdUntil(Clock::time_point now) const {
    if (!haveFrame_) return std::nullopt;
    const Clock::time_point due = lastStart_ + period_;
    if (now >= due) return std::nullopt;
    return due;
}

}  // namespace tavro
