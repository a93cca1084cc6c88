// The file browser panel: folders (places, favourites, parent, name filter), a click to preview,
// a double click to import at the snapped playhead, and every file a "TAVRO_FILE" drag source;
// the project's media and the recent projects in two more tabs. Keeps no state of its own:
// it reads and changes the App's browser members and settings. UI thread only.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/app.h"
#include "foundation/paths.h"
#include "foundation/text.h"
#include "imgui.h"
#include "app/browser_listing.h"
#include "ui/dock.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace tavro {

namespace {

constexpr uint32_t kRed = 0xFF455D;
constexpr uint32_t kAmber = 0xF5BB4B;
constexpr uint32_t kCyan = 0x34D7EF;
constexpr uint32_t kViolet = 0x8965FF;
constexpr uint32_t kDim = 0x626B7C;

ImVec4 vec4(uint32_t rgb, float alpha = 1.0f) {
    const auto c = colorVec4(rgb, alpha);
    return ImVec4(c[0], c[1], c[2], c[3]);
}

// Unformatted, so a percent sign in a file name is printed as it stands rather than read as a
// format.
void colouredText(uint32_t rgb, const std::string& text) {
    ImGui::PushStyleColor(ImGuiCol_Text, vec4(rgb));
    ImGui::TextUnformatted(text.c_str());
    ImGui::PopStyleColor();
}

void dimText(const std::string& text) { colouredText(kDim, text); }

// The last component of a path as UTF-8 ("" for a root or a trailing separator).
std::string lastComponent(const std::string& path) {
    // Converting the text to a path or back can throw; the whole path then serves as the label, so
    // drawing goes on.
    try {
        return pathToUtf8(utf8ToPath(path).filename());
    } catch (const std::exception&) {
        return path;
    }
}

// Only the last extension goes: "demo.v2.ext" becomes "demo.v2".
std::string withoutExtension(const std::string& path) {
    try {
        return pathToUtf8(utf8ToPath(path).stem());
    } catch (const std::exception&) {
        return path;
    }
}

// 0 channels, like 3 or more, gives "multicanal".
const char* channelWord(uint32_t channels) { return channels == 1 ? "mono" : channels == 2 ? "estereo" : "multicanal"; }

// A rate of 0 gives 0 seconds instead of a division by zero; 96000 frames at 48000 give 2.0.
double seconds(uint64_t frames, uint32_t rate) { return rate < 1 ? 0.0 : double(frames) / double(rate); }

// Call it between BeginDragDropSource and EndDragDropSource; the text becomes the preview under
// the cursor. ImGui copies the bytes, but no terminator is sent, so a receiver must go by the
// payload size.
void publishFilePayload(const std::string& path, const std::string& label) {
    ImGui::SetDragDropPayload("TAVRO_FILE", path.data(), path.size());
    ImGui::Text("Soltar en la Playlist: %s", label.c_str());
}

// The parent button, the places menu and the rows only note the wanted folder in folderToOpen and
// openFolder. The folder is opened after the list has been drawn, so the entries are not replaced
// while rows still refer to them.
void drawFilesTab(App& app) {
    BrowserWindow& w = app.windows.browser;
    const float frameH = ImGui::GetFrameHeight();
    std::string folderToOpen;
    bool openFolder = false;

    // Top row: parent folder, places and favourites, favourite toggle.
    if (iconButton("up", 21, frameH, false, w.folder.empty(), "Carpeta superior", kViolet)) {
        try {
            const std::filesystem::path p = utf8ToPath(w.folder);
            const std::filesystem::path parent = p.parent_path();
            // At a root, parent_path returns the root itself, and for a single relative name it is
            // empty; in both cases the button does nothing. A failed conversion also leaves the
            // folder as it is.
            if (!parent.empty() && parent != p) {
                folderToOpen = pathToUtf8(parent);
                openFolder = true;
            }
        } catch (const std::exception&) {}
    }
    ImGui::SameLine();
    if (ImGui::Button("Lugares", ImVec2(0, frameH))) ImGui::OpenPopup("##roots");
    if (ImGui::BeginPopup("##roots")) {
        // Places take ids from 0 and favourites from 1000, so the two groups do not clash while
        // there are fewer than 1000 places.
        int index = 0;
        for (const BrowserEntry& place : browserPlaces()) {
            ImGui::PushID(index++);
            if (ImGui::MenuItem(place.name.c_str())) {
                folderToOpen = place.path;
                openFolder = true;
            }
            ImGui::PopID();
        }
        const std::vector<std::string>& favourites = app.settings.libraryFolders;
        if (!favourites.empty()) {
            ImGui::Separator();
            dimText("Favoritos");
            for (size_t i = 0; i < favourites.size(); ++i) {
                // Two favourites may share their last folder name: the index keeps them apart.
                ImGui::PushID(int(1000 + i));
                if (ImGui::MenuItem(lastComponent(favourites[i]).c_str())) {
                    folderToOpen = favourites[i];
                    openFolder = true;
                }
                ImGui::PopID();
            }
        }
        ImGui::EndPopup();
    }
    ImGui::SameLine();
    std::vector<std::string>& favourites = app.settings.libraryFolders;
    // Compares the exact text, so the same folder spelled another way is not recognised as a
    // favourite.
    const bool isFavourite = std::find(favourites.begin(), favourites.end(), w.folder) != favourites.end();
    const char* favLabel = isFavourite ? "Favorita" : "+ Favorita";
    // Measured from the current label, since the two labels differ in width.
    const float favW = ImGui::CalcTextSize(favLabel).x + 2.0f * ImGui::GetStyle().FramePadding.x;
    if (toggleButton(favLabel, isFavourite, kAmber, ImVec2(favW, frameH),
                     "Anadir o quitar esta carpeta de favoritos")) {
        // Erasing removes every equal entry, so duplicates go together. An empty folder is never
        // added.
        if (isFavourite)
            std::erase(favourites, w.folder);
        else if (!w.folder.empty())
            favourites.push_back(w.folder);
    }

    ImGui::SetNextItemWidth(-1.0f);
    // ImGui edits the buffer in place; w.filter must remain an array, or sizeof would give the
    // size of a pointer.
    ImGui::InputTextWithHint("##filter", "Buscar en esta carpeta...", w.filter, sizeof w.filter);
    ImGui::TextDisabled("%s", w.folder.c_str());
    if (!w.error.empty()) colouredText(kRed, w.error);

    ImGui::BeginChild("##files", ImVec2(0, 0), false);
    // Lowered once per frame rather than once per entry.
    const std::string filter = lowerAsciiName(w.filter);
    const bool previewing = app.engine.requests.preview.load() != nullptr;
    const float h = ImGui::GetFontSize();
    // Rows out of view are clipped: only the filter test runs for them.
    std::vector<int> shown;
    // Holds indices into w.entries, because the clipper must know the number of matching rows in
    // advance. If only entries 1 and 4 match, shown is {1, 4} and row 1 draws entry 4.
    shown.reserve(w.entries.size());
    for (size_t i = 0; i < w.entries.size(); ++i)
        if (browserNameMatches(w.entries[i].name, filter)) shown.push_back(int(i));
    ImGuiListClipper clipper;
    // No row height is given, so the clipper measures the first row and assumes the others are
    // equally tall. A row of a different height would upset the scrolling.
    clipper.Begin(int(shown.size()));
    while (clipper.Step()) {
        for (int row = clipper.DisplayStart; row < clipper.DisplayEnd; ++row) {
            const BrowserEntry& e = w.entries[size_t(shown[size_t(row)])];
            ImGui::PushID(e.path.c_str());
            // The icon goes through the draw list, which does not advance the cursor, so the name
            // is moved right by hand. With a 20 pixel font, the icon is centred 10 pixels in and
            // the name starts at 28.
            const ImVec2 p = ImGui::GetCursorScreenPos();
            drawIcon(ImGui::GetWindowDrawList(), e.isDir ? 13 : 17, ImVec2(p.x + h * 0.5f, p.y + h * 0.5f), h * 0.9f,
                     colorU32(e.isDir ? kAmber : kCyan, 0.85f));
            ImGui::SetCursorScreenPos(ImVec2(p.x + 1.4f * h, p.y));
            const bool highlighted = !e.isDir && previewing && e.path == app.previewPath;
            // The flag makes the Selectable report the second press as well. The first click of a
            // double click has therefore already run a branch below, usually starting the preview,
            // which is why the import stops it first.
            if (ImGui::Selectable(e.name.c_str(), highlighted, ImGuiSelectableFlags_AllowDoubleClick)) {
                if (e.isDir) {
                    folderToOpen = e.path;
                    openFolder = true;
                } else if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
                    app.stopPreview();
                    app.importFiles({e.path}, app.selectedTrackId,
                                    app.snapPosition(app.engine.published.playhead.load()));
                } else if (highlighted) {
                    // A single click on the file being previewed stops it, so clicking works as a
                    // toggle.
                    app.stopPreview();
                } else {
                    app.previewFile(e.path);
                }
            }
            if (!e.isDir) {
                // The drag source and the hover test both refer to the last item drawn, so they
                // must follow the Selectable with no other widget in between.
                if (ImGui::BeginDragDropSource()) {
                    publishFilePayload(e.path, e.name);
                    ImGui::EndDragDropSource();
                }
                if (ImGui::IsItemHovered(ImGuiHoveredFlags_DelayShort)) {
                    // Hovering repeats this on every frame, so each path is probed once and then
                    // read from the cache. Failures are stored too, which keeps an unreadable file
                    // from being opened again and again.
                    auto it = w.probeCache.find(e.path);
                    if (it == w.probeCache.end()) {
                        AudioProbe probe;
                        try {
                            probe = probeAudioFile(utf8ToPath(e.path));
                        } catch (const std::exception& ex) {
                            // An exception becomes an ordinary failed probe, whose message the
                            // tooltip shows in red.
                            probe.ok = false;
                            probe.error = ex.what();
                        }
                        it = w.probeCache.emplace(e.path, probe).first;
                    }
                    const AudioProbe& pr = it->second;
                    ImGui::BeginTooltip();
                    ImGui::TextUnformatted(e.name.c_str());
                    if (pr.ok) {
                        char line[256];
                        std::snprintf(line, sizeof line, "%s  |  %s  |  %u Hz  |  %s", pr.extension.c_str(),
                                      formatTime(seconds(pr.lengthFrames, pr.sampleRate)).c_str(), pr.sampleRate,
                                      channelWord(pr.channels));
                        dimText(line);
                    } else {
                        colouredText(kRed, pr.error);
                    }
                    dimText("Clic: preescuchar  |  Doble clic: importar  |  Arrastrar: colocar");
                    dimText("BPM y tonalidad estimados: pendientes (analisis de audio).");
                    ImGui::EndTooltip();
                }
            }
            ImGui::PopID();
        }
    }
    clipper.End();
    // Tests the entries rather than the filtered rows, so a filter that matches nothing leaves the
    // list blank without this message.
    if (w.entries.empty() && w.error.empty())
        dimText("No hay audio compatible (WAV, FLAC, MP3) en esta carpeta.");
    // ImGui needs EndChild whatever BeginChild returned.
    ImGui::EndChild();
    if (openFolder) app.openBrowserFolder(folderToOpen);
}

