// The golden corpus: Spanish requests over a few named project snapshots, each with the
// plan it must give (steps with command, argument and label, notes, reply), written by
// hand from the assistant's rules. A second pass checks that capitals, "¿...?" and
// "¡...!" around a request change nothing where no name is cut from the raw text.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "producer/producer_plan.h"

namespace tavro {
namespace {

const std::string kHelp =
    "Entiendo ordenes como: \"produce la cancion\" (mezcla automatica y mastering), "
    "\"masteriza para Spotify\", \"sube la voz 2 dB\", \"baja el beat a -6\", "
    "\"ponle reverb y compresor a la voz\", \"cadena de voz\", \"panea el coro a la izquierda "
    "30\", \"silencia los adlibs\", \"pon el tempo a 95\", \"tonalidad la menor\", \"crea una "
    "pista de voz llamada Coro\", \"exporta en mp3\", \"separa la voz del beat\", \"deshaz\". "
    "Varias ordenes a la vez con comas o \"y\". Te enseno el plan y no hago nada hasta que lo "
    "confirmes.";
const std::string kGreeting = "Hola. Dime que hago con la cancion. " + kHelp;
const std::string kNotUnderstood = "No he entendido la peticion. " + kHelp;
const std::string kEmpty =
    "Escribe que quieres hacer. Por ejemplo: \"sube la voz 2 dB y masteriza para Spotify\".";
const std::string kNoProject = "No hay ningun proyecto abierto: crea o abre uno primero.";
const std::string kMix =
    "Mezcla automatica: cadena de voz en las voces sin efectos, bus de reverb, nivel de cada "
    "pista segun su papel";
const std::string kStreaming = "Streaming: Spotify, YouTube, Tidal (-14 LUFS)";
const std::string kMasterNote =
    "En el master usa el mastering automatico (\"masteriza para Spotify\") o \"pon un "
    "limitador en el master\".";

ProducerTrackInfo info(const char* id, const char* name, TrackRole role, float db, bool clips,
                       bool mute = false, bool solo = false) {
    ProducerTrackInfo t;
    t.id = id;
    t.name = name;
    t.role = role;
    t.volumeDb = db;
    t.hasClips = clips;
    t.mute = mute;
    t.solo = solo;
    return t;
}

// none: no project. mix: "Voz" (lead, 0 dB) and "Beat" (-4 dB), both with clips, none
// selected. muted: "Voz" muted at +5 dB and selected, "Coros" in solo at -6 dB, "Bajo 808"
// and "Adlibs". mastered: the mix with mastering applied, master at -3 dB, "Beat" selected.
// empty: "Guitarra" (selected) and "Voz Doble", no clips.
const std::map<std::string, ProducerContext>& snapshots() {
    static const std::map<std::string, ProducerContext> kSnapshots = [] {
        std::map<std::string, ProducerContext> m;
        m["none"] = ProducerContext{};
        ProducerContext mix;
        mix.projectOpen = true;
        mix.tracks = {info("v", "Voz", TrackRole::LeadVocal, 0.0f, true),
                      info("b", "Beat", TrackRole::Instrumental, -4.0f, true)};
        m["mix"] = mix;
        ProducerContext muted;
        muted.projectOpen = true;
        muted.selectedTrackId = "mv";
        muted.tracks = {info("mv", "Voz", TrackRole::LeadVocal, 5.0f, true, true, false),
                        info("mc", "Coros", TrackRole::Harmonies, -6.0f, true, false, true),
                        info("mb", "Bajo 808", TrackRole::Bass, 0.0f, true),
                        info("ma", "Adlibs", TrackRole::Adlibs, 0.0f, true)};
        m["muted"] = muted;
        ProducerContext mastered = mix;
        mastered.masteringApplied = true;
        mastered.masterVolumeDb = -3.0f;
        mastered.selectedTrackId = "b";
        m["mastered"] = mastered;
        ProducerContext empty;
        empty.projectOpen = true;
        empty.selectedTrackId = "g";
        empty.tracks = {info("g", "Guitarra", TrackRole::Other, 0.0f, false),
                        info("d", "Voz Doble", TrackRole::Doubles, 0.0f, false)};
        m["empty"] = empty;
        return m;
    }();
    return kSnapshots;
}

struct Row {
    std::string snapshot;
    std::string request;
    std::vector<PlanStep> steps;
    std::vector<std::string> notes = {};
    std::string reply = {};
};

std::vector<PlanStep> times(int n, const PlanStep& s) { return std::vector<PlanStep>(n, s); }

const std::vector<Row>& corpus() {
    static const std::vector<Row> kRows = {
        // Greeting, help, nothing understood, empty requests.
        {"none", "hola", {}, {}, kGreeting},
        {"mix", "¡Hola!", {}, {}, kGreeting},
        {"mix", "Gracias", {}, {}, kGreeting},
        {"mix", "ayuda", {}, {}, kHelp},
        {"mix", "¿Qué puedes hacer?", {}, {}, kHelp},
        {"mix", "que sabes hacer", {}, {}, kHelp},
        {"mix", "ayuda y hola", {}, {}, kHelp},
        {"mix", "blablabla", {}, {"No entiendo \"blablabla\"."}},
        {"mix", "BLABLABLA, hola", {}, {"No entiendo \"blablabla\"."}, kGreeting},
        {"mix", "qwerty zxcv", {}, {"No entiendo \"qwerty zxcv\"."}},
        {"mix", "y", {}, {}, kEmpty},
        {"mix", "luego y", {}, {}, kEmpty},
        {"none", "", {}, {}, kEmpty},
        {"mix", "silencia el master", {}, {}, kNotUnderstood},

        // Undo and redo (no project needed).
        {"mix", "deshaz", {{"history.undo", "", "Deshacer el ultimo cambio"}}},
        {"none", "Deshacer", {{"history.undo", "", "Deshacer el ultimo cambio"}}},
        {"mix", "anula eso", {{"history.undo", "", "Deshacer el ultimo cambio"}}},
        {"mix", "UNDO", {{"history.undo", "", "Deshacer el ultimo cambio"}}},
        {"mix", "¿Puedes deshacerlo?", {{"history.undo", "", "Deshacer el ultimo cambio"}}},
        {"mix", "rehaz", {{"history.redo", "", "Rehacer"}}},
        {"mix", "rehacer y redo", {{"history.redo", "", "Rehacer"}, {"history.redo", "", "Rehacer"}}},
        {"mix",
         "deshaz y luego rehaz",
         {{"history.undo", "", "Deshacer el ultimo cambio"}, {"history.redo", "", "Rehacer"}}},

        // Automatic production and its merge with mastering.
        {"mix", "produce la cancion", {{"producer.auto", "streaming", kMix + " y mastering " + kStreaming}}},
        {"mix", "Produce la canción", {{"producer.auto", "streaming", kMix + " y mastering " + kStreaming}}},
        {"mix", "PRODÚCEME EL TEMA", {{"producer.auto", "streaming", kMix + " y mastering " + kStreaming}}},
        {"mix",
         "produce la cancion y masteriza para apple",
         {{"producer.auto", "apple", kMix + " y mastering Apple Music (-16 LUFS)"}}},
        {"mix",
         "¿Produces la canción y masterizas para Apple?",
         {{"producer.auto", "apple", kMix + " y mastering Apple Music (-16 LUFS)"}}},
        {"mix", "mezcla la cancion sin mastering", {{"producer.auto", "none", kMix + " (sin mastering)"}}},
        {"mix", "mezclalo todo sin master", {{"producer.auto", "none", kMix + " (sin mastering)"}}},
        {"mix", "produce solo la mezcla", {{"producer.auto", "none", kMix + " (sin mastering)"}}},
        {"mix",
         "produce la cancion para podcast",
         {{"producer.auto", "podcast", kMix + " y mastering Podcast (-16 LUFS)"}}},
        {"mix",
         "hazme la mezcla para el club",
         {{"producer.auto", "loud", kMix + " y mastering Fuerte (-9 LUFS)"}}},
        {"mix",
         "produce la cancion sin mastering y masteriza fuerte",
         {{"producer.auto", "loud", kMix + " y mastering Fuerte (-9 LUFS)"}}},
        {"mix",
         "masteriza para spotify y produce la cancion",
         {{"producer.auto", "streaming", kMix + " y mastering " + kStreaming}}},
        {"empty",
         "produce la cancion",
         {},
         {"El proyecto no tiene audio todavia: importa o graba primero y luego te lo mezclo."}},
        {"none", "produce la cancion", {}, {kNoProject}},

        // Mastering and its removal.
        {"mix",
         "masteriza para Spotify",
         {{"master.auto", "streaming", "Masterizar: " + kStreaming + ", techo -1 dBTP"}}},
        {"mix",
         "MASTERIZA PARA PODCAST",
         {{"master.auto", "podcast", "Masterizar: Podcast (-16 LUFS), techo -1 dBTP"}}},
        {"mix", "masterisa fuerte", {{"master.auto", "loud", "Masterizar: Fuerte (-9 LUFS), techo -1 dBTP"}}},
        {"mix",
         "pon el mastering de apple",
         {{"master.auto", "apple", "Masterizar: Apple Music (-16 LUFS), techo -1 dBTP"}}},
        {"mix",
         "masteriza para itunes",
         {{"master.auto", "apple", "Masterizar: Apple Music (-16 LUFS), techo -1 dBTP"}}},
        {"mix",
         "master para youtube",
         {{"master.auto", "streaming", "Masterizar: " + kStreaming + ", techo -1 dBTP"}}},
        {"mix", "quita el mastering", {}, {"No hay mastering automatico que quitar."}},
        {"mastered", "quita el mastering", {{"master.remove", "", "Quitar el mastering automatico"}}},
        {"mastered", "Elimina el master", {{"master.remove", "", "Quitar el mastering automatico"}}},
        {"mastered", "sin mastering", {{"master.remove", "", "Quitar el mastering automatico"}}},
        {"none", "masteriza", {}, {kNoProject}},
        {"mix",
         "masteriza para spotify y exporta en mp3",
         {{"master.auto", "streaming", "Masterizar: " + kStreaming + ", techo -1 dBTP"},
          {"render.export", "mp3", "Preparar la exportacion en MP3 320 kb/s"},
          {"render.run", "", "Exportar la cancion completa y verificar el archivo"}}},

        // Export formats.
        {"mix",
         "exporta",
         {{"render.export", "wav", "Preparar la exportacion en WAV 24 bits"},
          {"render.run", "", "Exportar la cancion completa y verificar el archivo"}}},
        {"mix",
         "exporta en flac 16",
         {{"render.export", "flac16", "Preparar la exportacion en FLAC 16 bits"},
          {"render.run", "", "Exportar la cancion completa y verificar el archivo"}}},
        {"mix",
         "guarda en mp3 192",
         {{"render.export", "mp3192", "Preparar la exportacion en MP3 192 kb/s"},
          {"render.run", "", "Exportar la cancion completa y verificar el archivo"}}},
        {"mix",
         "Exporta en MP3 V0",
         {{"render.export", "mp3v0", "Preparar la exportacion en MP3 V0 (VBR)"},
          {"render.run", "", "Exportar la cancion completa y verificar el archivo"}}},
        {"mix",
         "exporta en mp3 variable",
         {{"render.export", "mp3v0", "Preparar la exportacion en MP3 V0 (VBR)"},
          {"render.run", "", "Exportar la cancion completa y verificar el archivo"}}},
        {"mix",
         "exporta en mp3",
         {{"render.export", "mp3", "Preparar la exportacion en MP3 320 kb/s"},
          {"render.run", "", "Exportar la cancion completa y verificar el archivo"}}},
        {"mix",
         "exporta en flac",
         {{"render.export", "flac", "Preparar la exportacion en FLAC 24 bits"},
          {"render.run", "", "Exportar la cancion completa y verificar el archivo"}}},
        {"mix",
         "exporta en wav 16",
         {{"render.export", "wav16", "Preparar la exportacion en WAV 16 bits"},
          {"render.run", "", "Exportar la cancion completa y verificar el archivo"}}},
        {"mix",
         "exporta en wav 32 flotante",
         {{"render.export", "wav32", "Preparar la exportacion en WAV 32 bits flotante"},
          {"render.run", "", "Exportar la cancion completa y verificar el archivo"}}},
        {"mix",
         "saca un wav",
         {{"render.export", "wav", "Preparar la exportacion en WAV 24 bits"},
          {"render.run", "", "Exportar la cancion completa y verificar el archivo"}}},
        {"mix",
         "¿Me renderizas la canción?",
         {{"render.export", "wav", "Preparar la exportacion en WAV 24 bits"},
          {"render.run", "", "Exportar la cancion completa y verificar el archivo"}}},
        {"mix",
         "descarga en flac",
         {{"render.export", "flac", "Preparar la exportacion en FLAC 24 bits"},
          {"render.run", "", "Exportar la cancion completa y verificar el archivo"}}},
        {"mix",
         "bounce 16",
         {{"render.export", "wav16", "Preparar la exportacion en WAV 16 bits"},
          {"render.run", "", "Exportar la cancion completa y verificar el archivo"}}},
        {"none", "exporta en mp3", {}, {kNoProject}},
        {"mix", "abre la exportacion", {{"render.export", "", "Abrir la exportacion"}}},

        // MIDI files.
        {"mix", "importa un midi", {{"midi.import", "", "Importar un archivo MIDI (te pedira el archivo)"}}},
        {"mix", "exporta el MIDI", {{"midi.export", "", "Exportar las notas como archivo MIDI"}}},
        {"mix", "guarda las notas en midi", {{"midi.export", "", "Exportar las notas como archivo MIDI"}}},
        {"none", "importa un midi", {}, {kNoProject}},

        // Windows and clip tools.
        {"mix", "abre las letras", {{"view.lyrics", "", "Abrir las letras"}}},
        {"mix", "Abre la letra", {{"view.lyrics", "", "Abrir las letras"}}},
        {"none", "abre las letras", {{"view.lyrics", "", "Abrir las letras"}}},
        {"mix", "letras", {}, {"No entiendo \"letras\"."}},
        {"mix", "voice lab", {{"view.voice_lab", "", "Abrir Voice Lab (conversion de voz)"}}},
        {"mix", "Muéstrame el piano roll", {{"view.pianoroll", "", "Abrir el piano roll"}}},
        {"mix", "ve al piano", {{"view.pianoroll", "", "Abrir el piano roll"}}},
        {"mix", "abre el apuntador", {{"view.prompter", "", "Abrir el apuntador"}}},
        {"mix", "teleprompter", {{"view.prompter", "", "Abrir el apuntador"}}},
        {"mix", "abre tavro tune", {{"view.tune", "", "Abrir TAVRO TUNE"}}},
        {"mix",
         "separa la voz del beat",
         {{"view.stems", "",
           "Abrir Separar pistas (elige el clip y pulsa Separar: tarda y se hace en tu PC)"}}},
        {"mix", "separa la acapella", {{"view.stems", "", "Abrir Separar pistas"}}},
        {"mix", "abre stems", {{"view.stems", "", "Abrir Separar pistas"}}},
        {"mix", "restaurar", {{"view.restore", "", "Abrir Restaurar audio"}}},
        {"mix",
         "limpia el ruido",
         {{"view.restore", "",
           "Abrir Restaurar audio (ruido, clics, zumbido, saturacion) con el clip seleccionado"}}},
        {"mix",
         "quita el zumbido",
         {{"view.restore", "",
           "Abrir Restaurar audio (ruido, clics, zumbido, saturacion) con el clip seleccionado"}}},
        {"mix", "abre el mastering", {{"view.master", "", "Abrir la ventana Mastering"}}},
        {"mix", "abre los efectos", {{"view.fx_editor", "", "Abrir el editor de efectos"}}},
        {"mix",
         "convierte la voz con el modelo",
         {{"voice.convert", "", "Convertir el clip seleccionado con el modelo elegido en Voice Lab"}}},

        // Buses.
        {"mix", "crea un bus de reverb", {{"bus.create", "reverb", "Crear un bus de reverb"}}},
        {"mix", "crea un bus", {{"bus.create", "vacio", "Crear un bus"}}},
        {"mix", "nuevo bus de eco", {{"bus.create", "delay", "Crear un bus de delay"}}},
        {"none", "crea un bus", {}, {kNoProject}},

        // Track creation.
        {"mix", "crea una pista", {{"track.create", "", "Crear una pista de audio"}}},
        {"mix", "crea tres pistas de coros",
         times(3, {"track.create_vocal", "Coros", "Crear la pista de voz 'Coros'"})},
        {"mix", "crea cuatro pistas de adlibs",
         times(4, {"track.create_vocal", "Adlibs", "Crear la pista de voz 'Adlibs'"})},
        {"mix", "crea dos pistas de ad libs",
         times(2, {"track.create_vocal", "Adlibs", "Crear la pista de voz 'Adlibs'"})},
        {"mix", "crea doce pistas", times(8, {"track.create", "", "Crear una pista de audio"})},
        {"mix", "crea 12 pistas", {{"track.create", "", "Crear una pista de audio"}}},
        {"mix", "crea 3 pistas de beat",
         times(3, {"track.create", "Beat", "Crear la pista de audio 'Beat'"})},
        {"mix",
         "crea dos pistas llamada Bajo",
         {{"track.create", "Bajo 1", "Crear la pista de audio 'Bajo 1'"},
          {"track.create", "Bajo 2", "Crear la pista de audio 'Bajo 2'"}}},
        {"mix",
         "crea una pista de voz llamada Coro y sube el volumen 2 dB",
         {{"track.create_vocal", "Coro", "Crear la pista de voz 'Coro'"},
          {"track.set_volume", "2", "Volumen de 'Coro': +2 dB -> +2 dB"}}},
        {"mix",
         "Añade una pista de sinte",
         {{"track.create_synth", "", "Crear una pista de instrumento TAVRO Synth"}}},
        {"mix",
         "anade una pista de teclado",
         {{"track.create_synth", "", "Crear una pista de instrumento TAVRO Synth"}}},
        {"mix",
         "agrega un canal sampler",
         {{"track.create_sampler", "", "Crear una pista de instrumento Sampler"}}},
        {"mix", "anade una pista de voz", {{"track.create_vocal", "Voz", "Crear la pista de voz 'Voz'"}}},
        {"mix", "crea una pista vocal", {{"track.create_vocal", "Voz", "Crear la pista de voz 'Voz'"}}},
        {"mix",
         "crea una pista para grabar",
         {{"track.create_vocal", "Voz principal", "Crear la pista de voz 'Voz principal'"}}},
        {"mix",
         "¿Creas una pista de batería?",
         {{"track.create", "Bateria", "Crear la pista de audio 'Bateria'"}}},
        {"mix",
         "pon una pista nueva que se llame Guitarra Eléctrica",
         {{"track.create", "Guitarra Eléctrica", "Crear la pista de audio 'Guitarra Eléctrica'"}}},
        {"mix",
         "crea una pista de voz y ponle reverb",
         {{"track.create_vocal", "Voz", "Crear la pista de voz 'Voz'"},
          {"track.send_reverb", "-14", "Enviar 'Voz' al bus de reverb (-14 dB; lo crea si no existe)"}}},
        {"mix",
         "crea una pista llamada Coro y silenciala",
         {{"track.create_vocal", "Coro", "Crear la pista de voz 'Coro'"},
          {"track.mute", "", "Silenciar 'Coro'"}}},
        {"mix",
         "crea una pista llamada \"Voz Final\", sube la voz",
         {{"track.create_vocal", "Voz Final", "Crear la pista de voz 'Voz Final'"},
          {"track.select", "v", "Seleccionar la pista 'Voz'"},
          {"track.set_volume", "2", "Volumen de 'Voz': +2 dB -> +2 dB"}}},
        {"mix", "crea una pista con reverb", {}, {"No entiendo \"crea una pista con reverb\"."}},
        {"none", "crea una pista", {}, {kNoProject}},

        // Rename.
        {"mix",
         "renombra el beat como Instrumental",
         {{"track.select", "b", "Seleccionar la pista 'Beat'"},
          {"track.rename", "Instrumental", "Renombrar 'Beat' como 'Instrumental'"}}},
        {"mix",
         "Renombra la voz como Voz Líder",
         {{"track.select", "v", "Seleccionar la pista 'Voz'"},
          {"track.rename", "Voz Líder", "Renombrar 'Voz' como 'Voz Líder'"}}},
        {"mastered",
         "cambia el nombre a Base Final",
         {{"track.rename", "Base Final", "Renombrar 'Beat' como 'Base Final'"}}},
        {"mix", "renombra la pista", {}, {"Dime el nombre nuevo: \"renombra la pista como Coro final\"."}},
        {"mix", "renombra todas como X", {}, {"Para renombrar, di una sola pista."}},

        // Duplicate and delete.
        {"mix",
         "duplica el beat",
         {{"track.select", "b", "Seleccionar la pista 'Beat'"},
          {"track.duplicate", "", "Duplicar la pista 'Beat'"}}},
        {"mix", "duplica el clip", {{"clip.duplicate", "", "Duplicar el clip seleccionado"}}},
        {"mix",
         "borra la pista beat",
         {{"track.select", "b", "Seleccionar la pista 'Beat'"},
          {"track.delete", "", "Eliminar la pista 'Beat' (se puede deshacer)"}}},
        {"mix",
         "elimina la pista de la voz",
         {{"track.select", "v", "Seleccionar la pista 'Voz'"},
          {"track.delete", "", "Eliminar la pista 'Voz' (se puede deshacer)"}}},
        {"mix",
         "quita la pista del beat y duplica la voz",
         {{"track.select", "b", "Seleccionar la pista 'Beat'"},
          {"track.delete", "", "Eliminar la pista 'Beat' (se puede deshacer)"},
          {"track.select", "v", "Seleccionar la pista 'Voz'"},
          {"track.duplicate", "", "Duplicar la pista 'Voz'"}}},
        {"mastered",
         "duplica la pista y sube 2 dB",
         {{"track.duplicate", "", "Duplicar la pista 'Beat'"}},
         {"No se a que pista aplicarlo: selecciona una pista o di su nombre (\"sube 2 db\")."}},

        // Volume.
        {"mix",
         "sube la voz",
         {{"track.select", "v", "Seleccionar la pista 'Voz'"},
          {"track.set_volume", "2", "Volumen de 'Voz': +2 dB -> +2 dB"}}},
        {"mix",
         "Súbele 2,5 dB a la VOZ.",
         {{"track.select", "v", "Seleccionar la pista 'Voz'"},
          {"track.set_volume", "2.5", "Volumen de 'Voz': +2,5 dB -> +2,5 dB"}}},
        {"mix",
         "subele 2,5 db a la voz",
         {{"track.select", "v", "Seleccionar la pista 'Voz'"},
          {"track.set_volume", "2.5", "Volumen de 'Voz': +2,5 dB -> +2,5 dB"}}},
        {"mix",
         "sube la voz 30",
         {{"track.select", "v", "Seleccionar la pista 'Voz'"},
          {"track.set_volume", "6", "Volumen de 'Voz': +24 dB -> +6 dB"}},
         {"'Voz' se queda en +6 dB (el maximo del fader)."}},
        {"mix",
         "baja el beat a -6",
         {{"track.select", "b", "Seleccionar la pista 'Beat'"},
          {"track.set_volume", "-6", "Volumen de 'Beat': -6 dB"}}},
        {"mix",
         "baja el beat a menos 6",
         {{"track.select", "b", "Seleccionar la pista 'Beat'"},
          {"track.set_volume", "-6", "Volumen de 'Beat': -6 dB"}}},
        {"mix",
         "baja el beat",
         {{"track.select", "b", "Seleccionar la pista 'Beat'"},
          {"track.set_volume", "-6", "Volumen de 'Beat': -2 dB -> -6 dB"}}},
        {"mix",
         "sube el beat a -3",
         {{"track.select", "b", "Seleccionar la pista 'Beat'"},
          {"track.set_volume", "-3", "Volumen de 'Beat': -3 dB"}}},
        {"muted",
         "sube la voz",
         {{"track.set_volume", "6", "Volumen de 'Voz': +2 dB -> +6 dB"}},
         {"'Voz' se queda en +6 dB (el maximo del fader)."}},
        {"muted",
         "pon el volumen de la voz a 10",
         {{"track.set_volume", "6", "Volumen de 'Voz': +6 dB"}},
         {"'Voz' se queda en +6 dB (el maximo del fader)."}},
        {"mix",
         "sube la voz 2 dB y baja el beat 3",
         {{"track.select", "v", "Seleccionar la pista 'Voz'"},
          {"track.set_volume", "2", "Volumen de 'Voz': +2 dB -> +2 dB"},
          {"track.select", "b", "Seleccionar la pista 'Beat'"},
          {"track.set_volume", "-7", "Volumen de 'Beat': -3 dB -> -7 dB"}}},
        {"mix",
         "baja la voz 2 y baja la voz 2",
         {{"track.select", "v", "Seleccionar la pista 'Voz'"},
          {"track.set_volume", "-2", "Volumen de 'Voz': -2 dB -> -2 dB"},
          {"track.set_volume", "-4", "Volumen de 'Voz': -2 dB -> -4 dB"}}},
        {"mix",
         "sube la voz y el beat tambien",
         {{"track.select", "v", "Seleccionar la pista 'Voz'"},
          {"track.set_volume", "2", "Volumen de 'Voz': +2 dB -> +2 dB"},
          {"track.select", "b", "Seleccionar la pista 'Beat'"},
          {"track.set_volume", "-2", "Volumen de 'Beat': +2 dB -> -2 dB"}}},
        {"mix",
         "baja la voz 3 y el beat también",
         {{"track.select", "v", "Seleccionar la pista 'Voz'"},
          {"track.set_volume", "-3", "Volumen de 'Voz': -3 dB -> -3 dB"},
          {"track.select", "b", "Seleccionar la pista 'Beat'"},
          {"track.set_volume", "-6", "Volumen de 'Beat': -2 dB -> -6 dB"}}},
        {"mix",
         "pon el volumen del beat a -6",
         {{"track.select", "b", "Seleccionar la pista 'Beat'"},
          {"track.set_volume", "-6", "Volumen de 'Beat': -6 dB"}}},
        {"mix",
         "sube el volumen",
         {},
         {"No se a que pista aplicarlo: selecciona una pista o di su nombre (\"sube el volumen\")."}},
        {"mix",
         "volumen de la voz",
         {},
         {"Dime cuanto: \"sube la voz 2 dB\" o \"pon el volumen del beat a -6\"."}},
        {"mix", "sube el master 3", {{"mixer.master_volume", "3", "Volumen del master a +3 dB"}}},
        {"mix", "baja el master a -80", {{"mixer.master_volume", "-80", "Volumen del master a -80 dB"}}},
        {"mix", "baja el master a -200", {{"mixer.master_volume", "-120", "Volumen del master a -120 dB"}}},
        {"mastered", "baja el master", {{"mixer.master_volume", "-5", "Volumen del master a -5 dB"}}},
        {"mix", "sube el master a 10", {{"mixer.master_volume", "10", "Volumen del master a +10 dB"}}},
        {"mix", "sube el master a 20", {{"mixer.master_volume", "12", "Volumen del master a +12 dB"}}},
        {"mix",
         "baja la voz a -200",
         {{"track.select", "v", "Seleccionar la pista 'Voz'"},
          {"track.set_volume", "-120", "Volumen de 'Voz': -120 dB"}}},
        {"mix",
         "que se oiga mas la voz",
         {{"track.select", "v", "Seleccionar la pista 'Voz'"},
          {"track.set_volume", "2", "Volumen de 'Voz': +2 dB -> +2 dB"}}},
        {"mix",
         "BAJA LAS VOCES 4",
         {{"track.select", "v", "Seleccionar la pista 'Voz'"},
          {"track.set_volume", "-4", "Volumen de 'Voz': -4 dB -> -4 dB"}}},
        {"mix",
         "¿Puedes subir todas las pistas 1 dB?",
         {{"track.select", "v", "Seleccionar la pista 'Voz'"},
          {"track.set_volume", "1", "Volumen de 'Voz': +1 dB -> +1 dB"},
          {"track.select", "b", "Seleccionar la pista 'Beat'"},
          {"track.set_volume", "-3", "Volumen de 'Beat': +1 dB -> -3 dB"}}},
        {"mix",
         "sube la voz medio",
         {{"track.select", "v", "Seleccionar la pista 'Voz'"},
          {"track.set_volume", "0.5", "Volumen de 'Voz': +0,5 dB -> +0,5 dB"}}},
        {"mix",
         "aumenta la voz tres",
         {{"track.select", "v", "Seleccionar la pista 'Voz'"},
          {"track.set_volume", "3", "Volumen de 'Voz': +3 dB -> +3 dB"}}},
        {"muted",
         "baja la voz 1 y baja la voz 3",
         {{"track.set_volume", "4", "Volumen de 'Voz': -1 dB -> +4 dB"},
          {"track.set_volume", "1", "Volumen de 'Voz': -3 dB -> +1 dB"}}},
        {"empty", "sube 2 dB", {{"track.set_volume", "2", "Volumen de 'Guitarra': +2 dB -> +2 dB"}}},
        {"empty", "sube la guitarra 3", {{"track.set_volume", "3", "Volumen de 'Guitarra': +3 dB -> +3 dB"}}},
        {"empty",
         "sube la voz 2",
         {{"track.select", "d", "Seleccionar la pista 'Voz Doble'"},
          {"track.set_volume", "2", "Volumen de 'Voz Doble': +2 dB -> +2 dB"}}},
        {"mix",
         "sube el bajo",
         {},
         {"No encuentro ninguna pista de Bajo: asigna el papel en el Inspector o di el nombre de la pista."}},
        {"none", "sube la voz", {}, {kNoProject}},

        // Pan.
        {"mix",
         "panea la voz a la izquierda 30",
         {{"track.select", "v", "Seleccionar la pista 'Voz'"},
          {"track.set_pan", "-30", "Panorama de 'Voz' 30 a la izquierda"}}},
        {"mix",
         "Pánea la voz a la izquierda 200",
         {{"track.select", "v", "Seleccionar la pista 'Voz'"},
          {"track.set_pan", "-100", "Panorama de 'Voz' 100 a la izquierda"}}},
        {"mix",
         "pon el beat a la derecha",
         {{"track.select", "b", "Seleccionar la pista 'Beat'"},
          {"track.set_pan", "30", "Panorama de 'Beat' 30 a la derecha"}}},
        {"mix",
         "centra la voz",
         {{"track.select", "v", "Seleccionar la pista 'Voz'"},
          {"track.set_pan", "0", "Panorama de 'Voz' al centro"}}},
        {"mix",
         "pon la voz al medio",
         {{"track.select", "v", "Seleccionar la pista 'Voz'"},
          {"track.set_pan", "0", "Panorama de 'Voz' al centro"}}},
        {"mix",
         "panea el beat 150",
         {{"track.select", "b", "Seleccionar la pista 'Beat'"},
          {"track.set_pan", "150", "Panorama de 'Beat' 150 a la derecha"}}},
        {"mix",
         "panea el beat -20",
         {{"track.select", "b", "Seleccionar la pista 'Beat'"},
          {"track.set_pan", "-20", "Panorama de 'Beat' 20 a la izquierda"}}},
        {"mix", "panea la voz", {}, {"Dime hacia donde: \"panea el coro a la izquierda 30\"."}},
        {"muted",
         "panea el coro a la izquierda 30",
         {{"track.select", "mc", "Seleccionar la pista 'Coros'"},
          {"track.set_pan", "-30", "Panorama de 'Coros' 30 a la izquierda"}}},
        {"mix",
         "panea la voz a la izquierda y el beat tambien",
         {{"track.select", "v", "Seleccionar la pista 'Voz'"},
          {"track.set_pan", "-30", "Panorama de 'Voz' 30 a la izquierda"}},
         {"No entiendo \"el beat\"."}},

        // Mute and solo.
        {"mix",
         "silencia la voz",
         {{"track.select", "v", "Seleccionar la pista 'Voz'"}, {"track.mute", "", "Silenciar 'Voz'"}}},
        {"muted", "silencia la voz", {}, {"'Voz' ya esta silenciada."}},
        {"muted", "desilencia la voz", {{"track.mute", "", "Volver a activar 'Voz'"}}},
        {"muted", "reactiva la voz", {{"track.mute", "", "Volver a activar 'Voz'"}}},
        {"mix", "quita el mute a la voz", {}, {"'Voz' ya suena."}},
        {"mix",
         "pon la voz en solo",
         {{"track.select", "v", "Seleccionar la pista 'Voz'"}, {"track.solo", "", "Solo en 'Voz'"}}},
        {"muted", "pon los coros en solo", {}, {"'Coros' ya esta en solo."}},
        {"muted",
         "quita el solo de los coros",
         {{"track.select", "mc", "Seleccionar la pista 'Coros'"},
          {"track.solo", "", "Quitar el solo de 'Coros'"}}},
        {"mix", "quita el solo del beat", {}, {"'Beat' no esta en solo."}},
        {"mix",
         "silencia solo el beat",
         {{"track.select", "b", "Seleccionar la pista 'Beat'"}, {"track.mute", "", "Silenciar 'Beat'"}}},
        {"mix",
         "Silencia los adlibs",
         {},
         {"No encuentro ninguna pista de Adlibs: asigna el papel en el Inspector o di el nombre de la "
          "pista."}},
        {"muted",
         "silencia los adlibs",
         {{"track.select", "ma", "Seleccionar la pista 'Adlibs'"}, {"track.mute", "", "Silenciar 'Adlibs'"}}},
        {"muted",
         "silencia los ad libs",
         {{"track.select", "ma", "Seleccionar la pista 'Adlibs'"}, {"track.mute", "", "Silenciar 'Adlibs'"}}},
        {"mix",
         "calla el beat y la voz tambien",
         {{"track.select", "b", "Seleccionar la pista 'Beat'"}, {"track.mute", "", "Silenciar 'Beat'"}},
         {"No entiendo \"la voz\"."}},
        {"mix",
         "apaga todas",
         {{"track.select", "v", "Seleccionar la pista 'Voz'"},
          {"track.mute", "", "Silenciar 'Voz'"},
          {"track.select", "b", "Seleccionar la pista 'Beat'"},
          {"track.mute", "", "Silenciar 'Beat'"}}},
        {"mix",
         "solea la voz y baja el beat",
         {{"track.select", "v", "Seleccionar la pista 'Voz'"},
          {"track.solo", "", "Solo en 'Voz'"},
          {"track.select", "b", "Seleccionar la pista 'Beat'"},
          {"track.set_volume", "-6", "Volumen de 'Beat': -2 dB -> -6 dB"}}},
        {"none", "silencia la voz", {}, {kNoProject}},

        // Effects, the vocal chain and the reverb send.
        {"mix",
         "comprime la voz",
         {{"track.select", "v", "Seleccionar la pista 'Voz'"},
          {"fx.add", "compressor", "Anadir compresor a 'Voz'"}}},
        {"mix",
         "reverb en la voz",
         {{"track.select", "v", "Seleccionar la pista 'Voz'"},
          {"track.send_reverb", "-14", "Enviar 'Voz' al bus de reverb (-14 dB; lo crea si no existe)"}}},
        {"mix", "compresor en la voz", {}, {"No entiendo \"compresor en la voz\"."}},
        {"mix",
         "ponle reverb inserto a la voz",
         {{"track.select", "v", "Seleccionar la pista 'Voz'"},
          {"fx.add", "reverb", "Anadir reverb a 'Voz'"}}},
        {"mix",
         "pon un limitador en el master",
         {{"fx.master_limiter", "", "Anadir un limitador al master"}}},
        {"mix", "pon delay en el master", {}, {kMasterNote}},
        {"mix",
         "ponle reverb y compresor a la voz",
         {{"track.select", "v", "Seleccionar la pista 'Voz'"},
          {"track.send_reverb", "-14", "Enviar 'Voz' al bus de reverb (-14 dB; lo crea si no existe)"},
          {"fx.add", "compressor", "Anadir compresor a 'Voz'"}}},
        {"mix",
         "cadena de voz",
         {{"track.select", "v", "Seleccionar la pista 'Voz'"},
          {"fx.vocal_chain", "",
           "Cadena de voz en 'Voz': corte de graves, de-esser, compresor y EQ de presencia"}}},
        {"mix",
         "procesa la voz",
         {{"track.select", "v", "Seleccionar la pista 'Voz'"},
          {"fx.vocal_chain", "",
           "Cadena de voz en 'Voz': corte de graves, de-esser, compresor y EQ de presencia"}}},
        {"mix",
         "ponle autotune a la voz",
         {{"track.select", "v", "Seleccionar la pista 'Voz'"},
          {"fx.add", "tune", "Anadir afinacion automatica a 'Voz'"}}},
        {"mix",
         "ponle auto-tune a la voz",
         {{"track.select", "v", "Seleccionar la pista 'Voz'"},
          {"fx.add", "tune", "Anadir afinacion automatica a 'Voz'"}}},
        {"mix",
         "afina la voz",
         {{"track.select", "v", "Seleccionar la pista 'Voz'"},
          {"fx.add", "tune", "Anadir afinacion automatica a 'Voz'"}}},
        {"mix",
         "Añade un de-esser a la voz",
         {{"track.select", "v", "Seleccionar la pista 'Voz'"},
          {"fx.add", "deesser", "Anadir de-esser a 'Voz'"}}},
        {"mix",
         "anade un de-esser a la voz",
         {{"track.select", "v", "Seleccionar la pista 'Voz'"},
          {"fx.add", "deesser", "Anadir de-esser a 'Voz'"}}},
        {"mix",
         "agrega eq al beat",
         {{"track.select", "b", "Seleccionar la pista 'Beat'"},
          {"fx.add", "eq", "Anadir ecualizador a 'Beat'"}}},
        {"mix",
         "ecualiza el beat",
         {{"track.select", "b", "Seleccionar la pista 'Beat'"},
          {"fx.add", "eq", "Anadir ecualizador a 'Beat'"}}},
        {"mix",
         "pon un gate al beat",
         {{"track.select", "b", "Seleccionar la pista 'Beat'"},
          {"fx.add", "gate", "Anadir puerta de ruido a 'Beat'"}}},
        {"mastered", "ponle saturacion", {{"fx.add", "saturation", "Anadir saturacion a 'Beat'"}}},
        {"mix",
         "ponle compresor",
         {},
         {"No se a que pista aplicarlo: selecciona una pista o di su nombre (\"ponle compresor\")."}},
        {"mix",
         "comprime la voz y el beat tambien",
         {{"track.select", "v", "Seleccionar la pista 'Voz'"},
          {"fx.add", "compressor", "Anadir compresor a 'Voz'"},
          {"track.select", "b", "Seleccionar la pista 'Beat'"},
          {"fx.add", "compressor", "Anadir compresor a 'Beat'"}}},
        {"mix",
         "ponle reverb a la voz y el beat tambien",
         {{"track.select", "v", "Seleccionar la pista 'Voz'"},
          {"track.send_reverb", "-14", "Enviar 'Voz' al bus de reverb (-14 dB; lo crea si no existe)"},
          {"track.select", "b", "Seleccionar la pista 'Beat'"},
          {"track.send_reverb", "-14", "Enviar 'Beat' al bus de reverb (-14 dB; lo crea si no existe)"}}},
        {"mix",
         "comprime las voces y ponles delay",
         {{"track.select", "v", "Seleccionar la pista 'Voz'"},
          {"fx.add", "compressor", "Anadir compresor a 'Voz'"},
          {"fx.add", "delay", "Anadir delay a 'Voz'"}}},
        {"none", "comprime la voz", {}, {kNoProject}},

        // Transport and recording.
        {"none", "reproduce", {{"transport.play", "", "Reproducir"}}},
        {"mix",
         "reproduce desde el principio",
         {{"transport.seek", "0", "Ir al principio"}, {"transport.play", "", "Reproducir"}}},
        {"mix",
         "escucha desde el inicio",
         {{"transport.seek", "0", "Ir al principio"}, {"transport.play", "", "Reproducir"}}},
        {"mix", "dale al play", {{"transport.play", "", "Reproducir"}}},
        {"mix", "para", {{"transport.stop", "", "Detener"}}},
        {"mix", "Pausa", {{"transport.stop", "", "Detener"}}},
        {"mix", "detén todo", {{"transport.stop", "", "Detener"}}},
        {"mix", "para la voz en el minuto 2", {}, {"No entiendo \"para la voz en el minuto 2\"."}},
        {"mix", "ve al minuto 1", {{"transport.seek", "60", "Ir al segundo 60"}}},
        {"mix", "ve al segundo 45", {{"transport.seek", "45", "Ir al segundo 45"}}},
        {"mix", "salta a 1:30", {{"transport.seek", "1:30", "Ir a 1:30"}}},
        {"mix", "vuelve al principio", {{"transport.seek", "0", "Ir al principio"}}},
        {"mix", "activa el metronomo", {{"record.metronome", "", "Activar o desactivar el metronomo"}}},
        {"mix", "Activa el metrónomo", {{"record.metronome", "", "Activar o desactivar el metronomo"}}},
        {"mix", "pon el loop", {{"transport.loop", "", "Activar o desactivar el loop"}}},
        {"mix",
         "graba la voz",
         {{"track.select", "v", "Seleccionar la pista 'Voz'"},
          {"record.arm", "", "Armar 'Voz' para grabar"},
          {"record.toggle", "", "Empezar a grabar (otra vez para parar)"}}},
        {"none", "graba", {}, {kNoProject}},

        // Tempo and key.
        {"mix", "pon el tempo a 95", {{"project.set_tempo", "95", "Cambiar el tempo a 95 BPM"}}},
        {"mix", "¿Pones el tempo en 120?", {{"project.set_tempo", "120", "Cambiar el tempo a 120 BPM"}}},
        {"mix", "BPM a 140,5", {{"project.set_tempo", "140.5", "Cambiar el tempo a 140.5 BPM"}}},
        {"mix", "tempo 400", {}, {"Dime el tempo en BPM (20 a 300): \"pon el tempo a 95\"."}},
        {"none", "pon el tempo a 95", {}, {kNoProject}},
        {"mix", "tonalidad la menor", {{"project.set_key", "Am", "Declarar la tonalidad Am"}}},
        {"mix", "tonalidad re bemol", {{"project.set_key", "Db", "Declarar la tonalidad Db"}}},
        {"mix", "tonalidad fa sostenido menor", {{"project.set_key", "F#m", "Declarar la tonalidad F#m"}}},
        {"mix", "tonalidad bbm", {{"project.set_key", "Bbm", "Declarar la tonalidad Bbm"}}},
        {"mix", "Tonalidad: Do", {{"project.set_key", "C", "Declarar la tonalidad C"}}},
        {"mix", "pon la tonalidad en c#m", {{"project.set_key", "C#m", "Declarar la tonalidad C#m"}}},
        {"mix", "escala de mi mayor", {{"project.set_key", "E", "Declarar la tonalidad E"}}},
        {"mix",
         "tonalidad h",
         {},
         {"No reconozco la tonalidad. Ejemplos: \"la menor\", \"do sostenido menor\", \"C#m\"."}},

        // Save, revision, analysis, import.
        {"mix", "guarda el proyecto", {{"project.save", "", "Guardar el proyecto"}}},
        {"mix", "Guárdalo", {{"project.save", "", "Guardar el proyecto"}}},
        {"mix",
         "guarda una copia",
         {{"project.create_snapshot", "TAVRO PRODUCER", "Guardar una revision del proyecto"}}},
        {"mix",
         "guarda una version",
         {{"project.create_snapshot", "TAVRO PRODUCER", "Guardar una revision del proyecto"}}},
        {"mix",
         "salva una revisión",
         {{"project.create_snapshot", "TAVRO PRODUCER", "Guardar una revision del proyecto"}}},
        {"none", "guarda", {}, {kNoProject}},
        {"mix",
         "analiza el clip",
         {{"audio.analyze", "", "Analizar el clip seleccionado (pico, true peak, LUFS)"}}},
        {"none",
         "¿Cuánto suena?",
         {{"audio.analyze", "", "Analizar el clip seleccionado (pico, true peak, LUFS)"}}},
        {"mix",
         "mide los lufs",
         {{"audio.analyze", "", "Analizar el clip seleccionado (pico, true peak, LUFS)"}}},
        {"mix", "importa un audio", {{"clip.import", "", "Importar audio (te pedira los archivos)"}}},
        {"mix", "carga el beat", {{"clip.import", "", "Importar audio (te pedira los archivos)"}}},
        {"mix", "importa algo", {}, {"No entiendo \"importa algo\"."}},
        {"none", "importa un wav", {}, {kNoProject}},

        // Several orders in one request.
        {"mix",
         "sube la voz 2 dB y masteriza para Spotify",
         {{"track.select", "v", "Seleccionar la pista 'Voz'"},
          {"track.set_volume", "2", "Volumen de 'Voz': +2 dB -> +2 dB"},
          {"master.auto", "streaming", "Masterizar: " + kStreaming + ", techo -1 dBTP"}}},
        {"mix",
         "Sube la voz 2 dB, baja el beat a -6 y exporta en MP3",
         {{"track.select", "v", "Seleccionar la pista 'Voz'"},
          {"track.set_volume", "2", "Volumen de 'Voz': +2 dB -> +2 dB"},
          {"track.select", "b", "Seleccionar la pista 'Beat'"},
          {"track.set_volume", "-6", "Volumen de 'Beat': -6 dB"},
          {"render.export", "mp3", "Preparar la exportacion en MP3 320 kb/s"},
          {"render.run", "", "Exportar la cancion completa y verificar el archivo"}}},
        {"mix",
         "sube la voz e importa un audio",
         {{"track.select", "v", "Seleccionar la pista 'Voz'"},
          {"track.set_volume", "2", "Volumen de 'Voz': +2 dB -> +2 dB"},
          {"clip.import", "", "Importar audio (te pedira los archivos)"}}},
        {"none", "reproduce y sube la voz", {{"transport.play", "", "Reproducir"}}, {kNoProject}},
    };
    return kRows;
}

std::string describe(const ProducerPlan& p) {
    std::string s;
    for (const PlanStep& st : p.steps) {
        s += "  step [" + st.command + "] [" + st.argument + "] [" + st.label + "]\n";
    }
    for (const std::string& n : p.notes) s += "  note [" + n + "]\n";
    if (!p.reply.empty()) s += "  reply [" + p.reply.substr(0, 60) + "...]\n";
    return s;
}

void expectPlan(const ProducerPlan& p, const Row& r) {
    EXPECT_EQ(p.steps, r.steps) << describe(p);
    EXPECT_EQ(p.notes, r.notes) << describe(p);
    EXPECT_EQ(p.reply, r.reply) << describe(p);
}

TEST(RequestCorpus, EveryRowGivesItsPlan) {
    EXPECT_GE(corpus().size(), 150u);
    for (const Row& r : corpus()) {
        SCOPED_TRACE(r.snapshot + ": " + r.request);
        expectPlan(parseProducerRequest(r.request, snapshots().at(r.snapshot)), r);
    }
}

// ASCII and Latin accented letters in upper case (the second byte of C3 xx moves down
// by 0x20 for the lower-case letters).
std::string upperCase(const std::string& s) {
    std::string out = s;
    for (std::size_t i = 0; i < out.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(out[i]);
        if (c >= 'a' && c <= 'z') {
            out[i] = static_cast<char>(c - 'a' + 'A');
        } else if (c == 0xC3 && i + 1 < out.size()) {
            const unsigned char n = static_cast<unsigned char>(out[i + 1]);
            if (n >= 0xA0 && n <= 0xBE && n != 0xB7) out[i + 1] = static_cast<char>(n - 0x20);
            ++i;
        }
    }
    return out;
}

TEST(RequestCorpus, CapitalsAndSpanishPunctuationChangeNothing) {
    for (const Row& r : corpus()) {
        // Names cut from the raw request keep what the user typed.
        const bool rawName =
            r.request.find("llamad") != std::string::npos || r.request.find("llame") != std::string::npos ||
            r.request.find(" como ") != std::string::npos || r.request.find("nombre") != std::string::npos;
        if (rawName) continue;
        const ProducerContext& ctx = snapshots().at(r.snapshot);
        for (const std::string& variant : {upperCase(r.request), "¿" + r.request + "?", "¡" + r.request + "!",
                                           "  " + r.request + " ..."}) {
            SCOPED_TRACE(r.snapshot + ": " + variant);
            expectPlan(parseProducerRequest(variant, ctx), r);
        }
    }
}

}  // namespace
}  // namespace tavro
