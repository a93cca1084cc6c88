// Lyrics files in and out of the open project: import of an LRC or text file (content decides
// the form), the dialog-driven import, and the export as LRC or plain text. The file is read
// and written inside the call on the UI thread; every outcome is a toast.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "app/app.h"
#include "foundation/file_dialogs.h"
#include "foundation/files.h"
#include "foundation/paths.h"
#include "foundation/user_folders.h"
#include "model/lyrics_text.h"
#include "model/project_folder.h"

namespace fs = std::filesystem;

namespace tavro {

namespace {

constexpr size_t kMaxLyricsBytes = 2097152;

enum class ReadResult { Ok, CannotOpen, TooLarge };

// At most kMaxLyricsBytes + 1 bytes of a regular file: a FIFO or a device is refused at once
// and a huge (or sparse) file is refused by its size before anything is read.
ReadResult readLyricsFile(const std::string& path, std::string& out) {
    int fd = -1;
    try {
        if (!openRegularFile(utf8ToPath(path), fd)) return ReadResult::CannotOpen;
    } catch (const std::exception&) {
        return ReadResult::CannotOpen;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return ReadResult::CannotOpen;
    }
    if (st.st_size > off_t(kMaxLyricsBytes)) {
        ::close(fd);
        return ReadResult::TooLarge;
    }
    out.clear();
    char buf[65536];
    // A file growing while it is read still stops one byte past the limit.
    while (out.size() <= kMaxLyricsBytes) {
        const size_t want = std::min(sizeof buf, kMaxLyricsBytes + 1 - out.size());
        const ssize_t n = ::read(fd, buf, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return ReadResult::CannotOpen;
        }
        if (n == 0) break;
        out.append(buf, size_t(n));
    }
    ::close(fd);
    return out.size() > kMaxLyricsBytes ? ReadResult::TooLarge : ReadResult::Ok;
}

}  // namespace

void App::lyricsImportFile(const std::string& path) {
    std::string content;
    switch (readLyricsFile(path, content)) {
        case ReadResult::CannotOpen: toast("No se pudo abrir " + path, toast_colour::kError, 6.0); return;
        case ReadResult::TooLarge:
            toast("El archivo de letra es demasiado grande", toast_colour::kError, 6.0);
            return;
        case ReadResult::Ok: break;
    }
    const std::optional<std::string> decoded = lyricsFileText(content);
    if (!decoded) {
        toast("El archivo no es un archivo de texto", toast_colour::kError, 6.0);
        return;
    }
    std::vector<LyricLine> lines = parseLyrics(*decoded, project.sampleRate, nullptr);
    if (lines.empty()) {
        toast("El archivo no tiene texto", toast_colour::kWarning, 6.0);
        return;
    }
    checkpoint("Importar letra");
    project.lyrics = std::move(lines);
    markModified();
    windows.lyrics.syncIndex = 0;
    windows.lyrics.show = true;
    size_t timed = 0;
    for (const LyricLine& l : project.lyrics)
        if (l.position >= 0) ++timed;
    std::string text = "Letra importada: " + std::to_string(project.lyrics.size()) + " lineas";
    text += timed > 0 ? ", " + std::to_string(timed) + " con tiempo" : std::string(" (sin tiempos: sincronizala)");
    toast(text, toast_colour::kNotice, 6.0);
}

void App::lyricsImport() {
    const FileDialogResult r = openLyricsFileDialog();
    if (r.native) {
        if (r.accepted && !r.paths.empty()) lyricsImportFile(r.paths.front());
        return;
    }
    windows.pathPrompt.title = "Importar letra: escribe la ruta completa del archivo .lrc o .txt";
    windows.pathPrompt.callback = [this](const std::string& typed) { lyricsImportFile(typed); };
    windows.pathPrompt.input[0] = '\0';
    windows.pathPrompt.open = true;
}

void App::lyricsExport(bool lrc) {
    const std::string content =
        lrc ? lyricsToLrc(project.lyrics, project.sampleRate, project.name) : lyricsToText(project.lyrics);
    const std::string extension = lrc ? "lrc" : "txt";
    const std::string proposed = sanitizeFileName(project.name.empty() ? std::string("letra") : project.name) + "." +
                                 extension;

    fs::path target;
    const FileDialogResult r = saveFileDialog(lrc ? "Exportar letra (.lrc)" : "Exportar letra (.txt)", proposed,
                                              lrc ? "Letra con tiempos" : "Texto", extension);
    try {
        if (r.native) {
            if (!r.accepted || r.paths.empty()) return;
            target = utf8ToPath(r.paths.front());
        } else {
            // Nobody was asked about replacing a file here, so an existing one stays and the
            // export takes the first free name beside it.
            fs::path folder;
            if (!projectDir().empty())
                folder = utf8ToPath(projectDir());
            else if (!settings.projectsDir.empty())
                folder = utf8ToPath(settings.projectsDir);
            else
                folder = defaultProjectsDir() / "Proyectos";
            target = uniquePath(folder / utf8ToPath(proposed));
        }
    } catch (const std::exception&) {
        toast("No se pudo escribir la letra", toast_colour::kError, 6.0);
        return;
    }
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);  // a failure shows in the write below
    std::string error;
    if (!writeFileAtomic(target, content, error)) {
        toast("No se pudo escribir la letra", toast_colour::kError, 6.0);
        return;
    }
    toast("Letra exportada: " + target.native(), toast_colour::kSuccess, 8.0);
}

}  // namespace tavro