void drawProjectTab(App& app) {
    if (app.media.empty()) {
        dimText("El proyecto aun no tiene audio.");
        return;
    }
    // Unlike a window, a table must not be ended when its Begin returns false, hence the plain
    // return.
    if (!ImGui::BeginTable("##media", 3,
                           ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingStretchProp | ImGuiTableFlags_ScrollY))
        return;
    // The numbers are shares of the width: 3.0 of 5.8 gives the name about half.
    ImGui::TableSetupColumn("Archivo", ImGuiTableColumnFlags_WidthStretch, 3.0f);
    ImGui::TableSetupColumn("Duracion", ImGuiTableColumnFlags_WidthStretch, 1.2f);
    ImGui::TableSetupColumn("Formato", ImGuiTableColumnFlags_WidthStretch, 1.6f);
    ImGui::TableHeadersRow();
    for (const auto& [id, item] : app.media) {
        if (!item) continue;
        // Uses the media id, because two items may have the same name.
        ImGui::PushID(id.c_str());
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        if (item->missing)
            colouredText(kRed, item->name);
        else
            ImGui::TextUnformatted(item->name.c_str());
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s%s", item->path.c_str(), item->missing ? "\nNO ENCONTRADO" : "");
        // Text items have no id of their own, and ImGui accepts one as a drag source only with
        // this flag. The payload has the same type and form as in the files tab, so one drop
        // target can take both.
        if (browserMediaDraggable(item->missing, item->buffer != nullptr) &&
            ImGui::BeginDragDropSource(ImGuiDragDropFlags_SourceAllowNullID)) {
            ImGui::SetDragDropPayload("TAVRO_FILE", item->path.data(), item->path.size());
            ImGui::TextUnformatted(item->name.c_str());
            ImGui::EndDragDropSource();
        }
        ImGui::TableNextColumn();
        // The duration comes from the loaded buffer, so an item without one shows "-" even if its
        // probe succeeded. Negative frame counts are raised to 0 first, since the unsigned cast
        // would turn them into huge values.
        if (item->buffer)
            dimText(formatTime(seconds(uint64_t(std::max<int64_t>(item->buffer->frames, 0)), item->buffer->sampleRate)));
        else
            dimText("-");
        ImGui::TableNextColumn();
        // Without a successful probe the format cell stays empty.
        if (item->probe.ok) {
            char line[160];
            std::snprintf(line, sizeof line, "%s %u Hz %s", item->probe.extension.c_str(), item->probe.sampleRate,
                          item->probe.channels == 1 ? "mono" : "est.");
            dimText(line);
        }
        ImGui::PopID();
    }
    ImGui::EndTable();
}

