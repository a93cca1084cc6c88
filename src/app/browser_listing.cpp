// Places, folder listing and filter of the file browser. UI thread; no state.
#include "app/browser_listing.h"

#include <algorithm>
#include <system_error>

#include "audio/audio_decoder.h"
#include "foundation/paths.h"
#include "foundation/text.h"
#include "foundation/user_folders.h"

namespace fs = std::filesystem;

namespace tavro {

// Builds the rows the browser shows, either from personal folders and volume roots that pass one
// folder check, or from one directory read entry by entry, filtered and then sorted. Queries on a
// single entry go through error codes, so a failure drops or marks that row instead of throwing.
// The name filter and the sort share one ASCII lowering.
void addPlaceIfFolder(std::vector<BrowserEntry>& places, const std::string& label, const fs::path& path) {
    if (path.empty()) return;
    std::error_code ec;
    if (!fs::is_directory(path, ec) || ec) return;
    const std::string& native = path.native();
    if (!isValidUtf8(native)) return;
    places.push_back({label, native, true, 0});
}

std::vector<BrowserEntry> browserPlaces() {
    std::vector<BrowserEntry> places;
    const fs::path home = homeFolder();
    // Without a home folder the personal places would resolve against the current folder.
    if (!home.empty()) {
        addPlaceIfFolder(places, "Carpeta personal", home);
        addPlaceIfFolder(places, "Musica", knownFolder(KnownFolder::Music));
        addPlaceIfFolder(places, "Escritorio", knownFolder(KnownFolder::Desktop));
        addPlaceIfFolder(places, "Descargas", knownFolder(KnownFolder::Downloads));
        addPlaceIfFolder(places, "Documentos", knownFolder(KnownFolder::Documents));
    }
    for (const fs::path& root : volumeRoots()) addPlaceIfFolder(places, "Unidad " + root.native(), root);
    return places;
}

bool browserMediaDraggable(bool missing, bool decoded) { return !missing && decoded; }

std::string lowerAsciiName(const std::string& text) {
    std::string out = text;
    // Bytes of a multi-byte UTF-8 character all lie above 0x7F, so lowering cannot damage one.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

bool browserNameMatches(const std::string& name, const std::string& loweredFilter) {
    if (loweredFilter.empty()) return true;
    // Only the name is lowered here: the filter "kick" finds "MyKick.wav", while "Kick" would
    // never match.
    return lowerAsciiName(name).find(loweredFilter) != std::string::npos;
}

std::vector<BrowserEntry> listFolder(const fs::path& folder, std::string& error) {
    std::vector<BrowserEntry> out;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
        // A folder the user may not read says so, rather than passing for one without audio.
        error = ec == std::errc::permission_denied ? std::string("No se puede leer esta carpeta (sin permiso)")
                                                   : "No se puede abrir la carpeta: " + ec.message();
        return out;
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::directory_entry& entry = *it;
        const std::string name = entry.path().filename().native();
        if (name.empty() || name[0] == '.' || name[0] == '$' || !isValidUtf8(name)) continue;
        std::error_code tec;
        // The entry's own type is asked first, without following links; a link or an unclear
        // answer takes a second query that follows it, so a link to a folder is listed as a
        // folder.
        fs::file_type type = entry.symlink_status(tec).type();
        if (tec || type == fs::file_type::none || type == fs::file_type::unknown || type == fs::file_type::symlink) {
            tec.clear();
            type = fs::status(entry.path(), tec).type();
        }
        const bool isDir = type == fs::file_type::directory;
        if (!isDir && !isSupportedAudioFile(entry.path())) continue;
        const std::string& full = entry.path().native();
        // A valid name can still sit under a parent folder whose bytes are not UTF-8.
        if (!isValidUtf8(full)) continue;
        BrowserEntry row{name, full, isDir, 0};
        if (!isDir) {
            std::error_code sec;
            const uintmax_t size = fs::file_size(entry.path(), sec);
            // The all-ones mark keeps an unreadable size apart from an empty file's 0.
            row.size = sec ? UINT64_MAX : uint64_t(size);
        }
        out.push_back(std::move(row));
    }
    std::sort(out.begin(), out.end(), [](const BrowserEntry& a, const BrowserEntry& b) {
        if (a.isDir != b.isDir) return a.isDir;
        const std::string la = lowerAsciiName(a.name), lb = lowerAsciiName(b.name);
        return std::lexicographical_compare(la.begin(), la.end(), lb.begin(), lb.end(), [](char x, char y) {
            // Where char is signed, the lead byte 0xC3 of an accented letter would compare as -61
            // and sort before "a"; as 195 it sorts after "z".
            return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
        });
    });
    return out;
}

}  // namespace tavro
