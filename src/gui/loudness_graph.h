// The loudness graph of one file: its short-term loudness over time before
// and after normalization, the target as a line, the true peak against the
// ceiling, drawn in the theme's colours.
#pragma once

#include <QColor>
#include <QImage>
#include <QString>
#include <QWidget>
#include <optional>
#include <utility>
#include <vector>

namespace sonavel::gui {

struct GraphSeries {
    QString file_name;
    std::vector<float> input;   // short-term LUFS a step, empty when not measured
    std::vector<float> output;  // the same of the output, empty before normalization
    std::optional<double> target_lufs;
    std::optional<double> ceiling_dbtp;
    std::optional<double> peak_dbtp;  // the highest true peak of the output, else of the input
};

struct GraphTexts {
    QString placeholder;  // shown without a series
    QString input, output, target, time;
    QString peak;        // "{peak}" and "{ceiling}" filled in
    QString peak_alone;  // "{peak}" filled in, for a batch without a ceiling
};

struct GraphColours {
    QColor background, text, grid, input, output, target, over;
};

class LoudnessGraph : public QWidget {
  public:
    explicit LoudnessGraph(QWidget* parent = nullptr);

    void set_series(GraphSeries series);
    void clear();
    const std::optional<GraphSeries>& series() const { return series_; }
    void set_texts(GraphTexts texts);
    void set_colours(const GraphColours& colours);

    // The graph as it would be drawn at `size`, for saving and measuring.
    QImage picture(QSize size) const;

    // The values drawn across `columns` pixel columns: the loudest of the
    // steps that fall in each, so that a short burst is never thinned away;
    // at most one a column.
    static std::vector<float> column_values(const std::vector<float>& steps, int columns);

    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void draw(QPainter& painter, QRect area) const;
    void update_description();
    // The series' true peak, with its ceiling where the batch had one.
    QString peak_text(const GraphSeries& series) const;

    std::optional<GraphSeries> series_;
    // The LUFS the plot spans (bottom, top), worked out once per series.
    std::pair<double, double> span_{-40.0, -10.0};
    GraphTexts texts_;
    GraphColours colours_;
};

}  // namespace sonavel::gui
