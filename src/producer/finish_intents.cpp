// The intents that finish a song: the automatic mix with optional mastering, automatic
// mastering and its removal, and exporting the song in a chosen format.
// UI thread (called by the parser).
#include <algorithm>

#include "producer/producer_plan.h"

namespace tavro {

// Returning true means the clause is taken, even when the only outcome is a note; false leaves it
// for other rules. So a request without a project or without audio still ends here with an
// explanation.
bool PlanBuilder::intentProduction(const ProducerClause& c) {
    const bool produce = c.hasPrefix({"produc", "produz"}) ||
                         (c.hasPrefix({"mezcl"}) && c.hasPrefix({"automatic", "todo", "cancion", "tema"})) ||
                         c.hasWord("mezclalo") || c.hasWord("mezclala") || c.hasWord("mezclame") ||
                         c.hasPhrase("haz la mezcla") || c.hasPhrase("hazme la mezcla");
    if (!produce) return false;
    if (!requireProject()) return true;
    // One track with clips is enough. An empty track list gives false, so a new project gets the
    // note instead of a mix step.
    const bool anyClips = std::any_of(context.tracks.begin(), context.tracks.end(),
                                      [](const ProducerTrackInfo& t) { return t.hasClips; });
    if (!anyClips) {
        plan.notes.emplace_back(
            "El proyecto no tiene audio todavia: importa o graba primero y luego te lo mezclo.");
        return true;
    }
    std::string target;
    std::string ending;
    if (c.hasAny({"sin master", "sin mastering", "solo mezcla", "solo la mezcla"})) {
        target = "none";
        ending = " (sin mastering)";
    } else {
        target = masteringTargetFromWords(c);
        ending = " y mastering " + masteringTargetLabel(target);
    }
    addStep("producer.auto", target,
            "Mezcla automatica: cadena de voz en las voces sin efectos, bus de reverb, nivel de "
            "cada pista segun su papel" +
                ending);
    // Replaces an earlier volume, pan or effect as the last intent, so the follow-up rule has none
    // of those to repeat. The early returns above leave it as it was.
    lastIntent = PlanIntent::Other;
    return true;
}

bool PlanBuilder::intentMastering(const ProducerClause& c) {
    // "master" alone may mean the master bus, so it counts only with a destination or a removal
    // verb. "master para spotify" is taken; "sube el master" returns false and stays free for
    // other rules.
    const bool master =
        c.hasPrefix({"masteriz", "masteris"}) || c.hasWord("mastering") ||
        (c.hasWord("master") &&
         (c.hasAny({"spotify", "youtube", "apple", "podcast", "club", "tidal", "streaming"}) ||
          c.hasPrefix({"quita", "elimina", "borra"})));
    if (!master) return false;
    if (!requireProject()) return true;
    if (c.hasPrefix({"quita", "elimina", "borra", "sin", "desactiva"})) {
        // The flag comes from the snapshot taken before parsing; steps already added to this plan
        // do not alter it.
        if (context.masteringApplied) {
            addStep("master.remove", "", "Quitar el mastering automatico");
        } else {
            plan.notes.emplace_back("No hay mastering automatico que quitar.");
        }
    } else {
        const std::string target = masteringTargetFromWords(c);
        addStep("master.auto", target, "Masterizar: " + masteringTargetLabel(target) + ", techo -1 dBTP");
    }
    lastIntent = PlanIntent::Other;
    return true;
}

bool PlanBuilder::intentExport(const ProducerClause& c) {
    // The everyday verbs need a file format beside them: "guarda en mp3" is an export, while
    // "guarda el proyecto" returns false here and suits intentSave.
    const bool exportWord = c.hasPrefix({"export", "renderiz", "bounce"}) ||
                            (c.hasPrefix({"saca", "descarga", "guarda"}) && c.hasAny({"mp3", "wav", "flac"}));
    if (!exportWord) return false;
    if (!requireProject()) return true;
    const char* format = "wav";
    const char* label = "WAV 24 bits";
    // The narrow cases must come before the bare format, or they would never be reached. "exporta
    // en mp3 192" fails the V0 test and gives "mp3192"; plain "mp3" falls to 320 kb/s. A bit depth
    // without a format means WAV, and no match at all keeps the 24-bit default.
    if (c.hasWord("mp3") && c.hasAny({"v0", "vbr", "variable"})) {
        format = "mp3v0";
        label = "MP3 V0 (VBR)";
    } else if (c.hasWord("mp3") && c.hasWord("192")) {
        format = "mp3192";
        label = "MP3 192 kb/s";
    } else if (c.hasWord("mp3")) {
        format = "mp3";
        label = "MP3 320 kb/s";
    } else if (c.hasWord("flac") && c.hasWord("16")) {
        format = "flac16";
        label = "FLAC 16 bits";
    } else if (c.hasWord("flac")) {
        format = "flac";
        label = "FLAC 24 bits";
    } else if (c.hasWord("16")) {
        format = "wav16";
        label = "WAV 16 bits";
    } else if (c.hasAny({"32", "flotante", "float"})) {
        format = "wav32";
        label = "WAV 32 bits flotante";
    }
    // Order matters: the first step carries the chosen format, and the second has no argument of
    // its own, so it must follow.
    addStep("render.export", format, std::string("Preparar la exportacion en ") + label);
    addStep("render.run", "", "Exportar la cancion completa y verificar el archivo");
    return true;
}

}  // namespace tavro
