/*
 * Compiles only if the engine's render graph header can be reached.
 */
#include "engine/render_graph.h"
int layerProbe() { return 0; }
