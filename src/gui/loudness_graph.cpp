/*
 * Draws short-term loudness curves over time, with a target line, a legend and the true peak, and
 * puts the same facts into words for screen readers. A new series first yields its LUFS span,
 * which is kept beside it, then a new description and a repaint. Painting the widget and exporting
 * a picture share one drawing routine. It lays out the legend first, because the legend's line
 * count decides how much height is left for the plot, then draws grid, curves, target and legend
 * text in that order.
 */
#include "gui/loudness_graph.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <array>
#include <cmath>

#include "audio/loudness_meter.h"
#include "gui/qt_text.h"

namespace sonavel::gui {

namespace {

// Below this the graph shows nothing: the meter's absolute gate.
constexpr double FLOOR_LUFS = -70.0;
// A smaller range is widened downwards to this, which also keeps the divisor in the LUFS-to-pixel
// conversion above zero.
constexpr double MIN_SPAN_LU = 20.0;
constexpr int MIN_TICK_SPACING_PX = 70;

QString figure(double value, int decimals) { return qt(audio::format_fixed(value, decimals)); }

}  // namespace

// Both callers check that a peak is present first, so the fallback of 0.0 only keeps the function
// total. QString::replace edits in place, hence the copies of the templates. The legend and the
// accessible description both use this text, so they cannot disagree.
QString LoudnessGraph::peak_text(const GraphSeries& s) const {
    const QString peak = figure(s.peak_dbtp.value_or(0.0), 2);
    if (!s.ceiling_dbtp) return QString(texts_.peak_alone).replace(QStringLiteral("{peak}"), peak);
    return QString(texts_.peak)
        .replace(QStringLiteral("{peak}"), peak)
        .replace(QStringLiteral("{ceiling}"), figure(*s.ceiling_dbtp, 1));
}

namespace {

// Rounds to whole seconds. With hours, 3725 gives "1:02:05"; without, the minutes are not wrapped
// at 60, so 65 gives "1:05". The caller picks one form for the whole axis.
QString clock(double seconds, bool hours) {
    const long long whole = std::llround(seconds);
    if (hours)
        return QStringLiteral("%1:%2:%3")
            .arg(whole / 3600)
            .arg(whole / 60 % 60, 2, 10, QLatin1Char('0'))
            .arg(whole % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

// The LUFS shown, from a little under the quieter passages to above the
// loudest step and the target. Silence and the tails of fades would stretch
// it to the gate, so the bottom follows the quietest tenth of the steps.
std::pair<double, double> loudness_span(const GraphSeries& series) {
    // Both curves are pooled, since they share one axis. Dropping non-finite steps also keeps NaN
    // out of the ordering that nth_element relies on.
    std::vector<float> values;
    values.reserve(series.input.size() + series.output.size());
    for (const auto* steps : {&series.input, &series.output})
        for (float value : *steps)
            if (std::isfinite(value) && value > FLOOR_LUFS) values.push_back(value);
    // Without a target the range starts from -20, so a series with no usable step still gets an
    // axis: -15 down to -35 after the rounding and widening below.
    double top = series.target_lufs.value_or(-20.0);
    double low = top;
    if (!values.empty()) {
        top = std::max<double>(top, *std::max_element(values.begin(), values.end()));
        // The index size / 10 is below size for any non-empty list, so the iterator can be
        // dereferenced. nth_element places the right value there without a full sort, but reorders
        // the list.
        const auto tenth = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 10);
        std::nth_element(values.begin(), tenth, values.end());
        low = std::min<double>(low, *tenth);
    }
    // Bounds snap outwards to multiples of 5 after a margin of 1 LU above and 3 below. With a
    // target of -23, a loudest step of -14.2 and a quiet tenth at -31, the top is ceil(-2.64) * 5
    // = -10 and the bottom floor(-6.8) * 5 = -35.
    top = std::ceil((top + 1.0) / 5.0) * 5.0;
    double bottom = std::max(FLOOR_LUFS, std::floor((low - 3.0) / 5.0) * 5.0);
    // Applied after the clamp to the gate, so for very quiet material the bottom can lie below
    // -70: a top of -60 gives -80.
    if (top - bottom < MIN_SPAN_LU) bottom = top - MIN_SPAN_LU;
    return {bottom, top};
}

}  // namespace

LoudnessGraph::LoudnessGraph(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setContextMenuPolicy(Qt::DefaultContextMenu);
}

QSize LoudnessGraph::minimumSizeHint() const { return {240, 100}; }

void LoudnessGraph::set_series(GraphSeries series) {
    // The span has to be taken before the series is moved from on the next line.
    span_ = loudness_span(series);
    series_ = std::move(series);
    update_description();
    update();
}

void LoudnessGraph::clear() {
    series_.reset();
    update_description();
    update();
}

void LoudnessGraph::set_texts(GraphTexts texts) {
    // The description is built from these texts, so it is rebuilt along with the repaint; a change
    // of colours needs only the repaint.
    texts_ = std::move(texts);
    update_description();
    update();
}

void LoudnessGraph::set_colours(const GraphColours& colours) {
    colours_ = colours;
    update();
}

// What the picture says, for a screen reader.
void LoudnessGraph::update_description() {
    if (!series_) {
        setAccessibleDescription(texts_.placeholder);
        return;
    }
    QStringList parts{series_->file_name};
    const auto loudest = [](const std::vector<float>& steps) {
        // Starting at minus infinity lets any finite step win. A NaN step never replaces the
        // maximum, because every comparison with it is false.
        float most = -INFINITY;
        for (float value : steps) most = std::max(most, value);
        return most;
    };
    if (!series_->input.empty())
        parts << texts_.input + QStringLiteral(" max ") + figure(loudest(series_->input), 1) +
                     QStringLiteral(" LUFS");
    if (!series_->output.empty())
        parts << texts_.output + QStringLiteral(" max ") + figure(loudest(series_->output), 1) +
                     QStringLiteral(" LUFS");
    if (series_->target_lufs)
        parts << texts_.target + QLatin1Char(' ') + figure(*series_->target_lufs, 1) +
                     QStringLiteral(" LUFS");
    if (series_->peak_dbtp) parts << peak_text(*series_);
    setAccessibleDescription(parts.join(QStringLiteral(", ")));
}

// Reduces the steps to at most one value a column and keeps the loudest of each, so that a short
// loud passage survives the shrinking. Ten steps in 4 columns make 2.5 a column: steps 0-2, 3-4,
// 5-7 and 8-9. When there are no more steps than columns they come back unchanged, so the result
// can be shorter than asked for.
std::vector<float> LoudnessGraph::column_values(const std::vector<float>& steps, int columns) {
    if (steps.empty() || columns <= 0) return {};
    if (static_cast<std::size_t>(columns) >= steps.size()) return steps;
    std::vector<float> values(static_cast<std::size_t>(columns), -INFINITY);
    const double per_column = static_cast<double>(steps.size()) / columns;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        // The min keeps a quotient that rounding pushes up to the column count inside the vector.
        const auto column =
            std::min<std::size_t>(static_cast<std::size_t>(i / per_column), values.size() - 1);
        values[column] = std::max(values[column], steps[i]);
    }
    return values;
}

// Uses the widget's font but not its size, and leaves out the focus frame. QImage does not
// initialise its pixels; the fill at the start of the drawing covers them.
QImage LoudnessGraph::picture(QSize size) const {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    painter.setFont(font());
    draw(painter, QRect(QPoint(0, 0), size));
    return image;
}

void LoudnessGraph::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    draw(painter, rect());
    if (hasFocus()) {
        painter.setPen(QPen(colours_.output, 1, Qt::DotLine));
        // A one-pixel pen draws a rectangle's right and bottom edges just outside it, so the frame
        // is pulled in by one to stay visible.
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

void LoudnessGraph::draw(QPainter& painter, QRect area) const {
    painter.fillRect(area, colours_.background);
    painter.setPen(colours_.text);
    // Past this check at least one curve has steps, so the divisions by the step count further
    // down cannot divide by zero.
    if (!series_ || (series_->input.empty() && series_->output.empty())) {
        painter.drawText(area.adjusted(8, 8, -8, -8), Qt::AlignCenter | Qt::TextWordWrap,
                         texts_.placeholder);
        return;
    }
    const GraphSeries& s = *series_;
    const QFontMetrics metrics = painter.fontMetrics();
    const int line = metrics.height();
    const int axis_width = metrics.horizontalAdvance(QStringLiteral("-100")) + 10;

    // The legend above the plot: its keys, then the true peak, each on the
    // line where it still fits whole, a new line where it does not.
    struct Item {
        QColor colour;
        Qt::PenStyle style;  // Qt::NoPen: text only
        QString text;
        QPoint at;  // where its key (or its text) starts
    };
    std::vector<Item> items;
    if (!s.input.empty()) items.push_back({colours_.input, Qt::SolidLine, texts_.input, {}});
    if (!s.output.empty()) items.push_back({colours_.output, Qt::SolidLine, texts_.output, {}});
    if (s.target_lufs)
        items.push_back(
            {colours_.target,
             Qt::DashLine,
             texts_.target + QLatin1Char(' ') + figure(*s.target_lufs, 1) + QStringLiteral(" LUFS"),
             {}});
    if (s.peak_dbtp) {
        // The margin is half of the second decimal, the last one the peak is written with: against
        // a ceiling of -1.0, a peak of -0.997 does not count as over, while -0.99 does.
        const bool over = s.ceiling_dbtp && *s.peak_dbtp > *s.ceiling_dbtp + 0.005;
        items.push_back({over ? colours_.over : colours_.text,
                         Qt::NoPen,
                         (over ? QStringLiteral("\u26A0 ") : QString()) + peak_text(s),
                         {}});
    }
    constexpr int KEY_WIDTH = 20;  // the key's line and the gap after it
    constexpr int ITEM_GAP = 10;
    const int legend_left = area.left() + axis_width;
    const int legend_right = area.right() - 10;
    int lines = 1;
    int x = legend_left;
    for (Item& item : items) {
        const int width =
            (item.style == Qt::NoPen ? 0 : KEY_WIDTH) + metrics.horizontalAdvance(item.text);
        // The first item of a line never wraps, however wide it is, so no line stays empty; its
        // text is cut with an ellipsis when drawn.
        if (x > legend_left && x + width > legend_right) {
            ++lines;
            x = legend_left;
        }
        item.at = QPoint(x, area.top() + 2 + (lines - 1) * line);
        x += width + ITEM_GAP;
    }
    const QRect plot = area.adjusted(axis_width, lines * line + 8, -10, -(line + 8));
    // Too small a widget keeps just its background; the legend is not drawn either.
    if (plot.width() < 20 || plot.height() < 20) return;

    const auto [bottom, top] = span_;
    // The init captures copy the bounds, as a lambda cannot capture structured bindings directly
    // before C++20. Silence at minus infinity, or NaN, lands on the bottom edge, and values
    // outside the span are held at its edges.
    const auto y_of = [&, bottom = bottom, top = top](double lufs) {
        const double clamped = std::clamp(std::isfinite(lufs) ? lufs : bottom, bottom, top);
        return plot.bottom() - (clamped - bottom) / (top - bottom) * plot.height();
    };
    const std::size_t steps = std::max(s.input.size(), s.output.size());
    const double seconds = static_cast<double>(steps) * audio::SHORT_TERM_STEP_SECONDS;

    // Grid and axis figures.
    painter.setPen(QPen(colours_.grid, 1));
    // Figures a line apart at least: a short plot takes fewer of them.
    double lu_step = top - bottom > 30 ? 10 : 5;
    while (lu_step < top - bottom && plot.height() * lu_step / (top - bottom) < line) lu_step *= 2;
    // Lines count up from the bottom, so the top gets one only if the span is a multiple of the
    // step: -45 to -10 in tens ends at -15. The small addend keeps rounding from losing the last
    // line.
    for (double lufs = bottom; lufs <= top + 1e-9; lufs += lu_step) {
        const int y = static_cast<int>(std::lround(y_of(lufs)));
        painter.setPen(QPen(colours_.grid, 1));
        painter.drawLine(plot.left(), y, plot.right(), y);
        painter.setPen(colours_.text);
        painter.drawText(QRect(area.left(), y - line / 2, plot.left() - area.left() - 6, line),
                         Qt::AlignRight | Qt::AlignVCenter, figure(lufs, 0));
    }
    static constexpr std::array<double, 14> TIME_STEPS{1,   2,   5,   10,  15,   30,   60,
                                                       120, 300, 600, 900, 1800, 3600, 7200};
    // The longest step stands if no candidate is wide enough. For 600 seconds on 500 pixels, 60
    // would put ticks 50 pixels apart, so 120 is taken, at 100 pixels.
    double time_step = TIME_STEPS.back();
    for (double candidate : TIME_STEPS)
        if (seconds <= 0 || plot.width() * candidate / seconds >= MIN_TICK_SPACING_PX) {
            time_step = candidate;
            break;
        }
    const bool hours = seconds >= 3600;
    const QString time_title = texts_.time;
    const int title_width = metrics.horizontalAdvance(time_title) + 8;
    for (double t = 0; seconds > 0 && t <= seconds + 1e-9; t += time_step) {
        const int x = plot.left() + static_cast<int>(std::lround(t / seconds * plot.width()));
        painter.setPen(QPen(colours_.grid, 1));
        painter.drawLine(x, plot.top(), x, plot.bottom());
        // Only the figure is left out; its grid line is already drawn. The 30 pixels allow for the
        // half of the centred figure that reaches to the right.
        if (x + 30 > plot.right() - title_width) continue;  // the axis title stands there
        painter.setPen(colours_.text);
        painter.drawText(QRect(x - 40, plot.bottom() + 4, 80, line),
                         Qt::AlignHCenter | Qt::AlignTop, clock(t, hours));
    }
    painter.setPen(colours_.text);
    painter.drawText(QRect(plot.right() - title_width, plot.bottom() + 4, title_width, line),
                     Qt::AlignRight | Qt::AlignTop, time_title);
    painter.drawText(QRect(area.left(), area.top() + 2, plot.left() - area.left() - 6, line),
                     Qt::AlignRight | Qt::AlignTop, QStringLiteral("LUFS"));

    // The curves: at most one point a pixel column.
    painter.setRenderHint(QPainter::Antialiasing, true);
    // Each curve takes the share of the width that its length has of the longer one: on 400
    // pixels, 500 steps beside 1000 get 200 columns and end halfway. The spacing is worked out
    // from the values actually returned, so 100 steps alone stand 4 pixels apart. The added half
    // puts each point in the middle of its column.
    const auto curve = [&](const std::vector<float>& series, const QColor& colour, qreal width) {
        if (series.empty()) return;
        const int columns = std::max(
            1, static_cast<int>(std::lround(plot.width() * static_cast<double>(series.size()) /
                                            static_cast<double>(steps))));
        const std::vector<float> values = column_values(series, columns);
        const double dx = static_cast<double>(plot.width()) * static_cast<double>(series.size()) /
                          static_cast<double>(steps) / static_cast<double>(values.size());
        QPolygonF points;
        points.reserve(static_cast<qsizetype>(values.size()));
        for (std::size_t i = 0; i < values.size(); ++i)
            points << QPointF(plot.left() + (static_cast<double>(i) + 0.5) * dx, y_of(values[i]));
        painter.setPen(QPen(colour, width));
        painter.drawPolyline(points);
    };
    curve(s.input, colours_.input, 1.0);
    // Wide antialiased pens are slow to draw; the output stands out as two
    // hairlines a pixel apart instead.
    painter.translate(0, 0.5);
    curve(s.output, colours_.output, 1.0);
    // Translations add up: 0.5 and -1.0 leave the painter half a pixel above its origin, and the
    // last 0.5 brings it back, so that the target line and the legend are not shifted.
    painter.translate(0, -1.0);
    curve(s.output, colours_.output, 1.0);
    painter.translate(0, 0.5);
    if (s.target_lufs) {
        painter.setPen(QPen(colours_.target, 1.2, Qt::DashLine));
        const double y = y_of(*s.target_lufs);
        painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
    }
    painter.setRenderHint(QPainter::Antialiasing, false);

    for (const Item& item : items) {
        int text_left = item.at.x();
        if (item.style != Qt::NoPen) {
            painter.setPen(QPen(item.colour, 2, item.style));
            const int y = item.at.y() + line / 2;
            painter.drawLine(item.at.x(), y, item.at.x() + KEY_WIDTH - 4, y);
            text_left += KEY_WIDTH;
        }
        // The peak has no key to carry its colour, so its text does; the other items keep the
        // plain text colour beside their coloured line.
        painter.setPen(item.style == Qt::NoPen ? item.colour : colours_.text);
        const QRect place(text_left, item.at.y(), legend_right - text_left, line);
        painter.drawText(place, Qt::AlignLeft | Qt::AlignTop,
                         metrics.elidedText(item.text, Qt::ElideRight, place.width()));
    }
}

}  // namespace sonavel::gui
