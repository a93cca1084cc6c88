// The intents that act on tracks: creation, rename, duplicate and delete, volume (also
// of the master), pan, mute and solo, and the follow-up clause that repeats the previous
// volume or effect request for another track. UI thread (called by the parser).
#include <algorithm>
#include <cmath>

#include "foundation/text.h"
#include "producer/producer_plan.h"

namespace tavro {

namespace {

// Turns clauses about tracks into plan steps. An intent returns false to pass the clause on to the
// next rule, and true once it takes it, even if it leaves only a note. Later clauses must see what
// earlier ones planned, so planned volumes are written back to the track list, and a new track
// becomes the current one. The last targets, intent and direction are kept so that a short clause
// such as "y el coro" can repeat the request before it. A track's selection is planned ahead of
// the step that acts on it.
std::string asciiLower(std::string_view s) {
    std::string out(s);
    for (char& ch : out) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    return out;
}

void trimTrailingSpaces(std::string& s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
}

// Characters that end a typed name. A point is one of them, so "llamada Coro 2.1" gives "Coro 2";
// spaces and hyphens stay in the name.
bool isNameEnd(char ch) { return ch == '"' || ch == '\'' || ch == ',' || ch == '.' || ch == ';'; }

// Default names of the roles, in role order (other has none).
const char* const kRoleDefaultNames[9] = {"Voz",  "Segunda voz", "Dobles", "Coros",   "Adlibs",
                                          "Beat", "Bateria",     "Bajo",   "Ambiente"};

// Returns a pointer into the list so that a caller can write a planned value back. It holds only
// while the list is not resized; null when no track has the id.
ProducerTrackInfo* findTrack(std::vector<ProducerTrackInfo>& tracks, const std::string& id) {
    for (ProducerTrackInfo& t : tracks) {
        if (t.id == id) return &t;
    }
    return nullptr;
}

}  // namespace

// Needs a creating verb and a track noun. General verbs such as "pon" count only with a word like
// "una" or "dos". An effect word hands the clause on, so "crea una pista con reverb" is left to
// the later rules.
bool PlanBuilder::intentCreateTrack(const ProducerClause& c) {
    const bool verb =
        c.hasPrefix({"crea", "anad", "agreg", "nueva", "nuevo", "hazme", "inserta"}) ||
        (c.hasPrefix({"pon", "mete", "haz"}) && c.hasAny({"una", "otra", "dos", "tres", "nueva", "nuevas"}));
    if (!verb || !c.hasPrefix({"pista", "canal", "track"}) || !effectFromWords(c).empty() ||
        c.hasPhrase("cadena de voz")) {
        return false;
    }
    // Still true when requireProject refuses: the clause is dealt with, and no later rule should
    // try it.
    if (!requireProject()) return true;

    int count = 1;
    static constexpr std::pair<std::string_view, int> kCounts[] = {
        {"dos", 2},  {"tres", 3},  {"cuatro", 4}, {"cinco", 5}, {"seis", 6}, {"siete", 7},
        {"ocho", 8}, {"nueve", 9}, {"diez", 10},  {"once", 11}, {"doce", 12}};
    // The last count found wins. Digits are taken only from 2 to 8, so the "808" in "crea una
    // pista 808" does not ask for hundreds of tracks.
    for (const std::string& w : c.words) {
        for (const auto& [word, n] : kCounts) {
            if (w == word) count = n;
        }
        if (std::optional<double> v = parseNumberWord(w); v && *v >= 2 && *v <= 8) {
            count = static_cast<int>(*v);
        }
    }
    // Caps the spelled counts: "doce" makes 8 tracks.
    count = std::clamp(count, 1, 8);

    // The name, from the raw request after a naming marker.
    std::string name;
    // Names are cut from the raw request because the clause has lost capitals and accents.
    // asciiLower changes no byte count, so a position found here is valid in the request too.
    const std::string lower = asciiLower(request);
    std::size_t markerAt = std::string::npos;
    std::size_t markerLen = 0;
    // Takes the nearest marker after nameCursor, whichever wording it uses, and keeps its length
    // so the name starts right behind it.
    for (std::string_view marker :
         {"llamada ", "llamado ", "que se llame ", "con el nombre ", "de nombre ", "con nombre "}) {
        const std::size_t at =
            nameCursor <= lower.size() ? lower.find(marker, nameCursor) : std::string::npos;
        if (at != std::string::npos && (markerAt == std::string::npos || at < markerAt)) {
            markerAt = at;
            markerLen = marker.size();
        }
    }
    if (markerAt != std::string::npos) {
        std::size_t start = markerAt + markerLen;
        while (start < request.size() &&
               (request[start] == ' ' || request[start] == '"' || request[start] == '\'')) {
            ++start;
        }
        std::size_t end = start;
        // " y " ends a name because it also ends the clause; otherwise the next order would become
        // part of the name.
        while (end < request.size() && !isNameEnd(request[end]) && lower.compare(end, 3, " y ") != 0) {
            ++end;
        }
        name = request.substr(start, end - start);
        trimTrailingSpaces(name);
        // A cut inside a character would leave the track an invalid UTF-8 name.
        name = cutUtf8(name, 60);
        // Lets each creation in a request find its own name. In "crea pista llamada Coro y crea
        // pista llamada Beat" the first name spans bytes 19 to 23, so the second search starts at
        // 23 and finds "Beat".
        nameCursor = end;
    }

    const bool synth = c.hasPrefix({"sinte", "synth", "instrumento", "teclado"});
    const bool sampler = c.hasWord("sampler");
    const std::optional<TrackRole> role = roleFromWords(c);
    for (int i = 1; i <= count; ++i) {
        std::string trackName = name;
        // "crea dos pistas con nombre Coro" gives "Coro 1" and "Coro 2".
        if (count >= 2 && !name.empty()) trackName += " " + std::to_string(i);
        if (synth) {
            addStep("track.create_synth", "", "Crear una pista de instrumento TAVRO Synth");
            lastCreatedName = "TAVRO Synth";
        } else if (sampler) {
            addStep("track.create_sampler", "", "Crear una pista de instrumento Sampler");
            lastCreatedName = "Sampler";
        } else {
            // A word such as "grabar" asks for a vocal track even when no role is named.
            const bool vocal = (role && isVocalRole(*role)) || c.hasPrefix({"grab"});
            if (trackName.empty() && role) {
                // The role is the table index. It stays within the nine names because
                // roleFromWords yields only roles that have one.
                trackName = kRoleDefaultNames[static_cast<int32_t>(*role)];
            }
            if (vocal) {
                // Reached only without a role, as in "crea una pista para grabar", since a role
                // has already supplied its default name.
                if (trackName.empty()) trackName = "Voz principal";
                addStep("track.create_vocal", trackName, "Crear la pista de voz '" + trackName + "'");
            } else {
                addStep("track.create", trackName,
                        trackName.empty() ? std::string("Crear una pista de audio")
                                          : "Crear la pista de audio '" + trackName + "'");
            }
            // An unnamed track still needs some text here: an empty name would switch off matching
            // in resolveTargets and leave later labels blank.
            lastCreatedName = trackName.empty() ? std::string("Pista nueva") : trackName;
        }
        // From here on, a clause that names no track means the new one.
        currentTrack = "@ultima";
    }
    // Only the last of several new tracks is kept as the previous target. The intent is reset so
    // that the next clause does not repeat an older volume or effect request.
    lastTargets = {PlanTarget{"", lastCreatedName, true}};
    lastIntent = PlanIntent::Other;
    return true;
}

bool PlanBuilder::intentRename(const ProducerClause& c) {
    if (!c.hasPrefix({"renombr"}) && !c.hasPhrase("cambia el nombre") && !c.hasPhrase("cambiale el nombre")) {
        return false;
    }
    if (!requireProject()) return true;
    const std::string lower = asciiLower(request);
    // Prefers " como ". Without it the last " a " counts, so "renombra voz a capela a Coro" takes
    // "Coro" as the new name.
    std::size_t at = nameCursor <= lower.size() ? lower.find(" como ", nameCursor) : std::string::npos;
    // The length of the marker with both its spaces: 6 for " como ", 3 for " a ".
    std::size_t len = 6;
    if (at == std::string::npos) {
        at = lower.rfind(" a ");
        len = 3;
    }
    if (at == std::string::npos) {
        plan.notes.emplace_back("Dime el nombre nuevo: \"renombra la pista como Coro final\".");
        return true;
    }
    // Spaces and an opening quote are skipped as for a new track's name; otherwise a
    // quoted name ("como \"Coro final\"") would end at once and rename to nothing.
    std::size_t start = at + len;
    while (start < request.size() &&
           (request[start] == ' ' || request[start] == '"' || request[start] == '\'')) {
        ++start;
    }
    std::size_t end = start;
    while (end < request.size() && !isNameEnd(request[end])) ++end;
    std::string newName = request.substr(start, end - start);
    trimTrailingSpaces(newName);

    // Only the text ahead of the marker is searched for the track. In "renombra la voz como Coro"
    // the whole clause would match "coro" before "voz" and pick the wrong track.
    const ProducerClause before =
        ProducerClause::fromWords(splitRequestWords(normalizeRequestText(request.substr(0, at))));
    const std::vector<PlanTarget> targets = targetsOrFallback(before, false);
    if (targets.size() > 1) {
        plan.notes.emplace_back("Para renombrar, di una sola pista.");
    } else if (targets.size() == 1 && targets[0].id != "@master") {
        selectTarget(targets[0]);
        addStep("track.rename", newName, "Renombrar '" + targets[0].name + "' como '" + newName + "'");
    }
    return true;
}

// Deleting needs the word "pista" besides the verb, because "quita" is also used for effects, mute
// and solo. Duplicating needs no noun.
bool PlanBuilder::intentDuplicateDelete(const ProducerClause& c) {
    const bool duplicate = c.hasPrefix({"duplic"});
    const bool del = !duplicate && c.hasPrefix({"borra", "elimina", "quita"}) && c.hasPrefix({"pista"});
    if (!duplicate && !del) return false;
    if (!requireProject()) return true;
    // A clip is duplicated from the selection, so no track is resolved or selected.
    if (duplicate && c.hasWord("clip")) {
        addStep("clip.duplicate", "", "Duplicar el clip seleccionado");
        return true;
    }
    // The previous request's targets are not used as a fallback here, so a deletion reaches only
    // named tracks or the current one.
    for (const PlanTarget& t : targetsOrFallback(c, false)) {
        if (t.id == "@master") continue;
        selectTarget(t);
        if (duplicate) {
            addStep("track.duplicate", "", "Duplicar la pista '" + t.name + "'");
        } else {
            addStep("track.delete", "", "Eliminar la pista '" + t.name + "' (se puede deshacer)");
        }
        // The command changes the application's selection.
        currentTrack.clear();
    }
    return true;
}

// Handles a change ("sube la voz 2 dB"), a level ("baja el beat a -6") and, with continuation set,
// a clause that names only a track and perhaps a number. A change is worked out here against the
// planned level, so the step always carries a final level.
bool PlanBuilder::intentVolume(const ProducerClause& c, bool continuation) {
    const bool up = c.hasPrefix({"sub", "aument", "levant"}) || c.hasPhrase("mas alto") ||
                    c.hasPhrase("mas fuerte") || c.hasPhrase("que se oiga mas") ||
                    c.hasPhrase("que suene mas");
    const bool down = c.hasPrefix({"baja", "bajen", "bajar", "reduc", "disminu", "atenu"}) ||
                      c.hasPhrase("mas bajo") || c.hasPhrase("mas flojo") || c.hasPhrase("menos fuerte") ||
                      c.hasPhrase("que se oiga menos");
    const bool volumeWord =
        c.hasWord("volumen") || c.hasWord("nivel") || c.hasWord("fader") || c.hasWord("ganancia");
    if (!up && !down && !volumeWord && !continuation) return false;
    if (!requireProject()) return true;

    const std::optional<ClauseNumber> num = c.findNumber();
    bool absolute = false;
    double x = 0.0;       // the absolute level
    double amount = 0.0;  // the relative change, signed
    // Starts from the previous direction, which a continuation without a verb keeps: after "baja
    // la voz 2", "el coro 3" means -3.
    double sign = lastSign;
    if (!num) {
        if (up || down) {
            sign = up ? 1.0 : -1.0;
        } else if (!continuation) {
            plan.notes.emplace_back("Dime cuanto: \"sube la voz 2 dB\" o \"pon el volumen del beat a -6\".");
            return true;
        }
        // A direction without a number moves the level by 2 dB: "sube la voz" is +2.
        amount = 2.0 * sign;
    } else if (!continuation && (num->before == "a" || num->before == "en")) {
        // The preposition decides over the verb: "baja el beat a -6" sets -6 and does not subtract
        // 6.
        absolute = true;
        x = num->value;
    } else if (!continuation && !up && !down) {
        // With neither verb nor preposition, as in "volumen del beat -6", the number is the level
        // itself.
        absolute = true;
        x = num->value;
    } else {
        if (up)
            sign = 1.0;
        else if (down)
            sign = -1.0;
        // The verb gives the sign and the number only the size, so "baja la voz -3" lowers by 3. A
        // change is capped at 24 dB.
        amount = std::min(std::fabs(num->value), 24.0) * sign;
    }

    const std::vector<PlanTarget> targets = targetsOrFallback(c, continuation);
    for (const PlanTarget& t : targets) {
        if (t.id == "@master") {
            // The master is not in the track list, so its starting level comes from the context.
            double level = absolute ? x : context.masterVolumeDb + amount;
            // The master fader and its command reach down to -120 dB like a track's;
            // values above +6 are left to the command's refusal.
            level = std::clamp(level, -120.0, 12.0);
            addStep("mixer.master_volume", formatNumber(level),
                    "Volumen del master a " + formatDbLabel(level));
            continue;
        }
        ProducerTrackInfo* info = t.isNew ? nullptr : findTrack(tracks, t.id);
        // A track that this plan creates has no entry yet and is taken to start at 0 dB.
        const double current = info ? info->volumeDb : 0.0;
        double level = absolute ? x : current + amount;
        // A track at 5 dB raised by 3 would reach 8; it is planned at 6, and the note tells the
        // user why.
        if (level > 6.0) {
            level = 6.0;
            plan.notes.push_back("'" + t.name + "' se queda en +6 dB (el maximo del fader).");
        }
        if (level < -120.0) level = -120.0;
        selectTarget(t);
        std::string label = "Volumen de '" + t.name + "': ";
        // Shows change and result: from -6, "sube la voz 2" reads "+2 dB -> -4 dB".
        if (!absolute) label += formatDbLabel(amount) + " -> ";
        label += formatDbLabel(level);
        addStep("track.set_volume", formatNumber(level), label);
        // Makes later clauses add up: from 0, "sube la voz 2, sube la voz 3" plans 2 and then 5.
        if (info) info->volumeDb = static_cast<float>(level);
    }
    lastTargets = targets;
    lastIntent = PlanIntent::Volume;
    // A level has no direction, so the last one is left as it was.
    if (!absolute) lastSign = sign;
    return true;
}

// Side words alone are enough, without a pan verb. The sign of the pan is the side: negative is
// left, positive is right.
bool PlanBuilder::intentPan(const ProducerClause& c, bool continuation) {
    const bool left = c.hasPrefix({"izquierd"});
    const bool right = c.hasPrefix({"derech"});
    const bool centre = c.hasPrefix({"centr"}) || c.hasPhrase("al medio");
    const bool panWord = c.hasPrefix({"pane", "panor"}) || c.hasWord("pan");
    if (!panWord && !left && !right && !centre) return false;
    if (!requireProject()) return true;
    const std::optional<ClauseNumber> num = c.findNumber();
    // The side word sets the sign, so only the size of the number is used, up to 100. "panea el
    // coro a la izquierda" without a number means 30.
    const double amount = num ? std::min(std::fabs(num->value), 100.0) : 30.0;
    double pan = 0.0;
    // Centre wins over a side word and over a number. "al medio" depends on this, because "medio"
    // also reads as 0.5.
    if (centre) {
        pan = 0.0;
    } else if (left) {
        pan = -amount;
    } else if (right) {
        pan = amount;
    } else if (num) {
        // Without a side word the number's own sign gives the side: "pan -20" is 20 to the left.
        pan = num->value;
    } else {
        plan.notes.emplace_back("Dime hacia donde: \"panea el coro a la izquierda 30\".");
        return true;
    }
    const std::vector<PlanTarget> targets = targetsOrFallback(c, continuation);
    for (const PlanTarget& t : targets) {
        if (t.id == "@master") continue;
        selectTarget(t);
        std::string where;
        // The label spells out the side and drops the sign, while the step's argument keeps it.
        if (pan == 0.0)
            where = "al centro";
        else if (pan < 0)
            where = formatNumber(-pan) + " a la izquierda";
        else
            where = formatNumber(pan) + " a la derecha";
        addStep("track.set_pan", formatNumber(pan), "Panorama de '" + t.name + "' " + where);
    }
    lastTargets = targets;
    lastIntent = PlanIntent::Pan;
    return true;
}

// Sorts the clause into mute, unmute, solo on or solo off, then plans one step for each track not
// already in the wanted state.
bool PlanBuilder::intentMuteSolo(const ProducerClause& c) {
    const bool unmute = c.hasPrefix({"desilenc", "desmute", "unmute", "reactiv"}) ||
                        c.hasPhrase("quita el silencio") || c.hasPhrase("quita el mute");
    // "quita el silencio" contains a word starting with "silenc", so unmute has to rule out mute.
    const bool mute =
        !unmute && (c.hasPrefix({"silenc", "mute", "calla", "apaga"}) || c.hasPhrase("quita el sonido"));
    const bool soloOff = c.hasPhrase("quita el solo") || c.hasPhrase("sin solo");
    // "solo" also means "only", so it is not read as a solo request next to a word starting with
    // "sub" or "baj", as in "sube solo la voz".
    const bool soloOn = !soloOff && (c.hasWord("solo") || c.hasWord("solea") || c.hasPhrase("pon en solo")) &&
                        !c.hasPrefix({"sub", "baj"});
    // A mute word wins over a solo word ("silencia solo el beat").
    const bool muteIntent = mute || unmute;
    if (!muteIntent && !soloOff && !soloOn) return false;
    if (!requireProject()) return true;
    for (const PlanTarget& t : targetsOrFallback(c, false)) {
        if (t.id == "@master") continue;
        // A track still to be created has no recorded state to compare.
        if (!t.isNew) {
            if (const ProducerTrackInfo* info = findTrack(tracks, t.id)) {
                std::string note;
                // Both directions send the same command without an argument, so nothing in the
                // step tells them apart. A track already in the wanted state therefore gets a note
                // and no step.
                if (mute && info->mute)
                    note = "' ya esta silenciada.";
                else if (unmute && !info->mute)
                    note = "' ya suena.";
                else if (!muteIntent && soloOn && info->solo)
                    note = "' ya esta en solo.";
                else if (!muteIntent && soloOff && !info->solo)
                    note = "' no esta en solo.";
                if (!note.empty()) {
                    plan.notes.push_back("'" + t.name + note);
                    continue;
                }
            }
        }
        selectTarget(t);
        if (mute)
            addStep("track.mute", "", "Silenciar '" + t.name + "'");
        else if (unmute)
            addStep("track.mute", "", "Volver a activar '" + t.name + "'");
        else if (soloOn)
            addStep("track.solo", "", "Solo en '" + t.name + "'");
        else
            addStep("track.solo", "", "Quitar el solo de '" + t.name + "'");
    }
    lastIntent = PlanIntent::Other;
    return true;
}

// Runs after the other track rules have declined the clause, so what arrives here usually has no
// verb. After a volume or pan request the clause must name a track, and the same intent runs again
// with continuation set. After an effect request it may name another effect or another track.
bool PlanBuilder::intentFollowUp(const ProducerClause& c) {
    if (lastIntent == PlanIntent::Volume || lastIntent == PlanIntent::Pan) {
        if (!namesTracks(c)) return false;
        return lastIntent == PlanIntent::Volume ? intentVolume(c, true) : intentPan(c, true);
    }
    if (lastIntent != PlanIntent::Effect) return false;
    std::string display;
    const std::string kind = effectFromWords(c, &display);
    if (!kind.empty()) {
        // A new effect without a track goes to the tracks of the previous request.
        ResolvedTargets named = resolveTargets(c);
        const std::vector<PlanTarget> targets = named.mentioned ? named.targets : lastTargets;
        for (const PlanTarget& t : targets) addEffectSteps(t, kind, display, false, false);
        lastTargets = targets;
        return true;
    }
    if (plan.steps.empty() || !namesTracks(c)) return false;
    // A copy is needed: addStep grows the list, and a reference to its last element could then
    // dangle.
    const PlanStep last = plan.steps.back();
    const std::vector<PlanTarget> targets = resolveTargets(c).targets;
    for (const PlanTarget& t : targets) {
        if (t.id == "@master") continue;
        selectTarget(t);
        PlanStep step = last;
        // Puts the new track's name between the first pair of single quotes: "... 'Voz' ..."
        // becomes "... 'Coro' ...". A label without such a pair stays as it is. Each round starts
        // again from the copied step, so names do not pile up.
        const std::size_t a = step.label.find('\'');
        const std::size_t b = a == std::string::npos ? a : step.label.find('\'', a + 1);
        if (b != std::string::npos) step.label.replace(a + 1, b - a - 1, t.name);
        addStep(step.command, step.argument, step.label);
    }
    // A further short clause can then build on these tracks.
    lastTargets = targets;
    return true;
}

}  // namespace tavro
