// The rows of the file table: every listed file with what became of it in
// the last batch that ran it. Rows are added and removed in batches, so that
// a folder of a hundred thousand files is one model change, not one per
// file. Sorting reorders the rows; without a sort column they stand in the
// order they were listed in.
#pragma once

#include <QAbstractTableModel>
#include <QColor>
#include <QStringList>
#include <array>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "batch/report.h"

namespace sonavel::gui {

enum class FileState {
    listed,  // not run since it was listed
    waiting,
    analyzing,
    normalizing,
    done,
    on_target,  // already on target: copied or converted without gain
    off_target,
    failed,
    skipped,
    cancelled,
    // A check's verdicts: every limit of the specification holds, or not.
    pass,
    fail
};

// What the batch that ran a file aimed at.
struct BatchTarget {
    // None where the target is an RMS level or a peak, which the loudness
    // graph does not draw.
    std::optional<double> lufs;
    // The true-peak ceiling; none for a tag batch, which has no ceiling, and
    // for a sample-peak one.
    std::optional<double> tp;
};

enum FileColumn : int {
    COLUMN_NAME,
    COLUMN_STATUS,
    COLUMN_INPUT_LUFS,
    COLUMN_INPUT_TP,
    COLUMN_INPUT_LRA,
    COLUMN_OUTPUT_LUFS,
    COLUMN_OUTPUT_TP,
    COLUMN_GAIN,
    COLUMN_COUNT
};

// The words the table shows, in the window's language.
struct FileTableTexts {
    std::array<QString, COLUMN_COUNT> headings;
    // One for each FileState but `listed`, in the enum's order.
    std::array<QString, 11> states;
    // "linear", "limited", "lowered", "dynamic" as the table shows them.
    std::array<QString, 4> gains;
    // The tooltip of a side's figures: its levels, with the placeholders
    // {momentary}, {short_term}, {peak}, {rms} and {noise_floor}.
    QString levels;
    // A judged limit's line of the status tooltip, with the placeholders
    // {limit} and {figure}: one that holds, one that fails.
    QString limit_holds, limit_fails;
    // A loudness counted as dual mono, as its specification judged it, with
    // the placeholder {figure}.
    QString dual_mono;
    // The judged limits' names (audio::LimitVerdict::limit) as the window
    // shows them; a name not among them shows as it is.
    std::map<std::string, QString> limit_titles;
};

// Colours of the states besides the text and symbol that say the same.
struct FileStateColours {
    QColor running, done, off_target, failed, quiet;
};

class FileTableModel : public QAbstractTableModel {
  public:
    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    // Column -1 goes back to the order of listing.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    void set_texts(FileTableTexts texts);
    void set_colours(const FileStateColours& colours);
    void append_rows(const std::vector<std::string>& paths);
    // Rows in any order; each is removed once.
    void remove_rows(std::vector<int> rows);

    // Without a result (a batch starts, a file starts running, or Cancel
    // ended it); the figures of an earlier run go.
    void set_state(const std::string& path, FileState state);
    void set_outcome(const std::string& path, FileState state, batch::FileOutcome outcome,
                     BatchTarget target);
    // Rows whose state or figures changed move to their sorted places here,
    // once for many changes rather than once for each.
    void settle_sort();

    int row_of(const std::string& path) const;  // -1 when not listed
    const std::string& path_at(int row) const { return rows_[static_cast<std::size_t>(row)].path; }
    FileState state_at(int row) const { return rows_[static_cast<std::size_t>(row)].state; }
    const std::optional<batch::FileOutcome>& outcome_at(int row) const {
        return rows_[static_cast<std::size_t>(row)].outcome;
    }
    const std::optional<BatchTarget>& target_at(int row) const {
        return rows_[static_cast<std::size_t>(row)].target;
    }
    // The rows as they stand, for an export: a row never run has no status.
    std::vector<batch::FileOutcome> outcomes() const;
    batch::FileOutcome report_outcome(int row) const;
    QStringList names() const;

    // The symbol shown before a state's word.
    static QString symbol_of(FileState state);

  private:
    struct Row {
        std::string path;
        QString name;
        long long listed_as = 0;  // order of listing
        FileState state = FileState::listed;
        std::optional<batch::FileOutcome> outcome;
        std::optional<BatchTarget> target;
    };
    QVariant display(const Row& row, int column) const;
    // What a row's status says beyond its word: every limit judged, or why it
    // failed or was skipped.
    QString status_details(const Row& row) const;
    QString limit_title(const std::string& limit) const;
    std::optional<double> figure(const Row& row, int column) const;
    void update_row(const std::string& path, FileState state,
                    std::optional<batch::FileOutcome> outcome, std::optional<BatchTarget> target);
    void reindex(std::size_t from);
    void sort_rows();

    std::vector<Row> rows_;
    std::unordered_map<std::string, int> row_of_path_;
    FileTableTexts texts_;
    FileStateColours colours_;
    long long next_listed_ = 0;
    int sort_column_ = -1;
    bool sort_pending_ = false;
    Qt::SortOrder sort_order_ = Qt::AscendingOrder;
};

}  // namespace sonavel::gui
