// The results table's model on its own: what a row shows, sorting with
// figures missing, and rows found by their file after sorts and removals.
#include "gui/file_table_model.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QSignalSpy>
#include <cmath>

#include "gui/qt_text.h"

namespace sonavel::gui {
namespace {

batch::FileOutcome outcome_for(const std::string& path, double input_lufs,
                               std::optional<double> output_lufs) {
    batch::FileOutcome outcome;
    outcome.input = path;
    outcome.status = "done";
    audio::LoudnessReading in;
    in.integrated_lufs = input_lufs;
    in.true_peak_dbtp = std::isfinite(input_lufs) ? -3.456 : -INFINITY;
    in.range_lu = 5.04;
    outcome.input_loudness = in;
    if (output_lufs) {
        audio::LoudnessReading out = in;
        out.integrated_lufs = *output_lufs;
        outcome.output_loudness = out;
        outcome.mode_used = "lowered";
    }
    return outcome;
}

class FileTableModelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        FileTableTexts texts;
        for (int column = 0; column < COLUMN_COUNT; ++column)
            texts.headings[static_cast<std::size_t>(column)] = QString::number(column);
        texts.states = {"Waiting",    "Analyzing", "Normalizing", "Done",
                        "Off target", "Failed",    "Skipped",     "Cancelled"};
        texts.gains = {"lin", "lim", "low", "dyn"};
        texts.levels = "M {momentary} S {short_term} P {peak} R {rms} N {noise_floor}";
        model.set_texts(texts);
        model.set_colours({Qt::blue, Qt::darkGreen, Qt::darkYellow, Qt::red, Qt::gray});
        model.append_rows({"/m/Track 10.wav", "/m/Track 2.wav", "/m/silence.wav", "/m/new.wav"});
    }
    std::string shown(const std::string& path, int column) {
        return model.data(model.index(model.row_of(path), column), Qt::DisplayRole)
            .toString()
            .toStdString();
    }
    std::vector<std::string> names() {
        std::vector<std::string> list;
        for (const QString& name : model.names()) list.push_back(utf8(name));
        return list;
    }

    FileTableModel model;
};

