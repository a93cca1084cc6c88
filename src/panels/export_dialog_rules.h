// Texts of the export window that depend on the project, kept apart so they can be checked
// without drawing. UI thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "engine/instance_maps.h"
#include "model/project.h"

namespace tavro {

// Longest track chain + longest bus chain + the master chain, in seconds of effect tail
// (enabled effects only, at the project tempo). A plug-in slot counts the tail its live
// instance in `instances` reports, as the render does; without one, the kind's estimate.
double exportTailEstimate(const Project& project, const FxInstanceMap* instances = nullptr);

// "Incluye %.1f s de cola de reverb/delay tras el ultimo clip" with the estimate shown as at
// most 60; empty when there is no tail.
std::string exportTailLine(const Project& project, const FxInstanceMap* instances = nullptr);

// The "Frecuencia" row: "%d Hz (la del proyecto)", or for MP3 formats whose rate differs
// "%d Hz (el MP3 se convierte desde %d Hz)".
std::string exportRateLine(int format, int projectRate);

// The amber line over files a run would replace: "Ya existe y se reemplazara: a.wav", or for
// several "Ya existen y se reemplazaran: a.wav, b.wav"; empty when there are none.
std::string exportReplaceLine(const std::vector<std::filesystem::path>& existing);

}  // namespace tavro
