// The intents that do not change a track's mix: undo and redo, windows and the clip tools
// behind them, transport and recording, tempo, key, saving, analysis and audio import.
// UI thread (called by the parser).
#include <array>

#include "producer/producer_plan.h"

namespace tavro {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Whole minutes, ":" and seconds ("1:30", "2:05.5").
bool isMinutesSeconds(const std::string& w) {
    // A word without a colon, such as "90", is refused here and left to the number reading in
    // intentTransport. A leading colon means there are no minutes.
    const std::size_t colon = w.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    for (std::size_t i = 0; i < colon; ++i) {
        if (!isDigit(w[i])) return false;
    }
    std::size_t i = colon + 1;
    const std::size_t secondsStart = i;
    while (i < w.size() && isDigit(w[i])) ++i;
    // At least one digit must follow the colon, and likewise the point: "1:" and "2:05." are both
    // refused.
    if (i == secondsStart) return false;
    if (i < w.size() && w[i] == '.') {
        ++i;
        const std::size_t fraction = i;
        while (i < w.size() && isDigit(w[i])) ++i;
        if (i == fraction) return false;
    }
    // Anything left over refuses the word, so "1:30:00" does not pass as 1:30.
    return i == w.size();
}

// One window that intentView can open. With `needsVerb` set, naming the window is not enough and
// an opening verb must be present. Unfilled names stay empty.
struct WindowRow {
    std::array<std::string_view, 4> names;
    const char* command;
    const char* label;
    bool needsVerb;
};

// Order is priority: the first row that is both named and allowed to open takes the clause, so
// "abre la letra y" with a later window's name too would still open the lyrics.
constexpr WindowRow kWindows[] = {
    {{"voice lab", "laboratorio de voz", "voicelab"},
     "view.voice_lab",
     "Abrir Voice Lab (conversion de voz)",
     false},
    {{"apuntador", "teleprompter", "prompter"}, "view.prompter", "Abrir el apuntador", false},
    {{"letra", "letras", "lyrics"}, "view.lyrics", "Abrir las letras", true},
    {{"piano roll", "piano", "pianoroll"}, "view.pianoroll", "Abrir el piano roll", true},
    {{"tavro tune", "afinacion", "afinador", "tune"}, "view.tune", "Abrir TAVRO TUNE", true},
    {{"stems", "acapella", "separar pistas", "separacion"}, "view.stems", "Abrir Separar pistas", false},
    {{"restaurar", "restauracion"}, "view.restore", "Abrir Restaurar audio", false},
    {{"mastering", "master"}, "view.master", "Abrir la ventana Mastering", true},
    {{"efectos", "editor de efectos"}, "view.fx_editor", "Abrir el editor de efectos", true},
    {{"exportar", "exportacion"}, "render.export", "Abrir la exportacion", true},
};

// Needed because rows leave name slots empty. Single words must match exactly, which is why
// "letra" and "letras" are both listed.
bool hasEntry(const ProducerClause& c, std::string_view e) {
    if (e.empty()) return false;
    return e.find(' ') != std::string_view::npos ? c.hasPhrase(e) : c.hasWord(e);
}

// A Spanish note name's letter, or 0.
char spanishNote(const std::string& w) {
    // Plain equality is enough because the clause words are already lower case with accents
    // folded.
    static constexpr std::pair<std::string_view, char> kNotes[] = {
        {"do", 'C'}, {"re", 'D'}, {"mi", 'E'}, {"fa", 'F'}, {"sol", 'G'}, {"la", 'A'}, {"si", 'B'}};
    for (const auto& [name, letter] : kNotes) {
        if (w == name) return letter;
    }
    return 0;
}

// The key the words give from word `i` on, or "".
std::string keyAt(const std::vector<std::string>& words, std::size_t i) {
    // `i` must be a valid index. `next` is null on the last word, so each use below checks `last`
    // or the pointer first.
    const std::string& w = words[i];
    const bool last = i + 1 == words.size();
    const std::string* next = last ? nullptr : &words[i + 1];
    if (const char letter = spanishNote(w)) {
        // "la", "mi" and "si" are also ordinary words, so a note name counts only at the end of
        // the clause or before a mode or accidental. In "la tonalidad de re" the first "la" is
        // passed over and "re" gives "D".
        const bool qualifies = last || *next == "menor" || *next == "mayor" || *next == "sostenido" ||
                               *next == "bemol" || *next == "#";
        if (qualifies) {
            std::string key(1, letter);
            // `after` moves past an accidental so that the mode is looked for in the right place:
            // "do sostenido menor" builds "C", then "C#", then finds "menor" two words on and
            // gives "C#m". "mayor" adds nothing.
            std::size_t after = i + 1;
            if (next && (*next == "sostenido" || *next == "#")) {
                key += '#';
                ++after;
            } else if (next && *next == "bemol") {
                key += 'b';
                ++after;
            }
            if (after < words.size() && words[after] == "menor") key += 'm';
            return key;
        }
    }
    // From here the word is read as a letter name. The empty test must come before w[0] is used,
    // and a Spanish note that did not qualify above also ends up here and is refused.
    if (w.empty() || w.size() > 4 || w[0] < 'a' || w[0] > 'g') return "";
    // "a" and "e" are common Spanish words, so a lone letter counts only as the last word. In
    // "cambia el tono a la menor" the "a" is skipped and "la menor" is found.
    if (w.size() == 1 && !last) return "";
    std::string key(1, static_cast<char>(w[0] - 'a' + 'A'));
    std::size_t p = 1;
    // Only the second character can be an accidental, so "b" is B while "bb" is B flat, written
    // "Bb".
    if (p < w.size() && (w[p] == '#' || w[p] == 'b')) key += w[p++];
    const std::string rest = w.substr(p);
    if (rest == "m" || rest == "min")
        key += 'm';
    else if (!rest.empty())
        return "";
    // Handles a letter name with a Spanish mode, "c# menor" giving "C#m". The check on the last
    // character prevents a second "m" when the word already had one.
    if (next && *next == "menor" && key.back() != 'm') key += 'm';
    return key;
}

}  // namespace

