// ThreadSanitizer's suppressions, read by the sanitizer's runtime at start-up before any other
// thread runs. Linked into the program of the ThreadSanitizer build and into the test binaries
// that talk to a sound server, so both drop the same reports. Every entry names a library that
// is not built with ThreadSanitizer; races whose stacks stay in this program's code and in
// miniaudio are still reported.
//
// - The PulseAudio client library recycles its packet buffers between the UI thread's and the
//   device thread's connections through lock-free free lists whose atomics the sanitizer
//   cannot see.
// - Mesa's software GL driver (under Xvfb) runs its own rendering threads, synchronised in ways
//   the sanitizer cannot see; every report from there names it in a stack (tests/tsan.supp
//   holds the same two lines for the test binaries without a sound server).
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libpulsecommon\n"
           "race:libpulsecommon\n"
           "race:swrast_dri.so\n"
           "race:libgallium\n";
}
