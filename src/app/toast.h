// One transient message of the toast stack (see App::toast). UI thread only.
#pragma once

#include <cstdint>
#include <string>

namespace tavro {

struct Toast {
    std::string text;     // UTF-8
    uint32_t colour = 0;  // border colour, 0xRRGGBB
    double expiry = 0.0;  // UI time (seconds) after which the toast is gone
};

// The colours callers pass.
namespace toast_colour {
constexpr uint32_t kSuccess = 0x3DDA92;
constexpr uint32_t kWarning = 0xF5BB4B;
constexpr uint32_t kError = 0xFF455D;
constexpr uint32_t kInfo = 0x9CA5B8;
constexpr uint32_t kNotice = 0x34D7EF;
}  // namespace toast_colour

}  // namespace tavro