bool PlanBuilder::intentUndo(const ProducerClause& c) {
    if (!c.hasPrefix({"deshaz", "deshacer", "deshac"}) && !c.hasWord("anula") && !c.hasWord("anular") &&
        !c.hasWord("undo")) {
        return false;
    }
    // No project is required here, nor for redo; the step is added regardless of the snapshot.
    addStep("history.undo", "", "Deshacer el ultimo cambio");
    return true;
}

bool PlanBuilder::intentRedo(const ProducerClause& c) {
    if (!c.hasPrefix({"rehaz", "rehacer", "rehac"}) && !c.hasWord("redo")) return false;
    addStep("history.redo", "", "Rehacer");
    return true;
}

bool PlanBuilder::intentMidi(const ProducerClause& c) {
    if (!c.hasWord("midi")) return false;
    if (!requireProject()) return true;
    // Import is the default: any clause with the word "midi" and no export verb gets the import
    // step.
    if (c.hasPrefix({"export", "guard", "saca"})) {
        addStep("midi.export", "", "Exportar las notas como archivo MIDI");
    } else {
        addStep("midi.import", "", "Importar un archivo MIDI (te pedira el archivo)");
    }
    return true;
}

// Tries the window table first, then the looser wordings for separating, restoring and converting.
// None of these paths asks for an open project.
bool PlanBuilder::intentView(const ProducerClause& c) {
    const bool verb = c.hasPrefix({"abre", "abri", "muestr", "ensen", "ver", "ventana"}) ||
                      c.hasPhrase("ir al") || c.hasPhrase("ve al") || c.hasPhrase("vamos al");
    // These verbs describe a task instead of opening a window. They can open only rows without
    // `needsVerb`, such as stems: "separa la acapella" opens it with no "abre".
    const bool toolWord = c.hasPrefix({"separ", "aisla", "quita", "limpi", "restaur"});
    for (const WindowRow& row : kWindows) {
        bool named = false;
        for (std::string_view n : row.names) named = named || hasEntry(c, n);
        if (!named) continue;
        // Voice Lab and the prompter open on mention alone. The commands are C strings, so they
        // are compared as string_view; a bare == would compare addresses.
        const bool alwaysOpens = std::string_view(row.command) == "view.voice_lab" ||
                                 std::string_view(row.command) == "view.prompter";
        const bool opens = verb || (!row.needsVerb && (toolWord || alwaysOpens));
        // A named row that may not open does not end the search. "importa la acapella" names the
        // stems row but has no fitting verb, so the whole function returns false and intentImport
        // can match it.
        if (!opens) continue;
        addStep(row.command, "", row.label);
        return true;
    }
    // "pista" in the singular blocks this path; "pistas" does not, since the test is for the exact
    // word.
    if (c.hasPrefix({"separ", "aisla", "aisl"}) && !c.hasWord("pista")) {
        addStep("view.stems", "",
                "Abrir Separar pistas (elige el clip y pulsa Separar: tarda y se hace en tu PC)");
        return true;
    }
    // Removal verbs are shared with other intents, so they need a kind of noise beside them:
    // "quita el ruido" opens the restorer, "quita el mastering" does not.
    if (c.hasPrefix({"restaur", "limpi"}) ||
        (c.hasPrefix({"quita", "elimina"}) && c.hasAny({"ruido", "clics", "zumbido", "chasquidos"}))) {
        addStep("view.restore", "",
                "Abrir Restaurar audio (ruido, clics, zumbido, saturacion) con el clip "
                "seleccionado");
        return true;
    }
    if ((c.hasPrefix({"conviert", "convertir", "transforma"}) || c.hasPhrase("cambia la voz")) &&
        c.hasPrefix({"voz", "modelo"})) {
        addStep("voice.convert", "", "Convertir el clip seleccionado con el modelo elegido en Voice Lab");
        return true;
    }
    return false;
}

