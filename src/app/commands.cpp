// The command registry: 57 named commands (id, Spanish label, argument hint, handler), the
// runner that splits a command line into id and argument, the handlers of the project,
// track, clip, mix, transport and effect commands, the number reader they share and the bus
// presets. Every handler follows one shape: project guard, selection guard, argument with a
// range message, the change through edit() or the App operation the windows call, a result
// text on every path. UI thread.
#include <locale.h>
#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <limits>

#include "app/app.h"
#include "audio/loudness.h"
#include "dsp/fx_kinds.h"
#include "foundation/text.h"
#include "model/model_ops.h"
#include "ui/widgets.h"

namespace tavro {
namespace {

// createBus() writes these into a preset bus; a plain bus keeps the colour addBus() gave it.
constexpr uint32_t kReverbBusColour = 0x2EC4B6;
constexpr uint32_t kDelayBusColour = 0xF28C38;
constexpr int kMixParam = 6;  // `mix` of the reverb and the delay

// Refusal texts used by more than one handler, or by more than one branch of the same handler.
// They are shown to the user as they stand.
const char* const kNoProject = "No hay ningun proyecto abierto";
const char* const kNoTrack = "Selecciona una pista primero";
const char* const kNoTrackShort = "Selecciona una pista";
const char* const kNoClip = "Selecciona un clip primero";
const char* const kUnknownFx =
    "Efecto desconocido. Usa: eq, compressor, deesser, gate, reverb, delay, saturation, limiter o tune";
const char* const kSeekFormat = "Formato: 1:19 o 79.5";
const char* const kFadeFormat = "Indica milisegundos: entrada [salida]";

// The classic ("C") locale, made once; numbers never follow the user's locale.
locale_t classicLocale() {
    // A function-local static, so initialisation runs once, on first use, and every later call
    // gets the same handle. The null base asks newlocale() for a fresh object; the handle is kept
    // for the life of the process.
    static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

// One floating-point number from p on, like the "%f" of formatted scanning in the classic
// locale: leading white space skipped, the longest number prefix read. False when none.
bool scanDouble(const char*& p, double& out) {
    // strtod_l() reports "nothing read" by leaving end at p. On that path neither out nor p
    // changes, which clip.fade relies on for its optional second number. Infinity, NaN and
    // hexadecimal forms count as numbers here, and an overflow yields an infinity, so each caller
    // has to test the range itself.
    char* end = nullptr;
    const double v = strtod_l(p, &end, classicLocale());
    if (end == p) return false;
    out = v;
    p = end;
    return true;
}

// A fixed set instead of isspace(), whose answer depends on the process locale and which is
// undefined for negative char values such as UTF-8 bytes.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// "minutes:seconds" at the start of the text: white space, an optionally signed integer, a
// colon, a number. The minutes must fit comfortably (|m| <= 1e7) and the seconds be finite.
// 1 when both were read, 0 when the pattern does not match, -1 when it matched with values
// out of range.
int scanMinutesSeconds(const std::string& text, double& seconds) {
    const char* p = text.c_str();
    while (isBlank(*p)) ++p;
    // The digit test is needed because strtoll() on ":30" converts nothing and stops at the colon,
    // which would otherwise pass for zero minutes. With it, ":30" returns 0. The sign is stepped
    // over just for this test; strtoll() starts again from p and reads it.
    const char* digits = p;
    if (*digits == '+' || *digits == '-') ++digits;
    if (*digits < '0' || *digits > '9') return 0;
    char* end = nullptr;
    // strtoll() sets errno on overflow but does not clear it on success, so an old error would
    // make good minutes look out of range.
    errno = 0;
    const long long minutes = strtoll(p, &end, 10);
    const bool minutesOk = errno == 0 && minutes >= -10000000LL && minutes <= 10000000LL;
    // The missing colon is reported before the range verdict. A long plain number without a colon
    // is therefore "no match" (0), and the caller may still read it as seconds, instead of "out of
    // range" (-1).
    if (*end != ':') return 0;
    const char* q = end + 1;
    double secs = 0.0;
    if (!scanDouble(q, secs)) return 0;
    if (!minutesOk || !std::isfinite(secs)) return -1;
    // "1:19" gives 1 * 60 + 19 = 79. The seconds are not limited to 59, so "1:90" gives 150. The
    // output is written on this path alone; with 0 or -1 the caller's value stays as it was.
    seconds = double(minutes) * 60.0 + secs;
    return 1;
}

// clip.split compares this total before and after the cut to learn whether anything was split.
size_t clipCount(const Project& p) {
    size_t n = 0;
    for (const Track& t : p.tracks) n += t.clips.size();
    return n;
}

// Text as the project file stores it: every ill-formed UTF-8 sequence (a character cut in the
// middle, a stray byte) becomes U+FFFD, so what the project holds is what it saves and reads back.
std::string wellFormed(const std::string& text) {
    if (isValidUtf8(text)) return text;
    return utf16ToUtf8(utf8ToUtf16(text));
}

// At most eight bytes of the text, ending on a UTF-8 character boundary.
std::string keyPrefix(const std::string& text) {
    // Steps back while the first byte left out is a UTF-8 continuation byte (10xxxxxx). "abcdefgñ"
    // is 9 bytes: the cut at 8 falls inside the ñ, moves to 7 and gives "abcdefg". Text of 8 bytes
    // or fewer is kept whole. The input must be well-formed for the result to be, hence
    // wellFormed() first in project.set_key.
    size_t n = std::min<size_t>(8, text.size());
    while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return text.substr(0, n);
}

}  // namespace

// Reads the number at the start of the text and ignores what follows it, so "120 bpm" gives 120.
// On failure out keeps its value. NaN is refused here, and the handlers depend on that: their
// tests of the form v < low || v > high would let a NaN through.
bool parseFloat(const std::string& text, float& out) {
    const char* p = text.c_str();
    double v = 0.0;
    if (!scanDouble(p, v)) return false;
    // Checked before the cast, because converting a finite double beyond the float range to float
    // is undefined.
    if (!std::isfinite(v) || std::fabs(v) > double(std::numeric_limits<float>::max())) return false;
    out = static_cast<float>(v);
    return true;
}

// Adds a bus to the live project and returns its id, or an empty string when none could be added.
// Kind 1 is the reverb preset, 2 the delay preset, any other value a plain bus without effects. It
// opens no edit of its own: the handlers here call it from inside an edit() lambda so that the new
// bus and its effect form one step.
std::string createBus(App& app, int kind) {
    const std::string name = kind == 1 ? "Reverb" : kind == 2 ? "Delay" : "";
    const std::string id = app.project.addBus(name);
    Bus* bus = app.project.findBus(id);
    if (id.empty() || !bus) return {};
    if (kind == 1 || kind == 2) {
        const std::string fx = addBuiltinEffect(bus->inserts, kind == 1 ? FxKind::Reverb : FxKind::Delay);
        // The new effect is found by the id just returned. Its mix goes to 100 so that the bus
        // returns processed sound alone; the dry sound already reaches the master from the track
        // that feeds the send.
        for (Effect& e : bus->inserts)
            if (e.id == fx) e.params[kMixParam] = 100.0f;
        bus->color = kind == 1 ? kReverbBusColour : kDelayBusColour;
    }
    return id;
}

// Splits at the first space and drops the spaces before the argument: "track.set_volume   -6"
// becomes "track.set_volume" and "-6". Spaces inside or after the argument are kept, so names may
// contain them. A line that begins with a space has an empty id and ends as an unknown command.
bool App::runCommand(const std::string& line, std::string& result) {
    std::string id = line, arg;
    const size_t blank = line.find(' ');
    if (blank != std::string::npos) {
        id = line.substr(0, blank);
        const size_t start = line.find_first_not_of(' ', blank);
        arg = start == std::string::npos ? std::string() : line.substr(start);
    }
    // The first entry with the id wins, so ids have to be unique. The handler runs while it is
    // still stored in the table, so no handler may replace or change `commands`: that could
    // destroy the function being executed.
    for (const Command& c : commands)
        if (c.id == id) return c.run(arg, result);
    result = "Comando desconocido: " + id;
    return false;
}

// Builds the whole table and replaces the old one, so a second call does not duplicate entries.
// The handlers hold a raw pointer to this App and copies of the guards, so the App must stay at
// the same address for as long as the table is used.
void App::registerCommands() {
    using Run = std::function<bool(const std::string&, std::string&)>;
    App* app = this;

    // Guards shared by the handlers.
    auto open = [app](std::string& r) {
        // Writes the refusal text itself, so a handler can return false straight after a failed
        // guard.
        if (app->projectOpen) return true;
        r = kNoProject;
        return false;
    };
    // Returns the selected track, or null with the refusal already in r. The pointer leads into
    // the live project. Several handlers write through it inside their edit() lambda, so they need
    // the track to stay where it is until that lambda has run; keep no such pointer beyond the
    // command.
    auto track = [app, open](std::string& r, const char* refusal = kNoTrack) -> Track* {
        if (!open(r)) return nullptr;
        Track* t = app->project.findTrack(app->selectedTrackId);
        if (!t) r = refusal;
        return t;
    };
    // Same contract as the track guard, for the active clip. An empty active id is refused without
    // a lookup. The owning track can be had through the optional second pointer.
    auto clip = [app, open](std::string& r, Track** owner = nullptr) -> Clip* {
        if (!open(r)) return nullptr;
        Clip* c =
            app->activeClipId.empty() ? nullptr : app->project.findClipAndTrack(app->activeClipId, owner);
        if (!c) r = kNoClip;
        return c;
    };

    // Filled locally and moved into `commands` at the end, so the member goes from the old table
    // to the complete new one.
    std::vector<Command> table;
    auto add = [&table](const char* id, const char* label, const char* hint, Run run) {
        table.push_back(Command{id, label, hint, std::move(run)});
    };

    add("project.save", "Guardar el proyecto", "", [app, open](const std::string&, std::string& r) {
        if (!open(r)) return false;
        if (!app->saveProject()) {
            r = "No se pudo guardar";
            return false;
        }
        r = "Guardado en " + app->projectPath;
        return true;
    });
    add("project.create_snapshot", "Guardar revision (REVnn)", "descripcion",
        [app, open](const std::string& a, std::string& r) {
            if (!open(r)) return false;
            std::string error;
            // An empty name means failure, and the reason is then in error, which becomes the
            // answer.
            const std::string name = app->createRevision(a, error);
            if (name.empty()) {
                r = error;
                return false;
            }
            r = "Revision " + name + " guardada";
            return true;
        });
    add("project.set_tempo", "Cambiar tempo", "bpm", [app, open](const std::string& a, std::string& r) {
        if (!open(r)) return false;
        float v = 0.0f;
        // Refused before edit(), so a bad value changes nothing. The other numeric commands keep
        // the same order.
        if (!parseFloat(a, v) || v < 20.0f || v > 999.0f) {
            r = "Indica un tempo entre 20 y 999";
            return false;
        }
        app->edit("Tempo", [&](Project& p) {
            p.bpm = v;
            return true;
        });
        r = "Tempo: " + a + " BPM";
        return true;
    });
    add("project.set_key", "Declarar tonalidad", "p. ej. C#m",
        [app, open](const std::string& a, std::string& r) {
            if (!open(r)) return false;
            app->edit("Tonalidad", [&](Project& p) {
                // The repair comes first because keyPrefix() finds its cut by the byte pattern of
                // valid UTF-8. An empty argument clears the key.
                p.key = keyPrefix(wellFormed(a));
                return true;
            });
            // Read back from the project, so the user sees what was kept: "C# menor armonica" is
            // answered with "C# menor", its first 8 bytes.
            r = "Tonalidad: " + app->project.key;
            return true;
        });
    add("track.create", "Crear pista de audio", "nombre", [app, open](const std::string& a, std::string& r) {
        if (!open(r)) return false;
        // An empty name is passed on as it is; track.create_vocal, in contrast, fills in a
        // default.
        app->createTrack(TrackRole::Other, wellFormed(a));
        r = "Pista creada";
        return true;
    });
    add("track.create_synth", "Crear pista de instrumento TAVRO Synth", "",
        [app, open](const std::string&, std::string& r) {
            if (!open(r)) return false;
            // The number selects the instrument: 0 for the synth, 1 for the sampler in the next
            // command.
            app->createInstrumentTrack(0);
            r = "Pista TAVRO Synth creada";
            return true;
        });
    add("track.create_sampler", "Crear pista de instrumento Sampler", "",
        [app, open](const std::string&, std::string& r) {
            if (!open(r)) return false;
            app->createInstrumentTrack(1);
            r = "Pista Sampler creada";
            return true;
        });
    add("midi.import", "Importar un archivo MIDI (.mid)", "",
        [app, open](const std::string&, std::string& r) {
            if (!open(r)) return false;
            // The call's outcome is not read back, so true means that the command ran, not that
            // notes were imported.
            app->importMidiDialog();
            r = "Importar MIDI";
            return true;
        });
    add("midi.export", "Exportar las notas del proyecto como archivo MIDI (.mid)", "",
        [app, open](const std::string&, std::string& r) {
            if (!open(r)) return false;
            app->exportMidi("", "");
            r = "Exportar MIDI";
            return true;
        });
    add("view.pianoroll", "Mostrar el piano roll del clip MIDI seleccionado", "",
        [app](const std::string&, std::string& r) {
            // Has no project guard: without a project, or when the active clip is missing or has
            // no MIDI, the window is simply shown. Just an active MIDI clip in an open project
            // goes through openPianoRoll(), which is given the clip to edit.
            const Clip* active = app->activeClipId.empty() ? nullptr : app->project.findClip(app->activeClipId);
            if (app->projectOpen && active && active->midi)
                app->openPianoRoll(app->activeClipId);
            else
                app->windows.pianoRoll.show = true;
            r = "Piano roll";
            return true;
        });
    add("track.create_vocal", "Crear pista vocal", "nombre",
        [app, open](const std::string& a, std::string& r) {
            if (!open(r)) return false;
            app->createTrack(TrackRole::LeadVocal, a.empty() ? std::string("Voz principal") : wellFormed(a));
            r = "Pista vocal creada";
            return true;
        });
    add("track.rename", "Renombrar pista seleccionada", "nombre",
        [app, track](const std::string& a, std::string& r) {
            Track* t = track(r);
            if (!t) return false;
            // Unlike the create commands, an empty name is refused, and before edit(), so the old
            // name stays.
            if (a.empty()) {
                r = "Escribe el nombre nuevo";
                return false;
            }
            app->edit("Renombrar pista", [&](Project&) {
                // Repaired before limitedName(), so that the limit is applied to valid UTF-8.
                t->name = limitedName(wellFormed(a));
                return true;
            });
            r = "Pista renombrada";
            return true;
        });
    add("track.mute", "Silenciar/activar pista", "", [app, track](const std::string&, std::string& r) {
        Track* t = track(r);
        if (!t) return false;
        app->edit("Mute", [&](Project&) {
            t->mute = !t->mute;
            return true;
        });
        // Read after the toggle, so the text names the new state. track.solo works the same way.
        r = t->mute ? "Pista silenciada" : "Pista activa";
        return true;
    });
    add("track.solo", "Solo de pista", "", [app, track](const std::string&, std::string& r) {
        Track* t = track(r);
        if (!t) return false;
        app->edit("Solo", [&](Project&) {
            t->solo = !t->solo;
            return true;
        });
        r = t->solo ? "Solo activado" : "Solo desactivado";
        return true;
    });
    add("track.set_volume", "Volumen de pista (dB)", "dB",
        [app, track](const std::string& a, std::string& r) {
            Track* t = track(r);
            if (!t) return false;
            float v = 0.0f;
            if (!parseFloat(a, v) || v < -120.0f || v > 6.0f) {
                r = "Indica un valor entre -120 y +6 dB";
                return false;
            }
            app->edit("Volumen", [&](Project&) {
                t->volumeDb = v;
                return true;
            });
            r = "Volumen: " + formatDb(v) + " dB";
            return true;
        });
    add("track.set_pan", "Panorama de pista (-100..100)", "valor",
        [app, track](const std::string& a, std::string& r) {
            Track* t = track(r);
            if (!t) return false;
            float v = 0.0f;
            if (!parseFloat(a, v) || v < -100.0f || v > 100.0f) {
                r = "Indica un valor entre -100 (izquierda) y 100 (derecha)";
                return false;
            }
            app->edit("Panorama", [&](Project&) {
                // The command speaks in -100..100 and the model stores -1..1: 50 becomes 0.5 and
                // -100 becomes -1.
                t->pan = v / 100.0f;
                return true;
            });
            r = "Panorama aplicado";
            return true;
        });
    add("track.duplicate", "Duplicar pista", "", [app, track](const std::string&, std::string& r) {
        if (!track(r)) return false;
        // duplicateSelection() also serves clip.duplicate, where a clip is active. Clearing the
        // active clip first makes the selected track the thing to duplicate; without this line a
        // clip left active could be copied instead.
        app->activeClipId.clear();
        app->duplicateSelection();
        r = "Pista duplicada";
        return true;
    });
    add("track.delete", "Eliminar pista (reversible)", "", [app, track](const std::string&, std::string& r) {
        if (!track(r)) return false;
        // Cleared for the same reason as in track.duplicate: a clip left active could otherwise be
        // deleted in place of the track.
        app->activeClipId.clear();
        app->deleteSelection();
        r = "Pista eliminada (Ctrl+Z la recupera)";
        return true;
    });
    add("clip.split", "Dividir clip en el cursor", "", [app, open](const std::string&, std::string& r) {
        if (!open(r)) return false;
        // splitAtCursor() gives no verdict here, so success is read from the total: 5 clips before
        // and 6 after means a cut was made, an unchanged total means there was nothing to cut.
        const size_t before = clipCount(app->project);
        app->splitAtCursor();
        if (clipCount(app->project) > before) {
            r = "Clip dividido";
            return true;
        }
        r = "No hay clip seleccionado bajo el cursor";
        return false;
    });
    add("clip.duplicate", "Duplicar clip", "", [app, clip](const std::string&, std::string& r) {
        // The guard makes sure that a clip is active, so duplicateSelection() has one to work on
        // and the command does not fall back to the track.
        if (!clip(r)) return false;
        app->duplicateSelection();
        r = "Clip duplicado";
        return true;
    });
    add("clip.set_gain", "Ganancia del clip (dB)", "dB", [app, clip](const std::string& a, std::string& r) {
        Clip* c = clip(r);
        if (!c) return false;
        float v = 0.0f;
        // The clip range is -60 to +24 dB, unlike the -120 to +6 dB of the track and master
        // volumes.
        if (!parseFloat(a, v) || v < -60.0f || v > 24.0f) {
            r = "Indica un valor entre -60 y +24 dB";
            return false;
        }
        app->setClipGain(c->id, v);
        r = "Ganancia: " + formatDb(v) + " dB";
        return true;
    });
    add("clip.fade", "Fundidos del clip (ms entrada, ms salida)", "ms ms",
        [app, clip](const std::string& a, std::string& r) {
            Clip* c = clip(r);
            if (!c) return false;
            // A moving cursor: the first scanDouble() leaves p just after the first number, and
            // the second one goes on from there.
            const char* p = a.c_str();
            double inMs = 0.0, outMs = 0.0;
            if (!scanDouble(p, inMs)) {
                r = kFadeFormat;
                return false;
            }
            // The result is ignored on purpose, since the second number is optional. "50" leaves
            // outMs at 0, which sets a 50 ms fade-in and removes any fade-out.
            scanDouble(p, outMs);
            // The numbers are floats: beyond the float range they read as infinite.
            const double most = double(std::numeric_limits<float>::max());
            // Written as !(x <= most) because every comparison with NaN is false: this form
            // refuses NaN as well as infinities, where x > most would let NaN pass.
            if (!(std::fabs(inMs) <= most) || !(std::fabs(outMs) <= most) || inMs < 0.0 || outMs < 0.0) {
                r = kFadeFormat;
                return false;
            }
            app->edit("Fundidos", [&](Project& edited) {
                // The milliseconds become frames at the project's sample rate: 10 ms at 48000 Hz
                // is 480 frames, with fractions dropped. The fade-in is served first and the
                // fade-out gets what remains, so the two do not overlap. In a clip of 800 frames,
                // "10 10" gives a fade-in of 480 and a fade-out of 320.
                const double rate = double(edited.sampleRate);
                const double length = double(std::max<int64_t>(c->length, 0));
                // Clamped in floating point, so the conversion to frames is always defined.
                const double in = std::min(length, std::trunc(inMs / 1000.0 * rate));
                c->fadeIn = static_cast<int64_t>(in);
                const double out = std::min(double(c->length - c->fadeIn), std::trunc(outMs / 1000.0 * rate));
                // The lower bound matters for a negative clip length: the fade-in is then 0, the
                // remaining length is negative, and the fade-out must still end at 0.
                c->fadeOut = static_cast<int64_t>(std::max(out, 0.0));
                return true;
            });
            r = "Fundidos aplicados";
            return true;
        });
    add("audio.analyze", "Analizar audio del clip (pico, True Peak, LUFS)", "",
        [app, clip](const std::string&, std::string& r) {
            Clip* c = clip(r);
            if (!c) return false;
            // Three ways to have no audio get the same answer: no entry for the media id, an empty
            // entry, or an entry without a decoded buffer.
            auto it = app->media.find(c->mediaId);
            if (it == app->media.end() || !it->second || !it->second->buffer) {
                r = "El audio del clip no esta cargado";
                return false;
            }
            // The samples are taken straight from the source, so the clip's gain and fades play no
            // part in the figures.
            const AudioBuffer& src = *it->second->buffer;
            // The clip's range of the decoded audio; empty when the offset lies outside it.
            int64_t frames = 0;
            // With 48000 source frames, an offset of 40000 and a length of 20000, the copy is cut
            // to the 8000 frames that exist. A negative length passes this step and is raised to 0
            // below.
            if (c->offset >= 0 && c->offset < src.frames)
                frames = std::min(c->length, src.frames - c->offset);
            frames = std::max<int64_t>(frames, 0);
            AudioBuffer part;
            // Allocated even for 0 frames, so measureLoudness() gets a buffer with the source's
            // channel count and sample rate in every case.
            part.allocate(int(src.channels.size()), uint64_t(frames), src.sampleRate);
            // With no frames to copy, the offset may lie outside the source, and merely forming
            // begin() + offset would then be undefined. The copy also needs each channel to hold
            // src.frames samples.
            if (frames > 0)
                for (size_t ch = 0; ch < src.channels.size(); ++ch)
                    std::copy_n(src.channels[ch].begin() + c->offset, frames, part.channels[ch].begin());
            const LoudnessReport rep = measureLoudness(part);
            char text[256];
            // The saturation hint is added when the sample peak reaches -0.01 dBFS, which is
            // practically full scale. The text is cut off, not overrun, if it should exceed the
            // array.
            std::snprintf(text, sizeof text,
                          "Pico %.2f dBFS | True Peak %.2f dBTP | %.1f LUFS | RMS %.1f dBFS%s",
                          rep.samplePeakDb, rep.truePeakDb, rep.lufs, rep.rmsDb,
                          rep.samplePeakDb >= -0.01 ? " | posible saturacion" : "");
            r = text;
            return true;
        });
    add("transport.play", "Reproducir", "", [app](const std::string&, std::string& r) {
        app->play();
        r = "Reproduciendo";
        return true;
    });
    add("transport.stop", "Detener", "", [app](const std::string&, std::string& r) {
        app->stop();
        r = "Detenido";
        return true;
    });
    add("transport.seek", "Ir a un tiempo (m:ss o segundos)", "m:ss",
        [app, open](const std::string& a, std::string& r) {
            if (!open(r)) return false;
            double seconds = 0.0;
            // The three results part here: 1 goes on with the seconds read, 0 tries the text as
            // plain seconds, -1 is refused below. The -1 must not reach parseFloat(), which
            // ignores trailing text and would read "99999999:00" as 99999999 seconds.
            const int ms = scanMinutesSeconds(a, seconds);
            if (ms == 0) {
                float v = 0.0f;
                if (!parseFloat(a, v)) {
                    r = kSeekFormat;
                    return false;
                }
                seconds = v;
            }
            // 1:19 at 48000 Hz is 79 * 48000 = 3792000 frames.
            const double frames = std::trunc(double(app->project.sampleRate) * seconds);
            // A position must fit a frame count with room to spare (about 3 million years at 48 kHz).
            if (ms < 0 || !std::isfinite(frames) || frames > 4.0e18) {
                r = kSeekFormat;
                return false;
            }
            app->seek(static_cast<int64_t>(std::max(frames, 0.0)));
            r = "Cursor en " + formatTime(seconds);
            return true;
        });
    // Handed over whole: the App method gets the argument, writes the answer, and its return value
    // is the command's. record.arm and record.measure_latency do the same.
    add("record.toggle", "Grabar / detener grabacion", "",
        [app](const std::string& a, std::string& r) { return app->recordToggleCommand(a, r); });
    add("record.arm", "Armar la pista seleccionada para grabar", "",
        [app](const std::string& a, std::string& r) { return app->recordArmCommand(a, r); });
    add("record.metronome", "Activar/desactivar metronomo", "", [app](const std::string&, std::string& r) {
        // Changed directly and not through edit(), because the metronome belongs to the
        // application settings and not to the project.
        app->settings.metronome = !app->settings.metronome;
        r = app->settings.metronome ? "Metronomo activado" : "Metronomo desactivado";
        return true;
    });
    add("record.measure_latency", "Medir latencia de ida y vuelta", "",
        [app](const std::string& a, std::string& r) { return app->recordMeasureLatencyCommand(a, r); });
    add("fx.add", "Anadir un efecto TAVRO a la pista seleccionada",
        "eq|compressor|deesser|gate|reverb|delay|saturation|limiter|tune",
        [app, track](const std::string& a, std::string& r) {
            Track* t = track(r, kNoTrackShort);
            if (!t) return false;
            // The starting value is a placeholder; kind is used further on just when
            // fxKindFromKey() has accepted the key.
            FxKind kind = FxKind::Eq;
            // Only the built-in effects have a key here; a plug-in slot is added from its browser.
            if (!fxKindFromKey(a, kind) || kind == FxKind::Vst3) {
                r = kUnknownFx;
                return false;
            }
            const std::string name = fxDesc(int(kind)).name;
            // Copied before the edit, so the answer does not have to read through t afterwards.
            const std::string trackName = t->name;
            // Through edit(): a full chain takes no undo step and leaves the project unmodified.
            std::string id;
            app->edit("Anadir " + name, [&](Project&) {
                id = addBuiltinEffect(t->inserts, kind);
                return !id.empty();
            });
            if (id.empty()) {
                r = "La cadena de la pista esta llena";
                return false;
            }
            // Reached after a successful insert alone: the editor is pointed at the new effect,
            // shown and brought into focus.
            app->windows.fxEditor.effectId = id;
            app->windows.fxEditor.show = app->windows.fxEditor.focus = true;
            r = name + " anadido a " + trackName;
            return true;
        });
    add("fx.vocal_chain", "Anadir la cadena de voz basica a la pista seleccionada", "",
        [app, track](const std::string&, std::string& r) {
            Track* t = track(r, kNoTrackShort);
            if (!t) return false;
            const std::string trackName = t->name;
            // The return value of edit() serves as the verdict of addVocalChain(). fx.add captures
            // the id instead, because it also needs it for the editor.
            const bool ok =
                app->edit("Cadena de voz basica", [&](Project&) { return addVocalChain(t->inserts); });
            r = ok ? "Cadena de voz anadida a " + trackName
                   : std::string("No caben 4 efectos mas en la cadena");
            return ok;
        });
    add("fx.master_limiter", "Anadir un limitador al master", "",
        [app, open](const std::string&, std::string& r) {
            if (!open(r)) return false;
            std::string id;
            // Same pattern as fx.add, on the master chain: the lambda returns false when no effect
            // was added, and the empty id then selects the refusal. No track needs to be selected.
            app->edit("Limitador en el master", [&](Project& p) {
                id = addBuiltinEffect(p.masterInserts, FxKind::Limiter);
                return !id.empty();
            });
            if (id.empty()) {
                r = "La cadena del master esta llena";
                return false;
            }
            app->windows.fxEditor.effectId = id;
            app->windows.fxEditor.show = app->windows.fxEditor.focus = true;
            r = "Limitador anadido al master";
            return true;
        });
    add("bus.create", "Crear un bus", "vacio|reverb|delay",
        [app, open](const std::string& a, std::string& r) {
            if (!open(r)) return false;
            // The words are compared exactly. An empty argument or any other word gives a plain
            // bus, not a refusal.
            const int kind = a == "reverb" ? 1 : a == "delay" ? 2 : 0;
            std::string id;
            // createBus() works on app.project and not on the lambda's parameter, so this relies
            // on edit() passing that same project.
            app->edit("Crear bus", [&](Project&) {
                id = createBus(*app, kind);
                return !id.empty();
            });
            // Looked up again after the edit, so the answer quotes the name the bus has in the
            // project; a plain bus is created with no name from here.
            const Bus* bus = app->project.findBus(id);
            if (id.empty() || !bus) {
                r = "No caben mas buses";
                return false;
            }
            r = "Bus creado: " + bus->name;
            return true;
        });
    add("view.fx_editor", "Mostrar el editor de efectos", "", [app](const std::string&, std::string& r) {
        app->windows.fxEditor.show = true;
        app->windows.fxEditor.focus = true;
        r = "Editor de efectos";
        return true;
    });
    add("view.tune", "Mostrar TAVRO TUNE (afinacion nota a nota) con el clip seleccionado", "",
        [app](const std::string&, std::string& r) {
            app->windows.tune.show = true;
            // The window is shown either way; a clip is loaded into it when one is active.
            // view.restore follows the same order.
            if (!app->activeClipId.empty()) app->tuneOpen(app->activeClipId, true);
            r = "TAVRO TUNE";
            return true;
        });
    add("view.restore",
        "Mostrar Restaurar audio (ruido, clics, zumbido, saturacion) con el clip seleccionado", "",
        [app](const std::string&, std::string& r) {
            app->windows.restore.show = true;
            if (!app->activeClipId.empty()) app->restoreOpen(app->activeClipId, true);
            r = "Restaurar audio";
            return true;
        });
    add("view.stems",
        "Mostrar Separar pistas (voz, bateria, bajo y otros con IA local) con el clip seleccionado", "",
        [app](const std::string&, std::string& r) {
            // Differs from view.tune and view.restore: the active id is passed even when it is
            // empty, and showing the window is left to stemsOpen().
            app->stemsOpen(app->activeClipId);
            r = "Separar pistas";
            return true;
        });
    add("view.master", "Mostrar la ventana Mastering (mastering automatico)", "",
        [app](const std::string&, std::string& r) {
            app->windows.mastering.show = true;
            r = "Mastering";
            return true;
        });
    add("master.auto", "Masterizar la cancion: streaming, apple, loud o podcast (por defecto streaming)",
        "streaming", [app](const std::string& a, std::string& r) {
            const std::string target = a.empty() ? std::string("streaming") : a;
            // Shown before the start is attempted, so the window is also open when
            // masteringStart() refuses. In that case the answer is the text it left in r.
            app->windows.mastering.show = true;
            if (!app->masteringStart(target, r)) return false;
            r = "Masterizando (" + target + ")...";
            return true;
        });
    add("master.remove", "Quitar el mastering automatico del master", "",
        [app](const std::string&, std::string& r) {
            // The applied flag stands in for the project guard: with nothing applied there is
            // nothing to remove.
            if (!app->project.mastering.applied) {
                r = "No hay mastering aplicado";
                return false;
            }
            app->removeMastering();
            r = "Mastering quitado";
            return true;
        });
    add("view.lyrics", "Mostrar las letras (escribir, sincronizar, importar y exportar .lrc)", "",
        [app](const std::string&, std::string& r) {
            app->windows.lyrics.show = true;
            r = "Letras";
            return true;
        });
    add("view.prompter", "Mostrar el apuntador (letra grande que sigue la cancion)", "",
        [app](const std::string&, std::string& r) {
            app->windows.prompter.show = true;
            r = "Apuntador";
            return true;
        });
    // --- Voice Lab.
    add("view.voice_lab", "Mostrar Voice Lab (conversion de voz)", "",
        [app](const std::string&, std::string& r) {
            app->windows.voiceLab.show = true;
            r = "Voice Lab";
            return true;
        });
    add("voice.convert", "Convertir el clip seleccionado con el modelo de voz elegido en Voice Lab", "",
        [app, open](const std::string&, std::string& r) {
            if (!open(r)) return false;
            // Opened ahead of the checks, because the first two refusals send the user to this
            // window.
            app->windows.voiceLab.show = true;
            // Must come before the engine test, which would otherwise judge by the state of an
            // earlier refresh. An outdated engine is refused like a missing one.
            app->voiceRefreshEngine();
            if (!app->voiceLab.engine.installed || app->voiceLab.engine.outdated) {
                r = "Instala primero el motor de voz en Voice Lab";
                return false;
            }
            // Permission is recorded per model path, so choosing a different model requires its
            // own confirmation before anything is converted.
            if (app->voiceLab.modelPath.empty() || app->voiceLab.consented.count(app->voiceLab.modelPath) == 0) {
                r = "Elige el modelo en Voice Lab y confirma que tienes permiso para usar esa voz";
                return false;
            }
            if (app->project.findClip(app->activeClipId) == nullptr) {
                r = "Selecciona antes un clip de voz";
                return false;
            }
            app->voiceStartConvert();
            // voiceStartConvert() hands nothing back here; the converting flag afterwards tells
            // whether work is in progress.
            if (app->voiceLab.converting) {
                r = "Convirtiendo la voz...";
                return true;
            }
            r = "No se pudo empezar la conversion";
            return false;
        });
    add("voice.ab", "Comparar A/B la voz original y la convertida", "", [app, open](const std::string&, std::string& r) {
        if (!open(r)) return false;
        // Having ids is not enough: a track may have been deleted since the conversion, so both
        // are looked up at the moment of the switch.
        if (app->project.findTrack(app->voiceLab.abOriginalTrackId) == nullptr ||
            app->project.findTrack(app->voiceLab.abConvertedTrackId) == nullptr) {
            r = "Convierte primero un clip";
            return false;
        }
        app->voiceToggleAB();
        r = "A/B cambiado";
        return true;
    });
    add("transport.loop", "Activar/desactivar loop", "", [app, open](const std::string&, std::string& r) {
        if (!open(r)) return false;
        app->toggleLoop();
        // Read from the project after the toggle, so the text gives the new state.
        r = app->project.loopEnabled ? "Loop activado" : "Loop desactivado";
        return true;
    });
    add("mixer.master_volume", "Volumen master (dB)", "dB",
        [app, open](const std::string& a, std::string& r) {
            if (!open(r)) return false;
            float v = 0.0f;
            if (!parseFloat(a, v) || v < -120.0f || v > 6.0f) {
                r = "Indica un valor entre -120 y +6 dB";
                return false;
            }
            app->edit("Volumen master", [&](Project& p) {
                p.masterVolumeDb = v;
                return true;
            });
            r = "Master: " + formatDb(v) + " dB";
            return true;
        });
    add("history.undo", "Deshacer", "", [app](const std::string&, std::string& r) {
        // The stack is tested first so that the command can answer "nothing to undo" and return
        // false. history.redo mirrors it with the other stack.
        if (app->history.undoStack.empty()) {
            r = "Nada que deshacer";
            return false;
        }
        app->undo();
        r = "Deshecho";
        return true;
    });
    add("history.redo", "Rehacer", "", [app](const std::string&, std::string& r) {
        if (app->history.redoStack.empty()) {
            r = "Nada que rehacer";
            return false;
        }
        app->redo();
        r = "Rehecho";
        return true;
    });
    add("render.export", "Abrir exportacion", "[wav|flac|mp3|mp3v0|mp3192]",
        [app](const std::string& a, std::string& r) {
            // The dialog's format by its word; no word keeps the current format.
            static const char* const kWords[kExportFormatCount] = {"wav16", "wav", "wav32", "flac16",
                                                                   "flac",  "mp3", "mp3v0", "mp3192"};
            if (!a.empty()) {
                // The position in kWords is the stored format number: "wav16" is 0, "flac" is 4,
                // "mp3192" is 7. The order must therefore match the dialog's format list. Every
                // slot needs a word too: if kExportFormatCount grew without one, the slot would be
                // a null pointer, and comparing that with a std::string is undefined.
                const auto word = std::find(std::begin(kWords), std::end(kWords), a);
                if (word == std::end(kWords)) {
                    r = "Formato desconocido: " + a;
                    return false;
                }
                app->exportChoices.format = int32_t(word - std::begin(kWords));
            }
            app->windows.exportDialog.open = true;
            r = "Dialogo de exportacion abierto";
            return true;
        });
    add("track.select", "Seleccionar una pista (nombre o id; @ultima = la ultima)", "nombre",
        [app, open](const std::string& a, std::string& r) {
            if (!open(r)) return false;
            const Track* chosen = nullptr;
            // The special word is tried before names and ids. With no tracks it falls through to
            // the search, which finds nothing, and the usual refusal follows.
            if (a == "@ultima" && !app->project.tracks.empty()) chosen = &app->project.tracks.back();
            for (const Track& t : app->project.tracks) {
                if (chosen) break;
                // An id or a name must match exactly. When several tracks share a name, the first
                // one in project order is chosen.
                if (t.id == a || t.name == a) chosen = &t;
            }
            if (!chosen) {
                r = "No hay ninguna pista '" + a + "'";
                return false;
            }
            // Selecting is not a change to the project's content, so it does not go through
            // edit().
            app->selectedTrackId = chosen->id;
            r = "Pista seleccionada: " + chosen->name;
            return true;
        });
    add("track.send_reverb", "Enviar la pista seleccionada al bus de reverb (lo crea si no hay)", "dB",
        [app, track](const std::string& a, std::string& r) {
            Track* t = track(r);
            if (!t) return false;
            // Used when no level is given; an argument that is given must be a number within the
            // range.
            float level = -14.0f;
            if (!a.empty() && (!parseFloat(a, level) || level < -60.0f || level > 6.0f)) {
                r = "Nivel del envio entre -60 y +6 dB";
                return false;
            }
            const std::string trackId = t->id, trackName = t->name;
            const char* const refused = "No se pudo crear el envio (sin buses o envios libres)";
            std::string busId;
            for (const Bus& b : app->project.buses) {
                // A reverb bus is recognised by its effects and not by its name, so a renamed or
                // hand-made bus counts too. The first match in project order is used.
                const bool reverb = std::any_of(b.inserts.begin(), b.inserts.end(),
                                                [](const Effect& e) { return e.type == FxKind::Reverb; });
                if (reverb) {
                    busId = b.id;
                    break;
                }
            }
            // A track that already sends to this bus needs no free slot: with all kMaxTrackSends
            // in use, the command can still set the level of that send. The busId test keeps a
            // send with an empty target from matching while no reverb bus exists.
            const bool hasSend = std::any_of(t->sends.begin(), t->sends.end(),
                                             [&](const Send& s) { return !busId.empty() && s.bus == busId; });
            const bool sendRoom = hasSend || t->sends.size() < kMaxTrackSends;
            // Refused before anything changes: no room for the reverb bus, or no free send for it
            // (a bus made for a send that cannot be written would be left behind unasked).
            if ((busId.empty() && app->project.buses.size() >= kMaxBuses) || !sendRoom) {
                r = refused;
                return false;
            }
            bool sent = false;
            app->edit("Envio a reverb", [&](Project& p) {
                // Noted before createBus() fills busId; afterwards a new bus could not be told
                // from one that was already there.
                const bool made = busId.empty();
                if (made) busId = createBus(*app, 1);
                sent = !busId.empty() && p.setSend(trackId, busId, level, false);
                // If the bus was made but the send failed, the lambda still returns true, because
                // the project did change and edit() must treat it so. The command itself then
                // answers with the refusal, since sent is false.
                return sent || (made && !busId.empty());
            });
            // The bus is looked up by id once the edit is over, since adding a bus may have moved
            // the elements of the list.
            const Bus* bus = app->project.findBus(busId);
            if (!sent || !bus) {
                r = refused;
                return false;
            }
            r = trackName + " -> " + bus->name + " (" + formatDb(level) + " dB)";
            return true;
        });
    add("render.run", "Exportar ya con los ajustes del dialogo de exportacion", "",
        [app, open](const std::string&, std::string& r) {
            if (!open(r)) return false;
            app->windows.exportDialog.open = true;
            // Commands replace existing files without asking; the answer names them.
            const std::vector<std::filesystem::path> replaced =
                app->exporting ? std::vector<std::filesystem::path>{} : app->exportFilesToReplace();
            app->startExport();  // leaves a running export alone; its refusals are toasts
            // startExport() returns nothing that is used here; the exporting flag decides the
            // answer. It is also set when an earlier export is still running, and the command then
            // succeeds.
            if (!app->exporting) {
                r = "No se pudo empezar la exportacion (mira el aviso)";
                return false;
            }
            r = "Exportando y verificando el archivo...";
            if (!replaced.empty()) r += " Reemplaza: " + exportFileNames(replaced);
            return true;
        });
    add("producer.auto", "Mezcla automatica y mastering: streaming, apple, loud, podcast o none", "streaming",
        [app](const std::string& a, std::string& r) {
            // On refusal the answer is whatever producerAutoStart() left in r; the success text is
            // written after it has accepted.
            if (!app->producerAutoStart(a.empty() ? "streaming" : a, r)) return false;
            r = "Midiendo cada pista para la mezcla automatica...";
            return true;
        });
    add("view.producer", "Mostrar TAVRO PRODUCER (asistente: pidelo con palabras)", "",
        [app](const std::string&, std::string& r) {
            app->windows.producer.show = true;
            app->windows.producer.focusInput = true;
            r = "TAVRO PRODUCER";
            return true;
        });
    add("clip.import", "Importar audio", "", [app](const std::string&, std::string& r) {
        // Needs no open project here, and true means that the dialog was requested, not that audio
        // was imported.
        app->requestImportDialog();
        r = "Selecciona los archivos";
        return true;
    });

    // The last step, after every add(): the `add` helper refers to the local table, so nothing may
    // be added through it once the table has been moved.
    commands = std::move(table);
}

}  // namespace tavro
