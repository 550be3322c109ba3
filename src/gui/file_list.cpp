// The list of input files: the pickers, a folder walk, dropped files and
// paths given at start, and removing rows.
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMainWindow>
#include <QMimeData>
#include <QTreeView>
#include <QUrl>
#include <algorithm>
#include <filesystem>

#include "batch/file_walk.h"
#include "batch/output_plan.h"
#include "core/constants.h"
#include "gui/file_table_model.h"
#include "gui/qt_text.h"
#include "gui/sonavel_app.h"
#include "i18n/language_store.h"
#include "platform/paths.h"

namespace sonavel::gui {

namespace {

// "All supported files (*.wav ... *.webm);;Audio files (...);;Video files
// (...)": the first is chosen, the others narrow it down; no "all files".
QString media_file_filter() {
    // Extensions in the tables carry their dot, so ".wav" becomes "*.wav".
    const auto patterns = [](const auto& table) {
        QStringList list;
        for (const auto& row : table) list << QStringLiteral("*") + qt(row.extension);
        return list;
    };
    const QStringList audio = patterns(constants::AUDIO_FILE_EXTENSIONS);
    const QStringList video = patterns(constants::VIDEO_FILE_EXTENSIONS);
    const auto entry = [](const char* key, const QStringList& list) {
        return qt(i18n::get_text(key)) + QStringLiteral(" (") + list.join(QLatin1Char(' ')) +
               QStringLiteral(")");
    };
    return QStringList{entry("file_dialog_all_supported_files", audio + video),
                       entry("file_dialog_audio_files", audio),
                       entry("file_dialog_video_files", video)}
        .join(QStringLiteral(";;"));
}

bool is_folder(const std::string& path) {
    // With an error code passed in, a missing or unreadable path answers false instead of
    // throwing.
    std::error_code error;
    return std::filesystem::is_directory(platform::to_fs_path(path), error);
}

bool is_file(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(platform::to_fs_path(path), error);
}

}  // namespace

// Adds the paths not yet listed and remembers the folder each came from, empty for files added
// singly. `listed_roots_`, `file_list` and the table must name the same files, so all three grow
// here together. With a.wav listed, adding a.wav and b.wav appends b.wav alone, and a.wav keeps
// its first root.
void SonavelApp::append_to_file_list(const std::vector<std::string>& paths,
                                     const std::string& root) {
    std::vector<std::string> fresh;
    for (const auto& path : paths) {
        if (!listed_roots_.emplace(path, root).second) continue;
        file_list.push_back(path);
        fresh.push_back(path);
    }
    file_table->append_rows(fresh);
}

std::vector<std::string> SonavelApp::walk_folder(const std::string& folder) const {
    std::vector<std::string> found = batch::walk_audio_files(folder);
    // Outputs of an earlier run are not taken for inputs.
    const std::string output_folder = output_place().folder;
    // The folder is empty unless output to a folder is chosen, and then nothing is filtered. Files
    // picked or dropped singly skip this filter, so an earlier output can still be added by hand.
    if (!output_folder.empty())
        std::erase_if(found,
                      [&](const std::string& path) { return batch::lies_in(path, output_folder); });
    return found;
}

void SonavelApp::add_files() {
    const QStringList chosen =
        desktop_->choose_files(root, qt(i18n::get_text("file_dialog_title")), media_file_filter());
    std::vector<std::string> paths;
    // Qt gives paths with forward slashes. Pickers and drops both convert them to native
    // separators, so that the duplicate check sees one spelling of a file.
    for (const QString& path : chosen) paths.push_back(utf8(QDir::toNativeSeparators(path)));
    append_to_file_list(paths, "");
    update_status_bar();
    update_player_button_states();
}

void SonavelApp::add_folder() {
    const QString folder = desktop_->choose_folder(root, qt(i18n::get_text("folder_dialog_title")));
    if (folder.isEmpty()) return;
    const std::string native = utf8(QDir::toNativeSeparators(folder));
    append_to_file_list(walk_folder(native), native);
    update_status_bar();
    update_player_button_states();
}

// Folders are walked and become the root of what they yield; single files must be of an accepted
// type. Anything else is passed over silently, so a mixed drop still adds what it can.
void SonavelApp::list_paths(const std::vector<std::string>& paths) {
    for (const auto& path : paths) {
        if (is_folder(path))
            append_to_file_list(walk_folder(path), path);
        else if (is_file(path) && batch::is_accepted_audio_file(path))
            append_to_file_list({path}, "");
    }
    update_status_bar();
    update_player_button_states();
}

// True means the event was used up here; false leaves it to the caller. Web links are ignored, and
// a drag with no local path is not accepted.
bool SonavelApp::take_dropped_files(QEvent* event) {
    const auto local_paths = [](const QMimeData* data) {
        std::vector<std::string> paths;
        if (!data || !data->hasUrls()) return paths;
        for (const QUrl& url : data->urls())
            if (url.isLocalFile())
                paths.push_back(utf8(QDir::toNativeSeparators(url.toLocalFile())));
        return paths;
    };
    switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both types.
            auto* drag = static_cast<QDragMoveEvent*>(event);
            if (local_paths(drag->mimeData()).empty()) return false;
            drag->acceptProposedAction();
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            const auto paths = local_paths(drop->mimeData());
            if (paths.empty()) return false;
            drop->acceptProposedAction();
            list_paths(paths);
            return true;
        }
        default:
            return false;
    }
}

std::vector<int> SonavelApp::selected_rows() const {
    // A row counts when any of its cells is selected, not only when all are.
    std::vector<int> rows;
    for (const QModelIndex& index : file_listbox->selectionModel()->selectedIndexes())
        rows.push_back(index.row());
    // The selection holds one index per cell, and unique() drops neighbours only, hence the sort:
    // rows 2, 2, 0, 2 become 0, 2.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

// Paths are looked up before the table loses its rows, because removal shifts the row numbers.
// `listed_roots_` is emptied of them first and then decides what stays in `file_list`: if the
// sorted table shows c.wav in row 0, c.wav goes wherever it stands in the list, and the rest keep
// their order.
void SonavelApp::remove_selected_files() {
    const std::vector<int> rows = selected_rows();
    if (rows.empty()) return;
    // The table may be sorted: its rows name the files, not their places in the list.
    for (int row : rows) listed_roots_.erase(file_table->path_at(row));
    std::erase_if(file_list,
                  [this](const std::string& path) { return !listed_roots_.contains(path); });
    file_table->remove_rows(rows);
    update_status_bar();
    update_player_button_states();
}

void SonavelApp::update_status_bar() {
    // The count is captured by value, so the text goes stale when the list changes; whatever adds
    // or removes files must call this again.
    show_status([count = static_cast<long long>(file_list.size())] {
        return i18n::get_text("status_files_selected", {{"count", count}});
    });
}

// Keeps the function rather than its result, so the same message can be produced again later. It
// must not be empty, since it is called at once, and must not hold references to locals that end
// before it.
void SonavelApp::show_status(std::function<std::string()> text) {
    status_text_ = std::move(text);
    status_bar->setText(qt(status_text_()));
}

}  // namespace sonavel::gui
