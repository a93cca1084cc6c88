// Test helper for ThreadSanitizer builds: two threads write one plain int without any
// synchronisation. Run under the suite's suppressions, it must still be reported, which
// shows that those suppressions hide only reports from outside this program.
#include <cstdio>
#include <thread>

namespace {
int shared = 0;
void bump() {
    for (int i = 0; i < 1000; ++i) shared = shared + 1;
}
}  // namespace

int main() {
    std::thread a(bump);
    std::thread b(bump);
    a.join();
    b.join();
    std::printf("%d\n", shared);
    return 0;
}
