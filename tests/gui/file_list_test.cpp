/*
 * Feeds files into an app window through pickers, drops and given paths, and checks that the list,
 * the table and the status line agree afterward. Most tests load `window.desktop` with the answer
 * a picker is to give, call the app, and then look at `file_list`; the answer has to be in place
 * before the call that reads it. Paths under /m are never created, while tests that list a folder
 * build a real temporary tree, since a walk reads the disk.
 */
#include <gtest/gtest.h>

#include <QDropEvent>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QTreeView>
#include <QUrl>
#include <filesystem>

#include "batch/file_walk.h"
#include "gui/file_table_model.h"
#include "gui_support.h"
#include "support/temp_dir.h"

namespace sonavel::testing {
namespace {

namespace fs = std::filesystem;
using gui::qt;

std::vector<std::string> table_rows(gui::SonavelApp& app) {
    std::vector<std::string> rows;
    for (const QString& name : app.file_table->names()) rows.push_back(name.toStdString());
    return rows;
}

// The list and the table stay parallel: row i shows the base name of entry i.
void expect_in_step(gui::SonavelApp& app) {
    // The fatal check on the sizes comes first so that the loop can't index past the shorter side.
    // It only leaves this helper: the calling test goes on after a failure here.
    ASSERT_EQ(table_rows(app).size(), app.file_list.size());
    for (std::size_t i = 0; i < app.file_list.size(); ++i)
        EXPECT_EQ(table_rows(app)[i], std::string(batch::base_name(app.file_list[i])));
}

// Builds the expected line from the message key, so the checks depend on the number and not on the
// wording of the loaded language.
QString count_text(std::size_t count) {
    return qt(i18n::get_text("status_files_selected", {{"count", static_cast<long long>(count)}}));
}

// Replaces the selection: it is cleared once, then each row is added to it, so {1, 4} ends with
// both rows selected. Rows are zero-based positions in the table as it stands at the call.
void select_rows(gui::SonavelApp& app, std::initializer_list<int> rows) {
    app.file_listbox->selectionModel()->clearSelection();
    for (int row : rows)
        app.file_listbox->selectionModel()->select(app.file_table->index(row, 0),
                                                   QItemSelectionModel::Select);
}

TEST(FileList, PickedFilesAreAddedOnceInPickerOrder) {
    Window window;
    auto& app = *window.app;
    window.desktop->files = {"/m/one.wav", "/m/two.mp3"};
    app.add_files();
    // Only the exact path counts as a duplicate: /m/one.wav is dropped, but /M/one.wav differs in
    // case and is kept. Two files plus three new ones give the five expected below.
    window.desktop->files = {"/m/three.flac", "/m/one.wav", "/M/one.wav", "/m/four.ogg"};
    app.add_files();
    EXPECT_EQ(app.file_list, (std::vector<std::string>{"/m/one.wav", "/m/two.mp3", "/m/three.flac",
                                                       "/M/one.wav", "/m/four.ogg"}));
    expect_in_step(app);
    EXPECT_EQ(app.status_bar->text(), count_text(5));
    // Every kind the program takes first, then audio and video apart.
    const QString audio = "*.wav *.mp3 *.flac *.aac *.ogg *.m4a *.opus";
    const QString video = "*.mp4 *.m4v *.mov *.mkv *.webm";
    // Qt separates the named filters of a file dialog with two semicolons and the patterns inside
    // the brackets with spaces, so both separators are part of what is checked.
    EXPECT_EQ(window.desktop->filters.back(),
              qt(i18n::get_text("file_dialog_all_supported_files")) + " (" + audio + " " + video +
                  ");;" + qt(i18n::get_text("file_dialog_audio_files")) + " (" + audio + ");;" +
                  qt(i18n::get_text("file_dialog_video_files")) + " (" + video + ")");
    EXPECT_TRUE(app.next_button->isEnabled());

    // Cancelling the picker still rewrites the status line.
    app.status_bar->setText("Completed");
    // The line already showed the count for five before it was overwritten above; without that
    // other text, the check below would pass even if this call wrote nothing.
    window.desktop->files = {};
    app.add_files();
    EXPECT_EQ(app.status_bar->text(), count_text(5));
}

TEST(FileList, FolderWalkAddsAcceptedFilesAndCancelChangesNothing) {
    TempDir tree;
    write_file(tree.path() / "Track.MP3", "");
    write_file(tree.path() / "cover.jpg", "");
    fs::create_directory(tree.path() / "sub");
    write_file(tree.path() / "sub" / "live.Flac", "");
    Window window;
    auto& app = *window.app;

    window.desktop->folder = "";
    app.status_bar->setText("untouched");
    app.add_folder();
    EXPECT_EQ(app.status_bar->text(), "untouched") << "a cancelled folder picker changes nothing";

    window.desktop->folder = qt(utf8(tree.path()));
    app.add_folder();
    app.add_folder();  // the same folder again adds nothing
    // Comparing with the walk's own result checks the order without assuming one here. The size
    // check is still needed, because two empty lists would also be equal.
    EXPECT_EQ(app.file_list, batch::walk_audio_files(utf8(tree.path())));
    EXPECT_EQ(app.file_list.size(), 2u);
    expect_in_step(app);
    EXPECT_EQ(app.status_bar->text(), count_text(2));

    // A folder without audio still shows the count of what is listed.
    TempDir empty;
    window.desktop->folder = qt(utf8(empty.path()));
    app.add_folder();
    EXPECT_EQ(app.status_bar->text(), count_text(2));
}

TEST(FileList, RemovingRowsKeepsListAndTableParallel) {
    Window window;
    auto& app = *window.app;
    window.desktop->files = {"/m/1.wav", "/m/2.wav", "/m/3.wav",
                             "/m/4.wav", "/m/5.wav", "/m/6.wav"};
    app.add_files();

    app.status_bar->setText("untouched");
    app.remove_selected_files();
    EXPECT_EQ(app.status_bar->text(), "untouched") << "no selection, no change";

    // These are /m/2.wav and /m/5.wav, picked apart from each other on purpose of the shift: once
    // row 1 is gone, position 4 holds /m/6.wav, so removing by stale positions would take the
    // wrong file.
    select_rows(app, {1, 4});
    app.remove_selected_files();
    EXPECT_EQ(app.file_list,
              (std::vector<std::string>{"/m/1.wav", "/m/3.wav", "/m/4.wav", "/m/6.wav"}));
    expect_in_step(app);
    EXPECT_EQ(app.status_bar->text(), count_text(4));

    // A removed path can be listed again.
    window.desktop->files = {"/m/2.wav"};
    app.add_files();
    // A path that comes back is appended as a new entry; it does not return to its old place.
    EXPECT_EQ(app.file_list.back(), "/m/2.wav");

    // Four files were left and one was added again, so these five rows are the whole list.
    // Emptying it must also disable playback, which has nothing left to act on.
    select_rows(app, {0, 1, 2, 3, 4});
    app.remove_selected_files();
    EXPECT_TRUE(app.file_list.empty());
    EXPECT_EQ(app.status_bar->text(), count_text(0));
    EXPECT_FALSE(app.play_button->isEnabled());
    EXPECT_FALSE(app.prev_button->isEnabled());
    EXPECT_FALSE(app.next_button->isEnabled());
}

TEST(FileList, DeleteKeyRemovesAlsoWhileControlsAreLocked) {
    Window window;
    auto& app = *window.app;
    window.desktop->files = {"/m/1.wav", "/m/2.wav", "/m/3.wav"};
    app.add_files();
    // No batch runs here; only the controls are locked. The list itself has to stay enabled, since
    // a disabled widget does not handle key presses.
    app.toggle_controls(false);  // as during a batch
    select_rows(app, {0});
    app.file_listbox->setFocus();
    QTest::keyClick(app.file_listbox, Qt::Key_Delete);
    EXPECT_EQ(app.file_list, (std::vector<std::string>{"/m/2.wav", "/m/3.wav"}));
    EXPECT_EQ(app.status_bar->text(), count_text(2));
}

// Gives the same album and single file to three windows, by pickers, by a drop and by
// `list_paths`, with the pickers' list as the reference. Three entries are expected: 01.wav,
// 02.FLAC and single.mp3. The PDF, the text file, the remote URL and the missing path are left out
// without stopping the rest.
TEST(FileList, DroppedAndGivenPathsListLikeThePickers) {
    TempDir tree;
    fs::create_directories(tree.path() / "Album" / "CD2");
    write_file(tree.path() / "Album" / "01.wav", "");
    write_file(tree.path() / "Album" / "booklet.pdf", "");
    write_file(tree.path() / "Album" / "CD2" / "02.FLAC", "");
    write_file(tree.path() / "single.mp3", "");
    write_file(tree.path() / "notes.txt", "");
    const std::string album = utf8(tree.path() / "Album");

    Window picked;
    // The album goes in before the single file in all three windows, because the lists are
    // compared in order.
    picked.desktop->folder = qt(album);
    picked.app->add_folder();
    picked.desktop->files = {qt(utf8(tree.path() / "single.mp3"))};
    picked.app->add_files();

    Window dropped;
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(qt(album)),
                  QUrl::fromLocalFile(qt(utf8(tree.path() / "single.mp3"))),
                  QUrl::fromLocalFile(qt(utf8(tree.path() / "notes.txt"))),
                  QUrl("https://example.org/remote.wav")});
    // Item views get their drag and drop events through the viewport, so the events are sent
    // there. Both events only point to `data`, which must outlive them.
    QWidget* target = dropped.app->file_listbox->viewport();
    QDragEnterEvent enter({10, 10}, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    EXPECT_TRUE(drop.isAccepted());

    Window given;
    given.app->list_paths({album, utf8(tree.path() / "single.mp3"), utf8(tree.path() / "notes.txt"),
                           utf8(tree.path() / "missing.wav")});

    EXPECT_EQ(picked.app->file_list.size(), 3u);
    EXPECT_EQ(dropped.app->file_list, picked.app->file_list);
    EXPECT_EQ(given.app->file_list, picked.app->file_list);
    EXPECT_EQ(dropped.app->status_bar->text(), count_text(3));
    expect_in_step(*dropped.app);
}

TEST(FileList, DropsWithoutLocalFilesAreRefused) {
    Window window;
    QMimeData data;
    data.setText("just text");
    QDragEnterEvent enter({10, 10}, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // Starting from a refused event means that only a handler can turn the flag to accepted, so
    // the check below tests the handler and not the event's initial state.
    enter.setAccepted(false);
    QApplication::sendEvent(window.app->file_listbox->viewport(), &enter);
    EXPECT_FALSE(enter.isAccepted());
    EXPECT_TRUE(window.app->file_list.empty());
}

}  // namespace
}  // namespace sonavel::testing
