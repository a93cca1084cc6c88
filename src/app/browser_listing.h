// The browser's data side: the quick-access places (personal folders and mounted volumes),
// the listing of one folder (sub-folders and importable audio, sorted for display) and the
// name filter. No UI and no application state; called on the UI thread by the browser panel
// and the application's folder change.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tavro {

// One row of the places list or of a folder listing.
struct BrowserEntry {
    std::string name;  // the label shown: a place's Spanish label, or the entry's file name
    std::string path;  // the full path, UTF-8
    bool isDir = false;
    uint64_t size = 0;  // bytes; 0 for folders and places; all ones when it cannot be read
};

// Appends {label, path, folder} when the path is not empty and names an existing folder
// (links followed). A failed query counts as no folder; never throws.
void addPlaceIfFolder(std::vector<BrowserEntry>& places, const std::string& label, const std::filesystem::path& path);

// "Carpeta personal", "Musica", "Escritorio", "Descargas", "Documentos" (left out without a
// home folder), then "Unidad /" and every mounted volume as "Unidad <root>". Missing folders
// are left out. Built afresh on every call.
std::vector<BrowserEntry> browserPlaces();

// The folder's sub-folders and audio files (wav, wave, flac, mp3 in any case), folders first,
// each group by ASCII-lowered name. Names beginning with "." or "$" and names that are not
// UTF-8 are skipped. A folder that cannot be opened gives an empty list and in `error` "No se
// puede leer esta carpeta (sin permiso)" when the system refuses the permission to read it,
// else "No se puede abrir la carpeta: <reason>"; an error while reading ends the listing
// without error. On success `error` is left untouched.
std::vector<BrowserEntry> listFolder(const std::filesystem::path& folder, std::string& error);

// Whether a row of the project's media may be dragged onto the playlist: its file is there and
// its audio is decoded.
bool browserMediaDraggable(bool missing, bool decoded);

// Every ASCII letter lowered (other bytes as they are): the filter's comparison form.
std::string lowerAsciiName(const std::string& text);

// True when the row's name passes the already lowered filter (empty passes everything).
bool browserNameMatches(const std::string& name, const std::string& loweredFilter);

}  // namespace tavro