void drawRecentTab(App& app) {
    const std::vector<std::string> recent = app.settings.recentProjects;  // a copy: opening edits it
    for (size_t i = 0; i < recent.size(); ++i) {
        // Two projects with the same file name share a label: the index keeps them apart.
        ImGui::PushID(int(i));
        // The click is only remembered here, so that the tooltip test still refers to this item
        // and PopID has run before a project is opened.
        const bool clicked = ImGui::Selectable(withoutExtension(recent[i]).c_str());
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", recent[i].c_str());
        ImGui::PopID();
        if (clicked) {
            // Unsaved changes block the opening with a message; nothing is saved or discarded
            // here.
            if (app.dirty)
                app.toast("Guarda el proyecto actual antes de abrir otro", kAmber, 4.0);
            else
                app.openProject(recent[i]);
            break;
        }
    }
}

}  // namespace

// dock::end is called on both paths, whether or not the panel is visible. ImGui takes the window
// id from the text after "###", so the visible title can change without the panel losing its
// place. Only the selected tab runs its drawing function.
void drawBrowser(App& app) {
    if (!dock::begin("Navegador###browser", &app.windows.browser.show)) {
        dock::end();
        return;
    }
    if (ImGui::BeginTabBar("##btabs")) {
        if (ImGui::BeginTabItem("Archivos")) {
            drawFilesTab(app);
            ImGui::EndTabItem();
        }
        if (ImGui::BeginTabItem("Proyecto")) {
            drawProjectTab(app);
            ImGui::EndTabItem();
        }
        if (ImGui::BeginTabItem("Recientes")) {
            drawRecentTab(app);
            ImGui::EndTabItem();
        }
        ImGui::EndTabBar();
    }
    dock::end();
}

}  // namespace tavro
