// What a batch leaves in the window: the results table, its sorting, the
// closing line, the export and the loudness graph, with the real FFmpeg
// programs on generated files that behave like recordings.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <filesystem>
#include <regex>

#include "audio/ffmpeg_processor.h"
#include "batch/file_walk.h"
#include "batch_fixture.h"
#include "core/number_format.h"
#include "gui/file_table_model.h"
#include "gui/loudness_graph.h"
#include "i18n/language_store.h"
#include "support/run_program.h"

namespace sonavel::testing {
namespace {

namespace fs = std::filesystem;
using gui::COLUMN_GAIN;
using gui::COLUMN_INPUT_LRA;
using gui::COLUMN_INPUT_LUFS;
using gui::COLUMN_INPUT_TP;
using gui::COLUMN_NAME;
using gui::COLUMN_OUTPUT_LUFS;
using gui::COLUMN_OUTPUT_TP;
using gui::COLUMN_STATUS;
using gui::FileState;
using gui::qt;

class ResultsTest : public BatchTest {
  protected:
    const gui::FileTableModel& table() { return *window.app->file_table; }
    std::string cell(const std::string& path, int column) {
        return table()
            .data(table().index(table().row_of(path), column), Qt::DisplayRole)
            .toString()
            .toStdString();
    }
    // Clicks over near-silence: the limiter cannot bring them to -14 LUFS.
    std::string clicks(const std::string& name) {
        const std::string path = utf8(media.path() / name);
        make_signal("0.005*(2*random(0)-1)+0.99*lt(mod(t,0.5),0.0005)", 44100, 4, "pcm_s16le",
                    path);
        return path;
    }
    void select(const std::string& path) {
        window.app->file_listbox->selectionModel()->setCurrentIndex(
            table().index(table().row_of(path), 0),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
};

// The figures of a "--> <label> X LUFS, <peak label> Y dBTP" line of the panel.
std::pair<std::string, std::string> figures_after(const std::string& panel,
                                                  const std::string& label) {
    const std::regex line(label + R"( (-?[0-9.]+) LUFS, (?:Peak )?(-?[0-9.]+) dBTP)");
    std::smatch match;
    if (!std::regex_search(panel, match, line)) return {};
    return {match[1], match[2]};
}

// One file of every outcome in one batch: an output that exists and is kept
// (skipped), a file that lands (done), clicks that cannot reach the target
// (off target), a file that is no audio (failed), and a long file that Cancel
// ends (cancelled).
TEST_F(ResultsTest, OneFileOfEachOutcomeFillsTheTableAndTheClosingLine) {
    const auto kept = audio("1 kept.wav");
    write_file(media.path() / "1 kept-Normalized.wav", "an older output");
    const auto lands = drums("2 lands.wav", 8);
    const auto misses = clicks("3 misses.wav");
    const auto broken = utf8(media.path() / "4 broken.wav");
    write_file(broken, "RIFF, but not really a wave file at all");
    const auto long_one = audio("5 long.wav", 600);
    list({kept, lands, misses, broken, long_one});
    window.app->target_entry_var.set("-14");
    window.app->ceiling_entry_var.set("-1");

    window.desktop->answers = {false};
    window.app->start_task("normalize");
    EXPECT_EQ(table().state_at(table().row_of(kept)), FileState::skipped);
    for (const auto& waiting : {lands, misses, broken, long_one})
        EXPECT_EQ(table().state_at(table().row_of(waiting)), FileState::waiting);
    ASSERT_TRUE(process_until(
        [&] { return table().state_at(table().row_of(long_one)) == FileState::normalizing; }));
    window.app->cancel_task();
    ASSERT_TRUE(run_to_end());

    const struct {
        std::string path;
        FileState state;
        std::string status;
    } rows[] = {
        {kept, FileState::skipped, "\u21B7 Skipped"},
        {lands, FileState::done, "\u2713 Done"},
        {misses, FileState::off_target, "\u26A0 Off target"},
        {broken, FileState::failed, "\u2717 Failed"},
        {long_one, FileState::cancelled, "\u25A0 Cancelled"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(table().state_at(table().row_of(row.path)), row.state);
        EXPECT_EQ(cell(row.path, COLUMN_STATUS), row.status);
    }
    const std::string closing = "Cancelled: 1 done, 1 off target, 1 failed, 1 skipped, 1 cancelled";
    EXPECT_EQ(window.app->status_bar->text().toStdString(), closing);
    EXPECT_TRUE(panel().ends_with("\n--- " + closing + " ---"));

    // The figures are the engine's, as its result lines show them.
    const std::string text = panel();
    const std::string lands_text = text.substr(text.find("2 lands.wav"));
    const auto [in_lufs, in_tp] = figures_after(lands_text, "--> Analysis Result: Input");
    const auto [out_lufs, out_tp] = figures_after(lands_text, "--> Result:");
    ASSERT_FALSE(in_lufs.empty()) << lands_text;
    ASSERT_FALSE(out_lufs.empty()) << lands_text;
    EXPECT_EQ(cell(lands, COLUMN_INPUT_LUFS), in_lufs);
    EXPECT_EQ(cell(lands, COLUMN_INPUT_TP), in_tp);
    EXPECT_EQ(cell(lands, COLUMN_OUTPUT_LUFS), out_lufs);
    EXPECT_EQ(cell(lands, COLUMN_OUTPUT_TP), out_tp);
    const auto& outcome = *table().outcome_at(table().row_of(lands));
    EXPECT_EQ(cell(lands, COLUMN_INPUT_LRA),
              audio::format_fixed(outcome.input_loudness->range_lu, 1));
    EXPECT_EQ(cell(lands, COLUMN_GAIN), outcome.mode_used);
    EXPECT_EQ(cell(misses, COLUMN_GAIN), "limited");

    // Tooltips: the full path on the name, the reason on a miss or a failure.
    const auto tooltip = [&](const std::string& path, int column) {
        return table()
            .data(table().index(table().row_of(path), column), Qt::ToolTipRole)
            .toString()
            .toStdString();
    };
    EXPECT_EQ(tooltip(lands, COLUMN_NAME), lands);
    EXPECT_NE(tooltip(misses, COLUMN_STATUS).find("is off target: its loudness misses by -"),
              std::string::npos);
    EXPECT_FALSE(tooltip(broken, COLUMN_STATUS).empty());
    EXPECT_NE(text.find(tooltip(broken, COLUMN_STATUS)), std::string::npos);
    for (const auto& empty : {kept, long_one}) EXPECT_EQ(cell(empty, COLUMN_OUTPUT_LUFS), "");

    // A screen reader reads each cell as it is shown.
    auto* view = QAccessible::queryAccessibleInterface(window.app->file_listbox);
    ASSERT_TRUE(view && view->tableInterface());
    const int row = table().row_of(lands);
    QAccessibleInterface* status_cell = view->tableInterface()->cellAt(row, COLUMN_STATUS);
    ASSERT_TRUE(status_cell);
    // It hears the verdict the tooltip shows.
    EXPECT_TRUE(status_cell->text(QAccessible::Name)
                    .toStdString()
                    .starts_with("\u2713 Done: \u2713 Target: "))
        << status_cell->text(QAccessible::Name).toStdString();
    QAccessibleInterface* figure_cell = view->tableInterface()->cellAt(row, COLUMN_OUTPUT_LUFS);
    ASSERT_TRUE(figure_cell);
    EXPECT_EQ(figure_cell->text(QAccessible::Name).toStdString(), out_lufs);

    // Running the batch again starts the rows over.
    window.desktop->answers = {false, true, true};
    window.app->start_task("normalize");
    EXPECT_EQ(table().state_at(table().row_of(lands)), FileState::waiting);
    EXPECT_EQ(cell(lands, COLUMN_OUTPUT_LUFS), "");
    window.app->cancel_task();
    ASSERT_TRUE(run_to_end());
}

// Sorting by output loudness: the measured rows by their figure, either way,
// rows without one last; clearing the sort gives back the order of listing.
TEST_F(ResultsTest, SortingByAHeadingOrdersTheRows) {
    // A modulated tone, clicks that end far under the target, drums.
    const std::vector<std::string> files{audio("a.wav", 4), clicks("b.wav"), drums("c.wav", 6)};
    const auto never_run = utf8(media.path() / "d.wav");
    list(files);
    window.app->target_entry_var.set("-14");
    window.app->ceiling_entry_var.set("-1");
    window.app->start_button->click();
    ASSERT_TRUE(run_to_end());
    list({never_run});  // listed after the batch: no figures

    auto* view = window.app->file_listbox;
    const auto names = [&] {
        std::vector<std::string> shown;
        for (int row = 0; row < table().rowCount(); ++row)
            shown.push_back(gui::utf8(
                table().data(table().index(row, COLUMN_NAME), Qt::DisplayRole).toString()));
        return shown;
    };
    // The files in the order of a figure of the engine's readings, d.wav last.
    const auto ordered_by = [&](bool output, bool ascending) {
        std::vector<std::string> order = files;
        const auto figure = [&](const std::string& path) {
            const auto& outcome = *table().outcome_at(table().row_of(path));
            return (output ? outcome.output_loudness : outcome.input_loudness)->integrated_lufs;
        };
        std::stable_sort(order.begin(), order.end(), [&](const auto& x, const auto& y) {
            return ascending ? figure(x) < figure(y) : figure(x) > figure(y);
        });
        std::vector<std::string> shown;
        for (const auto& path : order) shown.emplace_back(batch::base_name(path));
        shown.push_back("d.wav");
        return shown;
    };

    select(files[0]);
    view->sortByColumn(COLUMN_OUTPUT_LUFS, Qt::AscendingOrder);
    EXPECT_EQ(names(), ordered_by(true, true));
    EXPECT_EQ(names().front(), "b.wav") << "the miss is far under the others";
    EXPECT_EQ(table().path_at(view->currentIndex().row()), files[0])
        << "the selection follows its file";
    view->sortByColumn(COLUMN_OUTPUT_LUFS, Qt::DescendingOrder);
    EXPECT_EQ(names(), ordered_by(true, false));
    view->sortByColumn(COLUMN_INPUT_LUFS, Qt::AscendingOrder);
    EXPECT_EQ(names(), ordered_by(false, true));
    view->sortByColumn(COLUMN_NAME, Qt::DescendingOrder);
    EXPECT_EQ(names(), (std::vector<std::string>{"d.wav", "c.wav", "b.wav", "a.wav"}));
    view->sortByColumn(-1, Qt::AscendingOrder);
    EXPECT_EQ(names(), (std::vector<std::string>{"a.wav", "b.wav", "c.wav", "d.wav"}));

    // Delete goes by the file on the row, wherever it stands.
    view->sortByColumn(COLUMN_OUTPUT_LUFS, Qt::DescendingOrder);
    auto remaining = ordered_by(true, false);
    std::erase(remaining, "b.wav");
    select(files[1]);
    window.app->remove_selected_files();
    EXPECT_EQ(window.app->file_list, (std::vector<std::string>{files[0], files[2], never_run}));
    EXPECT_EQ(names(), remaining);
}

// The table's menu opens from the keyboard as it does with the mouse: the
// menu key and Shift+F10 open it for the current row, just below that row.
TEST_F(ResultsTest, TheMenuKeyAndShiftF10OpenTheTablesMenuForTheCurrentRow) {
    const std::vector<std::string> files{audio("a.wav", 1), audio("b.wav", 1)};
    list(files);
    batch::FileOutcome done;
    done.input = files[1];
    done.output = utf8(media.path() / "b-Normalized.wav");
    done.status = "done";
    write_file(done.output, "RENDERED");
    window.app->file_table->set_outcome(files[1], FileState::done, done, {});

    auto* view = window.app->file_listbox;
    struct Shown {
        QPoint at;
        bool opens_output;
    };
    // What menu the key opened, closed again before it waits for a choice.
    const auto menu_after = [&](const std::function<void()>& press) {
        std::optional<Shown> shown;
        QTimer::singleShot(0, [&] {
            if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                shown = Shown{menu->pos(), menu->actions().at(0)->isEnabled()};
                menu->close();
            }
        });
        press();
        QApplication::processEvents();
        return shown;
    };
    const auto menu_key = [&] {
        QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(1, 1),
                                view->mapToGlobal(QPoint(1, 1)));
        QApplication::sendEvent(view, &event);
    };
    const auto shift_f10 = [&] { QTest::keyClick(view, Qt::Key_F10, Qt::ShiftModifier); };
    for (const auto& [name, press] : std::vector<std::pair<std::string, std::function<void()>>>{
             {"menu key", menu_key}, {"Shift+F10", shift_f10}}) {
        SCOPED_TRACE(name);
        for (const int file : {1, 0}) {
            select(files[file]);
            const QPoint below =
                view->viewport()->mapToGlobal(view->visualRect(view->currentIndex()).bottomLeft());
            const auto shown = menu_after(press);
            ASSERT_TRUE(shown) << "no menu opened";
            EXPECT_EQ(shown->at, below);
            EXPECT_EQ(shown->opens_output, file == 1) << "the menu of the current row";
        }
    }
    EXPECT_FALSE(menu_after([&] { QTest::keyClick(view, Qt::Key_F10); })) << "F10 alone";

    // A current row scrolled out of view is brought back before its menu opens.
    std::vector<std::string> more;
    for (int i = 0; i < 12; ++i) more.push_back(audio("more" + std::to_string(i) + ".wav", 0.5));
    list(more);
    select(more.back());
    view->scrollToTop();
    const auto shown = menu_after(menu_key);
    ASSERT_TRUE(shown);
    const QRect seen(view->viewport()->mapToGlobal(QPoint(0, 0)), view->viewport()->size());
    EXPECT_TRUE(seen.contains(shown->at - QPoint(0, 1))) << "the menu beside its row, in view";
}

// Export Results writes exactly what sonavel-cli --report writes for the same files.
TEST_F(ResultsTest, ExportWritesTheRowsOfTheCommandLineReport) {
    const auto a = drums("a.wav", 6);
    const auto b = audio("b.wav", 4);
    list({a, b});
    window.app->target_entry_var.set("-16");
    window.app->ceiling_entry_var.set("-1.5");
    window.app->start_button->click();
    ASSERT_TRUE(run_to_end());

    // A copy of its own, so that its settings and logs stay in the test's folder.
    TempDir program;
    const fs::path cli = portable_copy(SONAVEL_CLI, program.path());
    for (const std::string kind : {"csv", "json"}) {
        SCOPED_TRACE(kind);
        const fs::path ours = media.path() / ("window." + kind);
        const fs::path theirs = media.path() / ("cli." + kind);
        // The name without an extension takes the chosen kind's.
        window.desktop->save_file = qt(utf8(media.path() / "window"));
        window.desktop->save_filter = kind == "csv" ? 0 : 1;
        window.app->export_results();
        ASSERT_TRUE(fs::exists(ours));

        const auto run =
            run_program({utf8(cli), "normalize", a, b, "--overwrite", "--lufs", "-16", "--tp",
                         "-1.5", "--ffmpeg", FFMPEG_DIR, "--report", utf8(theirs)});
        ASSERT_EQ(run.exit_code, 0) << run.standard_error;
        EXPECT_EQ(read_file(ours), read_file(theirs));
    }
    EXPECT_EQ(box_kinds(), (std::vector<std::string>{"beep", "save", "save"}));

    window.desktop->save_file = qt(utf8(media.path() / "no such folder" / "r.csv"));
    window.app->export_results();
    EXPECT_EQ(window.desktop->boxes.back().kind, "error") << "a failed write is said";
}

// Check judges every file by the chosen specification: a pass, and a fail
// whose failed limit the tooltip shows and a screen reader hears; the
// closing line counts them, and the batch can be handed in as a certificate.
TEST_F(ResultsTest, CheckGivesEachFileItsVerdictAndTheBatchACertificate) {
    const auto quiet = audio("quiet.wav", 4);
    const std::string loud = utf8(media.path() / "loud.wav");
    make_signal("0.99*sin(2*PI*440*t)", 48000, 4, "pcm_s16le", loud);
    list({quiet, loud});
    const auto before = files_in(media.path());
    // Nothing to hand in before a batch.
    TempDir handed_in;
    window.desktop->save_file = qt(utf8(handed_in.path() / "certificate"));
    window.app->save_certificate();
    EXPECT_TRUE(files_in(handed_in.path()).empty());

    // Custom: its target within its tolerance, and its ceiling, are judged;
    // the quiet file is aimed at.
    const std::string quiet_level =
        core::format_real(std::round(measure_loudness(quiet).integrated_lufs * 10) / 10);
    window.app->target_entry_var.set(qt(quiet_level));
    window.app->ceiling_entry_var.set("-1");
    window.app->check_button->click();
    ASSERT_TRUE(run_to_end());
    EXPECT_EQ(files_in(media.path()), before) << "a check writes nothing beside its inputs";

    auto& table = *window.app->file_table;
    const int pass = table.row_of(quiet), fail = table.row_of(loud);
    EXPECT_EQ(table.state_at(pass), FileState::pass);
    EXPECT_EQ(table.state_at(fail), FileState::fail);
    const auto cell = [&](int row, int role) {
        return table.data(table.index(row, COLUMN_STATUS), role).toString().toStdString();
    };
    EXPECT_EQ(cell(pass, Qt::DisplayRole), "\u2713 " + i18n::get_text("file_status_pass"));
    EXPECT_EQ(cell(fail, Qt::DisplayRole), "\u2717 " + i18n::get_text("file_status_fail"));
    const std::regex failed_ceiling(
        "\u2717 Target: -\\d+\\.\\d\\d LUFS \\([^)]*\\)\n"
        "\u2717 Ceiling: -0\\.\\d\\d dBTP \\(max -1\\.0\\)");
    EXPECT_TRUE(std::regex_match(cell(fail, Qt::ToolTipRole), failed_ceiling))
        << cell(fail, Qt::ToolTipRole);
    // A screen reader hears the tooltip's lines as one.
    const auto heard = [&](int row) {
        return cell(row, Qt::DisplayRole) + ": " +
               std::regex_replace(cell(row, Qt::ToolTipRole), std::regex("\n"), "; ");
    };
    EXPECT_EQ(cell(fail, Qt::AccessibleTextRole), heard(fail));
    // A pass names the limits that hold.
    EXPECT_TRUE(cell(pass, Qt::ToolTipRole).starts_with("\u2713 Target: "))
        << cell(pass, Qt::ToolTipRole);
    EXPECT_NE(cell(pass, Qt::ToolTipRole).find("\n\u2713 Ceiling: -10."), std::string::npos)
        << cell(pass, Qt::ToolTipRole);
    EXPECT_EQ(cell(pass, Qt::AccessibleTextRole), heard(pass));
    EXPECT_NE(panel().find("--> Check against Custom: "), std::string::npos);
    EXPECT_EQ(window.app->status_bar->text().toStdString(),
              i18n::get_text("status_finished_counts",
                             {{"status", i18n::get_text("status_completed")},
                              {"counts", i18n::get_text("outcome_pass", {{"count", 1LL}}) + ", " +
                                             i18n::get_text("outcome_fail", {{"count", 1LL}})}}));
    EXPECT_EQ(box_kinds().back(), "error beep") << "a file that fails is worth a warning";

    window.app->save_certificate();
    const fs::path certificate = handed_in.path() / "certificate.html";
    ASSERT_TRUE(fs::exists(certificate));
    const std::string html = read_file(certificate);
    for (const auto& file : {quiet, loud}) {
        const auto digest = run_program({SONAVEL_SHA256SUM, file}).standard_output.substr(0, 64);
        ASSERT_EQ(digest.size(), 64u);
        EXPECT_NE(html.find(digest), std::string::npos) << file;
    }
    EXPECT_NE(html.find(i18n::get_text("certificate_batch_check")), std::string::npos);
    EXPECT_EQ(count_of(html, "<svg"), 2) << "a curve for each file";
}

// A check in the window judges the tracks of a film that the settings'
// video_tracks choose: every one, the film failing on the one whose peaks
// pass the ceiling and its tooltip naming it; the first alone passes.
TEST_F(ResultsTest, CheckJudgesTheTracksOfAFilmTheSettingsChoose) {
    const std::string main = drums("main.wav", 4);
    const std::string commentary = utf8(media.path() / "commentary.wav");
    make_audio({"-i", main, "-af", "volume=4.5dB"}, commentary);
    const std::string film = utf8(media.path() / "film.mkv");
    make_audio({"-f",
                "lavfi",
                "-i",
                "testsrc=size=64x48:rate=5:duration=4",
                "-i",
                main,
                "-i",
                commentary,
                "-map",
                "0",
                "-map",
                "1",
                "-map",
                "2",
                "-c:v",
                "libx264",
                "-preset",
                "ultrafast",
                "-c:a",
                "flac",
                "-metadata:s:a:1",
                "title=Commentary"},
               film);
    struct KeepSettings {
        ~KeepSettings() { core::app_config().video_tracks = "all"; }
    } keep;
    list({film});
    // Custom aimed at the main track, which its tolerance holds; the
    // commentary stands 4.5 dB over it.
    window.app->target_entry_var.set(
        qt(core::format_real(std::round(measure_loudness(main).integrated_lufs * 10) / 10)));
    window.app->ceiling_entry_var.set("-1");
    auto& table = *window.app->file_table;
    const auto tooltip = [&] {
        return table.data(table.index(table.row_of(film), COLUMN_STATUS), Qt::ToolTipRole)
            .toString()
            .toStdString();
    };
    core::app_config().video_tracks = "all";
    window.app->check_button->click();
    ASSERT_TRUE(run_to_end());
    EXPECT_EQ(table.state_at(table.row_of(film)), FileState::fail);
    EXPECT_NE(tooltip().find("\u2717 Ceiling: track 2 (Commentary): "), std::string::npos)
        << tooltip();
    EXPECT_EQ(tooltip().find("track 1"), std::string::npos) << "the main track holds";
    core::app_config().video_tracks = "1";
    window.app->check_button->click();
    ASSERT_TRUE(run_to_end());
    EXPECT_EQ(table.state_at(table.row_of(film)), FileState::pass) << tooltip();
}

// The graph of a minute of quiet bed with ten loud seconds in the middle:
// one value every 100 ms, and its highest is the loudness of the loud part,
// as the meter reads that part alone.
TEST_F(ResultsTest, GraphShowsTheShortTermLoudnessOfTheSelectedFile) {
    const std::string loud_part = "0.5*sin(2*PI*1000*t)";
    const auto file = utf8(media.path() / "minute.wav");
    make_signal("if(between(t,25,35)," + loud_part + ",0.01*(2*random(0)-1))", 48000, 60,
                "pcm_s16le", file);
    const auto part = utf8(media.path() / "part.wav");
    make_signal(loud_part, 48000, 10, "pcm_s16le", part);
    audio::FFMpegProcessor meter(FFMPEG_DIR, nullptr);
    const auto reading = meter.analyze(part);
    ASSERT_TRUE(reading.input_loudness);

    list({file});
    auto* graph = window.app->loudness_graph;
    select(file);
    EXPECT_FALSE(graph->series()) << "nothing measured yet";
    window.app->target_entry_var.set("-14");
    window.app->ceiling_entry_var.set("-1");
    window.app->start_button->click();
    ASSERT_TRUE(run_to_end());

    ASSERT_TRUE(graph->series()) << "drawn when the file finished";
    const auto& series = *graph->series();
    EXPECT_EQ(series.input.size(), 600u);
    EXPECT_EQ(series.output.size(), 600u);
    const float highest = *std::max_element(series.input.begin(), series.input.end());
    EXPECT_NEAR(highest, reading.input_loudness->integrated_lufs, 0.1);
    EXPECT_EQ(series.target_lufs, -14.0);
    EXPECT_EQ(series.ceiling_dbtp, -1.0);
    EXPECT_EQ(series.peak_dbtp, table().outcome_at(0)->output_loudness->true_peak_dbtp);
    EXPECT_NE(graph->accessibleDescription().toStdString().find("minute.wav"), std::string::npos);

    // Never more than one point a pixel column, the loudest step in each.
    const auto columns = gui::LoudnessGraph::column_values(series.input, 250);
    ASSERT_EQ(columns.size(), 250u);
    EXPECT_EQ(*std::max_element(columns.begin(), columns.end()), highest);
    EXPECT_EQ(gui::LoudnessGraph::column_values(series.input, 1000), series.input)
        << "fewer steps than columns: every step";

    // Saved as a picture from its context menu's action.
    window.desktop->save_file = qt(utf8(media.path() / "graph"));
    window.app->save_graph();
    QImage saved(qt(utf8(media.path() / "graph.png")));
    EXPECT_FALSE(saved.isNull());
    EXPECT_GE(saved.width(), 800);

    window.app->file_listbox->selectionModel()->clearCurrentIndex();
    EXPECT_FALSE(graph->series());
}

// The status line's accessible text is what it shows, after a batch and
// after the language changes.
TEST_F(ResultsTest, StatusLineReadsWhatItShowsInEveryLanguage) {
    // A file that is no audio fails, so that the closing line counts.
    const std::string broken = utf8(media.path() / "broken.wav");
    write_file(broken, "not audio");
    list({audio("a.wav"), broken});
    window.app->analyze_button->click();
    ASSERT_TRUE(run_to_end());
    const auto heard = [&] {
        return QAccessible::queryAccessibleInterface(window.app->status_bar)
            ->text(QAccessible::Name);
    };
    EXPECT_EQ(heard(), window.app->status_bar->text());
    EXPECT_EQ(heard().toStdString(), "Completed: 1 done, 1 failed");
    // A new language (as the options dialog applies it, for a theme too)
    // says the same closing line in its own words.
    for (const char* language : {"de_DE", "pl_PL", "sv_SE", "en_US"}) {
        core::app_config().language = language;
        window.app->apply_language();
        const std::string expected =
            i18n::get_text("status_finished_counts",
                           {{"status", i18n::get_text("status_completed")},
                            {"counts", i18n::get_text("outcome_done", {{"count", 1LL}}) + ", " +
                                           i18n::get_text("outcome_failed", {{"count", 1LL}})}});
        EXPECT_EQ(heard().toStdString(), expected) << language;
        EXPECT_EQ(heard(), window.app->status_bar->text());
    }
    // Listing a file replaces the closing line, in whichever language.
    list({audio("b.wav")});
    core::app_config().language = "de_DE";
    window.app->apply_language();
    EXPECT_EQ(heard().toStdString(), i18n::get_text("status_files_selected", {{"count", 3LL}}));
}

}  // namespace
}  // namespace sonavel::testing
