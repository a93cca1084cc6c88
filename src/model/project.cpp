// Track roles and the record comparisons that the defaulted ones cannot give.
// Pure functions; any thread.
#include "model/project.h"

namespace tavro {

namespace {

struct RoleRow {
    const char* key;
    const char* label;
};

// clang-format off
constexpr RoleRow kRoleRows[9] = {
    {"lead_vocal", "Voz principal"}, {"second_vocal", "Segunda voz"},
    {"doubles", "Dobles"},           {"harmonies", "Armonias"},
    {"adlibs", "Adlibs"},            {"instrumental", "Instrumental"},
    {"drums", "Bateria"},            {"bass", "Bajo"},
    {"ambience", "Ambientes"},
};
// clang-format on

// Role 9 (other) has no row: every value outside 0..8 falls back to it.
constexpr uint32_t kRoleColors[9] = {0x8965FF, 0x339DFF, 0xB0466E, 0x2EC4B6, 0xF28C38,
                                     0x3DDA92, 0xE06A6A, 0xF5BB4B, 0x7C8AA5};

// The role as a row index, compared unsigned so negative values fall outside.
bool rowOf(TrackRole role, uint32_t& row) {
    row = static_cast<uint32_t>(static_cast<int32_t>(role));
    return row < 9;
}

}  // namespace

const char* roleLabel(TrackRole role) {
    uint32_t row = 0;
    return rowOf(role, row) ? kRoleRows[row].label : "Otra";
}

const char* roleKey(TrackRole role) {
    uint32_t row = 0;
    return rowOf(role, row) ? kRoleRows[row].key : "other";
}

TrackRole roleFromKey(const std::string& key) {
    for (int32_t i = 0; i < 9; ++i) {
        if (key == kRoleRows[i].key) return static_cast<TrackRole>(i);
    }
    return TrackRole::Other;
}

uint32_t roleColor(TrackRole role) {
    uint32_t row = 0;
    return rowOf(role, row) ? kRoleColors[row] : 0x9CA5B8u;
}

bool ClipTune::operator==(const ClipTune& other) const {
    if (source != other.source || tuned != other.tuned || sourceOffset != other.sourceOffset ||
        length != other.length || active != other.active || key != other.key || scale != other.scale ||
        amount != other.amount || flatten != other.flatten || transitionMs != other.transitionMs ||
        notes.size() != other.notes.size()) {
        return false;
    }
    for (size_t i = 0; i < notes.size(); ++i) {
        const pitch::NoteSegment& a = notes[i];
        const pitch::NoteSegment& b = other.notes[i];
        if (a.startHop != b.startHop || a.endHop != b.endHop || a.pitch != b.pitch || a.target != b.target) {
            return false;
        }
    }
    return true;
}

}  // namespace tavro
