// The training block's small rules (the step-loss list).
#include "training/training_state.h"

namespace tavro {

void pushStepMel(std::vector<float>& values, float mel) {
    values.push_back(mel);
    if (values.size() > kTrainStepMelMax)
        values.erase(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(kTrainStepMelDrop));
}

}  // namespace tavro
