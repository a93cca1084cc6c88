// File dialogs and shell open on Linux: the zenity argument vectors and the reading of its
// output as plain functions, `native` false without a dialog program, and the whole road
// through stand-in zenity and xdg-open scripts that record the arguments they receive.
#include "foundation/file_dialogs.h"
#include "foundation/platform_dialogs_linux.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;
using tavro::FileDialogResult;
using tavro::FileFilter;
namespace desktop = tavro::desktop;

std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The body runs under /bin/sh by absolute path, so the script still starts when PATH holds nothing
// but the test's own folder.
void writeScript(const fs::path& p, const std::string& body) {
    // The temporary stream is closed at the end of this statement. Linux refuses to run a file
    // that is still open for writing, so keeping the stream in a longer-lived variable could make
    // the script fail to start.
    std::ofstream(p) << "#!/bin/sh\n" << body;
    ::chmod(p.c_str(), 0755);
}

// The calls a stand-in program recorded: each argument ends with NUL, each call with \1.
std::vector<Args> recordedCalls(const fs::path& log) {
    // The bytes "a", NUL, "b", NUL, \1 become one call {"a", "b"}. The program's own name is not
    // among them, since the script writes "$@", so expectations on recorded calls start at the
    // first real argument.
    std::vector<Args> calls;
    Args current;
    std::string arg;
    for (char c : readAll(log)) {
        // An argument is stored only at its NUL, so empty arguments survive, as do spaces and line
        // breaks inside one.
        if (c == '\0') {
            current.push_back(arg);
            arg.clear();
        } else if (c == '\1') {
            calls.push_back(current);
            current.clear();
        } else {
            arg += c;
        }
    }
    // Arguments not yet closed by \1 are dropped, so a log read while the script is still writing
    // never yields half a call.
    return calls;
}

// The shell's printf repeats its format for each argument, which puts a NUL after every one. The
// arguments go through %s, so a percent sign or backslash in them is written as it stands. The
// doubled backslashes leave the octal escapes for the shell to read.
const char* kRecordArgs =
    "printf '%s\\000' \"$@\" >> \"$TAVRO_FAKE_LOG\"\nprintf '\\001' >> \"$TAVRO_FAKE_LOG\"\n";

// A PATH holding only a stand-in zenity that records its arguments, prints
// $TAVRO_FAKE_OUT (with GTK-like noise on standard error) and exits with $TAVRO_FAKE_EXIT
// ($TAVRO_FAKE_QUESTION_EXIT for --question).
class FakeZenity : public ::testing::Test {
protected:
    fs::path bin;
    fs::path log;
    // The environment belongs to the whole process, so the output and both exit codes are set
    // afresh before each test. Otherwise an exit code of 255 from one test would still be there
    // for the next.
    void SetUp() override {
        bin = tavro::test::makeTempDir("fake-bin");
        log = bin / "calls.log";
        // Recording comes first, so a --question call is logged too. The question then exits
        // before anything is printed, which leaves the path on standard output to the file dialogs
        // alone.
        writeScript(bin / "zenity",
                    std::string(kRecordArgs) +
                        "if [ \"$1\" = --question ]; then exit \"$TAVRO_FAKE_QUESTION_EXIT\"; fi\n"
                        "printf 'Gtk-Message: 10:00:00.000: GtkDialog mapped without a transient "
                        "parent. This is discouraged.\\n' >&2\n"
                        "printf '%s' \"$TAVRO_FAKE_OUT\"\n"
                        "exit \"$TAVRO_FAKE_EXIT\"\n");
        ::setenv("PATH", bin.c_str(), 1);
        ::setenv("DISPLAY", ":tavro-test", 1);
        ::setenv("TAVRO_FAKE_LOG", log.c_str(), 1);
        ::setenv("TAVRO_FAKE_OUT", "", 1);
        ::setenv("TAVRO_FAKE_EXIT", "0", 1);
        ::setenv("TAVRO_FAKE_QUESTION_EXIT", "0", 1);
    }
    std::string zenity() const { return (bin / "zenity").string(); }
};

