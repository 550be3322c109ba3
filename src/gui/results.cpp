// What the window shows of a batch's results: the table's words, colours
// and column widths, the graph of the current file, the export.
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMainWindow>
#include <QMenu>
#include <QTreeView>
#include <QUrl>
#include <array>

#include "batch/certificate.h"
#include "batch/file_walk.h"
#include "batch/spec_texts.h"
#include "core/config.h"
#include "gui/file_table_model.h"
#include "gui/loudness_graph.h"
#include "gui/qt_text.h"
#include "gui/sonavel_app.h"
#include "i18n/language_store.h"
#include "theme/palettes.h"

namespace sonavel::gui {

namespace {

// Turns the outcomes held by the table model into what the window shows and saves: translated
// words, colours and widths for the table, curves for the graph, and report, certificate and
// picture files. Outcomes are read by row, and a row without one has nothing to draw, open or
// certify. Texts reach the model before the columns are measured, since the widths follow the
// headings of the loaded language. The save methods share one path: ask for a file, stop on an
// empty answer, add a missing extension, write, and show an error when writing fails.
QString text(const char* key) { return qt(i18n::get_text(key)); }

// Colours that read on the table's background of a light or a dark theme.
struct Signals {
    // Also the colour of the graph's target line, as `failed` is of what goes over.
    const char* done;
    const char* off_target;
    const char* failed;
};
constexpr Signals LIGHT_SIGNALS{"#15803d", "#a15c07", "#b91c1c"};
constexpr Signals DARK_SIGNALS{"#4ade80", "#fbbf24", "#f87171"};

// The words of the states after `listed`, in FileState's order.
constexpr std::array<const char*, 11> STATE_KEYS{
    "file_status_waiting", "file_status_analyzing", "file_status_normalizing",
    "file_status_done",    "file_status_on_target", "file_status_off_target",
    "file_status_failed",  "file_status_skipped",   "file_status_cancelled",
    "file_status_pass",    "file_status_fail"};

// Every limit a specification can judge (audio::LimitVerdict::limit).
constexpr std::array<const char*, 10> LIMITS{
    "target",      "ceiling", "max short-term", "max momentary", "loudness range",
    "noise floor", "format",  "sample rate",    "bit rate",      "channels"};

// Qt splits the entries at ";;" and hands back the chosen one, from which with_extension takes the
// suffix, so each entry keeps a single "*." pattern.
const char* const EXPORT_FILTERS = "CSV (*.csv);;JSON (*.json)";

// A path the user chose, with the extension of the chosen kind when it has none.
QString with_extension(QString path, const QString& filter) {
    // Any suffix counts, even one foreign to the filter: "take.wav" stays as it is under "CSV
    // (*.csv)".
    if (!QFileInfo(path).suffix().isEmpty()) return path;
    const qsizetype star = filter.indexOf(QStringLiteral("*."));
    if (star < 0) return path;
    // The star itself is dropped and the dot kept. In "CSV (*.csv)" the star is at 5 and the
    // bracket at 10, so 4 characters from position 6 give ".csv".
    return path + filter.mid(star + 1, filter.indexOf(QLatin1Char(')'), star) - star - 1);
}

}  // namespace

// Runs on each change of language, through apply_language, and replaces the texts of the table and
// the graph as whole sets.
void SonavelApp::apply_table_texts() {
    FileTableTexts texts;
    texts.headings = {text("file_list_header_filename"), text("table_header_status"),
                      text("table_header_input_lufs"),   text("table_header_input_tp"),
                      text("table_header_lra"),          text("table_header_output_lufs"),
                      text("table_header_output_tp"),    text("table_header_gain")};
    // Index 0 here is the state after `listed`, so a text's index is one less than its FileState
    // value.
    for (std::size_t i = 0; i < STATE_KEYS.size(); ++i) texts.states[i] = text(STATE_KEYS[i]);
    texts.gains = {text("gain_linear"), text("gain_limited"), text("gain_lowered"),
                   text("gain_dynamic")};
    texts.levels = text("table_levels_tooltip");
    texts.limit_holds = text("table_limits_tooltip_holds");
    texts.limit_fails = text("table_limits_tooltip_fails");
    texts.dual_mono = text("table_figure_dual_mono");
    // Keyed by the untranslated limit name, so that a verdict finds its title in whatever language
    // is loaded.
    for (const char* limit : LIMITS) texts.limit_titles[limit] = qt(batch::limit_title(limit));
    file_table->set_texts(std::move(texts));
    // Must follow set_texts: the measuring reads the headings back from the model.
    fit_table_columns();

    GraphTexts graph;
    graph.placeholder = text("graph_no_file");
    graph.input = text("graph_input");
    graph.output = text("graph_output");
    graph.target = text("graph_target");
    graph.time = text("graph_time_axis");
    graph.peak = text("graph_peak");
    graph.peak_alone = text("graph_peak_alone");
    loudness_graph->set_texts(std::move(graph));
}

// Every column but the name is as wide as its heading or its widest word
// needs; the name takes the rest, its middle elided.
void SonavelApp::fit_table_columns() {
    QHeaderView* header = file_listbox->header();
    // Style sheets can change the font, and they take effect on polishing; measured earlier, the
    // widths could belong to another font.
    file_listbox->ensurePolished();
    const QFontMetrics body = file_listbox->fontMetrics();
    const QFontMetrics heading = header->fontMetrics();
    // Room for the sort arrow and the cell's padding.
    constexpr int HEADING_EXTRA = 34;
    constexpr int CELL_EXTRA = 18;
    header->setSectionResizeMode(COLUMN_NAME, QHeaderView::Stretch);
    // Each width starts from the heading and only grows. A heading of 60 pixels gives 94, which a
    // sample of 50 leaves alone (68), while one of 90 raises it to 108.
    for (int column = COLUMN_STATUS; column < COLUMN_COUNT; ++column) {
        int width =
            heading.horizontalAdvance(
                file_table->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString()) +
            HEADING_EXTRA;
        QStringList samples;
        if (column == COLUMN_STATUS) {
            // The cell shows a symbol before the word, so both are measured; i + 1 skips `listed`,
            // which has no word.
            for (std::size_t i = 0; i < STATE_KEYS.size(); ++i)
                samples << FileTableModel::symbol_of(static_cast<FileState>(i + 1)) +
                               QLatin1Char(' ') + text(STATE_KEYS[i]);
        } else if (column == COLUMN_GAIN) {
            // And a gain changed in place, or a tag's.
            samples << text("gain_linear") << text("gain_limited") << text("gain_lowered")
                    << text("gain_dynamic") << QStringLiteral("+10.00 dB");
        } else if (column == COLUMN_INPUT_LUFS || column == COLUMN_OUTPUT_LUFS) {
            // A loudness counted as dual mono says so in its cell, which
            // must show whole where a dual-mono specification is chosen.
            const audio::DeliverySpec* spec = named_spec();
            // The plain figure is measured even under a dual-mono specification, as the marked
            // text is added to the samples and does not replace them. The result depends on the
            // chosen specification, so a change of it calls for a new measuring.
            samples << QStringLiteral("-100.00");
            if (spec && spec->dual_mono)
                samples << text("table_figure_dual_mono")
                               .replace(QStringLiteral("{figure}"), QStringLiteral("-100.00"));
        } else {
            samples << QStringLiteral("-100.00");
        }
        for (const QString& sample : samples)
            width = std::max(width, body.horizontalAdvance(sample) + CELL_EXTRA);
        // Fixed stops the user from dragging the column but still lets resizeSection set it, so
        // the name column keeps exactly what is left over.
        header->setSectionResizeMode(column, QHeaderView::Fixed);
        header->resizeSection(column, width);
    }
}

// Needs the palette from setup_styles, and the table and graph already created. The signal colours
// come from the light or dark set, the others from the theme's palette.
void SonavelApp::color_results() {
    const bool dark = theme::is_dark_mode(core::app_config().theme_mode);
    const Signals& marks = dark ? DARK_SIGNALS : LIGHT_SIGNALS;
    file_table->set_colours({QColor(qt(colors->accent)), QColor(marks.done),
                             QColor(marks.off_target), QColor(marks.failed),
                             QColor(qt(colors->disabled_fg))});
    GraphColours graph;
    graph.background = QColor(qt(colors->info_bg));
    graph.text = QColor(qt(colors->fg));
    graph.grid = QColor(qt(colors->separator));
    // Out of 255, so the grid lines let the background through, less so on a dark theme.
    graph.grid.setAlpha(dark ? 150 : 110);
    graph.input = QColor(qt(colors->disabled_fg));
    graph.output = QColor(qt(colors->accent));
    graph.target = QColor(marks.done);
    graph.over = QColor(marks.failed);
    loudness_graph->set_colours(graph);
}

// Follows the current row, not the selection: with several rows selected, the graph still shows
// one file.
void SonavelApp::update_graph() {
    const QModelIndex current = file_listbox->selectionModel()->currentIndex();
    const int row = current.isValid() ? current.row() : -1;
    // The range is tested before outcome_at is called, so neither -1 for no current row nor a row
    // past the end reaches the model.
    if (row < 0 || row >= file_table->rowCount() || !file_table->outcome_at(row)) {
        loudness_graph->clear();
        return;
    }
    const batch::FileOutcome& outcome = *file_table->outcome_at(row);
    GraphSeries series;
    series.file_name = qt(batch::base_name(outcome.input));
    // Either curve may be missing: a file that was only measured has no output loudness, and its
    // output series stays empty.
    if (outcome.input_loudness) series.input = outcome.input_loudness->short_term_lufs;
    if (outcome.output_loudness) series.output = outcome.output_loudness->short_term_lufs;
    if (const auto& target = file_table->target_at(row)) {
        series.target_lufs = target->lufs;
        series.ceiling_dbtp = target->tp;
    }
    // The peak shown is that of the output once there is one, and of the input otherwise.
    const auto& peak_of =
        outcome.output_loudness ? outcome.output_loudness : outcome.input_loudness;
    // Digital silence has a true peak of minus infinity, which has no place on a scale; the peak
    // then stays unset.
    if (peak_of && std::isfinite(peak_of->true_peak_dbtp))
        series.peak_dbtp = peak_of->true_peak_dbtp;
    // A peak or a target alone draws no graph; at least one curve is needed.
    if (series.input.empty() && series.output.empty()) {
        loudness_graph->clear();
        return;
    }
    loudness_graph->set_series(std::move(series));
}

// Both entries are added for any row, -1 included, and are disabled unless the row's outcome names
// an output that exists on disk. A skipped or failed file counts as having none, whatever path its
// outcome carries.
void SonavelApp::fill_table_menu(QMenu& menu, int row) {
    std::string output;
    if (row >= 0 && row < file_table->rowCount())
        if (const auto& outcome = file_table->outcome_at(row))
            if (outcome->status != "skipped" && outcome->status != "failed")
                output = outcome->output;
    const QString path = qt(output);
    QAction* open_file = menu.addAction(text("table_open_output"));
    QAction* open_folder = menu.addAction(text("table_open_output_folder"));
    const bool written = !output.empty() && QFileInfo::exists(path);
    open_file->setEnabled(written);
    open_folder->setEnabled(written);
    // The path is captured by value, because this method has returned by the time an entry is
    // triggered.
    connect(open_file, &QAction::triggered, this,
            [this, path] { desktop_->open_url(QUrl::fromLocalFile(path).toString()); });
    connect(open_folder, &QAction::triggered, this, [this, path] {
        desktop_->open_url(QUrl::fromLocalFile(QFileInfo(path).absolutePath()).toString());
    });
}

// `at` is in the viewport's coordinates, as the mouse event gives it. exec blocks until the menu
// closes, so the menu can live on the stack.
void SonavelApp::show_table_menu(int row, QPoint at) {
    QMenu menu(file_listbox);
    fill_table_menu(menu, row);
    menu.exec(file_listbox->viewport()->mapToGlobal(at));
}

void SonavelApp::show_table_menu_for_current_row() {
    const QModelIndex current = file_listbox->currentIndex();
    if (current.isValid()) file_listbox->scrollTo(current);  // a row scrolled away comes back
    // Taken after the scrolling, which moves the row. Without a current row, the menu opens at the
    // table's corner with row -1 and both entries disabled.
    const QRect cell = file_listbox->visualRect(current);
    show_table_menu(current.row(), current.isValid() ? cell.bottomLeft() : QPoint(0, 0));
}

void SonavelApp::show_save_error(const QString& path) {
    desktop_->show_error(root, text("save_error_title"),
                         qt(i18n::get_text("save_error_message", {{"file", utf8(path)}})));
}

void SonavelApp::export_results() {
    if (file_table->rowCount() == 0) return;
    QString chosen_filter;
    QString path = desktop_->choose_save_file(
        root, text("export_dialog_title"),
        QDir(QDir::homePath()).filePath(QStringLiteral("sonavel-results.csv")),
        QString::fromLatin1(EXPORT_FILTERS), &chosen_filter);
    if (path.isEmpty()) return;
    path = with_extension(path, chosen_filter);
    // A true result means that the writing failed, the reverse of the picture's save in
    // save_graph.
    if (batch::write_report(utf8(path), file_table->outcomes())) show_save_error(path);
}

void SonavelApp::save_certificate() {
    if (!certificate_batch_) return;
    // The files of the batch the certificate is of, as the table has them now.
    std::vector<batch::FileOutcome> outcomes;
    // Goes by path, since sorting or removing files changes the rows. A file no longer listed, or
    // without an outcome, is left out; if none remains, no dialog opens.
    for (const auto& path : certificate_files_) {
        const int row = file_table->row_of(path);
        if (row >= 0 && file_table->outcome_at(row))
            outcomes.push_back(file_table->report_outcome(row));
    }
    if (outcomes.empty()) return;
    QString path = desktop_->choose_save_file(
        root, text("certificate_dialog_title"),
        QDir(QDir::homePath()).filePath(QStringLiteral("sonavel-certificate.html")),
        QStringLiteral("HTML (*.html)"), nullptr);
    if (path.isEmpty()) return;
    path = with_extension(path, QStringLiteral("HTML (*.html)"));
    // A copy, so that the language of the moment goes into the certificate while the stored batch
    // stays as it was.
    batch::CertificateBatch batch = *certificate_batch_;
    batch.language = core::app_config().language;
    if (batch::write_certificate(utf8(path), batch, outcomes)) show_save_error(path);
}

void SonavelApp::save_graph() {
    const auto& series = loudness_graph->series();
    if (!series) return;
    QString chosen_filter;
    // Only the last suffix goes: "mix.v2.wav" suggests "mix.v2-loudness.png".
    const QString suggested =
        QFileInfo(series->file_name).completeBaseName() + QStringLiteral("-loudness.png");
    QString path = desktop_->choose_save_file(root, text("graph_save_png"),
                                              QDir(QDir::homePath()).filePath(suggested),
                                              QStringLiteral("PNG (*.png)"), &chosen_filter);
    if (path.isEmpty()) return;
    path = with_extension(path, QStringLiteral("PNG (*.png)"));
    // At least 800 by 400 pixels, whatever the window's size, so that it prints well.
    const QSize size = loudness_graph->size().expandedTo(QSize(800, 400));
    // Width and height are raised separately, so a graph of 600 by 500 is drawn at 800 by 500. The
    // format is named outright, so the file is a PNG whatever suffix the user typed.
    if (!loudness_graph->picture(size).save(path, "PNG")) show_save_error(path);
}

}  // namespace sonavel::gui