TEST_F(FileTableModelTest, RowsShowFiguresDashesAndBlanks) {
    model.set_outcome("/m/Track 10.wav", FileState::done,
                      outcome_for("/m/Track 10.wav", -20.004, -16.0), {-16, -1});
    model.set_outcome("/m/silence.wav", FileState::failed,
                      outcome_for("/m/silence.wav", -INFINITY, std::nullopt), {-16, -1});
    model.set_state("/m/Track 2.wav", FileState::analyzing);
    const struct {
        std::string path;
        int column;
        std::string text;
    } cases[] = {
        {"/m/Track 10.wav", COLUMN_NAME, "Track 10.wav"},
        {"/m/Track 10.wav", COLUMN_STATUS, "\u2713 Done"},
        {"/m/Track 10.wav", COLUMN_INPUT_LUFS, "-20.00"},
        {"/m/Track 10.wav", COLUMN_INPUT_TP, "-3.46"},
        {"/m/Track 10.wav", COLUMN_INPUT_LRA, "5.0"},
        {"/m/Track 10.wav", COLUMN_OUTPUT_LUFS, "-16.00"},
        {"/m/Track 10.wav", COLUMN_GAIN, "low"},
        {"/m/silence.wav", COLUMN_INPUT_LUFS, "\u2013"},  // metered, nothing heard
        {"/m/silence.wav", COLUMN_OUTPUT_LUFS, ""},       // no output
        {"/m/Track 2.wav", COLUMN_STATUS, "\u25B6 Analyzing"},
        {"/m/Track 2.wav", COLUMN_INPUT_LUFS, ""},
        {"/m/new.wav", COLUMN_STATUS, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shown(c.path, c.column), c.text) << c.path << " column " << c.column;
    EXPECT_EQ(model.data(model.index(0, COLUMN_NAME), Qt::ToolTipRole).toString(),
              "/m/Track 10.wav");
    // A side's figures tell its levels; one that was not measured, a dash.
    batch::FileOutcome levelled = outcome_for("/m/Track 2.wav", -20.0, -16.0);
    levelled.output_loudness->levels = {-12.5, -14.25, -2.0, -18.123, -INFINITY};
    model.set_outcome("/m/Track 2.wav", FileState::done, levelled, {-16, -1});
    const auto tooltip = [&](int column) {
        return utf8(model.data(model.index(model.row_of("/m/Track 2.wav"), column), Qt::ToolTipRole)
                        .toString());
    };
    EXPECT_EQ(tooltip(COLUMN_OUTPUT_LUFS), "M -12.50 S -14.25 P -2.00 R -18.12 N \u2013");
    EXPECT_EQ(tooltip(COLUMN_OUTPUT_TP), tooltip(COLUMN_OUTPUT_LUFS));
    EXPECT_EQ(tooltip(COLUMN_INPUT_LUFS), "M \u2013 S \u2013 P \u2013 R \u2013 N \u2013");
    EXPECT_EQ(tooltip(COLUMN_GAIN), "");
    EXPECT_EQ(model.data(model.index(0, COLUMN_STATUS), Qt::ForegroundRole).value<QColor>(),
              QColor(Qt::darkGreen));
    EXPECT_EQ(model.data(model.index(2, COLUMN_STATUS), Qt::ForegroundRole).value<QColor>(),
              QColor(Qt::red));
    EXPECT_FALSE(model.data(model.index(0, COLUMN_NAME), Qt::ForegroundRole).isValid())
        << "only the status is coloured";

    // A new run of a file clears what the last one left.
    model.set_state("/m/Track 10.wav", FileState::waiting);
    EXPECT_EQ(shown("/m/Track 10.wav", COLUMN_OUTPUT_LUFS), "");
    EXPECT_FALSE(model.outcome_at(model.row_of("/m/Track 10.wav")));
}

TEST_F(FileTableModelTest, SortsWithMissingFiguresLastAndFindsRowsAfterward) {
    model.set_outcome("/m/Track 10.wav", FileState::done,
                      outcome_for("/m/Track 10.wav", -20, -16.2), {-16, -1});
    model.set_outcome("/m/Track 2.wav", FileState::done, outcome_for("/m/Track 2.wav", -30, -15.9),
                      {-16, -1});
    model.set_outcome("/m/silence.wav", FileState::done,
                      outcome_for("/m/silence.wav", -INFINITY, std::nullopt), {-16, -1});
    QSignalSpy layout(&model, &QAbstractItemModel::layoutChanged);

    const struct {
        int column;
        Qt::SortOrder order;
        std::vector<std::string> rows;
    } cases[] = {
        {COLUMN_OUTPUT_LUFS,
         Qt::AscendingOrder,
         {"Track 10.wav", "Track 2.wav", "silence.wav", "new.wav"}},
        {COLUMN_OUTPUT_LUFS,
         Qt::DescendingOrder,
         {"Track 2.wav", "Track 10.wav", "silence.wav", "new.wav"}},
        {COLUMN_INPUT_LUFS,
         Qt::AscendingOrder,
         {"Track 2.wav", "Track 10.wav", "silence.wav", "new.wav"}},
        {COLUMN_NAME,
         Qt::AscendingOrder,
         {"new.wav", "silence.wav", "Track 2.wav", "Track 10.wav"}},
        {-1, Qt::AscendingOrder, {"Track 10.wav", "Track 2.wav", "silence.wav", "new.wav"}},
    };
    for (const auto& c : cases) {
        model.sort(c.column, c.order);
        EXPECT_EQ(names(), c.rows) << "column " << c.column;
        for (int row = 0; row < model.rowCount(); ++row)
            EXPECT_EQ(model.row_of(model.path_at(row)), row);
    }
    EXPECT_EQ(layout.count(), static_cast<int>(std::size(cases)));

    // While sorted, a changed figure moves its row once the changes settle.
    model.sort(COLUMN_OUTPUT_LUFS, Qt::AscendingOrder);
    model.set_outcome("/m/Track 10.wav", FileState::done,
                      outcome_for("/m/Track 10.wav", -20, -15.0), {-16, -1});
    EXPECT_EQ(names()[0], "Track 10.wav") << "not before the changes settle";
    model.settle_sort();
    EXPECT_EQ(names(),
              (std::vector<std::string>{"Track 2.wav", "Track 10.wav", "silence.wav", "new.wav"}));

    // Removing rows in any order keeps every row findable.
    model.remove_rows({2, 0});
    EXPECT_EQ(names(), (std::vector<std::string>{"Track 10.wav", "new.wav"}));
    EXPECT_EQ(model.row_of("/m/Track 2.wav"), -1);
    EXPECT_EQ(model.row_of("/m/new.wav"), 1);
}

TEST_F(FileTableModelTest, ExportRowsCarryTheReportStatus) {
    model.set_outcome("/m/Track 10.wav", FileState::off_target,
                      outcome_for("/m/Track 10.wav", -20, -17), {-16, -1});
    model.set_state("/m/Track 2.wav", FileState::cancelled);
    const auto rows = model.outcomes();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].status, "off-target");
    EXPECT_EQ(rows[0].output_loudness->integrated_lufs, -17);
    EXPECT_EQ(rows[1].input, "/m/Track 2.wav");
    EXPECT_EQ(rows[1].status, "cancelled");
    EXPECT_FALSE(rows[1].input_loudness);
    EXPECT_EQ(rows[3].status, "") << "never run";
}

