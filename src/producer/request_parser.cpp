// The request parser: normalisation, sentence and clause split, the dispatch table that
// hands each clause to the first intent rule that takes it, the merge of an automatic
// production with a mastering step, and the replies for requests that yield nothing.
// UI thread; no state between calls apart from the constant word set.
#include <algorithm>
#include <array>
#include <string_view>

#include "producer/producer_plan.h"

namespace tavro {

namespace {

bool isAsciiLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The plain letter of a two-byte accented Latin letter C3 xx, or 0.
char foldAccent(unsigned char second) {
    switch (second) {
        case 0x80:
        case 0x81:
        case 0xA0:
        case 0xA1: return 'a';
        case 0x88:
        case 0x89:
        case 0xA8:
        case 0xA9: return 'e';
        case 0x8C:
        case 0x8D:
        case 0xAC:
        case 0xAD: return 'i';
        case 0x91:
        case 0xB1: return 'n';
        case 0x92:
        case 0x93:
        case 0xB2:
        case 0xB3: return 'o';
        case 0x99:
        case 0x9A:
        case 0x9C:
        case 0xB9:
        case 0xBA:
        case 0xBC: return 'u';
        default: return 0;
    }
}

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The words that close a clause and are dropped.
bool isClauseSplitWord(std::string_view w) {
    static const std::array<std::string_view, 7> kWords = {"y",       "e",      "luego",   "despues",
                                                           "tambien", "ademas", "entonces"};
    return std::find(kWords.begin(), kWords.end(), w) != kWords.end();
}

// Sentences of the normalised text: ";" always cuts, "," and "." unless between digits.
std::vector<std::string> splitSentences(const std::string& text) {
    std::vector<std::string> pieces;
    std::string cur;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        bool cut = c == ';';
        if (c == ',' || c == '.') {
            const bool digitsAround =
                i > 0 && i + 1 < text.size() && isDigit(text[i - 1]) && isDigit(text[i + 1]);
            cut = !digitsAround;
        }
        if (cut) {
            pieces.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    pieces.push_back(cur);
    return pieces;
}

const char kEmptyReply[] =
    "Escribe que quieres hacer. Por ejemplo: \"sube la voz 2 dB y masteriza para Spotify\".";

// Folds every "master.auto" step into the first "producer.auto" step, in plan order, so
// the last mastering target wins; a mastering step without a production step stays.
void mergeProductionAndMastering(ProducerPlan& plan) {
    auto isProducer = [](const PlanStep& s) { return s.command == "producer.auto"; };
    auto producer = std::find_if(plan.steps.begin(), plan.steps.end(), isProducer);
    if (producer == plan.steps.end()) return;
    for (const PlanStep& s : plan.steps) {
        if (s.command != "master.auto") continue;
        producer->argument = s.argument;
        for (std::string_view cut :
             {std::string_view(" y mastering"), std::string_view(" (sin mastering)")}) {
            const std::size_t at = producer->label.find(cut);
            if (at != std::string::npos) producer->label.erase(at);
        }
        producer->label += " y mastering " + masteringTargetLabel(s.argument);
    }
    std::erase_if(plan.steps, [](const PlanStep& s) { return s.command == "master.auto"; });
}

}  // namespace

const std::string& producerHelpText() {
    static const std::string kHelp =
        "Entiendo ordenes como: \"produce la cancion\" (mezcla automatica y mastering), "
        "\"masteriza para Spotify\", \"sube la voz 2 dB\", \"baja el beat a -6\", "
        "\"ponle reverb y compresor a la voz\", \"cadena de voz\", "
        "\"panea el coro a la izquierda 30\", \"silencia los adlibs\", "
        "\"pon el tempo a 95\", \"tonalidad la menor\", "
        "\"crea una pista de voz llamada Coro\", \"exporta en mp3\", "
        "\"separa la voz del beat\", \"deshaz\". Varias ordenes a la vez con comas o \"y\". "
        "Te enseno el plan y no hago nada hasta que lo confirmes.";
    return kHelp;
}

std::string normalizeRequestText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    auto space = [&out] {
        if (!out.empty() && out.back() != ' ') out.push_back(' ');
    };
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (isAsciiLetter(c)) {
                out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
            } else if (isDigit(static_cast<char>(c))) {
                out.push_back(static_cast<char>(c));
            } else if (c == '#' || c == ',' || c == '-' || c == '.' || c == ':' || c == ';') {
                out.push_back(static_cast<char>(c));
            } else {
                space();
            }
            ++i;
            continue;
        }
        if (c == 0xC3 && i + 1 < text.size()) {
            const char folded = foldAccent(static_cast<unsigned char>(text[i + 1]));
            if (folded != 0) {
                out.push_back(folded);
                i += 2;
                continue;
            }
        }
        // Any other character: all of its bytes become one space. A stray continuation
        // byte or an invalid lead byte is one byte; a lead byte takes only the
        // continuation bytes that really follow it.
        std::size_t len = 1;
        if (c >= 0xC0 && c <= 0xDF)
            len = 2;
        else if (c >= 0xE0 && c <= 0xEF)
            len = 3;
        else if (c >= 0xF0 && c <= 0xF7)
            len = 4;
        std::size_t n = 1;
        while (n < len && i + n < text.size() && isContinuation(static_cast<unsigned char>(text[i + n]))) {
            ++n;
        }
        space();
        i += n;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

std::vector<std::string> splitRequestWords(std::string_view text) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ') ++i;
        std::size_t j = i;
        while (j < text.size() && text[j] != ' ') ++j;
        std::string w(text.substr(i, j - i));
        while (!w.empty() && (w.back() == ',' || w.back() == '.' || w.back() == ':' || w.back() == ';')) {
            w.pop_back();
        }
        if (!w.empty()) words.push_back(std::move(w));
        i = j;
    }
    return words;
}

