#pragma once
// Work cut in pieces that run side by side on the cores: the calling thread runs piece 0 and
// helper threads, made on the first call that wants them and asleep between calls, the others.
#include <functional>

namespace tavro {

// Runs work(k, n, meet) for every piece k of n at once, n at most `wanted` (fewer when the
// system refuses a thread: the caller cuts its work by the n it is given). `meet()` waits until
// every piece has reached it, so after it a piece may read what the others wrote before it; every
// piece must call it the same number of times. Returns once every piece has returned. `work` must
// not throw.
void sideBySide(int wanted, const std::function<void(int k, int n, const std::function<void()>& meet)>& work);

// The pieces to cut `units` of work into so each holds at least `least` of them: at most `wanted`,
// at least 1.
int piecesFor(size_t units, size_t least, int wanted);

// The threads a reading or sorting step may use side by side: the cores, at most 8.
int sideBySideThreads();

}  // namespace tavro
