// Every effect kind processes many blocks of several sizes, with parameter and tempo
// changes, without a single heap allocation or release on the processing thread.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "dsp/fx_processor.h"
#include "support/alloc_guard.h"

using namespace tavro;

static_assert(std::atomic<float>::is_always_lock_free, "the reduction meter must be lock-free");

TEST(FxAlloc, ProcessAllocatesNothing) {
    for (int kind = 0; kind <= 9; ++kind) {
        auto fx = createFx(kind, 48000);
        if (!fx) {
            EXPECT_EQ(kind, 8) << "only the tune effect may be absent from this build";
            continue;
        }
        std::vector<float> l(4096), r(4096);
        for (size_t i = 0; i < l.size(); ++i) {
            l[i] = static_cast<float>((i * 7919) % 2000) / 1000.0f - 1.0f;
            r[i] = -l[i] * 0.5f;
        }
        ParamValues p = fxDefaults(kind);
        const ParamValues base = p;
        const FxDesc& d = fxDesc(kind);
        tavro::test::AllocCounter counter;
        const int sizes[] = {1, 31, 32, 33, 64, 256, 511, 2048};
        for (int block = 0; block < 400; ++block) {
            const int n = sizes[block % 8];
            // Walk every parameter between its ends now and then, and move the tempo.
            if (block % 40 == 0) {
                for (int i = 0; i < d.paramCount; ++i) {
                    const ParamDesc& pd = d.params[i];
                    p[i] = (block / 40) % 2 ? pd.maxValue : pd.minValue;
                }
            }
            if (block % 40 == 20) p = base;
            const double bpm = 60.0 + (block % 5) * 30.0;
            fx->process(l.data(), r.data(), n, p, bpm);
            fx->readDelayedDry(l.data(), r.data(), n);
            if (block == 200) fx->reset();
            fx->takeReductionDb();
        }
        EXPECT_EQ(counter.count(), 0) << "kind " << kind;
    }
}