// What a judged row's status says beyond its word, to the eye (tooltip) and
// to a screen reader (its accessible text): a check's failed limits, a pass's
// held ones, a normalization's every limit, and why where a limit cannot say.
TEST(FileTableModelVerdicts, TheStatusNamesTheLimitsThatDecidedIt) {
    FileTableModel model;
    FileTableTexts texts;
    texts.states[static_cast<std::size_t>(FileState::off_target) - 1] = "Off target";
    texts.states[static_cast<std::size_t>(FileState::pass) - 1] = "Passes";
    texts.states[static_cast<std::size_t>(FileState::fail) - 1] = "Fails";
    texts.limit_holds = "+ {limit}: {figure}";
    texts.limit_fails = "- {limit}: {figure}";
    texts.limit_titles = {{"target", "Ziel"}, {"ceiling", "Obergrenze"}};
    model.set_texts(texts);
    const std::vector<audio::LimitVerdict> target_holds_ceiling_fails = {
        {"target", true, "-23.01 LUFS (-23.0 ±0.5 LU)"},
        {"ceiling", false, "-0.50 dBTP (max -1.0)"}};
    const std::vector<audio::LimitVerdict> both_hold = {
        {"target", true, "-23.01 LUFS (-23.0 ±0.5 LU)"},
        {"ceiling", true, "-2.00 dBTP (max -1.0)"},
        {"noise floor", true, "-70.00 dBFS (max -60.0)"}};
    const struct {
        FileState state;
        std::vector<audio::LimitVerdict> verdicts;
        std::string error;
        QString tooltip;
    } cases[] = {
        {FileState::fail, target_holds_ceiling_fails, "ceiling fails: -0.50 dBTP (max -1.0)",
         "- Obergrenze: -0.50 dBTP (max -1.0)"},
        {FileState::pass, both_hold, "",
         "+ Ziel: -23.01 LUFS (-23.0 ±0.5 LU)\n+ Obergrenze: -2.00 dBTP (max -1.0)\n"
         "+ noise floor: -70.00 dBFS (max -60.0)"},
        {FileState::fail,
         {{"target", false, "-inf LUFS (-23.0 ±0.5 LU)"}},
         "its loudness could not be measured; target fails: -inf LUFS (-23.0 ±0.5 LU)",
         "its loudness could not be measured; target fails: -inf LUFS (-23.0 ±0.5 LU)\n"
         "- Ziel: -inf LUFS (-23.0 ±0.5 LU)"},
        {FileState::off_target, target_holds_ceiling_fails, "a.wav is off target: ...",
         "a.wav is off target: ...\n+ Ziel: -23.01 LUFS (-23.0 ±0.5 LU)\n"
         "- Obergrenze: -0.50 dBTP (max -1.0)"},
    };
    model.append_rows({"/m/a.wav"});
    const QModelIndex status = model.index(0, COLUMN_STATUS);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tooltip.toStdString());
        batch::FileOutcome outcome;
        outcome.input = "/m/a.wav";
        outcome.verdicts = c.verdicts;
        outcome.error = c.error;
        model.set_outcome("/m/a.wav", c.state, outcome, {});
        EXPECT_EQ(status.data(Qt::ToolTipRole).toString(), c.tooltip);
        EXPECT_EQ(status.data(Qt::AccessibleTextRole).toString(),
                  status.data(Qt::DisplayRole).toString() + ": " +
                      QString(c.tooltip).replace('\n', "; "));
    }
}

}  // namespace
}  // namespace sonavel::gui
