/*
 * Compiles only where the application and panel headers can be included.
 */
#include "app/app.h"
#include "panels/frame.h"
int layerProbeApp() { return 0; }
