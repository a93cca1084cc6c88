// The project file (".tavro"): one JSON document with the whole project and the media
// files it uses. projectToJson writes it; projectFromJson / loadProjectFile read it back
// tolerantly (defaults for missing keys, clamps, skipped elements) and refuse the whole
// file for text that is not JSON, a document that is not a project, an unknown version,
// a bad sample rate or a value of the wrong JSON type. UI thread only; no lock.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "model/project.h"

namespace tavro {

// Product name and version written into "app".
inline constexpr const char* kAppNameVersion = "TAVRO STUDIO AI 1.0.0";

// The lowest file version (1..4) that holds the project's features.
int projectFileVersion(const Project& project);

// The whole document as UTF-8 text, keys sorted, indent 2, no trailing line break.
// Media paths are made relative to `projectFolder`. Non-finite numbers are written as
// the field's default and ill-formed UTF-8 text as U+FFFD, so every document written
// here reads back. Reads only. May throw std::exception only on allocation failure.
std::string projectToJson(const Project& project, const MediaPool& media,
                          const std::filesystem::path& projectFolder);

// The same document with further top-level text members (name, value) that the reader
// ignores; a name the document already uses is left as the document has it.
std::string projectToJson(const Project& project, const MediaPool& media,
                          const std::filesystem::path& projectFolder,
                          const std::vector<std::pair<std::string, std::string>>& extraText);

// Reads a document. On success replaces `project`, fills `media` and returns true. On
// failure returns false with a Spanish message in `error` and leaves `project` as it
// was; `media` may then have been emptied. Stored relative media paths are resolved
// against `baseFolder`. Never throws.
bool projectFromJson(const std::string& text, const std::filesystem::path& baseFolder, Project& project,
                     std::vector<MediaRef>& media, std::string& error);

// Reads the file and passes it to projectFromJson with the file's folder as the base.
bool loadProjectFile(const std::filesystem::path& path, Project& project, std::vector<MediaRef>& media,
                     std::string& error);

}  // namespace tavro
