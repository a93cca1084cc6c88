// The training folder and its record: creation, loading, saving, listing, the sources
// listing and the next source's file name. See training_record.h for the threads.
#include "training/training_record.h"

#include "foundation/files.h"
#include "foundation/paths.h"
#include "foundation/text.h"
#include "model/project_folder.h"
#include "training/training_text.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <system_error>

namespace tavro {

namespace fs = std::filesystem;

namespace {

// The end is cut first and bounds the second loop, so text made only of spaces stops at begin 0,
// end 0 and gives an empty string. The casts to unsigned char matter because isspace is undefined
// for negative char values, which UTF-8 bytes can be.
std::string trimmed(const std::string& text) {
    size_t end = text.size();
    while (end > 0 && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    size_t begin = 0;
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    return text.substr(begin, end - begin);
}

// Lowercases only a copy of the extension, so "Toma.WAV" passes. A file named just ".wav" has no
// extension for std::filesystem and is left out.
bool isWavName(const fs::path& path) {
    std::string ext = path.extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".wav";
}

}  // namespace

// The replace handler is what keeps a badly encoded string from making dump throw, as the default
// strict handler would.
std::string dumpTrainingRecord(const nlohmann::json& doc) {
    return doc.dump(1, ' ', false, nlohmann::json::error_handler_t::replace);
}

fs::path trainingsRoot(const fs::path& base) { return base / "Entrenamientos de voz"; }
fs::path trainSourcesDir(const Training& training) { return training.folder / "fuentes"; }
fs::path trainPauseFlagPath(const Training& training) { return training.folder / "checkpoints" / "pausa.flag"; }
fs::path trainCheckpointPath(const Training& training) { return training.folder / "checkpoints" / "latest.pt"; }

bool trainCanResume(const Training& training) {
    std::error_code ec;
    return fs::is_regular_file(trainCheckpointPath(training), ec) && !ec;
}

std::vector<fs::path> listTrainSources(const Training& training) {
    std::vector<fs::path> out;
    std::error_code ec;
    fs::directory_iterator it(trainSourcesDir(training), ec), end;
    // The error_code forms keep the walk from throwing. A missing folder sets ec at once and gives
    // an empty list; an error midway ends the loop with the files found so far.
    for (; !ec && it != end; it.increment(ec)) {
        // A separate code per entry, so that one unreadable file is skipped without ending the
        // loop through ec.
        std::error_code fec;
        if (!it->is_regular_file(fec) || fec) continue;
        if (isWavName(it->path())) out.push_back(it->path());
    }
    // Directory order is unspecified. Sorting gives buildDatasetRequest a repeatable input order,
    // and the zero-padded prefixes put "002_" before "010_".
    std::sort(out.begin(), out.end());
    return out;
}

fs::path trainSourceFileName(const Training& training, const std::string& label) {
    // The stem: the label read as a path, without folder and last extension.
    const std::string name = fs::path(validUtf8(label)).filename().string();
    const size_t dot = name.find_last_of('.');
    // Only the last extension goes: "a.b.wav" gives "a.b". A name whose only dot comes first, such
    // as ".wav", is kept whole instead of becoming empty.
    const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    const std::string cleaned = cutUtf8(sanitizeFileName(stem), kTrainStemBytes);
    // The number is the current count of WAV files plus one, so two files give "003_". After a
    // deletion a number can come up again; uniquePath then settles a clash of full names.
    const size_t n = listTrainSources(training).size();
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "%03zu_", n + 1);
    return uniquePath(trainSourcesDir(training) / fs::path(std::string(prefix) + cleaned + ".wav"));
}

bool Training::create(const fs::path& root, const std::string& name, const std::string& creator,
                      const std::string& sampleRate, const nlohmann::json& consent, Training& out,
                      std::string& error) {
    // Checked before the disk is touched, so a refused rate leaves no folder behind.
    if (sampleRate != "40k" && sampleRate != "48k" && sampleRate != "32k") {
        error = "Frecuencia no admitida";
        return false;
    }
    // Trimming comes before the empty test, so a name of only spaces also takes the default.
    std::string voiceName = trimmed(validUtf8(name));
    const bool empty = voiceName.empty();
    if (empty)
        voiceName = "Mi voz";
    else
        voiceName = cutUtf8(voiceName, kTrainNameBytes);
    // Built from the trimmed and shortened name. The record keeps that name unsanitised, so the
    // folder and the displayed name may differ.
    const std::string folderName = empty ? std::string("Mi voz") : sanitizeFileName(voiceName);

    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec) {
        error = "No se pudo crear " + pathText(root) + ": " + ec.message();
        return false;
    }
    // A second training with the same name gets its own folder instead of writing into the first
    // one's.
    const fs::path folder = uniquePath(root / fs::path(folderName));
    for (const char* sub : {"fuentes", "checkpoints", "export"}) {
        fs::create_directories(folder / sub, ec);
        if (ec) {
            error = "No se pudo crear la carpeta del entrenamiento: " + ec.message();
            return false;
        }
    }
    // From here on `out` describes the new training, even if the save below fails; callers must go
    // by the return value.
    out.folder = folder;
    out.doc = nlohmann::json::object();
    out.doc["format"] = 1;
    out.doc["name"] = voiceName;
    out.doc["creator"] = validUtf8(creator);
    out.doc["sample_rate"] = sampleRate;
    out.doc["consent"] = consent;
    out.doc["created_at"] = isoTimestamp();
    out.doc["sources"] = nlohmann::json::array();
    out.doc["report"] = nullptr;
    // The same values as the defaults of TrainParams. trainStatusText reads "epochs" from here as
    // the target.
    out.doc["params"] = {{"epochs", 100}, {"batch_size", 4}, {"save_every", 5}};
    out.doc["history"] = nlohmann::json::array();
    out.doc["status"] = "new";
    out.doc["exports"] = nlohmann::json::array();
    return out.save(error);
}

