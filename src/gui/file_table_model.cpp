/*
 * Holds the rows of a table of audio files and answers a Qt view's questions about them: text,
 * tooltips, colours, alignment and headings. Rows are appended in the order of listing and found
 * again by path through a map from path to row number, which is brought up to date after each
 * insertion, removal and sort. While a batch runs, states and outcomes come in by path and replace
 * what the row held; a re-sort they make necessary waits until settle_sort is called. Cell text is
 * built on demand from the row's outcome and the language's texts, so a change of language needs
 * no change to the rows. The same rows are also given out as outcomes for a report.
 */
#include "gui/file_table_model.h"

#include <algorithm>
#include <functional>

#include "audio/loudness_meter.h"
#include "batch/file_walk.h"
#include "core/number_format.h"
#include "gui/qt_text.h"
#include "lossless/gain.h"

namespace sonavel::gui {

namespace {

using Reading = std::optional<audio::LoudnessReading>;

// A figure the meter could not take is shown as a dash, so that it does not
// read as a figure left out.
const QString NO_FIGURE = QStringLiteral("\u2013");

// An Opus file's R128 gain, in steps of 1/256 dB, as a gain in dB.
std::optional<std::string> r128_in_db(const std::string& value) {
    // A value of "-512" is -512 / 256 = -2 dB. Text that is not a number gives nothing, and the
    // callers then fall back on the tag as written.
    const auto steps = core::parse_decimal(value);
    if (!steps) return std::nullopt;
    return audio::format_fixed(*steps / 256.0, 2) + " dB";
}

// The track gain a file's loudness tags hold: ReplayGain's as written
// ("-6.54 dB"), an Opus file's R128 gain in dB (its tooltip says that it
// counts from -23 LUFS).
QString tagged_gain(const batch::FileOutcome& outcome) {
    // The first of the two tags in the outcome's own order decides. An R128 value that does not
    // parse is shown raw rather than left blank.
    for (const auto& [name, value] : outcome.loudness_tags) {
        if (name == "REPLAYGAIN_TRACK_GAIN") return qt(value);
        if (name == "R128_TRACK_GAIN") return qt(r128_in_db(value).value_or(value));
    }
    return {};
}

// The levels of a reading in the language's lines, for the tooltip of its
// figures.
QString levels_lines(QString lines, const audio::LoudnessReading& reading) {
    // `lines` is a copy, so filling in the placeholders leaves the language's template whole for
    // the next tooltip. A placeholder that a translation leaves out is simply not filled.
    const auto& levels = reading.levels;
    const std::pair<const char*, double> figures[] = {{"{momentary}", levels.max_momentary_lufs},
                                                      {"{short_term}", levels.max_short_term_lufs},
                                                      {"{peak}", levels.sample_peak_dbfs},
                                                      {"{rms}", levels.rms_dbfs},
                                                      {"{noise_floor}", levels.noise_floor_dbfs}};
    for (const auto& [placeholder, value] : figures)
        lines.replace(QLatin1String(placeholder),
                      std::isfinite(value) ? qt(audio::format_fixed(value, 2)) : NO_FIGURE);
    return lines;
}

// Every loudness tag, one a line, for the gain's tooltip.
QString tags_lines(const batch::FileOutcome& outcome) {
    QStringList lines;
    for (const auto& [name, value] : outcome.loudness_tags) {
        std::string line = name + " = " + value;
        // The prefix takes in other R128 tags besides the track gain. The raw value stays in
        // front, with the converted gain in brackets after it.
        if (name.starts_with("R128_"))
            if (const auto db = r128_in_db(value)) line += " (" + *db + " from -23 LUFS)";
        lines << qt(line);
    }
    return lines.join(QLatin1Char('\n'));
}

// The member pointer picks which figure to read. Nothing is returned only when there is no
// reading; a figure that is infinite or not a number passes through, so callers test it with
// isfinite.
std::optional<double> reading_figure(const Reading& reading,
                                     double audio::LoudnessReading::*field) {
    if (!reading) return std::nullopt;
    return (*reading).*field;
}

// The status word of a row as the report writes it.
std::string report_status(FileState state) {
    // States without a word of their own here, such as waiting, analyzing or on_target, give empty
    // text; report_outcome treats on_target separately.
    switch (state) {
        case FileState::done:
            return "done";
        case FileState::off_target:
            return "off-target";
        case FileState::failed:
            return "failed";
        case FileState::skipped:
            return "skipped";
        case FileState::cancelled:
            return "cancelled";
        case FileState::pass:
            return "pass";
        case FileState::fail:
            return "fail";
        default:
            return "";
    }
}

}  // namespace

// The switch has no default, so a compiler can warn when a new state is added without a symbol.
// The return after it covers values outside the enumeration.
QString FileTableModel::symbol_of(FileState state) {
    switch (state) {
        case FileState::listed:
            return {};
        case FileState::waiting:
            return QStringLiteral("\u2026");  // …
        case FileState::analyzing:
        case FileState::normalizing:
            return QStringLiteral("\u25B6");  // ▶
        case FileState::done:
        case FileState::on_target:
        case FileState::pass:
            return QStringLiteral("\u2713");  // ✓
        case FileState::off_target:
            return QStringLiteral("\u26A0");  // ⚠
        case FileState::failed:
        case FileState::fail:
            return QStringLiteral("\u2717");  // ✗
        case FileState::skipped:
            return QStringLiteral("\u21B7");  // ↷
        case FileState::cancelled:
            return QStringLiteral("\u25A0");  // ■
    }
    return {};
}

int FileTableModel::rowCount(const QModelIndex& parent) const {
    // The table is flat: a valid parent is a cell, and cells have no children. Qt expects 0 there,
    // or a view could take the rows for a tree.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int FileTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : COLUMN_COUNT;
}

// Gives the raw number behind a cell, for display and for sorting. Columns that hold text, and
// rows without an outcome or reading, give nothing.
std::optional<double> FileTableModel::figure(const Row& row, int column) const {
    if (!row.outcome) return std::nullopt;
    using R = audio::LoudnessReading;
    const Reading& in = row.outcome->input_loudness;
    const Reading& out = row.outcome->output_loudness;
    switch (column) {
        case COLUMN_INPUT_LUFS:
            return reading_figure(in, &R::integrated_lufs);
        case COLUMN_INPUT_TP:
            return reading_figure(in, &R::true_peak_dbtp);
        case COLUMN_INPUT_LRA:
            return reading_figure(in, &R::range_lu);
        case COLUMN_OUTPUT_LUFS:
            return reading_figure(out, &R::integrated_lufs);
        case COLUMN_OUTPUT_TP:
            return reading_figure(out, &R::true_peak_dbtp);
        default:
            return std::nullopt;
    }
}

// Builds the text of one cell. Sorting by name, status or gain compares this same text, so a
// change of wording here can also change the order of rows.
QVariant FileTableModel::display(const Row& row, int column) const {
    switch (column) {
        case COLUMN_NAME:
            return row.name;
        case COLUMN_STATUS:
            // This return must come first: the state names begin with the one after listed, hence
            // the minus one below, which for listed would wrap round to a huge index.
            if (row.state == FileState::listed) return QString();
            return symbol_of(row.state) + QLatin1Char(' ') +
                   texts_.states[static_cast<std::size_t>(row.state) - 1];
        case COLUMN_GAIN: {
            if (!row.outcome) return QString();
            // A gain changed in place, or taken back: by how much (the
            // panel says in how many steps).
            if (row.outcome->lossless_gain_db)
                return qt(lossless::change_text(*row.outcome->lossless_gain_db, std::nullopt));
            // The order must match that of texts_.gains, since the position found here is the
            // index there. A mode that is not in the list is shown as it stands at the end of this
            // case.
            static const char* const GAINS[] = {"linear", "limited", "lowered", "dynamic"};
            for (std::size_t i = 0; i < std::size(GAINS); ++i)
                if (row.outcome->mode_used == GAINS[i]) return texts_.gains[i];
            // A tag batch's row, or an analysis of a tagged file: the gain
            // its tags hold.
            if (row.outcome->mode_used.empty()) return tagged_gain(*row.outcome);
            return qt(row.outcome->mode_used);
        }
        default: {
            if (!row.outcome) return QString();
            const bool of_input = column == COLUMN_INPUT_LUFS || column == COLUMN_INPUT_TP ||
                                  column == COLUMN_INPUT_LRA;
            // Three cases are kept apart: no reading leaves the cell empty, a reading without a
            // finite figure shows the dash, and the rest show the number.
            if (!(of_input ? row.outcome->input_loudness : row.outcome->output_loudness))
                return QString();  // not metered: an analysis has no output
            const auto value = figure(row, column);
            if (!value || !std::isfinite(*value)) return NO_FIGURE;  // the meter heard nothing
            const QString shown =
                qt(audio::format_fixed(*value, column == COLUMN_INPUT_LRA ? 1 : 2));
            // Only the two integrated loudness columns can carry the dual mono wording; peaks and
            // range are shown plain.
            const bool counted = column == COLUMN_INPUT_LUFS    ? row.outcome->input_as_dual_mono
                                 : column == COLUMN_OUTPUT_LUFS ? row.outcome->output_as_dual_mono
                                                                : false;
            return counted ? QString(texts_.dual_mono).replace(QStringLiteral("{figure}"), shown)
                           : shown;
        }
    }
}

// A limit without a title in the language's texts is shown by its own key, so a verdict still
// names what it judged.
QString FileTableModel::limit_title(const std::string& limit) const {
    const auto found = texts_.limit_titles.find(limit);
    return found != texts_.limit_titles.end() ? found->second : qt(limit);
}

// The row must have an outcome, which is dereferenced unchecked; both callers in data() test for
// it first.
QString FileTableModel::status_details(const Row& row) const {
    const batch::FileOutcome& outcome = *row.outcome;
    QStringList lines;
    // A check lists the limits that fail; a normalization every limit its
    // output was judged by.
    for (const auto& verdict : outcome.verdicts) {
        if (row.state == FileState::fail && verdict.holds) continue;
        lines << QString(verdict.holds ? texts_.limit_holds : texts_.limit_fails)
                     .replace(QStringLiteral("{limit}"), limit_title(verdict.limit))
                     .replace(QStringLiteral("{figure}"), qt(verdict.figure));
    }
    // Why it failed, was skipped or missed; a check's failure beyond its limits.
    const bool limits_say_it = row.state == FileState::fail && !lines.isEmpty() &&
                               outcome.error.find("could not be measured") == std::string::npos;
    // The error goes above the verdicts. For a failed check with limits listed it is left out as a
    // repetition, unless it contains "could not be measured": that text is matched literally, so
    // rewording the error where it is made would drop it from here. A row that passed does not
    // show its error.
    if (!outcome.error.empty() && !limits_say_it && row.state != FileState::pass)
        lines.prepend(qt(outcome.error));
    return lines.join(QLatin1Char('\n'));
}

QVariant FileTableModel::data(const QModelIndex& index, int role) const {
    // Rejects indexes beyond the table before rows_ is accessed, so the code below can use the row
    // and column unchecked.
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= COLUMN_COUNT) return {};
    const Row& row = rows_[static_cast<std::size_t>(index.row())];
    const int column = index.column();
    switch (role) {
        case Qt::DisplayRole:
            return display(row, column);
        case Qt::AccessibleTextRole:
            // A screen reader hears what the tooltip shows: a check's failed
            // limits, or why a file failed.
            if (column == COLUMN_STATUS && row.outcome) {
                const QString details = status_details(row);
                if (!details.isEmpty())
                    return display(row, column).toString() + QStringLiteral(": ") +
                           QString(details).replace(QLatin1Char('\n'), QStringLiteral("; "));
            }
            return display(row, column);
        case Qt::ToolTipRole:
            // The cell shows just the base name, so the tooltip is what tells apart files of the
            // same name in different folders.
            if (column == COLUMN_NAME) return qt(row.path);
            if (column == COLUMN_STATUS && row.outcome) {
                const QString details = status_details(row);
                if (!details.isEmpty()) return details;
            }
            if (column == COLUMN_GAIN && row.outcome && !row.outcome->loudness_tags.empty())
                return tags_lines(*row.outcome);
            // The range test relies on the five figure columns standing side by side, the three of
            // the input before the two of the output.
            if (column >= COLUMN_INPUT_LUFS && column <= COLUMN_OUTPUT_TP && row.outcome) {
                const bool of_input = column <= COLUMN_INPUT_LRA;
                const auto& reading =
                    of_input ? row.outcome->input_loudness : row.outcome->output_loudness;
                // A reading that is not measurable gets no tooltip, since its lines would have
                // little to show.
                if (reading && reading->measurable()) return levels_lines(texts_.levels, *reading);
            }
            return {};
        case Qt::ForegroundRole:
            if (column != COLUMN_STATUS) return {};
            switch (row.state) {
                case FileState::analyzing:
                case FileState::normalizing:
                    return colours_.running;
                case FileState::done:
                case FileState::on_target:
                case FileState::pass:
                    return colours_.done;
                case FileState::off_target:
                    return colours_.off_target;
                case FileState::failed:
                case FileState::fail:
                    return colours_.failed;
                case FileState::listed:
                    return {};
                // Waiting, skipped and cancelled rows end up here.
                default:
                    return colours_.quiet;
            }
        case Qt::TextAlignmentRole:
            // headerData aligns its headings by the same three columns; change both together or
            // headings and figures no longer line up.
            return QVariant::fromValue(column == COLUMN_NAME || column == COLUMN_STATUS ||
                                               column == COLUMN_GAIN
                                           ? Qt::AlignLeft | Qt::AlignVCenter
                                           : Qt::AlignRight | Qt::AlignVCenter);
        default:
            return {};
    }
}

