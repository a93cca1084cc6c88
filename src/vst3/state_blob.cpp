// The bytes of the plug-in state blob: writing one from its three parts and parsing one read
// from a project file. No plug-in interfaces involved; any thread.
#include <cstring>

#include "vst3/plugin_state.h"

namespace tavro::vst3 {

namespace {

// Shifts pick the bytes out low end first, so the blob has the same layout whatever the host's
// byte order: the version 2 is written as 02 00 00 00.
void putU32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out += char((v >> (8 * i)) & 0xFF);
}

void putF64(std::string& out, double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    for (int i = 0; i < 8; ++i) out += char((bits >> (8 * i)) & 0xFF);
}

uint32_t getU32(const std::string& in, size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(static_cast<unsigned char>(in[at + size_t(i)])) << (8 * i);
    return v;
}

double getF64(const std::string& in, size_t at) {
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits |= uint64_t(static_cast<unsigned char>(in[at + size_t(i)])) << (8 * i);
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
}

}  // namespace

std::string writeState(const std::string& componentState, const std::string& controllerState,
                       const std::vector<StateEntry>& entries) {
    std::string out = "TV3S";
    out.reserve(20 + componentState.size() + controllerState.size() + 12 * entries.size());
    putU32(out, 2);
    putU32(out, uint32_t(componentState.size()));
    out += componentState;
    putU32(out, uint32_t(controllerState.size()));
    out += controllerState;
    putU32(out, uint32_t(entries.size()));
    for (const StateEntry& e : entries) {
        putU32(out, e.paramId);
        putF64(out, e.value);
    }
    return out;
}

bool parseState(const std::string& blob, std::string& componentState, std::string& controllerState,
                std::vector<StateEntry>* entries) {
    const uint64_t length = blob.size();
    if (length < 16) return false;
    if (blob.compare(0, 4, "TV3S") != 0 || getU32(blob, 4) != 2) return false;
    const uint64_t c = getU32(blob, 8);
    // The lengths are widened to 64 bits, so a count near 4 GiB cannot wrap this sum. The extra 4
    // keeps the next length field inside the blob before it is read.
    if (12 + c + 4 > length) return false;
    const uint64_t k = getU32(blob, size_t(12 + c));
    if (16 + c + k + 4 > length) return false;
    const uint64_t n = getU32(blob, size_t(16 + c + k));
    // The checks above make the subtraction non-negative. Two entries need exactly 24 bytes after
    // the count; 23 or 25 are refused.
    if (length - (20 + c + k) != 12 * n) return false;
    // The outputs are filled from here on, and a bad value further down still returns false, so a
    // caller may rely on them only after true.
    componentState.assign(blob, 12, size_t(c));
    controllerState.assign(blob, size_t(16 + c), size_t(k));
    if (!entries) return true;
    entries->clear();
    size_t at = size_t(20 + c + k);
    for (uint64_t i = 0; i < n; ++i, at += 12) {
        StateEntry e{getU32(blob, at), getF64(blob, at + 4)};
        // Written as a negated range test because a NaN fails both comparisons and is refused
        // along with values such as 1.5.
        if (!(e.value >= 0.0 && e.value <= 1.0)) return false;
        entries->push_back(e);
    }
    return true;
}

}  // namespace tavro::vst3