// Each letter of a pattern becomes a two-case class because the match is case sensitive: "*.mp3"
// turns into "*.[mM][pP]3", the digit unchanged. "*.*" becomes "*", which also takes names without
// a dot. A "|" in the label would be read as the divider before the patterns, so it becomes "/".
// Blank entries are dropped, so " *.x ; ;*.Y" gives two patterns, and an empty list gives "*".
TEST(ZenityArgs, FilterArgument) {
    const std::pair<FileFilter, std::string> cases[] = {
        {{"Audio (WAV, FLAC, MP3)", "*.wav;*.wave;*.flac;*.mp3"},
         "--file-filter=Audio (WAV, FLAC, MP3) | *.[wW][aA][vV] *.[wW][aA][vV][eE] *.[fF][lL][aA][cC] "
         "*.[mM][pP]3"},
        {{"Todos los archivos", "*.*"}, "--file-filter=Todos los archivos | *"},
        {{"Proyecto TAVRO (*.tavro)", "*.tavro"},
         "--file-filter=Proyecto TAVRO (*.tavro) | *.[tT][aA][vV][rR][oO]"},
        {{"A|B", " *.x ; ;*.Y"}, "--file-filter=A/B | *.[xX] *.[yY]"},
        {{"Nada", ""}, "--file-filter=Nada | *"},
    };
    for (const auto& [filter, expected] : cases) {
        EXPECT_EQ(desktop::zenityFilter(filter), expected);
    }
}

// The result is an argument vector, so quotes, "$(x)" and ";" in a title stay plain text in one
// element. Choosing several files adds a line break as separator, because zenity's default "|" is
// an ordinary character in file names; a single choice passes neither option.
TEST(ZenityArgs, OpenDialog) {
    EXPECT_EQ(
        desktop::zenityOpenArgs(
            "/usr/bin/zenity", "Importar audio",
            {{"Audio (WAV, FLAC, MP3)", "*.wav;*.wave;*.flac;*.mp3"}, {"Todos los archivos", "*.*"}}, true),
        (Args{"/usr/bin/zenity", "--file-selection", "--title=Importar audio", "--multiple", "--separator=\n",
              "--file-filter=Audio (WAV, FLAC, MP3) | *.[wW][aA][vV] *.[wW][aA][vV][eE] *.[fF][lL][aA][cC] "
              "*.[mM][pP]3",
              "--file-filter=Todos los archivos | *"}));
    EXPECT_EQ(
        desktop::zenityOpenArgs("z", "T \"$(x)\"; -q", {{"Proyecto TAVRO (*.tavro)", "*.tavro"}}, false),
        (Args{"z", "--file-selection", "--title=T \"$(x)\"; -q",
              "--file-filter=Proyecto TAVRO (*.tavro) | *.[tT][aA][vV][rR][oO]"}));
}

TEST(ZenityArgs, SaveDialog) {
    EXPECT_EQ(desktop::zenitySaveArgs("z", "Exportar MIDI", "Cancion.mid", "Archivo MIDI", "mid"),
              (Args{"z", "--file-selection", "--save", "--confirm-overwrite", "--title=Exportar MIDI",
                    "--filename=Cancion.mid", "--file-filter=Archivo MIDI (*.mid) | *.[mM][iI][dD]"}));
    // An empty suggestion leaves out --filename altogether instead of passing an empty value.
    EXPECT_EQ(desktop::zenitySaveArgs("z", "Exportar letra", "", "Letra LRC", "lrc"),
              (Args{"z", "--file-selection", "--save", "--confirm-overwrite", "--title=Exportar letra",
                    "--file-filter=Letra LRC (*.lrc) | *.[lL][rR][cC]"}));

    // Long suggestions are cut to 4095 bytes, never inside a UTF-8 sequence.
    const Args ascii = desktop::zenitySaveArgs("z", "t", std::string(5000, 'a'), "d", "e");
    // Index 5 is the suggestion: program, --file-selection, --save, --confirm-overwrite and the
    // title come before it. The limit counts the name's bytes, without the "--filename=" prefix.
    EXPECT_EQ(ascii[5], "--filename=" + std::string(4095, 'a'));
    // With 4094 letters, the two bytes of the first ñ are numbers 4095 and 4096. A plain cut at
    // 4095 would keep a lone \xc3, so the whole character goes and 4094 bytes remain.
    std::string accented(4094, 'a');
    accented += "\xc3\xb1\xc3\xb1";  // the first ñ straddles byte 4095
    const Args utf8 = desktop::zenitySaveArgs("z", "t", accented, "d", "e");
    EXPECT_EQ(utf8[5], "--filename=" + std::string(4094, 'a'));
}

