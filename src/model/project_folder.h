// The disk side of a project beyond the document: the project folder with its standard
// subfolders, saving the project file with rotating backups, copying outside media into
// the folder, and two small text helpers (file-name-safe text and "#RRGGBB" colours).
// UI thread only; no lock. Failures come back as false / empty / a message, never as
// an exception.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "model/project.h"

namespace tavro {

// Subfolders of every project folder, created in this order.
inline constexpr std::array<const char*, 12> kProjectSubfolders = {
    "Audio/Originals", "Audio/Recordings", "Audio/Converted", "Audio/Edited", "Audio/Frozen", "Models",
    "Presets",         "Automation",       "Revisions",       "Cache",        "Exports",      "Backups",
};

// Number of backups saveProjectFile keeps for an ordinary save.
inline constexpr int32_t kProjectBackupsKept = 20;

// Text safe as one file or folder name: control bytes and <>:"/\|?* become '_',
// trailing dots and blanks are removed, "Proyecto" when nothing is left.
std::string sanitizeFileName(std::string_view text);

// "#RRGGBB" (either case) as 0xRRGGBB; the default for any text that is not 7 bytes
// starting with '#' or holds no hexadecimal digit (reading stops at the first non-digit).
int32_t parseHexColor(std::string_view text, int32_t defaultColor);

// Creates parent/<safe name> (numbered "Demo (2)" when taken) with the subfolders and
// returns the path of the project file inside it, named after the folder + ".tavro".
// Empty path and "No se pudo crear la carpeta del proyecto: <reason>" on failure.
std::filesystem::path createProjectFolder(const std::filesystem::path& parent, const std::string& projectName,
                                          std::string& error);

// Copies the decoded media that live outside the project folder into "Audio/Originals"
// and points their items at the copies. Items that are missing, unsaved, without a
// path or without decoded audio are left alone (a file named by a received project is
// copied only once it has proved to be audio). Returns the number copied; the last
// failure is "No se pudo copiar <name>: <reason>".
int32_t copyMediaIntoProject(MediaPool& media, const std::filesystem::path& projectFolder,
                             std::string& error);

// Saves the project file atomically. When a regular file exists there it is first copied
// to "Backups" (<stem>_<time>.tavro, written atomically) and, once that copy succeeded, the
// oldest of this project's backups there (<stem>_<time>[ (N)].tavro) are deleted until
// `keep` remain; other files and a "Backups" that is a link are never trimmed. A backup
// that fails does not stop the save. Temporaries that interrupted saves left behind
// ("<file>.tmp" beside it, "<stem>_<time>[ (N)].tavro.tmp" in a real "Backups") are removed
// and logged. False with the writer's message when the file could not be written,
// or with "No se pudo guardar el proyecto: <reason>" when it could not be serialised;
// the previous file is intact either way.
bool saveProjectFile(const std::filesystem::path& path, const Project& project, const MediaPool& media,
                     std::string& error, int32_t keep = kProjectBackupsKept);

}  // namespace tavro
