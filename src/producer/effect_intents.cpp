// The intents that add effects: a built-in effect by its Spanish or English word, the
// vocal chain preset, the send to the shared reverb bus, the master limiter, and a new
// bus. UI thread (called by the parser).
#include "producer/producer_plan.h"

namespace tavro {

// Turns one target into plan steps; intentEffect calls it once per target, after its
// requireProject check. The vocal chain is tested first because kind may be empty in that case,
// and asInsert matters only for reverb, which otherwise becomes a send at -14 dB instead of an
// insert.
void PlanBuilder::addEffectSteps(const PlanTarget& t, const std::string& kind, const std::string& displayName,
                                 bool vocalChain, bool asInsert) {
    // Returning before selectTarget means the master gets a note and no step, while other targets
    // of the same clause are still planned.
    if (t.id == "@master") {
        plan.notes.emplace_back(
            "En el master usa el mastering automatico (\"masteriza para Spotify\") o \"pon un "
            "limitador en el master\".");
        return;
    }
    selectTarget(t);
    if (vocalChain) {
        addStep("fx.vocal_chain", "",
                "Cadena de voz en '" + t.name + "': corte de graves, de-esser, compresor y EQ de presencia");
    } else if (kind == "reverb" && !asInsert) {
        addStep("track.send_reverb", "-14",
                "Enviar '" + t.name + "' al bus de reverb (-14 dB; lo crea si no existe)");
    } else {
        addStep("fx.add", kind, "Anadir " + displayName + " a '" + t.name + "'");
    }
}

// False means the clause names no effect request; true means it was consumed, even when
// requireProject refused and no effect step was added.
bool PlanBuilder::intentEffect(const ProducerClause& c) {
    const bool vocalChain = c.hasPhrase("cadena de voz") || c.hasPhrase("cadena vocal") ||
                            c.hasPhrase("procesa la voz") || c.hasPhrase("procesa las voces") ||
                            (c.hasPrefix({"proces"}) && c.hasPrefix({"voz", "voces"}));
    std::string display;
    const std::string kind = effectFromWords(c, &display);
    if (!vocalChain && kind.empty()) return false;
    const bool actionStem =
        c.hasPrefix({"anad", "pon", "mete", "agreg", "aplic", "usa", "insert", "echa", "dale", "quiero",
                     "necesit", "afina", "comprim", "ecualiz", "satura", "proces"});
    // Without an action stem the clause must open with the effect's own kind word: for kind
    // "reverb", "reverb en la voz" passes, but "la voz con reverb" does not.
    if (!vocalChain && !actionStem && c.words.front() != kind) return false;
    if (!requireProject()) return true;

    // Must come before target resolution, since addEffectSteps answers the master with a note
    // only. This path leaves lastTargets and lastIntent unchanged.
    if (kind == "limiter" && c.hasWord("master")) {
        addStep("fx.master_limiter", "", "Anadir un limitador al master");
        return true;
    }

    std::vector<PlanTarget> targets;
    bool found = false;
    ResolvedTargets own = resolveTargets(c);
    if (own.mentioned) {
        targets = own.targets;
        found = true;
    } else if (clauses != nullptr) {
        // "ponle reverb y compresor a la voz": a short effect clause that follows names
        // the tracks for this one too.
        for (std::size_t i = clauseIndex + 1; i < clauses->size(); ++i) {
            const ProducerClause& next = (*clauses)[i];
            if (effectFromWords(next).empty() || next.words.size() > 6) break;
            const std::size_t notes = plan.notes.size();
            ResolvedTargets r = resolveTargets(next);
            // Drops any notes resolveTargets appended, so looking ahead leaves the plan's notes as
            // they were.
            plan.notes.resize(notes);
            if (r.mentioned) {
                targets = r.targets;
                found = true;
                break;
            }
        }
    }
    // A clause that mentioned targets but resolved to none counts as found, so it adds no steps
    // instead of falling back.
    if (!found) targets = targetsOrFallback(c, true);

    const bool asInsert = c.hasWord("insert") || c.hasWord("inserto");
    for (const PlanTarget& t : targets) addEffectSteps(t, kind, display, vocalChain, asInsert);
    lastTargets = targets;
    lastIntent = PlanIntent::Effect;
    return true;
}

bool PlanBuilder::intentBus(const ProducerClause& c) {
    if (!c.hasWord("bus")) return false;
    if (!requireProject()) return true;
    // Reverb wins when both words appear; "vacio" is passed on as the step's value but left out of
    // its description.
    std::string kind = "vacio";
    if (c.hasWord("reverb") || c.hasPrefix({"reverber"}))
        kind = "reverb";
    else if (c.hasWord("delay") || c.hasWord("eco"))
        kind = "delay";
    addStep("bus.create", kind, kind == "vacio" ? std::string("Crear un bus") : "Crear un bus de " + kind);
    return true;
}

}  // namespace tavro
