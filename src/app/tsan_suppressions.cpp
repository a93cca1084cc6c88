// ThreadSanitizer's suppressions for the binaries that talk to a PulseAudio server. Read by the
// sanitizer's runtime at start-up, before any test thread runs.
//
// The PulseAudio client library is not built with ThreadSanitizer: it recycles its packet
// buffers between the UI thread's and the device thread's connections through lock-free free
// lists whose atomics the sanitizer cannot see. Reports from inside it are dropped; everything of
// this program and of miniaudio stays checked.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libpulsecommon\n"
           "race:libpulsecommon\n";
}
