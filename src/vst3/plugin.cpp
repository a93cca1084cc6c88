// Loading and activation of VST3 effects from Linux bundles, the module cache, teardown
// and the audio-side processing. See plugin.h for the threads.
#include "vst3/plugin.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "foundation/paths.h"
#include "foundation/process_fence.h"
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"
#include "vst3/host_objects.h"
#include "vst3/param_changes.h"
#include "vst3/plugin_folders.h"

namespace tavro::vst3 {

using namespace Steinberg;
namespace fs = std::filesystem;

namespace {

// One loaded module library, shared by every plug-in of its bundle path.
struct Module {
    void* handle = nullptr;
    IPluginFactory* factory = nullptr;
    std::string path;

    // Runs when the last owner drops its shared_ptr. The factory is released first and ModuleExit
    // called next because both run code in the library, which dlclose may unmap. The null tests
    // cover a load that stopped before it had a handle or a factory.
    ~Module() {
        if (factory) factory->release();
        if (handle) {
            using ExitFn = bool (*)();
            if (auto exitFn = reinterpret_cast<ExitFn>(dlsym(handle, "ModuleExit"))) exitFn();
            dlclose(handle);
        }
    }
};

// load holds this from the cache lookup until the factory is in hand, so two loads of one path
// cannot both find the entry empty and open the library.
std::mutex& cacheMutex() {
    static std::mutex m;
    return m;
}

// Keyed by the bundle path as given. The weak pointers keep nothing loaded: once the last plug-in
// of a path is gone its entry has expired, and the next load opens the library again.
std::map<std::string, std::weak_ptr<Module>>& moduleCache() {
    static std::map<std::string, std::weak_ptr<Module>> cache;
    return cache;
}

// Changes A to Z only, whatever the locale, so the bytes of non-ASCII UTF-8 characters pass
// through untouched.
std::string lowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

std::string upperAscii(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

// Text of a fixed char field up to its first zero byte.
template <size_t N>
std::string fieldText(const char (&field)[N]) {
    // strnlen stops at N, so a field filled to the brim without a zero byte is not read past its
    // end.
    return std::string(field, strnlen(field, N));
}

// Only absolute paths whose last component (a trailing "/" aside) ends in ".vst3" are
// loaded: a project file must not be able to point the program at arbitrary native code.
bool looksLikeBundlePath(const std::string& path) {
    if (path.empty() || path[0] != '/') return false;
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    const size_t slash = p.find_last_of('/');
    const std::string last = p.substr(slash + 1);
    // The size test asks for a name before the extension: "a.vst3" has 6 characters and passes,
    // ".vst3" has 5 and does not. Lower-casing lets "A.VST3" pass too.
    return last.size() > 5 && lowerAscii(last.substr(last.size() - 5)) == ".vst3";
}

// An arrangement holds one bit per speaker, so the number of bits set is the channel count: stereo
// has left and right, 2.
int bitsSet(Vst::SpeakerArrangement arr) { return std::popcount(uint64_t(arr)); }

}  // namespace

// Maps a bundle to its library, or returns an empty string with `error` set. A directory
// /x/Foo.vst3 gives /x/Foo.vst3/Contents/x86_64-linux/Foo.so; an existing path that is not a
// directory is returned as it stands and taken for the library itself.
std::string bundleLibraryPath(const std::string& path, std::string& error) {
    fs::path p;
    try {
        p = utf8ToPath(path);
    } catch (const std::exception&) {
        error = "No se encuentra el plugin: " + path;
        return {};
    }
    std::error_code ec;
    const fs::file_status st = fs::status(p, ec);
    if (ec || !fs::exists(st)) {
        error = "No se encuentra el plugin: " + path;
        return {};
    }
    if (fs::is_directory(st)) {
        const fs::path lib = p / "Contents" / "x86_64-linux" / (p.filename().stem().string() + ".so");
        std::error_code ec2;
        if (fs::is_regular_file(lib, ec2)) return lib.string();
        error = "El paquete no trae la biblioteca para este sistema (" + lib.string() + ").";
        return {};
    }
    return path;
}

// Who is inside a plug-in's processor. The audio side enters on every block and never
// waits: it announces itself, then steps back when the UI side is in (that block passes
// unprocessed). The UI side (a parameter flush, rare) announces itself, forces a barrier on
// every thread of the process and waits for the audio side to be out, so a block pays no
// locked instruction (see foundation/process_fence.h). ThreadSanitizer cannot see that
// barrier, so its builds use one compare-and-swap word instead.
class ProcessorGuard {
public:
#if defined(__SANITIZE_THREAD__)
    // One word names who is inside: 0 nobody, 1 the audio side, 2 the UI side. The swap gives up
    // at once when the word is not 0, so the audio side does not wait here.
    bool audioTryEnter() {
        int idle = 0;
        return user_.compare_exchange_strong(idle, 1, std::memory_order_acquire);
    }
    void audioLeave() { user_.store(0, std::memory_order_release); }
    bool uiEnter() {
        int idle = 0;
        // A failed swap writes the value it found into idle, so idle goes back to 0 before each
        // retry; otherwise the next swap would expect the audio side's 1 and could succeed while
        // it is inside.
        for (int waited = 0; !user_.compare_exchange_weak(idle, 2, std::memory_order_acquire); idle = 0) {
            if (++waited > kUiWaits) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        return true;
    }
    void uiLeave() { user_.store(0, std::memory_order_release); }

private:
    std::atomic<int> user_{0};
#else
    // The store to audio_ must come before the load of ui_. Together with the heavy fence between
    // the UI side's own store and load, at least one side then sees the other: either ui_ reads 1
    // here and the audio side withdraws, or audio_ reads 1 there and the UI side waits.
    bool audioTryEnter() {
        audio_.store(1, std::memory_order_relaxed);
        lightFence();
        if (ui_.load(std::memory_order_acquire) == 0) return true;
        audio_.store(0, std::memory_order_release);
        return false;
    }
    // Release pairs with the acquire load in uiEnter, so the UI side sees what the block wrote
    // before it touches the processor.
    void audioLeave() { audio_.store(0, std::memory_order_release); }
    bool uiEnter() {
        // The flag goes up before the wait, so blocks that start later turn away and only one
        // already inside has to finish.
        ui_.store(1, std::memory_order_relaxed);
        heavyFence();
        for (int waited = 0; audio_.load(std::memory_order_acquire) != 0;) {
            if (++waited > kUiWaits) {
                // Taken down again on giving up; left at 1 it would make every later block pass
                // unprocessed.
                ui_.store(0, std::memory_order_release);
                return false;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        return true;
    }
    void uiLeave() { ui_.store(0, std::memory_order_release); }

private:
    std::atomic<int> audio_{0};
    std::atomic<int> ui_{0};
#endif
    // The UI side gives up after 2 s.
    static constexpr int kUiWaits = 20000;
};

// What one plug-in owns. load fills it step by step and may drop it after any of them, so the
// destructor goes by null pointers and by the flags, each set only after its matching call.
struct Plugin::Record {
    std::shared_ptr<Module> module;
    ClassInfo info;
    std::string path;
    HostApplication* hostApp = nullptr;
    ComponentHandler* handler = nullptr;
    Vst::IComponent* component = nullptr;
    Vst::IAudioProcessor* processor = nullptr;
    Vst::IEditController* controller = nullptr;
    // True when the controller is an object of its own. Otherwise it is another interface of the
    // component, which must not be initialised or terminated a second time.
    bool separateController = false;
    bool componentInitialised = false;
    bool controllerInitialised = false;
    Vst::IConnectionPoint* componentPoint = nullptr;
    Vst::IConnectionPoint* controllerPoint = nullptr;
    bool active = false;
    bool processing = false;
    int32_t sampleRate = 48000;
    int32_t maxBlock = 2048;
    int32_t inputChannels = 0;
    int32_t outputChannels = 2;
    std::vector<Vst::AudioBusBuffers> inputBuses;
    std::vector<Vst::AudioBusBuffers> outputBuses;
    // One entry per channel, inputs first and then outputs; each bus's channelBuffers32 points
    // into this vector. It must not be resized after load, or those pointers would dangle.
    std::vector<float*> channelPointers;
    // maxBlock samples per channel, laid end to end: channel c starts at c * maxBlock.
    std::vector<float> channelStorage;
    // Channels of the input buses after the first, which process fills with silence.
    std::vector<float*> extraInputs;
    float* mainIn[2] = {nullptr, nullptr};
    float* mainOut[2] = {nullptr, nullptr};
    // The main input bus's channel pointers: a stereo plug-in reads the caller's buffers
    // straight through them (set per call), so only its output is copied.
    float** mainInPointers = nullptr;
    // Everything of the process call that does not change between calls, set once.
    Vst::ProcessData data{};
    ParamChanges inputChanges;
    ParamChanges outputChanges;
    EmptyEvents inputEvents;
    EmptyEvents outputEvents;
    ParamRing ring;
    Vst::ProcessContext context{};
    std::vector<ParamInfo> params;
    ProcessorGuard guard;
    // When the audio side last processed (steady clock, nanoseconds; 0 never), stamped at
    // most every 50 ms of audio so the clock is not read on every call; frames processed since
    // that stamp, audio side only.
    std::atomic<int64_t> lastProcess{0};
    int64_t framesSinceStamp = 0;

    // Stores the addresses of the bus arrays and of members of this record, so it runs after load
    // has sized the buses, and the record must then stay where it is. The unique_ptr in Plugin
    // keeps it at one heap address when ownership moves.
    void prepareProcessData() {
        data.processMode = Vst::kRealtime;
        data.symbolicSampleSize = Vst::kSample32;
        data.numInputs = int32(inputBuses.size());
        data.numOutputs = int32(outputBuses.size());
        data.inputs = inputBuses.empty() ? nullptr : inputBuses.data();
        data.outputs = outputBuses.data();
        data.inputParameterChanges = &inputChanges;
        data.outputParameterChanges = &outputChanges;
        data.inputEvents = &inputEvents;
        data.outputEvents = &outputEvents;
        data.processContext = &context;
    }

    // Undoes load roughly in reverse: processing stops before deactivation, the two sides are
    // disconnected before either is terminated, and each object is released after its last call.
    ~Record() {
        if (processor && processing) processor->setProcessing(false);
        if (component && active) component->setActive(false);
        if (componentPoint && controllerPoint) {
            componentPoint->disconnect(controllerPoint);
            controllerPoint->disconnect(componentPoint);
        }
        if (componentPoint) componentPoint->release();
        if (controllerPoint) controllerPoint->release();
        if (controller) {
            // The handler holds a pointer to this record's ring, so the controller gives it up
            // before both go away.
            controller->setComponentHandler(nullptr);
            if (separateController && controllerInitialised) controller->terminate();
            controller->release();
        }
        if (processor) processor->release();
        if (component) {
            if (componentInitialised) component->terminate();
            component->release();
        }
        if (handler) handler->release();
        if (hostApp) hostApp->release();
        // Last, because the releases above run code in the library, which this may unload.
        module.reset();
    }
};

namespace {

int64_t steadyNanoseconds() {
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

Plugin::Plugin(std::unique_ptr<Record> record) : r_(std::move(record)) {}
Plugin::~Plugin() = default;

// Builds the record in stages; a failure in any of them goes through `fail`, whose teardown undoes
// just the stages that ran. The order follows VST3: initialise and connect, settle the buses, set
// up processing, activate, start processing. Parameters are read and queued at the end.
std::unique_ptr<Plugin> Plugin::load(const std::string& bundlePath, const std::string& classId,
                                     int sampleRate, int maxBlock, std::string& error) {
    // Before any processor guard is used (see ProcessorGuard).
    enableHeavyFence();
    if (!looksLikeBundlePath(bundlePath)) {
        error = "El plugin no es un paquete .vst3: " + bundlePath;
        return nullptr;
    }
    auto rec = std::make_unique<Record>();
    Record& r = *rec;
    r.path = bundlePath;
    r.sampleRate = sampleRate;
    // Requests below 16 frames are raised to 16. The channel buffers, the setup given to the
    // plug-in and the slices cut by process all use this value.
    r.maxBlock = std::max(16, maxBlock);
    auto fail = [&](const std::string& message) -> std::unique_ptr<Plugin> {
        error = message;
        // `r` refers into the record, so it is dead from here on and a caller of fail must return
        // at once.
        rec.reset();  // teardown of whatever exists
        return nullptr;
    };

    // 2-4. The module, shared through the cache.
    {
        std::unique_lock lock(cacheMutex());
        std::weak_ptr<Module>& entry = moduleCache()[bundlePath];
        // Null for a new entry and for one whose module has been unloaded; both open the library
        // afresh.
        std::shared_ptr<Module> module = entry.lock();
        if (!module) {
            std::string libError;
            const std::string lib = bundleLibraryPath(bundlePath, libError);
            if (lib.empty()) {
                lock.unlock();
                return fail(libError);
            }
            // The library itself is judged, by its real path: a link inside the bundle or a
            // ".." in the path cannot lead out of the plug-in folders.
            if (!inPluginFolders(lib)) {
                lock.unlock();
                return fail(kOutsidePluginFolders + bundlePath);
            }
            module = std::make_shared<Module>();
            module->path = bundlePath;
            // Drops any older error, so the text read below belongs to this dlopen.
            dlerror();
            // RTLD_NOW makes a missing symbol fail here instead of in the middle of processing;
            // RTLD_LOCAL keeps the plug-in's symbols from resolving those of libraries loaded
            // later.
            module->handle = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
            std::string message;
            if (!module->handle) {
                // The system's own words go to the log; the producer reads what failed.
                const char* why = dlerror();
                std::fprintf(stderr, "[plugin] %s: %s\n", lib.c_str(), why ? why : "?");
                message = "El sistema no pudo cargar la biblioteca del plugin: el archivo no es una "
                          "biblioteca valida para este equipo o le falta otra de la que depende.";
            } else {
                using EntryFn = bool (*)(void*);
                using FactoryFn = IPluginFactory* (*)();
                auto entryFn = reinterpret_cast<EntryFn>(dlsym(module->handle, "ModuleEntry"));
                auto factoryFn = reinterpret_cast<FactoryFn>(dlsym(module->handle, "GetPluginFactory"));
                // ModuleEntry may be absent, but when present it must succeed before the factory
                // is asked for.
                if (entryFn && !entryFn(module->handle))
                    message = "El plugin fallo al iniciarse (ModuleEntry).";
                else if (!factoryFn)
                    message = "La biblioteca no es un plugin VST3 valido (falta GetPluginFactory).";
                else if (!(module->factory = factoryFn()))
                    message = "El plugin no entrego su fabrica de clases.";
            }
            if (!message.empty()) {
                // Done while the lock is still held, so no other load of this path gets in before
                // the library is closed.
                module.reset();  // ModuleExit and unload
                lock.unlock();
                return fail(message);
            }
            // Cached only once the factory exists, so after a failed load the entry stays empty
            // and the next attempt starts over.
            entry = module;
        }
        r.module = std::move(module);
    }

    // 5. The class.
    IPluginFactory* factory = r.module->factory;
    // Source of the per-class vendor, version and subcategories. Without this interface they stay
    // empty, and a class then counts as an effect, since isInstrument is read from the
    // subcategories.
    IPluginFactory2* factory2 = nullptr;
    if (factory->queryInterface(IPluginFactory2::iid, reinterpret_cast<void**>(&factory2)) != kResultOk)
        factory2 = nullptr;
    const std::string wanted = upperAscii(classId);
    bool taken = false;
    TUID takenCid{};
    const int32 count = factory->countClasses();
    for (int32 i = 0; i < count && !taken; ++i) {
        PClassInfo ci{};
        if (factory->getClassInfo(i, &ci) != kResultOk) continue;
        // Factories also list classes of other kinds, such as separate controllers, which are no
        // candidates here.
        if (fieldText(ci.category) != kVstAudioEffectClass) continue;
        ClassInfo info;
        const auto* idBytes = reinterpret_cast<const unsigned char*>(ci.cid);
        info.cid = fuidToHex(idBytes, kPlainOrder);
        info.name = fieldText(ci.name);
        PClassInfo2 ci2{};
        if (factory2 && factory2->getClassInfo2(i, &ci2) == kResultOk) {
            info.vendor = fieldText(ci2.vendor);
            info.version = fieldText(ci2.version);
            info.subCategories = fieldText(ci2.subCategories);
        }
        info.isInstrument = lowerAscii(info.subCategories).find("instrument") != std::string::npos;
        // A given classId matches by id in either byte order or by exact name; only the id test
        // uses the upper-cased text. An empty one takes the first class not marked as an
        // instrument, while a given one may name an instrument.
        if (!classId.empty())
            taken = wanted == info.cid || wanted == fuidToHex(idBytes, kGuidOrder) || classId == info.name;
        else
            taken = !info.isInstrument;
        if (taken) {
            // createInstance needs the raw id bytes, not the hex text kept in info.
            std::memcpy(takenCid, ci.cid, sizeof(TUID));
            r.info = std::move(info);
        }
    }
    if (factory2) factory2->release();
    if (!taken) {
        if (!classId.empty())
            return fail("El paquete ya no contiene la clase de plugin guardada (" + classId + ").");
        return fail(
            "El paquete no contiene ningun efecto de audio VST3 (puede que solo tenga instrumentos).");
    }
    if (r.info.vendor.empty()) {
        PFactoryInfo fi{};
        if (factory->getFactoryInfo(&fi) == kResultOk) r.info.vendor = fieldText(fi.vendor);
    }

    // 6. Host objects.
    r.hostApp = new HostApplication();
    r.handler = new ComponentHandler(&r.ring);

    // 7. Component.
    void* obj = nullptr;
    if (factory->createInstance(takenCid, Vst::IComponent::iid, &obj) != kResultOk || !obj)
        return fail("El plugin no pudo crear su componente de audio.");
    r.component = static_cast<Vst::IComponent*>(obj);
    // On failure the flag stays false, so teardown releases the component without calling
    // terminate.
    if (r.component->initialize(r.hostApp) != kResultOk) return fail("El plugin fallo al inicializarse.");
    r.componentInitialised = true;

    // 8. Controller.
    obj = nullptr;
    // The component may be its own controller; if not, it names a class that the same factory
    // creates. When neither works, or the separate controller fails to initialise, the plug-in
    // still loads: its parameter list stays empty and getParam answers 0.
    if (r.component->queryInterface(Vst::IEditController::iid, &obj) == kResultOk && obj) {
        r.controller = static_cast<Vst::IEditController*>(obj);
    } else {
        TUID controllerCid{};
        obj = nullptr;
        if (r.component->getControllerClassId(controllerCid) == kResultOk &&
            factory->createInstance(controllerCid, Vst::IEditController::iid, &obj) == kResultOk && obj) {
            r.controller = static_cast<Vst::IEditController*>(obj);
            r.separateController = true;
            if (r.controller->initialize(r.hostApp) != kResultOk) {
                r.controller->release();
                r.controller = nullptr;
                r.separateController = false;
            } else {
                r.controllerInitialised = true;
            }
        }
    }
    if (r.controller) {
        r.controller->setComponentHandler(r.handler);
        if (r.separateController) {
            void* a = nullptr;
            void* b = nullptr;
            if (r.component->queryInterface(Vst::IConnectionPoint::iid, &a) == kResultOk && a)
                r.componentPoint = static_cast<Vst::IConnectionPoint*>(a);
            if (r.controller->queryInterface(Vst::IConnectionPoint::iid, &b) == kResultOk && b)
                r.controllerPoint = static_cast<Vst::IConnectionPoint*>(b);
            // Both sides must offer a connection point, and each is told of the other; ~Record
            // disconnects them under the same condition.
            if (r.componentPoint && r.controllerPoint) {
                r.componentPoint->connect(r.controllerPoint);
                r.controllerPoint->connect(r.componentPoint);
            }
        }
        // Copies the component's state into the controller so that both start from the same
        // values, which queueAllParams later reads back from the controller. The rewind is needed
        // because getState leaves the position behind what it wrote.
        auto* stream = new MemoryStream();
        if (r.component->getState(stream) == kResultOk) {
            stream->rewind();
            r.controller->setComponentState(stream);
        }
        stream->release();
    }

    // 9. Processor.
    obj = nullptr;
    if (r.component->queryInterface(Vst::IAudioProcessor::iid, &obj) != kResultOk || !obj)
        return fail("El plugin no procesa audio (no ofrece IAudioProcessor).");
    r.processor = static_cast<Vst::IAudioProcessor*>(obj);
    if (r.processor->canProcessSampleSize(Vst::kSample32) != kResultOk)
        return fail("El plugin no admite audio de 32 bits en coma flotante.");

    // 10-11. Buses.
    const int32 numIn = std::max<int32>(0, r.component->getBusCount(Vst::kAudio, Vst::kInput));
    const int32 numOut = std::max<int32>(0, r.component->getBusCount(Vst::kAudio, Vst::kOutput));
    if (numOut < 1) return fail("El plugin no tiene salida de audio.");
    std::vector<Vst::SpeakerArrangement> ins(size_t(numIn), 0), outs(size_t(numOut), 0);
    // Used for the arrangements the plug-in starts with, and again if it refuses stereo, since ins
    // and outs then hold what was asked for and not what is in use.
    auto readArrangements = [&] {
        for (int32 i = 0; i < numIn; ++i) {
            Vst::SpeakerArrangement a = 0;
            if (r.processor->getBusArrangement(Vst::kInput, i, a) == kResultOk) ins[size_t(i)] = a;
        }
        for (int32 i = 0; i < numOut; ++i) {
            Vst::SpeakerArrangement a = 0;
            if (r.processor->getBusArrangement(Vst::kOutput, i, a) == kResultOk) outs[size_t(i)] = a;
        }
    };
    readArrangements();
    if (numIn > 0) ins[0] = Vst::SpeakerArr::kStereo;
    outs[0] = Vst::SpeakerArr::kStereo;
    if (r.processor->setBusArrangements(numIn > 0 ? ins.data() : nullptr, numIn, outs.data(), numOut) !=
        kResultOk)
        readArrangements();
    r.inputChannels = numIn > 0 ? bitsSet(ins[0]) : 0;
    r.outputChannels = bitsSet(outs[0]);
    // Judged on what was agreed, not on what was asked: 0, 1 or 2 input channels with 1 or 2
    // output channels, the cases process can copy.
    if ((r.outputChannels != 1 && r.outputChannels != 2) || r.inputChannels > 2)
        return fail("El plugin usa una configuracion de canales que TAVRO aun no admite (" +
                    std::to_string(r.inputChannels) + " entrada, " + std::to_string(r.outputChannels) +
                    " salida).");

    // 12. Only the main buses play.
    if (numIn > 0) r.component->activateBus(Vst::kAudio, Vst::kInput, 0, true);
    r.component->activateBus(Vst::kAudio, Vst::kOutput, 0, true);

    // 13. Buffers for every bus, sized once.
    size_t totalChannels = 0;
    std::vector<int> inCh(static_cast<size_t>(numIn), 0);
    std::vector<int> outCh(static_cast<size_t>(numOut), 0);
    for (int32 i = 0; i < numIn; ++i)
        totalChannels += size_t(inCh[size_t(i)] = std::min(bitsSet(ins[size_t(i)]), 16));
    for (int32 i = 0; i < numOut; ++i)
        totalChannels += size_t(outCh[size_t(i)] = std::min(bitsSet(outs[size_t(i)]), 16));
    // Stereo in and out with a maxBlock of 2048 takes 4 * 2048 = 8192 floats. Sized here so that
    // process has nothing to allocate.
    r.channelStorage.assign(totalChannels * size_t(r.maxBlock), 0.0f);
    r.channelPointers.assign(totalChannels, nullptr);
    for (size_t c = 0; c < totalChannels; ++c)
        r.channelPointers[c] = r.channelStorage.data() + c * size_t(r.maxBlock);
    r.inputBuses.assign(size_t(numIn), Vst::AudioBusBuffers{});
    r.outputBuses.assign(size_t(numOut), Vst::AudioBusBuffers{});
    // Index of the current bus's first channel in channelPointers. The loops go through inputs and
    // then outputs, the order in which totalChannels was summed; after a single stereo input the
    // first output starts at 2.
    size_t next = 0;
    for (int32 i = 0; i < numIn; ++i) {
        Vst::AudioBusBuffers& b = r.inputBuses[size_t(i)];
        b.numChannels = inCh[size_t(i)];
        b.silenceFlags = 0;
        b.channelBuffers32 = b.numChannels > 0 ? &r.channelPointers[next] : nullptr;
        if (i == 0) r.mainInPointers = b.channelBuffers32;
        for (int c = 0; c < b.numChannels; ++c) {
            float* ptr = r.channelPointers[next + size_t(c)];
            if (i == 0 && c < 2) r.mainIn[c] = ptr;
            if (i > 0) r.extraInputs.push_back(ptr);
        }
        next += size_t(b.numChannels);
    }
    // Only the first output bus feeds mainOut. The others get buffers as well, so the plug-in has
    // somewhere to write, but their contents are not read.
    for (int32 i = 0; i < numOut; ++i) {
        Vst::AudioBusBuffers& b = r.outputBuses[size_t(i)];
        b.numChannels = outCh[size_t(i)];
        b.silenceFlags = 0;
        b.channelBuffers32 = b.numChannels > 0 ? &r.channelPointers[next] : nullptr;
        for (int c = 0; c < b.numChannels && i == 0 && c < 2; ++c)
            r.mainOut[c] = r.channelPointers[next + size_t(c)];
        next += size_t(b.numChannels);
    }

    // 14-15. Set up and activate.
    Vst::ProcessSetup setup{Vst::kRealtime, Vst::kSample32, r.maxBlock, double(r.sampleRate)};
    // Must come while the component is inactive. maxBlock is a promise to the plug-in: no process
    // call may pass more frames than this.
    if (r.processor->setupProcessing(setup) != kResultOk)
        return fail("El plugin no acepta la frecuencia de muestreo o el tamano de bloque.");
    if (r.component->setActive(true) != kResultOk) return fail("El plugin no se pudo activar.");
    r.active = true;
    // The answer is not checked, so a plug-in that does not implement this call still loads.
    r.processor->setProcessing(true);
    r.processing = true;

    // 16. Parameters.
    if (r.controller) {
        const int32 n = std::min<int32>(r.controller->getParameterCount(), kMaxParamIndices);
        // A negative count would become a huge size_t; it reserves nothing here and the loop below
        // does not run.
        r.params.reserve(size_t(std::max<int32>(0, n)));
        for (int32 i = 0; i < n; ++i) {
            Vst::ParameterInfo pi{};
            if (r.controller->getParameterInfo(i, pi) != kResultOk) continue;
            ParamInfo p;
            p.id = pi.id;
            p.title = string128ToUtf8(pi.title);
            p.units = string128ToUtf8(pi.units);
            p.stepCount = pi.stepCount;
            const double d = pi.defaultNormalizedValue;
            // clamp lets NaN through, because comparisons with NaN are false, so NaN is turned
            // into 0 first.
            p.defaultNormalized = std::isnan(d) ? 0.0 : std::clamp(d, 0.0, 1.0);
            p.readOnly = (pi.flags & Vst::ParameterInfo::kIsReadOnly) != 0;
            p.hidden = (pi.flags & Vst::ParameterInfo::kIsHidden) != 0;
            p.bypass = (pi.flags & Vst::ParameterInfo::kIsBypass) != 0;
            p.isList = (pi.flags & Vst::ParameterInfo::kIsList) != 0;
            r.params.push_back(std::move(p));
        }
    }

    // 17-18.
    std::unique_ptr<Plugin> plugin(new Plugin(std::move(rec)));
    // The values wait in the ring until the first process or flushParams call hands them to the
    // processor.
    plugin->queueAllParams();
    plugin->r_->context.timeSigNumerator = 4;
    plugin->r_->context.timeSigDenominator = 4;
    plugin->r_->context.sampleRate = double(plugin->r_->sampleRate);
    plugin->r_->prepareProcessData();
    return plugin;
}

const ClassInfo& Plugin::info() const { return r_->info; }
const std::string& Plugin::path() const { return r_->path; }
int Plugin::inputChannels() const { return r_->inputChannels; }
int Plugin::outputChannels() const { return r_->outputChannels; }
int Plugin::inputBusCount() const { return int(r_->inputBuses.size()); }
int Plugin::outputBusCount() const { return int(r_->outputBuses.size()); }
int Plugin::maxBlock() const { return r_->maxBlock; }
int Plugin::sampleRate() const { return r_->sampleRate; }
const std::vector<ParamInfo>& Plugin::params() const { return r_->params; }
Vst::IComponent* Plugin::component() const { return r_->component; }
Vst::IEditController* Plugin::controller() const { return r_->controller; }
bool Plugin::separateController() const { return r_->separateController; }
ParamRing& Plugin::ring() { return r_->ring; }

double Plugin::getParam(uint32_t id) const {
    return r_->controller ? r_->controller->getParamNormalized(id) : 0.0;
}

// Sets the controller at once and queues the value for the processor, which gets it when process
// or flushParams next drains the ring. Both receive the same limited value: 1.5 becomes 1 and NaN
// becomes 0.
void Plugin::setParam(uint32_t id, double value) {
    value = std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 1.0);
    if (r_->controller) r_->controller->setParamNormalized(id, value);
    r_->ring.push(id, value);
}

// The plug-in's own text comes first; if it gives none, the value is shown as a rounded
// percentage, with 0.426 giving 43. The units come from the list read at load.
std::string Plugin::paramText(uint32_t id, double value) const {
    if (!r_->controller) return {};
    Vst::String128 buf{};
    std::string text;
    if (r_->controller->getParamStringByValue(id, value, buf) == kResultOk)
        text = string128ToUtf8(buf);
    else
        text = std::to_string(std::lround(value * 100.0)) + " %";
    for (const ParamInfo& p : r_->params) {
        if (p.id == id && !p.units.empty()) {
            text += " " + p.units;
            break;
        }
    }
    return text;
}

// Skips read-only parameters, which are not the host's to set, and stops at the first push that
// fails.
void Plugin::queueAllParams() {
    if (!r_->controller) return;
    for (const ParamInfo& p : r_->params) {
        if (p.readOnly) continue;
        if (!r_->ring.push(p.id, r_->controller->getParamNormalized(p.id))) break;
    }
}

uint32_t Plugin::latencySamples() const {
    return std::min<uint32_t>(r_->processor->getLatencySamples(), kMaxLatency);
}

// -1 stands for a tail without end. The 64-bit result holds any other unsigned 32-bit length
// without turning negative.
int64_t Plugin::tailSamples() const {
    const uint32 t = r_->processor->getTailSamples();
    return t == Vst::kInfiniteTail ? -1 : int64_t(t);
}

bool Plugin::takeRestartRequest() { return r_->handler->takeRestart(); }

// Processes the caller's two buffers in place, in slices of at most maxBlock: 5000 frames with a
// maxBlock of 2048 run as 2048, 2048 and 904. Each slice drains the ring first, so queued changes
// apply from its first sample. When the plug-in reports failure, nothing is copied out for that
// slice.
void Plugin::process(float* left, float* right, int frames, double tempo) {
    Record& r = *r_;
    // While the UI side flushes parameters (a one-frame call, rare) this slice passes
    // unprocessed rather than wait.
    if (!r.guard.audioTryEnter()) return;
    // At 48000 Hz this means a new stamp after 2400 frames, well within the 250 ms in which
    // flushParams takes the plug-in for playing.
    if (r.framesSinceStamp == 0 || r.framesSinceStamp >= r.sampleRate / 20) {
        r.lastProcess.store(steadyNanoseconds(), std::memory_order_relaxed);
        r.framesSinceStamp = 0;
    }
    r.framesSinceStamp += frames;
    Vst::ProcessData& data = r.data;
    r.context.state = Vst::ProcessContext::kTempoValid | Vst::ProcessContext::kTimeSigValid;
    // The state above declares the tempo valid, so zero, negative and NaN values, which all fail
    // this test, become 120.
    r.context.tempo = tempo > 0.0 ? tempo : 120.0;
    for (int d = 0; d < frames;) {
        const int c = std::min(r.maxBlock, frames - d);
        r.ring.drainInto(r.inputChanges, r.outputChanges);
        const size_t bytes = sizeof(float) * size_t(c);
        if (r.inputChannels == 2) {
            // The plug-in reads the caller's block in place; whatever it leaves in its
            // inputs is overwritten by its output below.
            r.mainInPointers[0] = left + d;
            r.mainInPointers[1] = right + d;
        } else if (r.inputChannels == 1) {
            // A mono input gets the average of both sides: 0.8 left and 0.2 right give 0.5.
            for (int i = 0; i < c; ++i) r.mainIn[0][i] = (left[d + i] + right[d + i]) * 0.5f;
        }
        if (!r.extraInputs.empty())
            for (float* extra : r.extraInputs) std::memset(extra, 0, bytes);
        data.numSamples = c;
        for (Vst::AudioBusBuffers& b : r.outputBuses) b.silenceFlags = 0;

        if (r.processor->process(data) == kResultOk) {
            std::memcpy(left + d, r.mainOut[0], bytes);
            // A mono output goes to both sides.
            std::memcpy(right + d, r.outputChannels == 2 ? r.mainOut[1] : r.mainOut[0], bytes);
        }
        // Moves on even after a failed slice, so the position keeps pace with the audio.
        r.context.projectTimeSamples += c;
        d += c;
    }
    r.guard.audioLeave();
}

// Switches processing off and on and takes the position back to 0. It enters as the audio side,
// whose mark it shares with process, so the two must not run at the same time; it yields for as
// long as the UI side is inside.
void Plugin::reset() {
    while (!r_->guard.audioTryEnter()) std::this_thread::yield();
    r_->processor->setProcessing(false);
    r_->processor->setProcessing(true);
    r_->context.projectTimeSamples = 0;
    r_->guard.audioLeave();
}

// Gets queued changes into the processor, through the audio side when it is running and by a call
// of its own otherwise. False means the guard could not be entered in time.
bool Plugin::flushParams() {
    Record& r = *r_;
    if (r.ring.pending() == 0) return true;
    if (steadyNanoseconds() - r.lastProcess.load(std::memory_order_relaxed) < 250'000'000) {
        // Playing: the audio side hands the changes over at its next slice.
        for (int i = 0; i < 500 && r.ring.pending() > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // drainInto empties the ring before the plug-in's process call runs, so an empty ring
        // alone does not show that the plug-in has seen the changes. If changes are still pending
        // after the 500 waits, the direct path below takes over.
        if (r.ring.pending() == 0) {
            // ...and is done with that slice once it leaves the processor.
            if (!r.guard.uiEnter()) return false;
            r.guard.uiLeave();
            return true;
        }
    }
    // Nothing plays this plug-in: the changes go in with one frame of silence. (A call of
    // zero frames, the VST3 way to flush parameters, is ignored by some plug-ins.) The buses
    // point at the record's own storage, whatever the audio side last pointed them at.
    std::vector<float*> channels(r.channelPointers.size());
    // channelPointers cannot be used here: with a stereo input, process leaves its first two
    // entries aimed at the caller's buffers. These pointers are computed the way load first set
    // them.
    for (size_t c = 0; c < channels.size(); ++c) channels[c] = r.channelStorage.data() + c * size_t(r.maxBlock);
    std::vector<Vst::AudioBusBuffers> buses = r.inputBuses;
    // Copies, inputs then outputs, so that redirecting them leaves the record's own buses alone.
    // The loop below advances next by each bus's channel count to find its first channel.
    buses.insert(buses.end(), r.outputBuses.begin(), r.outputBuses.end());
    for (size_t b = 0, next = 0; b < buses.size(); next += size_t(buses[b++].numChannels))
        buses[b].channelBuffers32 = buses[b].numChannels > 0 ? &channels[next] : nullptr;
    Vst::ProcessData flush;
    flush.processMode = Vst::kRealtime;
    flush.symbolicSampleSize = Vst::kSample32;
    flush.numSamples = 1;
    flush.numInputs = int32(r.inputBuses.size());
    flush.numOutputs = int32(r.outputBuses.size());
    flush.inputs = r.inputBuses.empty() ? nullptr : buses.data();
    flush.outputs = buses.data() + r.inputBuses.size();
    flush.inputParameterChanges = &r.inputChanges;
    flush.outputParameterChanges = &r.outputChanges;
    flush.inputEvents = &r.inputEvents;
    flush.outputEvents = &r.outputEvents;
    flush.processContext = &r.context;
    // Entered only after the call is prepared, so the audio side is turned away for no longer than
    // the calls take. While inside, this thread stands in as the ring's consumer.
    if (!r.guard.uiEnter()) return false;
    // One drain carries at most 256 different ids, so 300 of them need two rounds. The limit of 64
    // ends the loop even if new changes keep arriving.
    for (int round = 0; round < 64 && r.ring.pending() > 0; ++round) {
        r.ring.drainInto(r.inputChanges, r.outputChanges);
        // Repeated each round, because the call before may have written its output into these
        // samples.
        for (float* ch : channels) ch[0] = 0.0f;
        r.processor->process(flush);
    }
    r.guard.uiLeave();
    return true;
}

}  // namespace tavro::vst3
