/* The one translation unit that compiles miniaudio's implementation, decoders included. */
#define MINIAUDIO_IMPLEMENTATION
#include "miniaudio.h"