TEST(ZenityArgs, FolderPickerAndReplaceQuestion) {
    EXPECT_EQ(desktop::zenityFolderArgs("z", "Carpeta de proyectos", ""),
              (Args{"z", "--file-selection", "--directory", "--title=Carpeta de proyectos"}));
    // The start folder gets a closing slash, which marks it as the folder to open in and not as an
    // entry to select; the "/tmp/" case shows that a slash already there is not doubled. In the
    // literal, the escape \xba ends at the "s" because that is no hex digit; a letter from a to f
    // there would be read as part of the escape.
    EXPECT_EQ(desktop::zenityFolderArgs("z", "Elegir", "/home/ana/M\xc3\xbasica"),
              (Args{"z", "--file-selection", "--directory", "--title=Elegir",
                    "--filename=/home/ana/M\xc3\xbasica/"}));
    EXPECT_EQ(desktop::zenityFolderArgs("z", "Elegir", "/tmp/"),
              (Args{"z", "--file-selection", "--directory", "--title=Elegir", "--filename=/tmp/"}));
    // Only the last part of the path is shown. --no-markup is needed for names such as
    // "<a&b>.mid", which would otherwise be parsed as markup in the question text.
    EXPECT_EQ(desktop::zenityReplaceQuestionArgs("z", "Exportar MIDI", "/m/<a&b>.mid"),
              (Args{"z", "--question", "--title=Exportar MIDI", "--no-markup",
                    "--text=Ya existe un archivo llamado \"<a&b>.mid\". \xc2\xbfQuieres reemplazarlo?"}));
}

