// File preview: the browser's file decoded in a "Preescucha" job and played by the engine over
// the output. Only the latest request plays. UI thread; the decoding on the job's thread.
#include "app/app.h"
#include "audio/audio_decoder.h"
#include "foundation/paths.h"

namespace tavro {

void App::previewFile(const std::string& path) {
    previewPath = path;
    const int rate = engine.isOpen() ? engine.status().sampleRate : project.sampleRate;
    jobs.submit("Preescucha", [this, path, rate](Job&) -> JobManager::Completion {
        std::string error;
        std::shared_ptr<AudioBuffer> buffer;
        try {
            buffer = decodeAudioFile(utf8ToPath(path), rate, error);
        } catch (const std::exception& e) {
            error = e.what();
        }
        return [this, buffer, path, error] {
            if (!buffer) {
                toast("No se puede preescuchar: " + error, toast_colour::kError, 4.0);
                return;
            }
            if (path != previewPath) return;  // another preview was asked for, or it was stopped
            previewBuffers.push_back(buffer);
            engine.startPreview(buffer.get());
            // The audio thread may still be reading a buffer handed over before this one (several
            // completions can run in one poll): one dropped here waits in retiredPreviewBuffers.
            const int64_t now = engine.published.callbacks.load();
            while (previewBuffers.size() > 3) {
                retiredPreviewBuffers.push_back({previewBuffers.front(), now});
                previewBuffers.erase(previewBuffers.begin());
            }
            collectPreviewBuffers();
        };
    });
}

void App::stopPreview() {
    engine.startPreview(nullptr);
    previewPath.clear();
}

void App::collectPreviewBuffers() {
    if (retiredPreviewBuffers.empty()) return;
    // A callback that started after the one running at retirement has finished means no callback
    // holds the old pointer any more; with the device closed none runs at all.
    const bool closed = !engine.isOpen();
    const int64_t calls = engine.published.callbacks.load();
    std::erase_if(retiredPreviewBuffers,
                  [&](const RetiredPreview& r) { return closed || calls >= r.callbacksAtRetirement + 2; });
}

}  // namespace tavro