std::vector<ProducerClause> splitRequestClauses(std::string_view request) {
    std::vector<ProducerClause> clauses;
    for (const std::string& piece : splitSentences(normalizeRequestText(request))) {
        std::vector<std::string> current;
        auto close = [&] {
            if (current.empty()) return;
            clauses.push_back(ProducerClause::fromWords(std::move(current)));
            current.clear();
        };
        for (std::string& w : splitRequestWords(piece)) {
            if (isClauseSplitWord(w)) {
                close();
            } else {
                current.push_back(std::move(w));
            }
        }
        close();
    }
    return clauses;
}

void PlanBuilder::interpretClause(const ProducerClause& c) {
    // 1. Help.
    if (c.hasWord("ayuda") || c.hasWord("help") || c.hasPhrase("que puedes hacer") ||
        c.hasPhrase("que sabes hacer") || c.hasPhrase("que haces")) {
        plan.reply = producerHelpText();
        return;
    }
    // 2, 3. Undo and redo.
    if (intentUndo(c) || intentRedo(c)) return;
    // 4. Automatic production.
    if (intentProduction(c)) return;
    // 5. MIDI files.
    if (intentMidi(c)) return;
    // 6. Windows and clip tools.
    if (intentView(c)) return;
    // 7, 8. Mastering, export.
    if (intentMastering(c) || intentExport(c)) return;
    // 9. Buses.
    if (intentBus(c)) return;
    // 10, 11. Track creation and rename.
    if (intentCreateTrack(c) || intentRename(c)) return;
    // 12. The handler chain.
    if (intentDuplicateDelete(c) || intentEffect(c) || intentTempo(c) || intentKey(c) ||
        intentVolume(c, false) || intentPan(c, false) || intentMuteSolo(c) || intentTransport(c) ||
        intentSave(c) || intentAnalyze(c)) {
        return;
    }
    // 13. Audio import (the stem alone goes on to the follow-up).
    if (intentImport(c)) return;
    // 14. Follow-up of the previous volume, pan or effect request.
    if (intentFollowUp(c)) return;
    // 15. Greeting.
    if (c.hasWord("hola") || c.hasWord("buenas") || c.hasWord("hey") || c.hasWord("gracias")) {
        if (plan.reply.empty()) {
            plan.reply = "Hola. Dime que hago con la cancion. " + producerHelpText();
        }
        return;
    }
    // 16. Anything else.
    plan.notes.push_back("No entiendo \"" + c.joined() + "\".");
}

ProducerPlan parseProducerRequest(const std::string& request, const ProducerContext& context) {
    PlanBuilder b(request, context);
    const std::vector<ProducerClause> clauses = splitRequestClauses(request);
    b.clauses = &clauses;
    if (clauses.empty()) {
        b.plan.reply = kEmptyReply;
        return b.plan;
    }
    for (std::size_t i = 0; i < clauses.size(); ++i) {
        b.clauseIndex = i;
        b.interpretClause(clauses[i]);
    }
    mergeProductionAndMastering(b.plan);
    if (b.plan.steps.empty() && b.plan.notes.empty() && b.plan.reply.empty()) {
        b.plan.reply = "No he entendido la peticion. " + producerHelpText();
    }
    return b.plan;
}

}  // namespace tavro
