// Helpers of the audio-data tests (see audio_test_files.h).
#include "audio_test_files.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "support/test_support.h"

namespace tavro::test {

namespace {

// Builds WAV files in memory as byte strings and writes them out whole, reads WAV files and raw
// dumps back as bytes, and runs sox for reference samples and synthetic material. The
// little-endian put and get helpers serve both directions: writing a header and walking the chunks
// of an existing one. writeFloatWav and rewriteAsExtensible both finish in writeWav, which lays
// out the whole file before writeBytes stores it. The raw readers start from readBytes. Floats and
// typed dumps are copied in host byte order, so they match the files on a little-endian host.
void put16(std::string& s, uint32_t v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& s, uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}
// The caller must make sure that at + 1 lies inside the string. The casts through uint8_t keep a
// byte of 0x80 or more from sign-extending where char is signed: FE FF reads as 0xFFFE.
uint32_t get16(const std::string& s, size_t at) {
    return static_cast<uint8_t>(s[at]) | (static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 8);
}
uint32_t get32(const std::string& s, size_t at) { return get16(s, at) | (get16(s, at + 2) << 16); }

}  // namespace

std::string readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void writeWav(const std::filesystem::path& path, int formatTag, int bits, int channels, uint32_t rate,
              const std::string& data, bool extensible) {
    std::string fmt;
    // Bits are rounded up to whole bytes per sample, so 24-bit stereo gives 2 * 3 = 6 and 12-bit
    // mono gives 2.
    const uint32_t blockAlign = static_cast<uint32_t>(channels * ((bits + 7) / 8));
    put16(fmt, extensible ? 0xFFFE : static_cast<uint32_t>(formatTag));
    put16(fmt, static_cast<uint32_t>(channels));
    put32(fmt, rate);
    put32(fmt, rate * blockAlign);
    put16(fmt, blockAlign);
    put16(fmt, static_cast<uint32_t>(bits));
    if (extensible) {
        // Counts the extension bytes after this field: 2 valid bits + 4 mask + 16 GUID = 22.
        put16(fmt, 22);
        put16(fmt, static_cast<uint32_t>(bits));                       // valid bits
        put32(fmt, channels == 1 ? 0x4u : channels == 2 ? 0x3u : 0u);  // speaker mask
        // Sub-format GUID: the format tag followed by 00000000-0010-8000-00AA00389B71.
        put32(fmt, static_cast<uint32_t>(formatTag));
        const unsigned char tail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                        0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        fmt.append(reinterpret_cast<const char*>(tail), sizeof tail);
    }
    std::string file = "RIFF";
    // The RIFF size covers everything after this field, including the pad byte that the data
    // chunk's own size leaves out. A 16-byte fmt and 3 data bytes give 4 + 8 + 16 + 8 + 3 + 1 =
    // 40.
    put32(file, static_cast<uint32_t>(4 + 8 + fmt.size() + 8 + data.size() + (data.size() & 1)));
    file += "WAVE";
    file += "fmt ";
    put32(file, static_cast<uint32_t>(fmt.size()));
    file += fmt;
    file += "data";
    put32(file, static_cast<uint32_t>(data.size()));
    file += data;
    if (data.size() & 1) file.push_back('\0');
    writeBytes(path, file);
}

void writeFloatWav(const std::filesystem::path& path, int channels, uint32_t rate,
                   const std::vector<float>& interleaved, bool extensible) {
    std::string data(interleaved.size() * 4, '\0');
    std::memcpy(data.data(), interleaved.data(), data.size());
    writeWav(path, 3, 32, channels, rate, data, extensible);
}

// Only fmt and data survive the rewrite; other chunks are dropped. The input is read completely
// before anything is written, so both paths may name the same file.
bool rewriteAsExtensible(const std::filesystem::path& in, const std::filesystem::path& out) {
    const std::string s = readBytes(in);
    if (s.size() < 12 || s.compare(0, 4, "RIFF") != 0 || s.compare(8, 4, "WAVE") != 0) return false;
    int tag = 0, channels = 0, bits = 0;
    uint32_t rate = 0;
    std::string data;
    bool haveFmt = false, haveData = false;
    for (size_t at = 12; at + 8 <= s.size();) {
        const std::string id = s.substr(at, 4);
        const uint32_t size = get32(s, at + 4);
        const size_t body = at + 8;
        if (id == "fmt " && body + 16 <= s.size()) {
            tag = static_cast<int>(get16(s, body));
            channels = static_cast<int>(get16(s, body + 2));
            rate = get32(s, body + 4);
            bits = static_cast<int>(get16(s, body + 14));
            // The sub-format starts 24 bytes into the chunk, and its low 16 bits are the real tag.
            // Without this step an input that is already extensible would get 0xFFFE written into
            // its new sub-format.
            if (tag == 0xFFFE && body + 28 <= s.size()) tag = static_cast<int>(get16(s, body + 24));
            haveFmt = true;
        } else if (id == "data") {
            // A declared size beyond the end of the file is cut to the bytes present. The loop
            // condition guarantees body <= s.size(), so the subtraction cannot wrap.
            data = s.substr(body, std::min<size_t>(size, s.size() - body));
            haveData = true;
        }
        // Chunks start on even offsets, so an odd size is followed by a pad byte: size 5 at offset
        // 12 leads to 12 + 8 + 5 + 1 = 26.
        at = body + size + (size & 1);
    }
    if (!haveFmt || !haveData) return false;
    writeWav(out, tag, bits, channels, rate, data, true);
    return true;
}

// Trailing bytes that do not fill a whole T are dropped: 10 bytes read as int32_t give two values.
template <typename T>
static std::vector<T> readRaw(const std::filesystem::path& path) {
    const std::string s = readBytes(path);
    std::vector<T> v(s.size() / sizeof(T));
    std::memcpy(v.data(), s.data(), v.size() * sizeof(T));
    return v;
}

std::vector<int32_t> readRawInt32(const std::filesystem::path& path) { return readRaw<int32_t>(path); }
std::vector<int16_t> readRawInt16(const std::filesystem::path& path) { return readRaw<int16_t>(path); }
std::vector<float> readRawFloat(const std::filesystem::path& path) { return readRaw<float>(path); }

std::vector<int32_t> readRawInt24(const std::filesystem::path& path) {
    const std::string s = readBytes(path);
    std::vector<int32_t> v(s.size() / 3);
    for (size_t i = 0; i < v.size(); ++i) {
        const uint32_t u = static_cast<uint8_t>(s[3 * i]) |
                           (static_cast<uint32_t>(static_cast<uint8_t>(s[3 * i + 1])) << 8) |
                           (static_cast<uint32_t>(static_cast<uint8_t>(s[3 * i + 2])) << 16);
        // Moves the 24-bit sign bit to bit 31, then shifts back arithmetically to extend it: FF FF
        // FF becomes 0xFFFFFF00, then -1.
        v[i] = static_cast<int32_t>(u << 8) >> 8;
    }
    return v;
}

std::vector<float> soxSamplesFloat(const std::filesystem::path& file,
                                   const std::filesystem::path& scratchDir) {
    const auto raw = scratchDir / (file.filename().string() + ".sox.f32");
    if (runCommand(
            {"sox", file.string(), "-t", "raw", "-e", "floating-point", "-b", "32", "-L", raw.string()}) != 0)
        return {};
    return readRawFloat(raw);
}

std::vector<float> interleave(const AudioBuffer& buffer) {
    const size_t ch = buffer.channels.size();
    std::vector<float> out(static_cast<size_t>(buffer.frames) * ch);
    // Each channel must hold at least buffer.frames samples, since that count bounds the index.
    for (size_t c = 0; c < ch; ++c)
        for (size_t i = 0; i < static_cast<size_t>(buffer.frames); ++i)
            out[i * ch + c] = buffer.channels[c][i];
    return out;
}

bool makeMusicWav(const std::filesystem::path& out, double seconds, uint32_t rate, int variant) {
    std::ostringstream len;
    // Default stream formatting keeps the argument short: 2.0 becomes "2".
    len << seconds;
    const std::string d = len.str();
    std::vector<std::string> argv = {"sox", "-n", "-r", std::to_string(rate), "-c",
                                     "2",   "-b", "16", out.string(),         "synth"};
    switch (variant % 3) {
        case 0:  // plucked chord over pink noise, slow tremolo
            argv.insert(argv.end(), {d, "pluck", "C3", "pluck", "E4", "pinknoise", "remix", "1,3v0.3",
                                     "2,3v0.3", "tremolo", "0.7", "60", "gain", "-n", "-4"});
            break;
        case 1:  // sawtooth bass and square lead, band-limited, with a fade in and out
            argv.insert(argv.end(), {d,         "sawtooth", "55", "square",  "440",  "remix", "1,2v0.4",
                                     "2,1v0.5", "gain",     "-6", "lowpass", "3000", "fade",  "q",
                                     "1",       d,          "1",  "gain",    "-n",   "-1"});
            break;
        default:  // brown noise "drums" gated by a fast tremolo, with a sine melody sweep
            argv.insert(argv.end(), {d, "brownnoise", "sine", "300-900", "tremolo", "4", "90", "gain", "-6",
                                     "highpass", "40", "gain", "-n", "-8"});
            break;
    }
    return runCommand(argv) == 0;
}

}  // namespace tavro::test
