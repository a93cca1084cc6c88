// Host objects handed to plug-ins, the parameter ring's producer side and the text
// helpers. See host_objects.h for the threads.
#include "vst3/host_objects.h"

#include <algorithm>
#include <cstring>

#include "vst3/param_changes.h"

namespace tavro::vst3 {

using namespace Steinberg;

// ---- MemoryStream

tresult PLUGIN_API MemoryStream::read(void* buffer, int32 numBytes, int32* numBytesRead) {
    // A null buffer is refused even for a read of 0 bytes, unlike in write.
    if (numBytes < 0 || !buffer) return kInvalidArgument;
    const int64_t length = int64_t(data_.size());
    int32 n = 0;
    // A seek may have left the position past the end. Then n stays 0 and the call still succeeds,
    // so the end of the data shows only in the byte count: 10 bytes, position 8 and a request for
    // 4 give 2.
    if (position_ < length) n = int32(std::min<int64_t>(numBytes, length - position_));
    if (n > 0) std::memcpy(buffer, data_.data() + position_, size_t(n));
    position_ += n;
    if (numBytesRead) *numBytesRead = n;
    return kResultOk;
}

tresult PLUGIN_API MemoryStream::write(void* buffer, int32 numBytes, int32* numBytesWritten) {
    if (numBytes < 0 || (!buffer && numBytes > 0)) return kInvalidArgument;
    const int64_t length = int64_t(data_.size());
    // Bounded by the current length and also by where the write would end, so a seek far
    // past the end cannot grow the stream beyond the limit (compared against
    // kMaxBytes - numBytes, as the position may lie anywhere up to the 64-bit limit).
    if (length > kMaxBytes - numBytes || position_ > kMaxBytes - numBytes) return kOutOfMemory;
    if (numBytes > 0) {
        const int64_t end = position_ + numBytes;
        // Writing past the end fills the gap with zeros: with 4 bytes stored and position 6,
        // writing 2 gives 8 bytes, of which 4 and 5 are zero. A write inside the data overwrites
        // without shortening it.
        if (end > length) data_.resize(size_t(end), '\0');
        std::memcpy(data_.data() + position_, buffer, size_t(numBytes));
        position_ = end;
    }
    if (numBytesWritten) *numBytesWritten = numBytes;
    return kResultOk;
}

// Any mode other than set or current counts from the end, so -4 on a 10-byte stream lands on 6. A
// position past the end is allowed and does not grow the data; only a later write does.
tresult PLUGIN_API MemoryStream::seek(int64 pos, int32 mode, int64* result) {
    const int64_t base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? position_ : int64_t(data_.size());
    // A target before the start or beyond the 64-bit range is refused; the position stays.
    int64_t target;
    if (__builtin_add_overflow(base, pos, &target) || target < 0) return kInvalidArgument;
    position_ = target;
    if (result) *result = target;
    return kResultOk;
}

tresult PLUGIN_API MemoryStream::tell(int64* pos) {
    if (!pos) return kInvalidArgument;
    *pos = position_;
    return kResultOk;
}

// ---- AttributeList

tresult PLUGIN_API AttributeList::setInt(AttrID id, int64 value) {
    if (!id) return kInvalidArgument;
    ints_[id] = value;
    return kResultOk;
}

tresult PLUGIN_API AttributeList::getInt(AttrID id, int64& value) {
    if (!id) return kResultFalse;
    auto it = ints_.find(id);
    if (it == ints_.end()) return kResultFalse;
    value = it->second;
    return kResultOk;
}

tresult PLUGIN_API AttributeList::setFloat(AttrID id, double value) {
    if (!id) return kInvalidArgument;
    floats_[id] = value;
    return kResultOk;
}

tresult PLUGIN_API AttributeList::getFloat(AttrID id, double& value) {
    if (!id) return kResultFalse;
    auto it = floats_.find(id);
    if (it == floats_.end()) return kResultFalse;
    value = it->second;
    return kResultOk;
}

tresult PLUGIN_API AttributeList::setString(AttrID id, const Vst::TChar* string) {
    if (!id || !string) return kInvalidArgument;
    // The text is copied up to its zero unit, so the caller must end it with one; nothing else
    // limits the length.
    size_t n = 0;
    while (string[n] != 0) ++n;
    strings_[id] = std::u16string(reinterpret_cast<const char16_t*>(string), n);
    return kResultOk;
}

tresult PLUGIN_API AttributeList::getString(AttrID id, Vst::TChar* string, uint32 sizeInBytes) {
    if (!id || !string || sizeInBytes < 2) return kResultFalse;
    auto it = strings_.find(id);
    if (it == strings_.end()) return kResultFalse;
    // The size is in bytes and one unit is kept for the terminator: 8 bytes hold 3 units plus the
    // zero. Longer text is cut without an error.
    const size_t n = std::min<size_t>(it->second.size(), sizeInBytes / 2 - 1);
    for (size_t i = 0; i < n; ++i) string[i] = Vst::TChar(it->second[i]);
    string[n] = 0;
    return kResultOk;
}

tresult PLUGIN_API AttributeList::setBinary(AttrID id, const void* data, uint32 sizeInBytes) {
    // Null data is accepted with size 0 and stores an empty block, which getBinary still finds.
    if (!id || (!data && sizeInBytes > 0)) return kInvalidArgument;
    binaries_[id] = sizeInBytes ? std::string(static_cast<const char*>(data), sizeInBytes) : std::string();
    return kResultOk;
}

tresult PLUGIN_API AttributeList::getBinary(AttrID id, const void*& data, uint32& sizeInBytes) {
    if (!id) return kResultFalse;
    auto it = binaries_.find(id);
    if (it == binaries_.end()) return kResultFalse;
    // The caller receives a pointer into the map's own storage, not a copy. It stops being valid
    // when the same id is set again or the list is destroyed.
    data = it->second.data();
    sizeInBytes = uint32(it->second.size());
    return kResultOk;
}

// ---- Message

Message::Message() : attributes_(new AttributeList()) {}
// The message gives up only its own reference, so a list that someone else has retained outlives
// the message.
Message::~Message() { attributes_->release(); }

// ---- HostApplication

tresult PLUGIN_API HostApplication::getName(Vst::String128 name) {
    static constexpr char kName[] = "TAVRO STUDIO AI";
    size_t i = 0;
    // The limit of 127 leaves the last of the 128 units for the zero.
    for (; kName[i] != 0 && i < 127; ++i) name[i] = Vst::TChar(static_cast<unsigned char>(kName[i]));
    name[i] = 0;
    return kResultOk;
}

// Only a matching pair of class and interface is served. The new object starts with a count of 1,
// and that reference belongs to the caller, who must release it. `obj` is nulled first, so a
// refused request leaves no stale pointer.
tresult PLUGIN_API HostApplication::createInstance(TUID cid, TUID queried, void** obj) {
    if (!obj) return kInvalidArgument;
    *obj = nullptr;
    if (FUnknownPrivate::iidEqual(cid, Vst::IMessage::iid) &&
        FUnknownPrivate::iidEqual(queried, Vst::IMessage::iid)) {
        *obj = static_cast<Vst::IMessage*>(new Message());
        return kResultOk;
    }
    if (FUnknownPrivate::iidEqual(cid, Vst::IAttributeList::iid) &&
        FUnknownPrivate::iidEqual(queried, Vst::IAttributeList::iid)) {
        *obj = static_cast<Vst::IAttributeList*>(new AttributeList());
        return kResultOk;
    }
    return kResultFalse;
}

// ---- ComponentHandler

tresult PLUGIN_API ComponentHandler::performEdit(Vst::ParamID id, Vst::ParamValue value) {
    // The push result is not passed on: the plug-in gets kResultOk even when the edit was dropped.
    if (ring_) ring_->push(id, value);
    return kResultOk;
}

tresult PLUGIN_API ComponentHandler::restartComponent(int32) {
    // The flags are not kept, and several requests before the next takeRestart merge into one.
    restart_.exchange(true, std::memory_order_acq_rel);
    return kResultOk;
}

// ---- ParamRing (producer side)

bool ParamRing::push(uint32_t paramId, double value) {
    // Only the producer writes this counter, so a relaxed load of its own value is enough. The
    // acquire load of the other counter makes sure a slot is not reused before the consumer's
    // release of it is seen.
    const uint32_t w = writeCount_.load(std::memory_order_relaxed);
    const uint32_t r = readCount_.load(std::memory_order_acquire);
    // Unsigned subtraction stays right across the wrap: a write count of 2 and a read count of
    // 0xFFFFFFFE give 4 pending.
    if (w - r >= kCapacity) return false;
    // The mask replaces a modulo, which needs a power-of-two capacity; that also keeps slots
    // consecutive when the counter wraps.
    entries_[w & kMask] = Entry{paramId, value};
    // The entry has to be stored before this release, so that a consumer that sees the new count
    // also sees the whole entry.
    writeCount_.store(w + 1, std::memory_order_release);
    return true;
}

// ---- Text

std::string string128ToUtf8(const Vst::TChar* text) {
    std::string out;
    if (!text) return out;
    int n = 0;
    while (n < 128 && text[n] != 0) ++n;
    // Three-byte form for units from 0x800 up: 0x20AC gives E2 82 AC. It also serves surrogates
    // that have no partner.
    auto put3 = [&out](uint32_t u) {
        out += char(0xE0 | (u >> 12));
        out += char(0x80 | ((u >> 6) & 0x3F));
        out += char(0x80 | (u & 0x3F));
    };
    for (int i = 0; i < n; ++i) {
        const uint32_t u = uint16_t(text[i]);
        if (u < 0x80) {
            out += char(u);
        } else if (u < 0x800) {
            // Two-byte form: 0xE9 gives C3 A9.
            out += char(0xC0 | (u >> 6));
            out += char(0x80 | (u & 0x3F));
        } else if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && uint16_t(text[i + 1]) >= 0xDC00 &&
                   uint16_t(text[i + 1]) <= 0xDFFF) {
            // Each surrogate carries 10 bits of the code point above 0x10000: D83D DE00 gives
            // 0x10000 + 0xF400 + 0x200 = 0x1F600, written as F0 9F 98 80.
            const uint32_t cp = 0x10000 + ((u - 0xD800) << 10) + (uint16_t(text[i + 1]) - 0xDC00u);
            out += char(0xF0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
            // Skips the low surrogate just used, which would otherwise be written again on its
            // own.
            ++i;
        } else {
            put3(u);
        }
    }
    return out;
}

std::string fuidToHex(const unsigned char* id, const int (&order)[16]) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(32);
    for (int k = 0; k < 16; ++k) {
        // `order` names the source byte for each output place. With kGuidOrder, bytes 00 01 02 03
        // 04 05 06 07 print as 0302010005040706, and the last eight keep their order.
        const unsigned char b = id[order[k]];
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

}  // namespace tavro::vst3
