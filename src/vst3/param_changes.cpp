// Parameter queues, change sets, the empty event lists and the consumer side of the
// parameter ring. Processing thread only; nothing here allocates or locks.
#include "vst3/param_changes.h"

#include "vst3/host_objects.h"

namespace tavro::vst3 {

using namespace Steinberg;

namespace {
// Common queryInterface body. The matched pointer is handed out without addRef, since these
// objects are not reference counted; any other interface id nulls *obj. Callers cast `this` to the
// interface first, so the void pointer holds that interface's address.
template <class Self>
tresult answer(Self* self, const TUID iid, const FUID& own, void** obj) {
    if (!obj) return kInvalidArgument;
    if (FUnknownPrivate::iidEqual(iid, own) || FUnknownPrivate::iidEqual(iid, FUnknown::iid)) {
        *obj = self;
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}
}  // namespace

tresult PLUGIN_API ParamQueue::queryInterface(const TUID queried, void** obj) {
    return answer(static_cast<Vst::IParamValueQueue*>(this), queried, Vst::IParamValueQueue::iid, obj);
}

tresult PLUGIN_API ParamQueue::getPoint(int32 index, int32& sampleOffset, Vst::ParamValue& value) {
    if (index < 0 || index >= pointCount) return kResultFalse;
    sampleOffset = sampleOffsets[index];
    value = values[index];
    return kResultOk;
}

// Keeps the points sorted by offset, with one value per offset. With points at 0 and 64, an add at
// 32 stops the scan at i = 1, moves 64 to slot 2 and stores 32 in slot 1.
tresult PLUGIN_API ParamQueue::addPoint(int32 sampleOffset, Vst::ParamValue value, int32& index) {
    int32_t i = 0;
    while (i < pointCount && sampleOffsets[i] <= sampleOffset) ++i;
    if (i > 0 && sampleOffsets[i - 1] == sampleOffset) {
        values[i - 1] = value;
        index = i - 1;
        return kResultOk;
    }
    // A full queue takes no new offset: the value replaces that of the last point, whose offset
    // stays.
    if (pointCount >= kMaxPoints) {
        values[kMaxPoints - 1] = value;
        index = kMaxPoints - 1;
        return kResultOk;
    }
    for (int32_t k = pointCount; k > i; --k) {
        sampleOffsets[k] = sampleOffsets[k - 1];
        values[k] = values[k - 1];
    }
    sampleOffsets[i] = sampleOffset;
    values[i] = value;
    ++pointCount;
    index = i;
    return kResultOk;
}

tresult PLUGIN_API ParamChanges::queryInterface(const TUID queried, void** obj) {
    return answer(static_cast<Vst::IParameterChanges*>(this), queried, Vst::IParameterChanges::iid, obj);
}

Vst::IParamValueQueue* PLUGIN_API ParamChanges::getParameterData(int32 index) {
    if (index < 0 || index >= queueCount) return nullptr;
    return &queues[size_t(index)];
}

ParamQueue* ParamChanges::find(uint32_t id) {
    for (int32_t i = 0; i < queueCount; ++i)
        if (queues[size_t(i)].paramId == id) return &queues[size_t(i)];
    return nullptr;
}

Vst::IParamValueQueue* PLUGIN_API ParamChanges::addParameterData(const Vst::ParamID& id, int32& index) {
    for (int32_t i = 0; i < queueCount; ++i) {
        if (queues[size_t(i)].paramId == id) {
            index = i;
            return &queues[size_t(i)];
        }
    }
    if (queueCount >= kMaxQueues) return nullptr;
    ParamQueue& q = queues[size_t(queueCount)];
    q.paramId = id;
    // clear() resets only queueCount, so a reused slot still holds the points of an earlier block.
    q.pointCount = 0;
    index = queueCount++;
    return &q;
}

tresult PLUGIN_API EmptyEvents::queryInterface(const TUID queried, void** obj) {
    return answer(static_cast<Vst::IEventList*>(this), queried, Vst::IEventList::iid, obj);
}

void ParamRing::drainInto(ParamChanges& input, ParamChanges& output) {
    input.clear();
    output.clear();
    // Read once, so values pushed during the drain wait for the next one.
    const uint32_t w = writeCount_.load(std::memory_order_acquire);
    uint32_t r = readCount_.load(std::memory_order_relaxed);
    for (; r != w; ++r) {
        const Entry e = entries_[r & kMask];
        ParamQueue* q = input.find(e.paramId);
        if (!q) {
            // The 257th different id ends the drain before r moves past its entry, which leaves
            // that entry and those after it for the next call.
            if (input.queueCount >= ParamChanges::kMaxQueues) break;
            q = &input.queues[size_t(input.queueCount++)];
            q->paramId = e.paramId;
            q->pointCount = 0;
        }
        int32 index = 0;
        // Every change lands at offset 0, where addPoint overwrites, so 0.2 then 0.7 for one id
        // leaves a single point of 0.7.
        q->addPoint(0, e.value, index);
    }
    // Published only after the entries are copied out, since this count gives their slots back.
    readCount_.store(r, std::memory_order_release);
}

}  // namespace tavro::vst3