TEST(ZenityOutput, Parsing) {
    // Chosen files exist; "@" in a line or path stands for this folder.
    const fs::path root = tavro::test::makeTempDir("zenity-out");
    for (const char* name : {"voz 1.wav", "a.wav", "b $(x).flac", "-c.mp3", "1.tavro", "2.tavro"})
        std::ofstream(root / name) << "x";
    // The temporary folder is known only at run time, so the table writes "@" and this fills it
    // in. "@/a.wav" becomes the real path of a.wav, and "@" alone the folder itself.
    const auto at = [&root](const std::string& text) {
        std::string out;
        for (char c : text) out += c == '@' ? root.string() : std::string(1, c);
        return out;
    };
    // The first fields are what running the dialog gave: whether it started, its exit code and its
    // output lines. The last three are the expected result. `native` false means no dialog could
    // be used, while `native` true with `accepted` false means the user chose nothing usable.
    struct Case {
        const char* name;
        bool started;
        int32_t code;
        Args lines;
        bool multiple;
        bool native;
        bool accepted;
        Args paths;
    };
    const Args noise = {"Gtk-Message: 10:00:00.000: GtkDialog mapped without a transient parent.",
                        "(zenity:42): Gtk-WARNING **: 10:00:00.001: something"};
    // Exit code 1 has two meanings, told apart by the output: with no lines or ordinary GTK noise
    // it is a cancel and stays native, but with "cannot open display" the dialog never appeared.
    // Codes 255 and -1 are not native. With code 0, noise, blank lines and paths that do not exist
    // are left out, and if nothing remains the result is native but not accepted.
    const Case cases[] = {
        {"not started", false, -1, {}, false, false, false, {}},
        {"cancelled", true, 1, {}, false, true, false, {}},
        {"cancelled with noise", true, 1, noise, true, true, false, {}},
        {"no display",
         true,
         1,
         {"(zenity:7): Gtk-WARNING **: cannot open display: :0"},
         false,
         false,
         false,
         {}},
        {"error code", true, 255, {}, false, false, false, {}},
        {"stopped", true, -1, {}, false, false, false, {}},
        {"one file", true, 0, {"@/voz 1.wav"}, false, true, true, {"@/voz 1.wav"}},
        {"one of several allowed", true, 0, {"@/a.wav"}, true, true, true, {"@/a.wav"}},
        {"three files with noise",
         true,
         0,
         {noise[0], "@/a.wav", noise[1], "@/b $(x).flac", "@/-c.mp3", ""},
         true,
         true,
         true,
         {"@/a.wav", "@/b $(x).flac", "@/-c.mp3"}},
        {"single takes the first", true, 0, {"@/1.tavro", "@/2.tavro"}, false, true, true, {"@/1.tavro"}},
        {"accepted but empty", true, 0, {"", noise[0]}, false, true, false, {}},
        {"a path that does not exist", true, 0, {"@/otro.wav"}, false, true, false, {}},
        {"several keep only existing",
         true,
         0,
         {"@/otro.wav", "@/a.wav", "/no/such.flac"},
         true,
         true,
         true,
         {"@/a.wav"}},
        {"folder", true, 0, {noise[0], "@"}, false, true, true, {"@"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Args lines, paths;
        for (const std::string& l : c.lines) lines.push_back(at(l));
        for (const std::string& p : c.paths) paths.push_back(at(p));
        const FileDialogResult r = desktop::parseZenityOutput(c.started, c.code, lines, c.multiple);
        EXPECT_EQ(r.native, c.native);
        EXPECT_EQ(r.accepted, c.accepted);
        EXPECT_EQ(r.paths, paths);
    }
}

// Names with line breaks come back whole, even when a file named like their first line
// exists too; a name to save needs only its folder to exist, and GTK's log lines after it
// are not part of it.
TEST(ZenityOutput, NamesWithLineBreaks) {
    const fs::path root = tavro::test::makeTempDir("zenity-lines");
    std::ofstream(root / "voz") << "otro archivo";
    std::ofstream(root / "voz\nnueva.wav") << "x";
    std::ofstream(root / "a.wav") << "x";
    const std::string r = root.string();
    const Args noise = {"(zenity:42): Gtk-WARNING **: 10:00:00.001: something",
                        "Gtk-Message: 10:00:00.000: GtkDialog mapped without a transient parent."};

    // Both "voz" and "voz\nnueva.wav" exist here, so checking the first line alone would return
    // the wrong file. The longer name has to win, and the log line before it must not become part
    // of it.
    FileDialogResult one = desktop::parseZenityOutput(true, 0, {noise[1], r + "/voz", "nueva.wav"}, false);
    EXPECT_TRUE(one.accepted);
    EXPECT_EQ(one.paths, Args{r + "/voz\nnueva.wav"});

    // Four lines stand for three choices: a.wav, the name that spans two lines, and gone.wav,
    // which was never created and so is left out without spoiling the others.
    FileDialogResult several =
        desktop::parseZenityOutput(true, 0, {r + "/a.wav", r + "/voz", "nueva.wav", r + "/gone.wav"}, true);
    EXPECT_EQ(several.paths, (Args{r + "/a.wav", r + "/voz\nnueva.wav"}));

    // NewFile is the mode for saving, where the chosen file normally does not exist yet, so the
    // existence test moves from the file to its folder.
    const auto save = [](const Args& lines) {
        return desktop::parseZenityOutput(true, 0, lines, false, desktop::ZenityChoice::NewFile);
    };
    // Since "mezcla\nfinal.mid" does not exist, the file system cannot tell where the name ends.
    // The trailing GTK line has to be recognised by its form, or it would become a third line of
    // the name.
    FileDialogResult s = save({noise[1], r + "/mezcla", "final.mid", noise[0]});
    EXPECT_TRUE(s.accepted);
    EXPECT_EQ(s.paths, Args{r + "/mezcla\nfinal.mid"});
    s = save({r + "/no existe/mezcla.mid"});
    EXPECT_FALSE(s.accepted);
    EXPECT_TRUE(s.paths.empty());
    s = save({noise[0]});
    EXPECT_FALSE(s.accepted);
}

// The extension is added only when the last path component has none. "/x/a.b" keeps its own, the
// dot in "/x.d" belongs to a folder and does not count, and the leading dot of ".oculto" marks a
// hidden file, so that name still gets ".mid". A path ending in a slash has no name to complete.
TEST(ZenityOutput, DefaultExtension) {
    const std::pair<std::string, std::string> cases[] = {
        {"/x/Cancion", "/x/Cancion.mid"},
        {"/x/Cancion.mid", "/x/Cancion.mid"},
        {"/x/Cancion.MID", "/x/Cancion.MID"},
        {"/x/a.b", "/x/a.b"},
        {"/x.d/Cancion", "/x.d/Cancion.mid"},
        {"/x/.oculto", "/x/.oculto.mid"},
        {"/x/", "/x/"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(desktop::withDefaultExtension(in, "mid"), out) << in;
    EXPECT_EQ(desktop::withDefaultExtension("/x/a", ""), "/x/a");
}

TEST(ShellOpen, ArgumentsAndWebAddresses) {
    EXPECT_EQ(desktop::xdgOpenArgs("/usr/bin/xdg-open", "/home/ana/Mis proyectos/$(rm -rf ~)"),
              (Args{"/usr/bin/xdg-open", "/home/ana/Mis proyectos/$(rm -rf ~)"}));
    // A target starting with "-" would be read by xdg-open as an option. The "./" prefix keeps it
    // a path to the same relative file.
    EXPECT_EQ(desktop::xdgOpenArgs("o", "--help"), (Args{"o", "./--help"}));
    EXPECT_EQ(desktop::xdgOpenArgs("o", "-x y"), (Args{"o", "./-x y"}));

    const std::pair<const char*, bool> urls[] = {
        {"https://example.org/docs?a=1&b=2", true},
        {"http://localhost:8080/", true},
        {"HTTPS://EXAMPLE.ORG", true},
        {"https://", false},
        {"http:/example.org", false},
        {"file:///etc/passwd", false},
        {"/usr/bin/xterm", false},
        {"javascript:alert(1)", false},
        {"ftp://example.org", false},
        {"-https://x", false},
        {" https://example.org", false},
        {"https://example.org/\nrm", false},
        {"https://exa mple.org", false},
        {"", false},
    };
    for (const auto& [url, ok] : urls) EXPECT_EQ(tavro::isWebAddress(url), ok) << url;
}

TEST(Dialogs, NotNativeWithoutDialogProgram) {
    // DISPLAY is set although no program can be found, so the missing zenity is the only reason
    // left for the dialogs to report that they are not native.
    const auto empty = tavro::test::makeTempDir("empty-path");
    ::setenv("PATH", empty.c_str(), 1);
    ::setenv("DISPLAY", ":tavro-test", 1);
    const FileDialogResult results[] = {
        tavro::openFileDialog("T", {{"Todo", "*.*"}}, true),
        tavro::openProjectFileDialog(),
        tavro::openLyricsFileDialog(),
        tavro::openMidiFileDialog(),
        tavro::openAudioFileDialog("Importar audio", true),
        tavro::saveFileDialog("Exportar MIDI", "Cancion", "Archivo MIDI", "mid"),
        tavro::pickFolderDialog("Carpeta", "/tmp"),
    };
    for (const FileDialogResult& r : results) {
        EXPECT_FALSE(r.native);
        EXPECT_FALSE(r.accepted);
        EXPECT_TRUE(r.paths.empty());
    }
    // These two fail because xdg-open is not on the PATH either; the address itself is one that
    // isWebAddress accepts.
    EXPECT_FALSE(tavro::shellOpen("/tmp"));
    EXPECT_FALSE(tavro::openUrl("https://example.org"));
}

TEST_F(FakeZenity, NotNativeWithoutDisplay) {
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    const FileDialogResult r = tavro::openProjectFileDialog();
    EXPECT_FALSE(r.native);
    EXPECT_FALSE(r.accepted);
    EXPECT_FALSE(fs::exists(log));
}

TEST_F(FakeZenity, OpenDialogsRunZenityWithTheirFilters) {
    const std::string m = tavro::test::makeTempDir("chosen").string();
    for (const char* name : {"a.wav", "b c.flac", "-d;$(x).mp3", "Mi cancion.tavro"})
        std::ofstream(m + "/" + name) << "x";
    ::setenv("TAVRO_FAKE_OUT", (m + "/a.wav\n" + m + "/b c.flac\n" + m + "/-d;$(x).mp3\n").c_str(), 1);
    const FileDialogResult audio = tavro::openAudioFileDialog("Importar audio", true);
    EXPECT_TRUE(audio.native);
    EXPECT_TRUE(audio.accepted);
    EXPECT_EQ(audio.paths, (Args{m + "/a.wav", m + "/b c.flac", m + "/-d;$(x).mp3"}));

    ::setenv("TAVRO_FAKE_OUT", (m + "/Mi cancion.tavro\n").c_str(), 1);
    const FileDialogResult project = tavro::openProjectFileDialog();
    EXPECT_TRUE(project.accepted);
    EXPECT_EQ(project.paths, Args{m + "/Mi cancion.tavro"});

    ::setenv("TAVRO_FAKE_EXIT", "1", 1);
    const FileDialogResult lyrics = tavro::openLyricsFileDialog();
    EXPECT_TRUE(lyrics.native);
    EXPECT_FALSE(lyrics.accepted);
    const FileDialogResult midi = tavro::openMidiFileDialog();
    EXPECT_FALSE(midi.accepted);

    // Cancelled dialogs are logged as well, which gives four calls in the order made: audio,
    // project, lyrics, MIDI. The size is asserted first because the lines below index into the
    // vector.
    const std::vector<Args> calls = recordedCalls(log);
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0], (Args{"--file-selection", "--title=Importar audio", "--multiple", "--separator=\n",
                              "--file-filter=Audio (WAV, FLAC, MP3) | *.[wW][aA][vV] *.[wW][aA][vV][eE] "
                              "*.[fF][lL][aA][cC] *.[mM][pP]3",
                              "--file-filter=Todos los archivos | *"}));
    EXPECT_EQ(calls[1], (Args{"--file-selection", "--title=Abrir proyecto",
                              "--file-filter=Proyecto TAVRO (*.tavro) | *.[tT][aA][vV][rR][oO]"}));
    EXPECT_EQ(calls[2], (Args{"--file-selection", "--title=Importar letra",
                              "--file-filter=Letra (LRC, TXT) | *.[lL][rR][cC] *.[tT][xX][tT]",
                              "--file-filter=Todos los archivos | *"}));
    EXPECT_EQ(calls[3],
              (Args{"--file-selection", "--title=Importar MIDI",
                    "--file-filter=Archivo MIDI (*.mid, *.midi) | *.[mM][iI][dD] *.[mM][iI][dD][iI]",
                    "--file-filter=Todos los archivos | *"}));
}

TEST_F(FakeZenity, SaveDialogAppendsExtensionAndAsksBeforeReplacing) {
    const auto out = tavro::test::makeTempDir("save");
    // The name is typed without its extension. zenity's own overwrite check therefore looks at
    // "Cancion", while the file to be written is "Cancion.mid".
    const std::string typed = (out / "Cancion").string();
    ::setenv("TAVRO_FAKE_OUT", (typed + "\n").c_str(), 1);

    // No file of the completed name: no question.
    FileDialogResult r = tavro::saveFileDialog("Exportar MIDI", "Cancion.mid", "Archivo MIDI", "mid");
    EXPECT_TRUE(r.accepted);
    EXPECT_EQ(r.paths, Args{typed + ".mid"});
    std::vector<Args> calls = recordedCalls(log);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0],
              (Args{"--file-selection", "--save", "--confirm-overwrite", "--title=Exportar MIDI",
                    "--filename=Cancion.mid", "--file-filter=Archivo MIDI (*.mid) | *.[mM][iI][dD]"}));

    // The completed name exists: the user is asked, and "no" cancels.
    std::ofstream(out / "Cancion.mid") << "MThd";
    ::setenv("TAVRO_FAKE_QUESTION_EXIT", "1", 1);
    r = tavro::saveFileDialog("Exportar MIDI", "Cancion.mid", "Archivo MIDI", "mid");
    EXPECT_TRUE(r.native);
    EXPECT_FALSE(r.accepted);
    EXPECT_TRUE(r.paths.empty());
    calls = recordedCalls(log);
    // The first save made one call. This one made two, the dialog and then the question, so the
    // question is at index 2.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2][0], "--question");

    ::setenv("TAVRO_FAKE_QUESTION_EXIT", "0", 1);
    // With the answer now "yes", the same two calls run again, which brings the log to five.
    r = tavro::saveFileDialog("Exportar MIDI", "Cancion.mid", "Archivo MIDI", "mid");
    EXPECT_TRUE(r.accepted);
    EXPECT_EQ(r.paths, Args{typed + ".mid"});

    // A name typed with its extension is zenity's own business (it confirmed already).
    ::setenv("TAVRO_FAKE_OUT", (typed + ".mid\n").c_str(), 1);
    ::setenv("TAVRO_FAKE_QUESTION_EXIT", "1", 1);
    r = tavro::saveFileDialog("Exportar MIDI", "Cancion.mid", "Archivo MIDI", "mid");
    EXPECT_TRUE(r.accepted);
    EXPECT_EQ(r.paths, Args{typed + ".mid"});
    // Five calls before plus one dialog make six. The question was set to answer "no", so asking
    // it would have added a seventh call and cancelled the save.
    EXPECT_EQ(recordedCalls(log).size(), 6u);
}

