// Overlong names of a project file's text cut before the document is parsed. Every "name" string
// (of the project, tracks, clips, buses, markers, media, plug-ins) longer than kMaxNameBytes is
// cut to that on a character boundary, with a line in the log, so a hostile file never has its
// megabytes parsed, copied or drawn. The rule that finds them walks the text once, each string
// literal skipped whole: a literal "name" followed by a colon and a string is a name.
// NameCutter applies the rule to a file while it is read, piece by piece, so the part of a long
// name past what the cut could keep is checked and dropped as it arrives and never held whole.
// Model library internal. Any thread, one object per thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavro::name_cut {

// Raw bytes of a name's literal that always hold more than the kept name: a raw byte gives at
// least a sixth of a byte of text (an escape \uXXXX is six).
size_t rawPrefixBytes();

// Whether bytes of a string literal (between its quotes, possibly cut before its end) could stand
// in a JSON string: no control character, only JSON's escapes, well-formed UTF-8. Fed in pieces,
// it decides as if fed at once.
class LiteralCheck {
public:
    void feed(std::string_view bytes);
    bool valid() const;

private:
    void feedUtf8(std::string_view bytes);
    bool failed_ = false;
    bool escape_ = false;  // the last byte fed opened an escape
    int hexLeft_ = 0;      // digits of a \u escape still to come
    bool multiByte_ = false;
    bool utf8Bad_ = false;
    std::string carry_;  // a multi-byte character begun at the end of the bytes fed
};
bool literalBytesValid(std::string_view raw);

// One cut name: its literal as JSON text, and its sizes for the log.
struct Cut {
    std::string literal;
    size_t bytes = 0, kept = 0;
};
// The cut of the name literal `literal` (quotes included), or nothing when the name fits or its
// text is not valid (the parser then reports it where it stands).
std::optional<Cut> cutLiteral(std::string_view literal);
// The log line "[proyecto] un nombre de N bytes en el archivo se lee recortado a M bytes".
void logCut(const Cut& cut);

// The rule over a text arriving in pieces, each straight after the bytes kept of those before
// (see readFileBytes with a piece filter): the text kept is the text with its names cut.
class NameCutter {
public:
    // data[0, from) is the text kept so far, data[from, end) the next piece. The piece is
    // walked, a name's literal is replaced by its cut and what goes past a name's first
    // rawPrefixBytes() bytes is dropped; `end` becomes the end of what is kept. False when
    // the rule can only be applied to the text as a whole (a long name that is not valid or
    // cannot be cut): the reader then reads the whole file and cuts it at once.
    bool take(char* data, size_t from, size_t& end);
    // At the end of the text: false when a name dropped in part never ended.
    bool finish() const;
    // The cuts made, in the text's order (logged by the caller once the text is used).
    const std::vector<Cut>& cuts() const { return cuts_; }

private:
    enum class State { Text, Literal, AfterName, AfterColon, Name };
    State state_ = State::Text;
    size_t open_ = 0;       // where the literal in progress opens (its quote), in kept bytes
    bool odd_ = false;      // an odd run of backslashes ends the literal's bytes so far
    size_t bodyBytes_ = 0;  // the name's bytes so far, dropped ones included
    LiteralCheck check_;    // the name's bytes past the cut's window, once it is long
    bool skipping_ = false;  // the check starts at a character's first byte
    void checkRest(const char* bytes, size_t n);
    std::vector<Cut> cuts_;
};

}  // namespace tavro::name_cut
