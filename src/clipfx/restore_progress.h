// The progress callback of the restoration back-ends: takes a fraction 0..1 and returns
// false to ask the running operation to stop. An empty one reports nothing and never
// cancels. Called on the job thread that runs the operation.
#pragma once

#include <functional>

namespace tavro::restore {

using Progress = std::function<bool(float)>;

}  // namespace tavro::restore
