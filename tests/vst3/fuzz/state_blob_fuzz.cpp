// libFuzzer entry for the plug-in state blob of a project file and for the memory stream a
// plug-in reads that state through. The first byte picks the part:
//   even: the rest is a blob. Accepted blobs must write back to the same bytes, and the parse
//         without entries must accept whatever the full parse accepts.
//   odd:  the rest is a stream script over a stream holding the first 64 bytes: records of one
//         operation byte and an 8-byte argument (read, write, seek in any mode, tell), each
//         checked against a plain model of position and length.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vst3/host_objects.h"
#include "vst3/plugin_state.h"

using namespace Steinberg;
using tavro::vst3::MemoryStream;

namespace {

void fail(const char* what) {
    std::fprintf(stderr, "state_blob_fuzz: %s\n", what);
    std::abort();
}

void blob(const std::string& bytes) {
    std::string comp, ctrl;
    std::vector<tavro::vst3::StateEntry> entries;
    const bool full = tavro::vst3::parseState(bytes, comp, ctrl, &entries);
    std::string comp2, ctrl2;
    const bool quick = tavro::vst3::parseState(bytes, comp2, ctrl2, nullptr);
    if (full && !quick) fail("the parse without entries refused an accepted blob");
    if (!full) return;
    if (comp != comp2 || ctrl != ctrl2) fail("the two parses read different parts");
    for (const auto& e : entries)
        if (!(e.value >= 0.0 && e.value <= 1.0)) fail("value outside 0..1 accepted");
    if (tavro::vst3::writeState(comp, ctrl, entries) != bytes) fail("accepted blob writes back differently");
}

int64_t argAt(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= uint64_t(p[i]) << (8 * i);
    int64_t s;
    std::memcpy(&s, &v, 8);
    return s;
}

void stream(const uint8_t* data, size_t size) {
    const size_t head = std::min<size_t>(size, 64);
    std::string model(reinterpret_cast<const char*>(data), head);
    data += head;
    size -= head;
    auto* s = new MemoryStream(model);
    int64_t pos = 0;
    std::vector<char> buffer(4096);
    for (; size >= 9; data += 9, size -= 9) {
        const uint8_t op = data[0];
        const int64_t arg = argAt(data + 1);
        switch (op % 4) {
            case 0: {  // read up to 4096 bytes (the count as the plug-in gives it)
                const int32 want = int32(arg % 4097);
                int32 got = -1;
                const tresult r = s->read(buffer.data(), want, &got);
                if (want < 0) {
                    if (r != kInvalidArgument) fail("negative read accepted");
                    break;
                }
                const int64_t left = pos < int64_t(model.size()) ? int64_t(model.size()) - pos : 0;
                const int64_t expect = std::min<int64_t>(want, left);
                if (r != kResultOk || got != expect) fail("read count differs from the model");
                if (got > 0 && std::memcmp(buffer.data(), model.data() + pos, size_t(got)) != 0)
                    fail("read bytes differ");
                pos += got;
                break;
            }
            case 1: {  // write up to 256 bytes of a fixed pattern
                const int32 n = int32(arg % 257);
                // Writes that would grow the stream past 64 KiB are left to the unit tests of
                // the limit; here they would only make every comparison slow.
                if (n > 0 && pos > (int64_t(1) << 16) - n) break;
                std::memset(buffer.data(), 'w', 256);
                int32 written = -1;
                const tresult r = s->write(buffer.data(), n, &written);
                if (r != kResultOk) break;  // refused: nothing may change
                if (n < 0) fail("negative write accepted");
                if (n == 0) break;  // an empty write moves and grows nothing
                const int64_t end = pos + n;
                if (end > int64_t(model.size())) model.resize(size_t(end), '\0');
                std::memset(model.data() + pos, 'w', size_t(n));
                pos = end;
                break;
            }
            case 2: {  // seek: mode from the operation byte, any 64-bit offset
                const int32 mode = int32((op >> 2) % 4);
                const __int128 base = mode == IBStream::kIBSeekSet   ? 0
                                      : mode == IBStream::kIBSeekCur ? pos
                                                                     : __int128(model.size());
                const __int128 target = base + arg;
                const bool valid = target >= 0 && target <= INT64_MAX;
                int64 result = -1;
                const tresult r = s->seek(arg, mode, &result);
                if (valid != (r == kResultOk)) fail("seek accepted or refused against the model");
                if (valid) {
                    if (result != int64_t(target)) fail("seek result differs from the model");
                    pos = result;
                }
                break;
            }
            default: {
                int64 at = -1;
                if (s->tell(&at) != kResultOk || at != pos) fail("tell differs from the model");
            }
        }
        if (s->data() != model) fail("stream data differs from the model");
        if (int64_t(s->data().size()) > MemoryStream::kMaxBytes) fail("stream beyond its limit");
    }
    s->release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    if (data[0] & 1)
        stream(data + 1, size - 1);
    else
        blob(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    return 0;
}
