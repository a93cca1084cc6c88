/*
 * Needs audio, DSP and foundation headers to compile; the function is trivial.
 */
#include "audio/audio_buffer.h"
#include "dsp/fx_kinds.h"
#include "foundation/files.h"
int layerProbe() { return 0; }
