// The parameter-change and event lists handed to a plug-in's process call. They are
// members of the plug-in record, never allocate and are not reference counted (addRef and
// release answer 1). Touched only by the thread that runs the plug-in's processing.
#pragma once

#include <array>
#include <cstdint>

#include "pluginterfaces/vst/ivstevents.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"

namespace tavro::vst3 {

class ParamQueue : public Steinberg::Vst::IParamValueQueue {
public:
    static constexpr int kMaxPoints = 32;

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }
    Steinberg::Vst::ParamID PLUGIN_API getParameterId() override { return paramId; }
    Steinberg::int32 PLUGIN_API getPointCount() override { return pointCount; }
    Steinberg::tresult PLUGIN_API getPoint(Steinberg::int32 index, Steinberg::int32& sampleOffset,
                                           Steinberg::Vst::ParamValue& value) override;
    Steinberg::tresult PLUGIN_API addPoint(Steinberg::int32 sampleOffset, Steinberg::Vst::ParamValue value,
                                           Steinberg::int32& index) override;

    uint32_t paramId = 0;
    int32_t pointCount = 0;
    int32_t sampleOffsets[kMaxPoints] = {};
    double values[kMaxPoints] = {};
};

class ParamChanges final : public Steinberg::Vst::IParameterChanges {
public:
    static constexpr int kMaxQueues = 256;

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }
    Steinberg::int32 PLUGIN_API getParameterCount() override { return queueCount; }
    Steinberg::Vst::IParamValueQueue* PLUGIN_API getParameterData(Steinberg::int32 index) override;
    Steinberg::Vst::IParamValueQueue* PLUGIN_API addParameterData(const Steinberg::Vst::ParamID& id,
                                                                  Steinberg::int32& index) override;
    // Host side: no changes.
    void clear() { queueCount = 0; }
    // The used queue for `id`, null when none.
    ParamQueue* find(uint32_t id);

    std::array<ParamQueue, kMaxQueues> queues{};
    int32_t queueCount = 0;
};

// An event list that is always empty and refuses every event.
class EmptyEvents : public Steinberg::Vst::IEventList {
public:
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }
    Steinberg::int32 PLUGIN_API getEventCount() override { return 0; }
    Steinberg::tresult PLUGIN_API getEvent(Steinberg::int32, Steinberg::Vst::Event&) override {
        return Steinberg::kResultFalse;
    }
    Steinberg::tresult PLUGIN_API addEvent(Steinberg::Vst::Event&) override {
        return Steinberg::kResultFalse;
    }
};

}  // namespace tavro::vst3
