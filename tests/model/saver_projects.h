// The two projects the save crash test alternates between: large enough (about 1 MB of
// project file) that copying a backup and writing the file take many write calls.
#pragma once

#include <string>

#include "model/project.h"

namespace tavro::test {

inline Project saverProject(bool second) {
    Project p;
    p.id = "0123456789abcdef0123456789abcdef";
    p.name = second ? "Segunda" : "Primera";
    p.bpm = second ? 96.0 : 120.0;
    const int count = second ? 9000 : 12000;
    for (int i = 0; i < count; ++i) {
        Marker m;
        m.id = "m" + std::to_string(i);
        m.name =
            (second ? "Puente " : "Estribillo ") + std::to_string(i) + std::string(40, second ? 'b' : 'a');
        m.position = int64_t{i} * 4800;
        p.markers.push_back(std::move(m));
    }
    return p;
}

}  // namespace tavro::test