TEST_F(FakeZenity, FolderPicker) {
    const std::string chosen = (tavro::test::makeTempDir("pick") / "Proyectos nuevos").string();
    // The chosen folder must exist to be accepted. The start folder "/no/existe" does not exist
    // and is still handed to zenity, closing slash included.
    fs::create_directories(chosen);
    ::setenv("TAVRO_FAKE_OUT", (chosen + "\n").c_str(), 1);
    const FileDialogResult r = tavro::pickFolderDialog("Carpeta de proyectos", "/no/existe");
    EXPECT_TRUE(r.native);
    EXPECT_TRUE(r.accepted);
    EXPECT_EQ(r.paths, Args{chosen});
    const std::vector<Args> calls = recordedCalls(log);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], (Args{"--file-selection", "--directory", "--title=Carpeta de proyectos",
                              "--filename=/no/existe/"}));
}

// Through the stand-in zenity: a chosen name with a line break opens that file, never the
// file named like its first line; a chosen file that is not there is not accepted.
TEST_F(FakeZenity, ChosenNameWithALineBreakIsTakenWhole) {
    const std::string dir = tavro::test::makeTempDir("chosen-lines").string();
    std::ofstream(dir + "/voz") << "otro";
    std::ofstream(dir + "/voz\nnueva.wav") << "x";
    ::setenv("TAVRO_FAKE_OUT", (dir + "/voz\nnueva.wav\n").c_str(), 1);
    FileDialogResult r = tavro::openAudioFileDialog("Importar audio", false);
    EXPECT_TRUE(r.accepted);
    EXPECT_EQ(r.paths, Args{dir + "/voz\nnueva.wav"});
    // With several files allowed, the line break is also the separator between names, so the same
    // output could be read as two choices. It still has to give one path.
    r = tavro::openAudioFileDialog("Importar audio", true);
    EXPECT_EQ(r.paths, Args{dir + "/voz\nnueva.wav"});

    ::setenv("TAVRO_FAKE_OUT", (dir + "/borrado.wav\n").c_str(), 1);
    // zenity exits with 0 but names a file that is not there. The dialog did run, so the result
    // stays native and reads like a cancel.
    r = tavro::openAudioFileDialog("Importar audio", false);
    EXPECT_TRUE(r.native);
    EXPECT_FALSE(r.accepted);
    EXPECT_TRUE(r.paths.empty());

    ::setenv("TAVRO_FAKE_OUT", (dir + "/mezcla\nfinal\n").c_str(), 1);
    // The lines are joined before the extension is added, so ".mid" goes at the end of the whole
    // name and not after "mezcla". No such file exists yet, so no question is asked.
    r = tavro::saveFileDialog("Exportar MIDI", "Cancion.mid", "Archivo MIDI", "mid");
    EXPECT_TRUE(r.accepted);
    EXPECT_EQ(r.paths, Args{dir + "/mezcla\nfinal.mid"});
}