// The branches are tried from top to bottom. Playing comes before the plain jumps, so "reproduce
// desde el principio" yields a seek and a play, while "al principio" without a play verb only
// seeks.
bool PlanBuilder::intentTransport(const ProducerClause& c) {
    if (c.hasPrefix({"reproduc", "escuch"}) || c.hasWord("play") || c.hasPhrase("dale al play")) {
        if (c.hasPrefix({"desde", "principio", "inicio"})) {
            // Must come before the play step so that playback starts from zero.
            addStep("transport.seek", "0", "Ir al principio");
        }
        addStep("transport.play", "", "Reproducir");
        return true;
    }
    // "para" is also the preposition "for", so it stops playback only as the first word of a
    // clause of one or two words: "para ya" stops, "para la voz" does not. front() requires the
    // clause to have at least one word.
    if (c.hasPrefix({"deten", "stop", "pausa"}) ||
        (c.words.size() <= 2 && (c.words.front() == "para" || c.words.front() == "parar"))) {
        addStep("transport.stop", "", "Detener");
        return true;
    }
    if (c.hasPrefix({"metronom", "claqueta"}) || c.hasWord("click")) {
        // This step and the loop step carry no on or off argument; they toggle, whatever the
        // clause's verb.
        addStep("record.metronome", "", "Activar o desactivar el metronomo");
        return true;
    }
    if (c.hasWord("loop") || c.hasWord("bucle")) {
        addStep("transport.loop", "", "Activar o desactivar el loop");
        return true;
    }
    if (c.hasPrefix({"graba", "grabar", "grabacion"})) {
        if (!requireProject()) return true;
        // The false argument keeps targets of an earlier clause from being reused, so a recording
        // is not aimed at a track this clause never mentioned unless it is the new or current one.
        const std::vector<PlanTarget> targets = targetsOrFallback(c, false);
        for (const PlanTarget& t : targets) {
            // The master bus is passed over, and the break below stops after the first real track:
            // one track is armed even when the clause names several. Selection comes first because
            // "record.arm" carries no track of its own.
            if (t.id == "@master") continue;
            selectTarget(t);
            addStep("record.arm", "", "Armar '" + t.name + "' para grabar");
            break;
        }
        // An empty list means no track could be resolved, so recording is not started.
        if (!targets.empty()) addStep("record.toggle", "", "Empezar a grabar (otra vez para parar)");
        return true;
    }
    if (c.hasPhrase("al principio") || c.hasPhrase("al inicio")) {
        addStep("transport.seek", "0", "Ir al principio");
        return true;
    }
    if (c.hasPrefix({"ve", "vete", "salta", "ir", "lleva", "ponte"}) || c.hasPhrase("al minuto") ||
        c.hasPhrase("al segundo")) {
        // Clock times are looked for before plain numbers, and the word is passed on unchanged:
        // "salta a 1:30" seeks to "1:30".
        for (const std::string& w : c.words) {
            if (isMinutesSeconds(w)) {
                addStep("transport.seek", w, "Ir a " + w);
                return true;
            }
        }
        if (const std::optional<ClauseNumber> num = c.findNumber()) {
            double seconds = num->value;
            // The step expects seconds when given a plain number, so "salta al minuto 2" becomes
            // 120. Without a time or a number the clause is not taken.
            if (c.hasPrefix({"minut"}) && !c.hasPrefix({"segund"})) seconds *= 60.0;
            const std::string text = formatNumber(seconds);
            addStep("transport.seek", text, "Ir al segundo " + text);
            return true;
        }
    }
    return false;
}