bool Training::load(const fs::path& folder, Training& out, std::string& error) {
    std::string text;
    if (!readFile(folder / kTrainRecordFile, text, error)) return false;
    // With exceptions off, malformed text yields a discarded value, which the is_object test below
    // rejects.
    nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    // The order matters: "format" is looked up only once doc is known to be an object that
    // contains it.
    if (!doc.is_object() || !doc.contains("format") || !doc["format"].is_number() || doc["format"] != 1) {
        error = "entrenamiento.json no es valido";
        return false;
    }
    out.folder = folder;
    out.doc = std::move(doc);
    return true;
}

bool Training::save(std::string& error) const {
    return writeFileAtomic(folder / kTrainRecordFile, dumpTrainingRecord(doc), error);
}

std::vector<Training> listTrainings(const fs::path& root) {
    std::vector<std::pair<fs::file_time_type, Training>> found;
    std::error_code ec;
    if (!fs::is_directory(root, ec)) return {};
    fs::directory_iterator it(root, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code dec;
        if (!it->is_directory(dec) || dec) continue;
        Training t;
        std::string error;
        // Folders without a valid record are passed over silently; the error text is dropped.
        if (!Training::load(it->path(), t, error)) continue;
        std::error_code tec;
        fs::file_time_type when = fs::last_write_time(it->path() / kTrainRecordFile, tec);
        // An unreadable time counts as the oldest, so the training stays listed but sorts last.
        if (tec) when = fs::file_time_type::min();
        found.emplace_back(when, std::move(t));
    }
    // Compares times only, newest first; records with equal times keep the order in which the
    // directory gave them.
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<Training> out;
    out.reserve(found.size());
    for (auto& f : found) out.push_back(std::move(f.second));
    return out;
}

void mergeEpochRecord(nlohmann::json& doc, const nlohmann::json& epochRecord) {
    if (!doc.is_object()) doc = nlohmann::json::object();
    // A reference into doc: a missing key is created as null here, turned into an array by the
    // next line, and the final assignment writes straight into the record.
    nlohmann::json& history = doc["history"];
    if (!history.is_array()) history = nlohmann::json::array();
    const double e = jsonNumberOf(epochRecord, "epoch");
    // Epochs that are run again replace their old entries: with 1, 2, 3, 4 stored, a new record
    // for epoch 3 leaves 1, 2 and the new 3.
    nlohmann::json kept = nlohmann::json::array();
    for (const auto& entry : history)
        if (jsonNumberOf(entry, "epoch") < e) kept.push_back(entry);
    kept.push_back(epochRecord);
    history = std::move(kept);
}

namespace voice {
std::string modelDisplayName(const Training& training) {
    // load checks only "format", so a loaded record may lack "name" or hold another type there.
    if (training.doc.is_object()) {
        auto it = training.doc.find("name");
        if (it != training.doc.end() && it->is_string()) return validUtf8(it->get<std::string>());
    }
    return pathText(training.folder.filename());
}
}  // namespace voice

}  // namespace tavro
