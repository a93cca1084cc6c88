// Free functions of the project model: volume-automation evaluation, effect-chain
// edits that work on any chain (a track's or bus's inserts, the master chain), and the
// media-pool lookup by path. The member operations of the records are declared in
// project.h. UI thread (or a job's own copy of a project); no lock, no exceptions.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "model/project.h"

namespace tavro {

constexpr size_t kMaxChainEffects = 8;
constexpr size_t kMaxTrackSends = 8;
constexpr size_t kMaxBuses = 32;
// The furthest timeline position or length a project holds, in frames (2^40: about 254 days at
// 48 kHz). Sums of a few such values never overflow 64 bits.
constexpr int64_t kMaxTimelineFrames = int64_t(1) << 40;

// Level in dB of an automation list at a frame: 0 for an empty list, the first or last
// point's level outside the points, linear interpolation between them.
float automationDbAt(const std::vector<VolumePoint>& points, int64_t frame);
// Linear gain of an automation level: 0 at -60 dB or below.
float automationGain(float db);
// The list that writing `points` one by one with Track::setVolumePoint into an empty track gives
// (each limited the same way; of points at one frame the last one stays), sorted once.
std::vector<VolumePoint> sortedVolumePoints(std::vector<VolumePoint> points);

// The longest name (project, track, clip, bus, marker, media) a project holds, in bytes: the
// reader cuts longer ones, and so does every edit that gives a name (limitedName), so a saved
// project reads back as it was.
constexpr size_t kMaxNameBytes = 256;
// `name` cut to kMaxNameBytes on a character boundary.
std::string limitedName(std::string_view name);

// Appends an enabled built-in effect (kind 0..9) with the kind's default parameters.
// Empty id when the chain is full or the kind is not built in.
std::string addBuiltinEffect(std::vector<Effect>& chain, FxKind kind);
// Appends an enabled VST3 slot holding a copy of the reference. Empty id when the chain
// is full or the reference has no path.
std::string addPluginEffect(std::vector<Effect>& chain, const PluginRef& plugin);
// Appends the vocal preset: equaliser, de-esser, compressor, equaliser. False (nothing
// added) when the chain holds more than 4 effects.
bool addVocalChain(std::vector<Effect>& chain);
// A copy of the chain in order, every effect with a fresh id.
std::vector<Effect> copyEffectsWithNewIds(const std::vector<Effect>& chain);

// The first item in id order whose path equals `path` byte for byte; null when none.
std::shared_ptr<MediaItem> findMediaByPath(const MediaPool& pool, const std::string& path);

}  // namespace tavro