bool PlanBuilder::intentTempo(const ProducerClause& c) {
    if (!c.hasAny({"tempo", "bpm", "velocidad", "pulsaciones"})) return false;
    if (!requireProject()) return true;
    const std::optional<ClauseNumber> num = c.findNumber();
    // Both limits are included. A missing number and one outside the range get the same note, and
    // the clause counts as taken either way.
    if (num && num->value >= 20.0 && num->value <= 300.0) {
        const std::string text = formatNumber(num->value);
        addStep("project.set_tempo", text, "Cambiar el tempo a " + text + " BPM");
    } else {
        plan.notes.emplace_back("Dime el tempo en BPM (20 a 300): \"pon el tempo a 95\".");
    }
    return true;
}

bool PlanBuilder::intentKey(const ProducerClause& c) {
    // Tuning a voice also speaks of keys, so a clause with "afina" or "autotune" is refused here
    // and does not change the project's key.
    if (!c.hasAny({"tonalidad", "tono", "escala", "key", "clave"}) || c.hasPrefix({"afin", "autotune"})) {
        return false;
    }
    if (!requireProject()) return true;
    // The first position that yields a key wins. In "pon la tonalidad en la menor" the words up to
    // "en" give nothing, and "la" before "menor" gives "Am".
    for (std::size_t i = 0; i < c.words.size(); ++i) {
        const std::string key = keyAt(c.words, i);
        if (!key.empty()) {
            addStep("project.set_key", key, "Declarar la tonalidad " + key);
            return true;
        }
    }
    plan.notes.emplace_back(
        "No reconozco la tonalidad. Ejemplos: \"la menor\", \"do sostenido menor\", \"C#m\".");
    return true;
}

bool PlanBuilder::intentSave(const ProducerClause& c) {
    if (!c.hasPrefix({"guard", "salva"})) return false;
    if (!requireProject()) return true;
    // A word such as "version" or "copia" turns the save into a snapshot, which gets a fixed name
    // and not one from the request.
    if (c.hasPrefix({"revision", "version", "copia", "snapshot"})) {
        addStep("project.create_snapshot", "TAVRO PRODUCER", "Guardar una revision del proyecto");
    } else {
        addStep("project.save", "", "Guardar el proyecto");
    }
    return true;
}

bool PlanBuilder::intentAnalyze(const ProducerClause& c) {
    if (!c.hasPrefix({"analiz", "mide", "medir", "mideme"}) && !c.hasWord("lufs") &&
        !c.hasPhrase("cuanto suena")) {
        return false;
    }
    // The step works on the selected clip, which the snapshot does not hold, so nothing is checked
    // here.
    addStep("audio.analyze", "", "Analizar el clip seleccionado (pico, true peak, LUFS)");
    return true;
}

bool PlanBuilder::intentImport(const ProducerClause& c) {
    // Needs both a verb and something to import; a bare "importa" returns false.
    if (!c.hasPrefix({"import", "carga", "cargar"}) ||
        !c.hasAny({"audio", "archivo", "archivos", "cancion", "beat", "wav", "mp3", "flac", "acapella"})) {
        return false;
    }
    if (!requireProject()) return true;
    addStep("clip.import", "", "Importar audio (te pedira los archivos)");
    return true;
}

}  // namespace tavro
