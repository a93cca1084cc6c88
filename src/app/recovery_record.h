// The recovery record ("recovery.json" beside the autosave copy): which project file the copy
// belongs to. Written with every autosave, read at start-up when the previous run did not end;
// its text is outside input (any program may have written it). Pure functions, any thread.
#pragma once

#include <string>

namespace tavro {

// The record's text: {"projectFile": <path>, "time": <time>} (an untitled project has an
// empty path). Throws nlohmann::json::type_error for text that is not UTF-8.
std::string recoveryRecordText(const std::string& projectFile, const std::string& time);

// The "projectFile" of a record when it is text; empty for a damaged record or any other type.
// Never throws.
std::string recoveryRecordProjectFile(const std::string& text);

// The copy's own origin, stored in "autosave.tavro" beside the project's members (the project
// reader ignores them): the copy and the project file it belongs to are written in one atomic
// step, so they always agree, whatever the moment of a crash.
inline constexpr const char* kCopyProjectFileKey = "recoveryProjectFile";
inline constexpr const char* kCopyTimeKey = "recoveryTime";

// Reads the origin of a copy's text. True when the copy carries it (a string at
// kCopyProjectFileKey, empty for an untitled project); false for a copy written without it or
// text that is not a JSON object, leaving both outputs as they were. Never throws.
bool recoveryCopyOrigin(const std::string& copyText, std::string& projectFile, std::string& time);

// True when a recovered copy may be saved to `path`: an absolute path of a project file
// (".tavro", and more than the extension). Never throws.
bool usableRecoveryTarget(const std::string& path);

}  // namespace tavro