QVariant FileTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= COLUMN_COUNT) return {};
    if (role == Qt::DisplayRole) return texts_.headings[static_cast<std::size_t>(section)];
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(section == COLUMN_NAME || section == COLUMN_STATUS ||
                                           section == COLUMN_GAIN
                                       ? Qt::AlignLeft | Qt::AlignVCenter
                                       : Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

void FileTableModel::set_texts(FileTableTexts texts) {
    texts_ = std::move(texts);
    emit headerDataChanged(Qt::Horizontal, 0, COLUMN_COUNT - 1);
    // With no rows, index(0, 0) would be invalid, so the signal is sent only when there are cells
    // to repaint.
    if (!rows_.empty()) emit dataChanged(index(0, 0), index(rowCount() - 1, COLUMN_COUNT - 1));
    // Only these two columns sort by translated words. File names and figures keep their order
    // whatever the language.
    if (sort_column_ == COLUMN_STATUS || sort_column_ == COLUMN_GAIN) sort_rows();
}

void FileTableModel::set_colours(const FileStateColours& colours) {
    colours_ = colours;
    if (!rows_.empty())
        emit dataChanged(index(0, COLUMN_STATUS), index(rowCount() - 1, COLUMN_STATUS),
                         {Qt::ForegroundRole});
}

// The paths must not be listed yet: the map keeps one row number for a path, so a second row with
// the same path would take over the updates meant for the first.
void FileTableModel::append_rows(const std::vector<std::string>& paths) {
    if (paths.empty()) return;
    const int first = rowCount();
    // Qt wants the last row inclusive: with 3 rows present and 2 added, the range is 3 to 4. The
    // empty list is turned away above because it would make the last row smaller than the first.
    beginInsertRows({}, first, first + static_cast<int>(paths.size()) - 1);
    rows_.reserve(rows_.size() + paths.size());
    for (const auto& path : paths) {
        row_of_path_[path] = static_cast<int>(rows_.size());
        // The running number is fixed for the life of the row and not taken back on removal, so it
        // stays unique. Sorting uses it to break ties and to recognise a row after it has moved.
        rows_.push_back(
            {path, qt(batch::base_name(path)), next_listed_++, FileState::listed, {}, {}});
    }
    endInsertRows();
    // Sorting announces a layout change of its own, so it has to wait until the insertion is
    // closed.
    if (sort_column_ >= 0) sort_rows();
}

// Takes row numbers in any order, with repeats. For {2, 5, 3, 5} the list becomes 5, 3, 2, which
// is removed as the runs 5 to 5 and 2 to 3. Going downwards keeps the numbers still to be handled
// valid, as each erasure shifts only the rows below it in the table.
void FileTableModel::remove_rows(std::vector<int> rows) {
    std::sort(rows.begin(), rows.end(), std::greater<>());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    if (rows.empty()) return;
    // From the highest row down, one run of neighbours at a time.
    for (std::size_t i = 0; i < rows.size();) {
        std::size_t j = i;
        while (j + 1 < rows.size() && rows[j + 1] == rows[j] - 1) ++j;
        const int last = rows[i];
        const int first = rows[j];
        // A run that reaches outside the table is skipped whole, its valid rows included: in a
        // table of 5 rows, asking for 4 and 5 removes neither.
        if (first >= 0 && last < rowCount()) {
            beginRemoveRows({}, first, last);
            // The paths are read from the rows, so the map entries have to go before the rows do.
            for (int row = first; row <= last; ++row)
                row_of_path_.erase(rows_[static_cast<std::size_t>(row)].path);
            rows_.erase(rows_.begin() + first, rows_.begin() + last + 1);
            endRemoveRows();
        }
        i = j + 1;
    }
    // The last number is the smallest one. Rows in front of it have not moved, so their map
    // entries still hold.
    reindex(static_cast<std::size_t>(std::max(0, rows.back())));
}

void FileTableModel::reindex(std::size_t from) {
    for (std::size_t row = from; row < rows_.size(); ++row)
        row_of_path_[rows_[row].path] = static_cast<int>(row);
}

// Gives -1 for a path that is not listed, which update_row takes as a sign to do nothing.
int FileTableModel::row_of(const std::string& path) const {
    const auto found = row_of_path_.find(path);
    return found == row_of_path_.end() ? -1 : found->second;
}

// State, outcome and target are replaced together, so nothing of an earlier run lingers beside the
// new state.
void FileTableModel::update_row(const std::string& path, FileState state,
                                std::optional<batch::FileOutcome> outcome,
                                std::optional<BatchTarget> target) {
    const int row = row_of(path);
    if (row < 0) return;  // removed while its batch ran
    Row& entry = rows_[static_cast<std::size_t>(row)];
    entry.state = state;
    entry.outcome = std::move(outcome);
    entry.target = target;
    emit dataChanged(index(row, 0), index(row, COLUMN_COUNT - 1));
    // The name cannot change here and the order of listing has no key, so neither calls for a new
    // sort. For the other columns the sort is only noted, and the row keeps its place until
    // settle_sort.
    if (sort_column_ > COLUMN_NAME) sort_pending_ = true;
}

void FileTableModel::settle_sort() {
    if (!sort_pending_) return;
    sort_pending_ = false;
    sort_rows();
}

void FileTableModel::set_state(const std::string& path, FileState state) {
    // Setting a bare state also clears the outcome, so the figures of a previous run disappear
    // from the row.
    update_row(path, state, std::nullopt, std::nullopt);
}

void FileTableModel::set_outcome(const std::string& path, FileState state,
                                 batch::FileOutcome outcome, BatchTarget target) {
    update_row(path, state, std::move(outcome), target);
}

// The row number must be in range. A row without an outcome still gives an entry, holding its path
// and the status word, which is empty for a file that is only listed.
batch::FileOutcome FileTableModel::report_outcome(int row_index) const {
    const Row& row = rows_[static_cast<std::size_t>(row_index)];
    batch::FileOutcome outcome;
    if (row.outcome) outcome = *row.outcome;
    outcome.input = row.path;
    // A file on target says how its output was made.
    if (row.state != FileState::on_target || !row.outcome)
        outcome.status = report_status(row.state);
    return outcome;
}

std::vector<batch::FileOutcome> FileTableModel::outcomes() const {
    std::vector<batch::FileOutcome> list;
    list.reserve(rows_.size());
    // The list follows the order now shown, so a sorted table gives a sorted report.
    for (int row = 0; row < rowCount(); ++row) list.push_back(report_outcome(row));
    return list;
}

QStringList FileTableModel::names() const {
    QStringList names;
    names.reserve(static_cast<qsizetype>(rows_.size()));
    for (const Row& row : rows_) names << row.name;
    return names;
}

void FileTableModel::sort(int column, Qt::SortOrder order) {
    // A column outside the table, such as the -1 a view sends for no sorting, restores the order
    // of listing; the direction then has no effect.
    sort_column_ = column >= 0 && column < COLUMN_COUNT ? column : -1;
    sort_order_ = order;
    sort_rows();
}

void FileTableModel::sort_rows() {
    // A full sort also settles whatever update_row had put off.
    sort_pending_ = false;
    if (rows_.empty()) return;
    // The signal must come before the persistent indexes are read: a view may answer it by storing
    // its selection and current cell as such indexes, and those have to be moved too.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    // Row numbers lose their meaning once the rows are sorted, so each index is remembered by its
    // row's listing number instead.
    std::vector<long long> listed_before;
    listed_before.reserve(static_cast<std::size_t>(before.size()));
    for (const QModelIndex& index : before)
        listed_before.push_back(rows_[static_cast<std::size_t>(index.row())].listed_as);

    const int column = sort_column_;
    const bool descending = sort_order_ == Qt::DescendingOrder;
    // Rows without a value stay last either way; equal rows keep the order of listing.
    const auto key_less = [&](const Row& a, const Row& b) {
        if (column == COLUMN_NAME || column == COLUMN_STATUS || column == COLUMN_GAIN) {
            const QString ka = display(a, column).toString();
            const QString kb = display(b, column).toString();
            // If just one of the texts is empty, the row that has text comes first. This is
            // decided before the direction is looked at, which keeps the empty ones last in
            // descending order too.
            if (ka.isEmpty() != kb.isEmpty()) return std::optional<bool>(kb.isEmpty());
            int order = 0;
            if (column == COLUMN_NAME) {
                // natural_less answers only whether one name comes before the other, so it is
                // asked both ways; two refusals mean a tie, which is left to the listing number.
                const std::string na = ka.toStdString(), nb = kb.toStdString();
                order = batch::natural_less(na, nb) ? -1 : batch::natural_less(nb, na) ? 1 : 0;
            } else {
                order = QString::localeAwareCompare(ka, kb);
            }
            if (order == 0) return std::optional<bool>();
            return std::optional<bool>(descending ? order > 0 : order < 0);
        }
        // Numbers are compared rather than their shown text, so -23 comes before -9 when
        // ascending, and figures that round to the same text can still differ.
        const auto fa = figure(a, column);
        const auto fb = figure(b, column);
        const bool ha = fa && std::isfinite(*fa);
        const bool hb = fb && std::isfinite(*fb);
        // A missing figure and one that is not finite count alike as no value. Keeping NaN out of
        // the comparisons below also matters to std::sort, which needs a consistent order.
        if (ha != hb) return std::optional<bool>(ha);
        if (!ha || *fa == *fb) return std::optional<bool>();
        return std::optional<bool>(descending ? *fa > *fb : *fa < *fb);
    };
    // std::sort does not keep equal elements in place, so the unique listing number decides ties
    // and makes the result repeatable.
    std::sort(rows_.begin(), rows_.end(), [&](const Row& a, const Row& b) {
        if (column >= 0)
            if (const auto less = key_less(a, b)) return *less;
        return a.listed_as < b.listed_as;
    });
    reindex(0);

    // Leads from a listing number to the row's new place. If a selected cell was in row 0 with
    // number 7 and that row now stands at 3, its index becomes row 3 in the same column. The
    // lookup with at() finds each number because sorting neither adds nor removes rows.
    std::unordered_map<long long, int> row_of_listed;
    row_of_listed.reserve(rows_.size());
    for (std::size_t row = 0; row < rows_.size(); ++row)
        row_of_listed[rows_[row].listed_as] = static_cast<int>(row);
    QModelIndexList after;
    after.reserve(before.size());
    for (qsizetype i = 0; i < before.size(); ++i)
        after << index(row_of_listed.at(listed_before[static_cast<std::size_t>(i)]),
                       before[i].column());
    // Both lists must run in parallel, entry by entry. Without this step selections would stay at
    // their old row numbers and point to other files.
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

}  // namespace sonavel::gui
