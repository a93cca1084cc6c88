// The small objects the host hands to a VST3 plug-in (memory stream, attribute lists,
// messages, the host application and the component handler), the parameter ring that
// carries edits from the UI thread to the processing thread, and the text helpers of the
// hosting code.
//
// Threads: reference counts are atomic, so addRef/release may come from any thread. The
// ring has one producer (the UI thread) and one consumer (the thread that runs the
// plug-in's processing); streams, lists and messages are used by one thread at a time.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/vst/ivstattributes.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivsthostapplication.h"
#include "pluginterfaces/vst/ivstmessage.h"

namespace tavro::vst3 {

using Steinberg::tresult;

// Reference counting and interface query shared by every host object: the object answers
// FUnknown and its own interface I, and frees itself when the count reaches 0.
template <class I>
class HostObject : public I {
public:
    tresult PLUGIN_API queryInterface(const Steinberg::TUID queried, void** obj) override {
        if (!obj) return Steinberg::kInvalidArgument;
        *obj = nullptr;
        if (Steinberg::FUnknownPrivate::iidEqual(queried, Steinberg::FUnknown::iid) ||
            Steinberg::FUnknownPrivate::iidEqual(queried, I::iid)) {
            *obj = static_cast<I*>(this);
            addRef();
            return Steinberg::kResultOk;
        }
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override {
        return Steinberg::uint32(refCount_.fetch_add(1, std::memory_order_relaxed) + 1);
    }
    Steinberg::uint32 PLUGIN_API release() override {
        const int32_t left = refCount_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) delete this;
        return Steinberg::uint32(left);
    }
    virtual ~HostObject() = default;
    int32_t refCount() const { return refCount_.load(std::memory_order_relaxed); }

protected:
    HostObject() = default;

private:
    std::atomic<int32_t> refCount_{1};
};

// A growable byte stream for state transfer. Its data never exceeds kMaxBytes.
class MemoryStream : public HostObject<Steinberg::IBStream> {
public:
    static constexpr int64_t kMaxBytes = 0x10000000;  // 256 MiB

    MemoryStream() = default;
    explicit MemoryStream(std::string bytes) : data_(std::move(bytes)) {}

    tresult PLUGIN_API read(void* buffer, Steinberg::int32 numBytes, Steinberg::int32* numBytesRead) override;
    tresult PLUGIN_API write(void* buffer, Steinberg::int32 numBytes,
                             Steinberg::int32* numBytesWritten) override;
    tresult PLUGIN_API seek(Steinberg::int64 pos, Steinberg::int32 mode, Steinberg::int64* result) override;
    tresult PLUGIN_API tell(Steinberg::int64* pos) override;

    // Host side: the whole data whatever the position, and a rewind for reading twice.
    const std::string& data() const { return data_; }
    void rewind() { position_ = 0; }

private:
    std::string data_;
    int64_t position_ = 0;
};

class AttributeList : public HostObject<Steinberg::Vst::IAttributeList> {
public:
    using AttrID = Steinberg::Vst::IAttributeList::AttrID;
    tresult PLUGIN_API setInt(AttrID id, Steinberg::int64 value) override;
    tresult PLUGIN_API getInt(AttrID id, Steinberg::int64& value) override;
    tresult PLUGIN_API setFloat(AttrID id, double value) override;
    tresult PLUGIN_API getFloat(AttrID id, double& value) override;
    tresult PLUGIN_API setString(AttrID id, const Steinberg::Vst::TChar* string) override;
    tresult PLUGIN_API getString(AttrID id, Steinberg::Vst::TChar* string,
                                 Steinberg::uint32 sizeInBytes) override;
    tresult PLUGIN_API setBinary(AttrID id, const void* data, Steinberg::uint32 sizeInBytes) override;
    tresult PLUGIN_API getBinary(AttrID id, const void*& data, Steinberg::uint32& sizeInBytes) override;

private:
    std::map<std::string, int64_t> ints_;
    std::map<std::string, double> floats_;
    std::map<std::string, std::u16string> strings_;
    std::map<std::string, std::string> binaries_;
};

class Message : public HostObject<Steinberg::Vst::IMessage> {
public:
    Message();
    ~Message() override;
    Steinberg::FIDString PLUGIN_API getMessageID() override { return id_.c_str(); }
    void PLUGIN_API setMessageID(Steinberg::FIDString id) override { id_ = id ? id : ""; }
    Steinberg::Vst::IAttributeList* PLUGIN_API getAttributes() override { return attributes_; }

private:
    std::string id_;
    AttributeList* attributes_;
};

class HostApplication : public HostObject<Steinberg::Vst::IHostApplication> {
public:
    tresult PLUGIN_API getName(Steinberg::Vst::String128 name) override;
    tresult PLUGIN_API createInstance(Steinberg::TUID cid, Steinberg::TUID queried, void** obj) override;
};

class ParamRing;

// Receives the controller's edits and restart requests. Edits go straight into the
// plug-in's parameter ring (dropped when it is full or absent).
class ComponentHandler : public HostObject<Steinberg::Vst::IComponentHandler> {
public:
    explicit ComponentHandler(ParamRing* ring) : ring_(ring) {}
    tresult PLUGIN_API beginEdit(Steinberg::Vst::ParamID) override { return Steinberg::kResultOk; }
    tresult PLUGIN_API performEdit(Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue value) override;
    tresult PLUGIN_API endEdit(Steinberg::Vst::ParamID) override { return Steinberg::kResultOk; }
    tresult PLUGIN_API restartComponent(Steinberg::int32 flags) override;

    // Reads and clears the restart flag.
    bool takeRestart() { return restart_.exchange(false, std::memory_order_acq_rel); }

private:
    ParamRing* ring_;
    std::atomic<bool> restart_{false};
};

class ParamChanges;

// Fixed single-producer, single-consumer queue of {parameter id, normalised value}.
// All 8192 slots are usable; counters run free modulo 2^32.
class ParamRing {
public:
    static constexpr uint32_t kCapacity = 8192;
    static constexpr uint32_t kMask = kCapacity - 1;

    struct Entry {
        uint32_t paramId = 0;
        double value = 0.0;
    };

    // Producer (UI thread): false and nothing stored when 8192 entries are pending.
    bool push(uint32_t paramId, double value);
    // Consumer (processing thread): clears both change sets and moves pending entries into
    // `input`, one point at offset 0 per parameter, at most 256 parameters per call.
    void drainInto(ParamChanges& input, ParamChanges& output);

    uint32_t pending() const {
        return writeCount_.load(std::memory_order_acquire) - readCount_.load(std::memory_order_acquire);
    }
    // Test hook: both counters start from `start` (to show wrap-around).
    void resetCountersForTest(uint32_t start) {
        writeCount_.store(start);
        readCount_.store(start);
    }

private:
    std::array<Entry, kCapacity> entries_{};
    std::atomic<uint32_t> writeCount_{0};
    std::atomic<uint32_t> readCount_{0};
};

// UTF-16 (at most 128 units, up to a zero unit) to UTF-8; unpaired surrogates are kept as
// their own three-byte forms.
std::string string128ToUtf8(const Steinberg::Vst::TChar* text);

// 32 upper-case hex digits of the 16 id bytes taken in the given index order.
std::string fuidToHex(const unsigned char* id, const int (&order)[16]);
inline constexpr int kPlainOrder[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
inline constexpr int kGuidOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};

}  // namespace tavro::vst3