TEST_F(FakeZenity, DialogProgramFailingIsNotNative) {
    ::setenv("TAVRO_FAKE_EXIT", "255", 1);
    // Unlike exit code 1, which is a cancel, 255 says the dialog itself failed, so the caller must
    // not take the result for the user's decision.
    const FileDialogResult r = tavro::openMidiFileDialog();
    EXPECT_FALSE(r.native);
    EXPECT_FALSE(r.accepted);
}

// Waits until the stand-in opener has recorded `count` calls.
std::vector<Args> waitForCalls(const fs::path& log, std::size_t count) {
    // The opener runs on after shellOpen returns, so its log has to be polled. After five seconds
    // the function returns what it has, perhaps fewer calls than asked for, so callers must check
    // the size before indexing.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::vector<Args> calls;
    while (std::chrono::steady_clock::now() < deadline) {
        // The whole log is read again on each round, and a call counts only once its closing \1 is
        // there.
        calls = recordedCalls(log);
        if (calls.size() >= count) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return calls;
}

TEST(ShellOpen, StartsXdgOpenWithOneArgumentWithoutWaiting) {
    // This folder becomes the whole PATH, so the script has to call sleep by its absolute path. It
    // sleeps before recording, so nothing appears in the log for the first 0.3 seconds.
    const auto bin = tavro::test::makeTempDir("fake-open");
    const fs::path log = bin / "calls.log";
    // The stand-in keeps running for a while, as an opener that starts a program may.
    writeScript(bin / "xdg-open", std::string("/bin/sleep 0.3\n") + kRecordArgs);
    ::setenv("PATH", bin.c_str(), 1);
    ::setenv("TAVRO_FAKE_LOG", log.c_str(), 1);

    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(tavro::shellOpen("/home/ana/Mis proyectos/a;b $(x)"));
    EXPECT_FALSE(tavro::openUrl("file:///etc/passwd"));
    EXPECT_FALSE(tavro::openUrl("/usr/bin/xterm"));
    // The script needs at least 300 ms, so three calls finishing in under 200 ms show that
    // shellOpen does not wait for it. A slower script or a higher limit must keep that gap, or the
    // check proves nothing.
    EXPECT_LT(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count(),
        200);
    std::vector<Args> calls = waitForCalls(log, 1);
    // Only shellOpen may have started the script. Had a refused address started it too, its call
    // would show up here or upset the count and order checked after the next open.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], Args{"/home/ana/Mis proyectos/a;b $(x)"});

    EXPECT_TRUE(tavro::openUrl("https://example.org/ayuda?tema=a&b"));
    calls = waitForCalls(log, 2);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1], Args{"https://example.org/ayuda?tema=a&b"});

    // The same "./" rule as in xdgOpenArgs, now checked on the argument the started program really
    // receives.
    EXPECT_TRUE(tavro::shellOpen("-rf"));
    calls = waitForCalls(log, 3);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2], Args{"./-rf"});
}

}  // namespace
