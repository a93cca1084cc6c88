// A stand-in encoder library for the loader tests: exports LAME's entry points by name (all
// twenty, or all but id3tag_set_comment) and names itself in get_lame_version. It is only
// ever loaded, never asked to encode.
#include <cstddef>

#ifndef FAKE_LAME_NAME
#define FAKE_LAME_NAME "fake"
#endif

extern "C" {
static int dummy;
void* lame_init() { return &dummy; }
int lame_set_in_samplerate(void*, int) { return 0; }
int lame_set_out_samplerate(void*, int) { return 0; }
int lame_set_num_channels(void*, int) { return 0; }
int lame_set_mode(void*, int) { return 0; }
int lame_set_brate(void*, int) { return 0; }
int lame_set_VBR(void*, int) { return 0; }
int lame_set_VBR_quality(void*, float) { return 0; }
int lame_set_quality(void*, int) { return 0; }
int lame_set_bWriteVbrTag(void*, int) { return 0; }
int lame_init_params(void*) { return -1; }
int lame_encode_buffer_ieee_float(void*, const float*, const float*, int, unsigned char*, int) { return -1; }
int lame_encode_flush(void*, unsigned char*, int) { return -1; }
size_t lame_get_lametag_frame(const void*, unsigned char*, size_t) { return 0; }
int lame_close(void*) { return 0; }
const char* get_lame_version() { return FAKE_LAME_NAME; }
void id3tag_init(void*) {}
void id3tag_v2_only(void*) {}
void id3tag_set_title(void*, const char*) {}
#ifndef FAKE_LAME_PARTIAL
void id3tag_set_comment(void*, const char*) {}
#endif
}
