// Conversion and separation requests, stem answers and the small naming helpers. Pure;
// any thread.
#include "voice/voice_requests.h"

#include "foundation/paths.h"

#include <algorithm>
#include <cmath>
#include <system_error>

namespace tavro::voice {

namespace fs = std::filesystem;

namespace {

// Only the bytes A to Z change, whatever the locale is, so the bytes of UTF-8 characters pass
// through intact: "É" stays "É" while "ANA" becomes "ana".
std::string lowerAscii(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

// Bytes of multi-byte UTF-8 characters count as letters.
bool isWordByte(char c) {
    // char may be signed, and then a byte such as 0xC3 would be negative and the 0x80 test could
    // not hold; the cast makes the comparison reliable.
    const auto u = static_cast<unsigned char>(c);
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u >= 0x80;
}

// Each hit is accepted only if both neighbours are ends of the text or non-word bytes. The search
// resumes one byte after a rejected hit, so overlapping hits are tried too: "ana" in "banana ana"
// fails at 1 and 3 and succeeds at 7. An underscore is a boundary, so "added_ana_v2" holds "ana".
// Case is compared as given, so callers lower both sides first.
bool containsAsWord(const std::string& text, const std::string& word) {
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        const bool leftOk = at == 0 || !isWordByte(text[at - 1]);
        const std::size_t end = at + word.size();
        const bool rightOk = end == text.size() || !isWordByte(text[end]);
        if (leftOk && rightOk) return true;
    }
    return false;
}

// True when `path` lies strictly inside `folder` once both are resolved.
bool insideFolder(const fs::path& path, const fs::path& folder) {
    std::error_code ec;
    // weakly_canonical follows the links of the part that exists and normalises the rest, so
    // neither ".." nor a link can make an outside path look inside. An error counts as not inside.
    const fs::path p = fs::weakly_canonical(path, ec);
    if (ec) return false;
    const fs::path f = fs::weakly_canonical(folder, ec);
    if (ec) return false;
    auto pi = p.begin();
    for (auto fi = f.begin(); fi != f.end(); ++fi, ++pi) {
        if (fi->empty()) continue;  // the empty last element of a path ending in a separator
        // Comparing whole path elements, not text prefixes, keeps "/out/stems2/a.wav" from passing
        // as a file of "/out/stems".
        if (pi == p.end() || *pi != *fi) return false;
    }
    // At least one real element must remain after the folder's own, so the folder itself is not
    // inside itself.
    for (; pi != p.end(); ++pi) {
        if (!pi->empty() && *pi != "." && *pi != "..") return true;
    }
    return false;
}

}  // namespace

nlohmann::json buildConvertRequest(const Paths& paths, const ConvertSettings& settings,
                                   const std::string& inputPath, const std::string& outputPath,
                                   int outputSampleRate) {
    // An embedded index counts although settings.index is then empty. Without either kind the rate
    // is sent as 0, whatever the setting says.
    const bool haveIndex = !settings.index.empty() || settings.indexEmbedded;
    nlohmann::json r = nlohmann::json::object();
    r["base_dir"] = pathText(paths.base);
    r["model"] = settings.model;
    r["index"] = settings.index;
    r["input"] = inputPath;
    r["output"] = outputPath;
    r["out_sr"] = outputSampleRate;
    r["transpose"] = std::clamp(settings.transpose, -24.0, 24.0);
    r["index_rate"] = haveIndex ? std::clamp(settings.indexRate, 0.0, 1.0) : 0.0;
    r["protect"] = std::clamp(settings.protect, 0.0, 0.5);
    r["rms_mix"] = std::clamp(settings.rmsMix, 0.0, 1.0);
    // Only the lower bound is enforced here; the number of speakers in the model is not known at
    // this point.
    r["speaker"] = std::max(settings.speaker, 0);
    r["device"] = "auto";
    r["seed"] = 0;
    return r;
}

nlohmann::json buildSeparateRequest(const Paths& paths, const std::string& inputPath,
                                    const std::string& outDir, const std::string& baseName, bool twoStems) {
    nlohmann::json r = nlohmann::json::object();
    r["input"] = inputPath;
    r["out_dir"] = outDir;
    r["base_name"] = baseName.empty() ? std::string("Pista") : baseName;
    // The mode travels as text, not as a number.
    r["mode"] = twoStems ? "2" : "4";
    r["model_dir"] = pathText(stemsDir(paths));
    r["device"] = "auto";
    return r;
}

// The order of checks matters: a malformed element fails the whole answer, while an unusable path
// only drops that stem. On a false return `out` may still hold the stems read before the malformed
// one, so the return value has to be checked before `out` is used.
bool parseStemOutputs(const nlohmann::json& result, const fs::path& outDir, std::vector<StemOutput>& out) {
    out.clear();
    if (!result.is_object()) return false;
    const auto stems = result.find("stems");
    if (stems == result.end() || !stems->is_array()) return false;
    for (const nlohmann::json& element : *stems) {
        if (!element.is_object()) return false;
        const auto stem = element.find("stem");
        if (stem == element.end() || !stem->is_string()) return false;
        const auto path = element.find("path");
        // get_ref is reached only after is_string has held, since it raises on another type; `||`
        // keeps that order.
        if (path == element.end() || !path->is_string() || path->get_ref<const std::string&>().empty())
            continue;
        const fs::path file(path->get<std::string>());
        if (!file.is_absolute() || !insideFolder(file, outDir)) continue;

        StemOutput s;
        s.stem = stem->get<std::string>();
        const auto label = element.find("label");
        s.label = label != element.end() && label->is_string() ? label->get<std::string>() : s.stem;
        // The path is stored as the worker wrote it; the resolved form serves only for the folder
        // check.
        s.path = path->get<std::string>();
        const auto peak = element.find("peak");
        s.peak = peak != element.end() && peak->is_number() ? peak->get<double>() : 0.0;
        out.push_back(std::move(s));
    }
    return !out.empty();
}

// The match is exact and case-sensitive, so "Vocals" gives "other".
std::string roleForStem(const std::string& stem) {
    if (stem == "vocals") return "lead_vocal";
    if (stem == "accompaniment") return "instrumental";
    if (stem == "drums") return "drums";
    if (stem == "bass") return "bass";
    return "other";
}

std::string convertedFileName(const std::string& sourceName, const std::string& voiceName, double transpose) {
    std::string name = sourceName;
    const std::size_t dot = name.rfind('.');
    // An extension is cut only when it is a known audio one, so "Mix v1.5" keeps its ".5". A dot
    // in first place is part of the name, not the start of an extension.
    if (dot != std::string::npos && dot != 0) {
        static const char* const kAudio[] = {"wav", "flac", "mp3", "ogg", "aif", "aiff"};
        const std::string ext = lowerAscii(name.substr(dot + 1));
        if (std::find(std::begin(kAudio), std::end(kAudio), ext) != std::end(kAudio)) name.resize(dot);
    }
    if (name.empty()) name = "Voz";
    name += " - ";
    name += voiceName.empty() ? std::string("convertida") : voiceName;
    // std::round rounds halves away from zero; a value beyond any semitone range names no shift.
    const double rounded =
        std::isfinite(transpose) && std::fabs(transpose) < 1e9 ? std::round(transpose) : 0.0;
    // The limit above keeps this cast in range, as converting NaN or a huge double to an integer
    // is undefined. 0.4 becomes 0 and adds nothing; -2.5 becomes -3 and adds " (-3)", the minus
    // sign coming from to_string.
    const long long steps = static_cast<long long>(rounded);
    if (steps > 0) name += " (+" + std::to_string(steps) + ")";
    if (steps < 0) name += " (" + std::to_string(steps) + ")";
    name += ".wav";
    return name;
}

std::string findIndexFile(const std::string& modelPath) {
    fs::path model;
    try {
        model = utf8ToPath(modelPath);
    } catch (const std::exception&) {
        return {};
    }
    const std::string stem = lowerAscii(model.stem().native());
    const fs::path folder = model.parent_path();
    // A bare file name has no parent path, so nothing is searched, not even the current folder.
    if (folder.empty()) return {};

    std::vector<fs::path> entries;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return {};
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return {};
        const fs::path& p = it->path();
        if (lowerAscii(p.extension().native()) == ".index") entries.push_back(p);
    }
    if (entries.empty()) return {};
    // Directory order is unspecified; sorting by bytes makes the choice repeatable. For "Ana.pth"
    // with "ana.index" and "added_ana_v2.index" both match, and "added_ana_v2.index" wins.
    std::sort(entries.begin(), entries.end(),
              [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
    // An empty stem must not reach containsAsWord, where an empty word could match at once.
    if (!stem.empty()) {
        for (const fs::path& p : entries) {
            if (containsAsWord(lowerAscii(p.stem().native()), stem)) return pathText(p);
        }
    }
    // A single index is taken even if its name does not match; among several without a match none
    // is picked.
    return entries.size() == 1 ? pathText(entries.front()) : std::string();
}

}  // namespace tavro::voice
