// Makers of the built-in effect classes, each defined beside its class in its own unit.
// Only the effect factory (fx_processor.cpp) calls them; the classes stay private to
// their units and the rest of the program sees FxProcessor.
#pragma once

#include <memory>

#include "dsp/fx_processor.h"

namespace tavro::fxbuiltin {

std::shared_ptr<FxProcessor> makeEqFx(int sampleRate);
std::shared_ptr<FxProcessor> makeCompFx(int sampleRate);
std::shared_ptr<FxProcessor> makeDeEssFx(int sampleRate);
std::shared_ptr<FxProcessor> makeGateFx(int sampleRate);
std::shared_ptr<FxProcessor> makeRevFx(int sampleRate);
std::shared_ptr<FxProcessor> makeDelayFx(int sampleRate);
std::shared_ptr<FxProcessor> makeSatFx(int sampleRate);
std::shared_ptr<FxProcessor> makeLimFx(int sampleRate);
std::shared_ptr<FxProcessor> makeTpLimFx(int sampleRate);

}  // namespace tavro::fxbuiltin
