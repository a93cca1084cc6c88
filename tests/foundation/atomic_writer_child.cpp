// Test helper: rewrites the file named on the command line with writeFileAtomic, alternating
// a 1 MiB payload of 'A' and a 512 KiB payload of 'B', until it is killed.
#include "foundation/files.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string a(1 << 20, 'A');
    const std::string b(1 << 19, 'B');
    std::string error;
    for (unsigned long i = 0;; ++i) {
        if (!tavro::writeFileAtomic(argv[1], (i & 1) ? a : b, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
    }
}
