// A loaded and activated VST3 audio effect: finding the library inside a Linux bundle,
// the process-wide module cache (one library per bundle path text), choosing the class,
// creating and connecting component and controller, the stereo 32-bit bus layout,
// activation, the parameter list, and the audio-side process and reset.
//
// Threads: load, the accessors, getParam/setParam/paramText, queueAllParams and the
// destructor run on the UI thread (or the thread building an offline graph); process and
// reset run on the audio thread or an offline render's job thread. The two sides share
// only the parameter ring and the restart flag. Processing allocates nothing and locks
// nothing: every buffer and queue is sized during the load.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Steinberg::Vst {
class IComponent;
class IEditController;
}  // namespace Steinberg::Vst

namespace tavro::vst3 {

class ParamRing;

struct ClassInfo {
    std::string cid;  // 32 upper-case hex digits of the class id, bytes in memory order
    std::string name;
    std::string vendor;
    std::string version;
    std::string subCategories;  // "|"-separated
    bool isInstrument = false;  // lower-cased subCategories contains "instrument"
};

struct ParamInfo {
    uint32_t id = 0;
    std::string title;
    std::string units;
    int32_t stepCount = 0;           // 0 continuous, 1 toggle, n discrete steps
    double defaultNormalized = 0.0;  // clamped to 0..1
    bool readOnly = false;
    bool hidden = false;
    bool bypass = false;
    bool isList = false;
};

// The module library of a bundle: <bundle>/Contents/x86_64-linux/<name without .vst3>.so,
// or a single-file module itself. Empty text and a Spanish message in `error` otherwise.
std::string bundleLibraryPath(const std::string& path, std::string& error);

class Plugin {
public:
    static constexpr uint32_t kMaxLatency = 1048576;
    static constexpr int kMaxParamIndices = 10000;

    // Loads the class `classId` (empty: the first effect class) of the bundle at
    // `bundlePath` and makes it ready, active and processing at the given rate with blocks
    // of at most max(16, maxBlock) frames. On failure returns null and overwrites `error`
    // with one Spanish sentence; everything created on the way is torn down.
    static std::unique_ptr<Plugin> load(const std::string& bundlePath, const std::string& classId,
                                        int sampleRate, int maxBlock, std::string& error);
    ~Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    const ClassInfo& info() const;
    const std::string& path() const;
    int inputChannels() const;
    int outputChannels() const;
    // Audio buses the plug-in has; only the first of each direction is activated.
    int inputBusCount() const;
    int outputBusCount() const;
    int maxBlock() const;
    int sampleRate() const;
    const std::vector<ParamInfo>& params() const;

    // The controller's normalised value; 0 without a controller.
    double getParam(uint32_t id) const;
    // Clamps to 0..1, sets it on the controller and queues it for the processor.
    void setParam(uint32_t id, double value);
    // The controller's text for the value (else value x 100 " %"), plus the units.
    std::string paramText(uint32_t id, double value) const;
    // Queues the controller's current value of every writable parameter (stops when the
    // ring is full).
    void queueAllParams();

    uint32_t latencySamples() const;  // at most kMaxLatency
    int64_t tailSamples() const;      // -1 for an infinite tail
    // True once after the plug-in asked for a restart.
    bool takeRestartRequest();

    // Audio side: processes L and R in place in chunks of at most maxBlock() frames.
    void process(float* left, float* right, int frames, double tempo);
    // Processing off and on again, sample position back to 0; stays active.
    void reset();
    // UI side: makes sure the processor has the parameter changes still queued for it, so
    // that the component's state agrees with the controller also while nothing plays. While
    // the audio side processes the plug-in it waits for that side to take them; otherwise it
    // hands them over itself in a process call of one silent frame (the audio side skips a
    // slice that comes meanwhile). False when the audio side never left the processor.
    bool flushParams();

    // For the state blob code and tests.
    Steinberg::Vst::IComponent* component() const;
    Steinberg::Vst::IEditController* controller() const;
    bool separateController() const;
    ParamRing& ring();

    struct Record;

private:
    explicit Plugin(std::unique_ptr<Record> record);
    std::unique_ptr<Record> r_;
};

}  // namespace tavro::vst3
