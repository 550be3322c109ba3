/*
 * Builds one HTML page that reports a batch's outcomes and writes it to a path. The page is
 * assembled top to bottom as a string: the facts of the specification and the batch, a summary
 * table with a row per file and per track, then a section per file with its figures, verdicts and
 * curves. The helpers return HTML fragments, and those that wrap a fragment put it in unchanged,
 * so plain text has to pass through the escaping helper before it reaches them. Where a file has
 * both an input and an output reading, the output's is the one summarized and drawn. Summary links
 * and section ids are numbered from the same list index, so both loops must walk the outcomes in
 * the same order.
 */
#include "batch/certificate.h"

#include <algorithm>
#include <cmath>
#include <fstream>

#include "batch/batch_files.h"
#include "batch/file_walk.h"
#include "batch/spec_texts.h"
#include "core/constants.h"
#include "i18n/language_store.h"
#include "platform/paths.h"

namespace sonavel::batch {

namespace {

using audio::LoudnessReading;

// The prefix is added here, so text("title") looks up "certificate_title". No escaping is added to
// what comes back.
std::string text(const char* key, const i18n::TextValues& values = {}) {
    return i18n::get_text(std::string("certificate_") + key, values);
}

// Replaces the characters that could end a text or a double-quoted attribute. A single quote
// passes unchanged, so attributes built from this need double quotes. Apply it once per text:
// "a&b" becomes "a&amp;b", and a second pass would make it "a&amp;amp;b", which a reader would see
// as an entity.
std::string escaped(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (const char c : raw) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                // The bytes of a multi-byte UTF-8 character are all above ASCII, so they match no
                // case and come through whole.
                out += c;
        }
    }
    return out;
}

// The content is taken as HTML, which lets a cell hold a status span or line breaks; plain text
// must be escaped by the caller.
std::string cell(const std::string& content, const char* tag = "td") {
    return std::string("<") + tag + ">" + content + "</" + tag + ">";
}

std::string row(std::initializer_list<std::string> cells) {
    std::string html = "<tr>";
    for (const auto& content : cells) html += cell(content);
    return html + "</tr>\n";
}

// Neither argument is escaped here, because the content may be markup such as the list of limits.
std::string heading_row(const std::string& heading, const std::string& content) {
    return "<tr>" + cell(heading, "th") + cell(content) + "</tr>\n";
}

// The status of a row as the window's table words it.
std::string status_title(const std::string& status) {
    // Every status that starts with "on-target" shares the key "file_status_on_target". The others
    // keep their name with hyphens turned to underscores, so "off-target" looks up
    // "file_status_off_target".
    std::string key = status.starts_with("on-target") ? "on_target" : status;
    std::replace(key.begin(), key.end(), '-', '_');
    const auto data = i18n::language_store().language_data();
    const auto found = data->find("file_status_" + key);
    // A missing key, or one that holds something other than a string, falls back to the status
    // itself, so a status without a translation still shows.
    return found != data->end() && found->is_string() ? found->get<std::string>() : status;
}

// The class that colours a status, besides its symbol and word.
const char* status_class(const std::string& status) {
    if (status == "pass" || status == "done" || status.starts_with("on-target")) return "good";
    if (status == "fail" || status == "failed" || status == "off-target") return "bad";
    // A status not listed above ends here, and so gets no symbol from status_html either.
    return "quiet";
}

std::string status_html(const std::string& status) {
    const char* css = status_class(status);
    // The string_view makes these comparisons look at the characters; == between two const char
    // pointers would compare addresses.
    const std::string symbol = std::string_view(css) == "good"  ? "\u2713 "
                               : std::string_view(css) == "bad" ? "\u2717 "
                                                                : "";
    // The title is escaped because it can be the raw status when no translation is found.
    return std::string("<span class=\"") + css + "\">" + symbol + escaped(status_title(status)) +
           "</span>";
}

// The reading of the file the certificate speaks for: a normalization's
// output, otherwise its input.
const std::optional<LoudnessReading>& measured_reading(const FileOutcome& outcome) {
    // Both choices are members of the outcome, so the reference holds only as long as the outcome
    // does. When neither was measured the optional is empty, and callers must test it before
    // reading from it.
    return outcome.output_loudness ? outcome.output_loudness : outcome.input_loudness;
}

const std::string& measured_path(const FileOutcome& outcome) {
    return outcome.output.empty() ? outcome.input : outcome.output;
}

// Names not listed fall through to dBFS, so a figure in another unit needs its own line here.
// figure_text also uses the "LUFS" answer to decide which figures can carry the dual mono note.
std::string unit_of(std::string_view name) {
    if (name == "lufs" || name == "max_momentary" || name == "max_short_term") return "LUFS";
    if (name == "tp") return "dBTP";
    if (name == "lra") return "LU";
    return "dBFS";
}

// A figure and its unit; a loudness counted as dual mono says so, as its
// specification judged it.
std::string figure_text(const ReportFigure& figure, bool as_dual_mono = false) {
    // A figure without a value becomes a dash without a unit, which keeps the table's columns
    // aligned.
    if (!figure.value) return "\u2013";
    const bool loudness = unit_of(figure.name) == "LUFS";
    // The no-break space keeps the number and its unit on one line.
    return audio::format_fixed(*figure.value, figure.decimals) + "\u00A0" + unit_of(figure.name) +
           (as_dual_mono && loudness ? " " + escaped(text("dual_mono")) : "");
}

// Makes the same choice as measured_reading, so the flag and the figures come from the same side.
bool measured_as_dual_mono(const FileOutcome& outcome) {
    return outcome.output_loudness ? outcome.output_as_dual_mono : outcome.input_as_dual_mono;
}

// "3:25.40"; hours where it lasts that long.
std::string duration_text(double seconds) {
    // Rounding once, before splitting, lets a carry reach the minutes: 59.999 s is 6000 hundredths
    // and prints as "1:00.00". Rounding only the seconds would give "0:60.00".
    const long long hundredths = std::llround(seconds * 100.0);
    const long long whole = hundredths / 100;
    char buffer[48];
    // In the hours form, whole / 60 % 60 runs left to right: 3725 / 60 is 62, and 62 % 60 is 2,
    // which gives "1:02:05.00".
    if (whole >= 3600)
        std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld.%02lld", whole / 3600,
                      whole / 60 % 60, whole % 60, hundredths % 100);
    else
        std::snprintf(buffer, sizeof buffer, "%lld:%02lld.%02lld", whole / 60, whole % 60,
                      hundredths % 100);
    return buffer;
}

std::string size_text(std::uintmax_t bytes) {
    const std::string exact = text("bytes", {{"count", static_cast<long long>(bytes)}});
    // Below 1 MiB the exact count stands alone; 1572864 bytes also gets "(1.5 MiB)" after its
    // count.
    if (bytes < 1024 * 1024) return exact;
    return exact + " (" + audio::format_fixed(static_cast<double>(bytes) / (1024.0 * 1024.0), 1) +
           "\u00A0MiB)";
}

// Lists only what is known: an empty format, a missing rate, a channel count of 0 or a missing bit
// rate drops its part and its separator. With nothing known the result is empty. It is plain text,
// which the callers escape.
std::string format_text(const audio::WrittenFacts& facts) {
    std::vector<std::string> parts;
    if (!facts.format.empty()) parts.push_back(facts.format);
    if (facts.sample_rate_hz) parts.push_back(std::to_string(*facts.sample_rate_hz) + "\u00A0Hz");
    if (facts.channels > 0)
        parts.push_back(text("channels", {{"count", static_cast<long long>(facts.channels)}}));
    if (facts.bitrate_kbps) parts.push_back(std::to_string(*facts.bitrate_kbps) + "\u00A0kbit/s");
    std::string joined;
    for (const auto& part : parts) joined += (joined.empty() ? "" : " \u00B7 ") + part;
    return joined;
}

// Returns HTML, one failed limit per line, with each title and figure escaped on its own so that
// the breaks between them survive. It is empty when every limit holds.
std::string failed_limits(const std::vector<audio::LimitVerdict>& verdicts) {
    std::string failing;
    for (const auto& verdict : verdicts)
        if (!verdict.holds)
            failing += (failing.empty() ? "" : "<br>") + escaped(limit_title(verdict.limit)) +
                       ": " + escaped(verdict.figure);
    return failing;
}

// One decimal is a tenth of a unit in the chart's 720 by 240 view box, which keeps the lists of
// points short.
std::string number(double value) { return audio::format_fixed(value, 1); }

// The time ticks: a round step that gives at most eight of them.
double tick_step(double seconds) {
    // For 205 s, 205 / 15 is 13.7 and too many, while 205 / 30 is 6.8 and fits, so the ticks fall
    // every 30 s from 0 to 180.
    for (const double step :
         {1.0, 2.0, 5.0, 10.0, 15.0, 30.0, 60.0, 120.0, 300.0, 600.0, 900.0, 1800.0, 3600.0})
        if (seconds / step <= 8.0) return step;
    // Reached beyond eight hours (28800 s); from there on the number of ticks grows with the
    // length.
    return 7200.0;
}

std::string tick_label(double seconds) {
    const auto whole = static_cast<long long>(std::llround(seconds));
    char buffer[32];
    // The form is chosen per label, so an axis with ten-minute steps can read "50:00" and then
    // "1:00:00".
    if (whole >= 3600)
        std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60,
                      whole % 60);
    else
        std::snprintf(buffer, sizeof buffer, "%lld:%02lld", whole / 60, whole % 60);
    return buffer;
}

// The momentary and short-term loudness over time, the target band and the
// loudness limits, as an inline SVG that scales with the page.
std::string curves_svg(const LoudnessReading& reading, const audio::DeliverySpec& spec) {
    constexpr double WIDTH = 720, HEIGHT = 240, LEFT = 46, RIGHT = 12, TOP = 12, BOTTOM = 30;
    // The margins hold the axis labels and leave a plot of 662 by 198 units.
    const double plot_width = WIDTH - LEFT - RIGHT, plot_height = HEIGHT - TOP - BOTTOM;
    const auto momentary = loudest_per_column(reading.momentary_lufs, CERTIFICATE_CURVE_COLUMNS);
    const auto short_term = loudest_per_column(reading.short_term_lufs, CERTIFICATE_CURVE_COLUMNS);
    const bool loudness_target = spec.type == audio::NormalizationType::loudness;
    // A tolerance that is not set counts as 0. With neither set, both edges equal the target and
    // no band is drawn below.
    const double band_low = spec.target - spec.tolerance_below.value_or(0.0);
    const double band_high = spec.target + spec.tolerance_above.value_or(0.0);

    // The infinities stand for "nothing found yet"; the isfinite tests further down rely on them
    // to spot a file without usable values.
    double highest = -INFINITY, lowest = INFINITY;
    for (const auto* curve : {&momentary, &short_term})
        for (const double value : *curve)
            if (std::isfinite(value)) highest = std::max(highest, value);
    // Below the meter's absolute gate is silence, or a window not yet full.
    constexpr double GATE_LUFS = -70.0;
    // Only short-term values at or above the gate set the low end, so silence does not stretch the
    // axis. Momentary dips below that end are drawn along the bottom edge.
    for (const double value : short_term)
        if (value >= GATE_LUFS) lowest = std::min(lowest, value);
    // The limits and the band's upper edge raise the top of the axis, so their lines stay in view
    // even when the file is much quieter.
    for (const auto& mark : {spec.max_short_term_lufs, spec.max_momentary_lufs})
        if (mark) highest = std::max(highest, *mark);
    if (loudness_target) highest = std::max(highest, band_high);
    // The top has to be settled first, because the fallback for the low end is taken from it. With
    // no usable values, no limits and no loudness target this gives -20 and -50, and so an axis
    // from -15 to -55.
    if (!std::isfinite(highest)) highest = -20.0;
    if (!std::isfinite(lowest)) lowest = highest - 30.0;
    if (loudness_target) lowest = std::min(lowest, band_low);
    // Leaves at least 1 LU of room and rounds outwards to multiples of 5: a highest of -14.2 gives
    // -10, a lowest of -31 gives -35. The range is capped at 60 LU. The top always ends up above
    // the bottom, so y_of never divides by zero.
    const double top = std::ceil((highest + 1.0) / 5.0) * 5.0;
    const double bottom = std::max(std::floor((lowest - 1.0) / 5.0) * 5.0, top - 60.0);
    // Without a known duration, the short-term values are counted as ten per second. Taking at
    // least one value keeps this fallback above zero, because the tick positions divide by it.
    const double seconds = reading.duration_seconds.value_or(
        static_cast<double>(std::max(reading.short_term_lufs.size(), std::size_t{1})) / 10.0);

    // SVG's y grows downwards, so the top of the axis lies at 12 and the bottom at 210. On an axis
    // from -10 to -35, -16 LUFS lands at 12 + 6 / 25 * 198 = 59.5. Values off the axis are held at
    // its edge, and those that are not finite go to the bottom.
    const auto y_of = [&](double lufs) {
        const double clamped = std::clamp(std::isfinite(lufs) ? lufs : bottom, bottom, top);
        return TOP + (top - clamped) / (top - bottom) * plot_height;
    };
    const auto polyline = [&](const std::vector<float>& values, const char* css) {
        if (values.empty()) return std::string();
        std::string points;
        for (std::size_t i = 0; i < values.size(); ++i) {
            // Each point sits in the middle of its column: with 331 values a column is 2 units
            // wide and the first point is at x = 47.
            const double x = LEFT + (static_cast<double>(i) + 0.5) * plot_width /
                                        static_cast<double>(values.size());
            if (i) points += ' ';
            points += number(x);
            points += ',';
            points += number(y_of(values[i]));
        }
        return std::string("<polyline class=\"") + css + "\" points=\"" + points + "\"/>\n";
    };
    const auto level_line = [&](double lufs, const char* css) {
        const std::string y = number(y_of(lufs));
        return std::string("<line class=\"") + css + "\" x1=\"" + number(LEFT) + "\" y1=\"" + y +
               "\" x2=\"" + number(LEFT + plot_width) + "\" y2=\"" + y + "\"/>\n";
    };

    // The view box carries no fixed size; the svg.curves rule in STYLE sets the width and lets the
    // height follow.
    std::string svg = "<svg class=\"curves\" viewBox=\"0 0 " + number(WIDTH) + " " +
                      number(HEIGHT) + "\" role=\"img\" aria-label=\"" + escaped(text("curves")) +
                      "\">\n";
    svg += "<rect class=\"plot\" x=\"" + number(LEFT) + "\" y=\"" + number(TOP) + "\" width=\"" +
           number(plot_width) + "\" height=\"" + number(plot_height) + "\"/>\n";
    // Ranges over 40 LU get a line every 10 LU. Counting starts at the bottom, so an axis from -55
    // to -10 has lines at -55, -45, -35, -25 and -15, and none on its top edge.
    const double grid = top - bottom > 40.0 ? 10.0 : 5.0;
    // The small slack keeps rounding in the sum from dropping the last line; the time ticks below
    // use the same.
    for (double lufs = bottom; lufs <= top + 1e-9; lufs += grid) {
        svg += level_line(lufs, "grid");
        // The offset of 3.5 lowers the text's baseline so that the label looks centred on its
        // line.
        svg += "<text class=\"axis\" x=\"" + number(LEFT - 4) + "\" y=\"" +
               number(y_of(lufs) + 3.5) + "\" text-anchor=\"end\">" + audio::format_fixed(lufs, 0) +
               "</text>\n";
    }
    const double step = tick_step(seconds);
    for (double at = 0; at <= seconds + 1e-9; at += step) {
        // Time maps linearly to the plot's width: in a file of 205 s, the tick at 60 s is at 46 +
        // 60 / 205 * 662 = 239.8.
        const std::string x = number(LEFT + at / seconds * plot_width);
        svg += "<line class=\"grid\" x1=\"" + x + "\" y1=\"" + number(TOP) + "\" x2=\"" + x +
               "\" y2=\"" + number(TOP + plot_height) + "\"/>\n";
        svg += "<text class=\"axis\" x=\"" + x + "\" y=\"" + number(HEIGHT - BOTTOM + 14) +
               "\" text-anchor=\"middle\">" + tick_label(at) + "</text>\n";
    }
    // SVG paints in document order, so the band comes before the target line, the limits and the
    // curves, which would otherwise lie under it. The upper edge has the smaller y, so the height
    // is the low edge's y minus the high edge's.
    if (loudness_target && band_high > band_low)
        svg += "<rect class=\"band\" x=\"" + number(LEFT) + "\" y=\"" + number(y_of(band_high)) +
               "\" width=\"" + number(plot_width) + "\" height=\"" +
               number(y_of(band_low) - y_of(band_high)) + "\"/>\n";
    if (loudness_target) svg += level_line(spec.target, "target");
    for (const auto& [limit, name] : {std::pair{spec.max_short_term_lufs, "max short-term"},
                                      std::pair{spec.max_momentary_lufs, "max momentary"}}) {
        if (!limit) continue;
        svg += level_line(*limit, "limit");
        svg += "<text class=\"axis\" x=\"" + number(LEFT + plot_width - 4) + "\" y=\"" +
               number(y_of(*limit) - 4) + "\" text-anchor=\"end\">" + escaped(limit_title(name)) +
               " " + number(*limit) + "</text>\n";
    }
    // The short-term curve is drawn last, so the momentary one cannot cover it.
    svg += polyline(momentary, "momentary");
    svg += polyline(short_term, "short-term");
    svg += "<text class=\"axis\" x=\"" + number(LEFT) + "\" y=\"" + number(TOP - 2) +
           "\">LUFS</text>\n";
    return svg + "</svg>\n";
}

// The target and limit entries appear under the same conditions as curves_svg draws their lines; a
// change to one needs the same change in the other.
std::string legend(const audio::DeliverySpec& spec) {
    std::string html = "<p class=\"legend\"><span class=\"key momentary\"></span>" +
                       escaped(text("momentary")) + " <span class=\"key short-term\"></span>" +
                       escaped(text("short_term"));
    if (spec.type == audio::NormalizationType::loudness)
        html += " <span class=\"key target\"></span>" + escaped(text("target"));
    if (spec.max_short_term_lufs || spec.max_momentary_lufs)
        html += " <span class=\"key limit\"></span>" + escaped(text("limit_lines"));
    return html + "</p>\n";
}

// A peak target is itself a limit on the peak, so the ceiling is named only for the other types.
// The text is escaped once as a whole at the end, and callers add it as it is.
std::string aim_text(const audio::DeliverySpec& spec) {
    std::string aim = audio::format_fixed(spec.target, 1) + "\u00A0" + audio::target_unit(spec);
    if (const std::string tolerance = audio::tolerance_text(spec); !tolerance.empty())
        aim += " " + tolerance;
    if (spec.type != audio::NormalizationType::peak)
        aim += " \u00B7 " + text("ceiling") + " " + audio::format_fixed(spec.ceiling, 1) +
               "\u00A0" + audio::ceiling_unit(spec);
    return escaped(aim);
}

// What was measured of a file or of a video's track: every figure (an
// input beside its output where both were measured), the verdict of each
// limit and the loudness over time, each under a heading of `tag`.
std::string measured_parts(const CertificateBatch& batch,
                           const std::optional<LoudnessReading>& input,
                           const std::optional<LoudnessReading>& output,
                           const std::vector<audio::LimitVerdict>& verdicts, const char* tag,
                           bool input_as_dual_mono = false, bool output_as_dual_mono = false) {
    const auto heading = [tag](const char* key) {
        return std::string("<") + tag + ">" + escaped(text(key)) + "</" + tag + ">\n";
    };
    // The output's reading wins; the input's stands in when there is no output reading, and
    // nothing but the verdicts part is written when both are empty.
    const auto& reading = output ? output : input;
    std::string html;
    if (reading) {
        const bool both = input && output;
        html += heading("figures") + "<table class=\"figures\">\n<tr>" +
                cell(escaped(text("figure")), "th");
        if (both)
            html += "<th class=\"number\">" + escaped(text("input")) +
                    "</th><th class=\"number\">" + escaped(text("output")) + "</th>";
        else
            html += "<th class=\"number\">" + escaped(text("measured")) + "</th>";
        html += "</tr>\n";
        // Both lists are read with the same index, so reading_figures has to give the same figures
        // in the same order for either reading. The input's list is read only when both readings
        // exist.
        const auto figures = reading_figures(reading);
        const auto input_figures = reading_figures(input);
        for (std::size_t f = 0; f < figures.size(); ++f) {
            html +=
                "<tr>" + cell(escaped(text((std::string("figure_") + figures[f].name).c_str())));
            if (both)
                html += "<td class=\"number\">" +
                        figure_text(input_figures[f], input_as_dual_mono) + "</td>";
            html += "<td class=\"number\">" +
                    figure_text(figures[f], output ? output_as_dual_mono : input_as_dual_mono) +
                    "</td></tr>\n";
        }
        html += "</table>\n";
    }
    // This part is written even without a reading or a verdict. A measured analysis gets its own
    // wording for "no limits"; every other case gets the general one.
    html += heading("verdicts");
    if (verdicts.empty()) {
        html += "<p class=\"quiet\">" +
                escaped(text(reading && batch.task_type == "analyze" ? "no_limits_analysis"
                                                                     : "no_limits")) +
                "</p>\n";
    } else {
        html += "<table class=\"verdicts\">\n<tr>" + cell(escaped(text("limit")), "th") +
                cell(escaped(text("measured_limit")), "th") + cell(escaped(text("result")), "th") +
                "</tr>\n";
        // The tick or cross and the word carry the result without the colour, as on a black and
        // white print.
        for (const auto& verdict : verdicts)
            html += row({escaped(limit_title(verdict.limit)), escaped(verdict.figure),
                         verdict.holds
                             ? "<span class=\"good\">\u2713 " + escaped(text("holds")) + "</span>"
                             : "<span class=\"bad\">\u2717 " + escaped(text("fails")) + "</span>"});
        html += "</table>\n";
    }
    // The chart depends on the short-term values; momentary values alone do not bring it up.
    if (reading && !reading->short_term_lufs.empty())
        html += heading("curves") + curves_svg(*reading, batch.spec) + legend(batch.spec);
    return html;
}

// Light on paper; on a screen that asks for dark, dark.
const char* const STYLE = R"(
:root { color-scheme: light dark; --text: #1c2430; --muted: #5b6676; --heading: #3a4656;
  --background: #fff; --rule: #c9d1dc; --line: #e3e7ee; --plot: #fafbfd; --good: #1a7f37;
  --bad: #c62828; --momentary: #9aa7b8; --short-term: #1f5fbf; --band: rgba(46,160,67,0.16);
  --link: #1f5fbf; }
@media screen and (prefers-color-scheme: dark) {
  :root { --text: #e6edf3; --muted: #9aa7b8; --heading: #c3ccd8; --background: #161b22;
    --rule: #3b4452; --line: #2a313c; --plot: #0d1117; --good: #4ade80; --bad: #f87171;
    --momentary: #6b7789; --short-term: #6ea8fe; --band: rgba(74,222,128,0.18);
    --link: #6ea8fe; }
}
body { font-family: "DejaVu Sans", "Segoe UI", Arial, sans-serif; color: var(--text);
  background: var(--background); margin: 24px auto; max-width: 980px; padding: 0 16px;
  font-size: 14px; }
a { color: var(--link); }
h1 { font-size: 24px; margin: 0 0 12px; }
h2 { font-size: 18px; margin: 24px 0 8px; border-bottom: 1px solid var(--rule);
  padding-bottom: 4px; }
h3 { font-size: 14px; margin: 14px 0 6px; }
h4 { font-size: 13px; margin: 10px 0 4px; }
section.track { margin-top: 18px; padding-left: 10px; border-left: 3px solid var(--rule); }
tr.track td:nth-child(2) { padding-left: 1.5em; }
table { border-collapse: collapse; width: 100%; }
th, td { text-align: left; vertical-align: top; padding: 3px 8px;
  border-bottom: 1px solid var(--line); }
th { font-weight: 600; color: var(--heading); }
table.facts th { width: 13em; }
td.number, th.number { text-align: right; font-variant-numeric: tabular-nums; white-space: nowrap; }
ul.limits { margin: 0; padding-left: 1.2em; }
ul.limits li::first-letter { text-transform: uppercase; }
.hash { font-family: "DejaVu Sans Mono", Consolas, monospace; font-size: 12px;
  overflow-wrap: anywhere; }
.path { overflow-wrap: anywhere; }
.good { color: var(--good); font-weight: 600; white-space: nowrap; }
.bad { color: var(--bad); font-weight: 600; white-space: nowrap; }
.quiet { color: var(--muted); }
svg.curves { width: 100%; height: auto; display: block; }
svg .plot { fill: var(--plot); stroke: var(--rule); }
svg .grid { stroke: var(--line); stroke-width: 1; }
svg .axis { font-size: 11px; fill: var(--muted); }
svg .band { fill: var(--band); }
svg .target { stroke: var(--good); stroke-width: 1.5; }
svg .limit { stroke: var(--bad); stroke-width: 1.5; stroke-dasharray: 6 4; }
svg .momentary { fill: none; stroke: var(--momentary); stroke-width: 1; }
svg .short-term { fill: none; stroke: var(--short-term); stroke-width: 2; }
.legend { font-size: 12px; color: var(--heading); margin: 4px 0 0; }
.key { display: inline-block; width: 18px; height: 0; vertical-align: middle;
  margin: 0 4px 0 12px; border-top: 2px solid; }
.key.momentary { border-color: var(--momentary); border-top-width: 1px; }
.key.short-term { border-color: var(--short-term); }
.key.target { border-color: var(--good); height: 6px; background: var(--band); }
.key.limit { border-color: var(--bad); border-top-style: dashed; }
section.file { margin-top: 28px; }
@page { size: A4; margin: 14mm; }
@media print {
  body { margin: 0; max-width: none; padding: 0; font-size: 11px; }
  section.file { break-before: page; break-inside: avoid; margin-top: 0; }
  thead { display: table-header-group; }
  tr { break-inside: avoid; }
  h2, h3, h4 { break-after: avoid; }
}
)";

}  // namespace

// Cuts the fraction of a second at the dot. When the timestamp has none, find returns npos and
// substr keeps the whole text.
std::string certificate_time_now() {
    const std::string now = local_timestamp_now();
    return now.substr(0, now.find('.'));
}

// Outcomes keep the order they are given in, and that order sets their numbers in the summary and
// the sections.
std::string certificate_html(const CertificateBatch& batch,
                             const std::vector<FileOutcome>& outcomes) {
    const audio::DeliverySpec& spec = batch.spec;
    // The lang attribute takes the part before the underscore: "pt_BR" gives "pt". A code without
    // an underscore is kept whole, and an empty one becomes "en".
    std::string language = batch.language.substr(0, batch.language.find('_'));
    if (language.empty()) language = "en";
    std::string html = "<!DOCTYPE html>\n<html lang=\"" + escaped(language) +
                       "\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + escaped(text("title")) +
                       " \u2013 " + escaped(spec_title(spec)) + "</title>\n<style>" + STYLE +
                       "</style>\n</head>\n<body>\n";
    html += "<h1>" + escaped(text("title")) + "</h1>\n<table class=\"facts\">\n";
    std::string spec_name = escaped(spec_title(spec));
    if (!spec.custom()) spec_name += " <span class=\"quiet\">(" + escaped(spec.name) + ")</span>";
    html += heading_row(text("specification"), spec_name);
    if (!spec.source.empty()) html += heading_row(text("source"), escaped(spec.source));
    html += heading_row(text("aim"), aim_text(spec));
    const auto parts = spec_limit_parts(spec);
    if (!parts.empty()) {
        std::string list = "<ul class=\"limits\">";
        for (const auto& part : parts) list += "<li>" + escaped(part) + "</li>";
        html += heading_row(text("limits"), list + "</ul>");
    }
    // The key is made from the task type, as in "certificate_batch_normalize", so a new task type
    // needs a text of that name.
    html += heading_row(text("batch"), escaped(text(("batch_" + batch.task_type).c_str())));
    html += heading_row(text("program"), escaped(i18n::get_text("app_title")) + " " +
                                             std::string(constants::VERSION));
    html += heading_row(text("made"), escaped(batch.made_at));
    // The batch's verdict: how many files ended how.
    std::vector<std::pair<std::string, int>> counts;
    // Counts by the raw status in a plain list, which keeps the order of first appearance: pass,
    // fail, pass gives pass 2, then fail 1. A map would sort them by name.
    for (const auto& outcome : outcomes) {
        const auto found =
            std::ranges::find(counts, outcome.status, &std::pair<std::string, int>::first);
        if (found == counts.end())
            counts.emplace_back(outcome.status, 1);
        else
            ++found->second;
    }
    std::string tally = text("file_count", {{"count", static_cast<long long>(outcomes.size())}});
    for (const auto& [status, count] : counts)
        tally += " \u00B7 " + status_html(status) + ": " + std::to_string(count);
    html += heading_row(text("files"), tally) + "</table>\n";

    html += "<h2>" + escaped(text("summary")) + "</h2>\n<table class=\"summary\">\n<thead><tr>";
    // The head and both kinds of body row must keep the same seven columns: number, file, status,
    // three figures and failed limits.
    html +=
        cell("#", "th") + cell(escaped(text("file")), "th") + cell(escaped(text("status")), "th");
    // The body fills these columns by index from the first MAIN_FIGURES of reading_figures, so the
    // names here must follow that order and count.
    for (const char* name : {"lufs", "tp", "lra"})
        html += "<th class=\"number\">" + escaped(text((std::string("figure_") + name).c_str())) +
                "</th>";
    html += cell(escaped(text("failed_limits")), "th") + "</tr></thead>\n<tbody>\n";
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        const FileOutcome& outcome = outcomes[i];
        const auto figures = reading_figures(measured_reading(outcome));
        html += "<tr><td class=\"number\">" + std::to_string(i + 1) + "</td><td><a href=\"#file-" +
                std::to_string(i + 1) + "\">" + escaped(base_name(measured_path(outcome))) +
                "</a></td>" + cell(status_html(outcome.status));
        for (std::size_t f = 0; f < MAIN_FIGURES; ++f)
            html += "<td class=\"number\">" +
                    figure_text(figures[f], measured_as_dual_mono(outcome)) + "</td>";
        // A video's failed limits are said on the rows of its tracks.
        html += cell(outcome.tracks.empty() ? failed_limits(outcome.verdicts) : "") + "</tr>\n";
        // A track's row leaves the number cell empty, as tracks are not counted as files; STYLE
        // indents its second cell to show that it belongs to the file above.
        for (const auto& track : outcome.tracks) {
            const auto track_figures = reading_figures(track_reading(track));
            html += "<tr class=\"track\"><td></td>" +
                    cell(escaped(text("track", {{"label", track.label}}))) +
                    cell(status_html(track_status(track)));
            for (std::size_t f = 0; f < MAIN_FIGURES; ++f)
                html += "<td class=\"number\">" + figure_text(track_figures[f]) + "</td>";
            html += cell(failed_limits(track.verdicts)) + "</tr>\n";
        }
    }
    html += "</tbody>\n</table>\n";

    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        const FileOutcome& outcome = outcomes[i];
        const auto& reading = measured_reading(outcome);
        html += "<section class=\"file\" id=\"file-" + std::to_string(i + 1) + "\">\n<h2>" +
                std::to_string(i + 1) + ". " + escaped(base_name(measured_path(outcome))) +
                " \u2013 " + status_html(outcome.status) + "</h2>\n<table class=\"facts\">\n";
        // With no output path there is one file to name, so a single path row replaces the input
        // and output rows.
        if (!outcome.output.empty()) {
            html += heading_row(text("input"),
                                "<span class=\"path\">" + escaped(outcome.input) + "</span>");
            html += heading_row(text("output"),
                                "<span class=\"path\">" + escaped(outcome.output) + "</span>");
        } else {
            html += heading_row(text("path"),
                                "<span class=\"path\">" + escaped(outcome.input) + "</span>");
        }
        if (outcome.fingerprint) {
            html += heading_row(text("size"), size_text(outcome.fingerprint->size_bytes));
            html += heading_row(text("sha256"),
                                "<span class=\"hash\">" + outcome.fingerprint->sha256 + "</span>");
        }
        // A video's tracks each say their own length and format.
        const bool tracks = !outcome.tracks.empty();
        if (!tracks && reading && reading->duration_seconds)
            html += heading_row(text("duration"), duration_text(*reading->duration_seconds));
        if (!tracks && outcome.facts)
            html += heading_row(text("format"), escaped(format_text(*outcome.facts)));
        const bool unmeasured = !reading || !reading->measurable();
        // A measured file that fails its limits leaves the reason out, since its verdicts already
        // say which ones failed. Other statuses, and a file that could not be measured, show it.
        if (!outcome.error.empty() && (unmeasured || outcome.status != "fail"))
            html += heading_row(text("reason"), escaped(outcome.error));
        html += "</table>\n";
        // For a video with tracks, the figures, verdicts and curves are written per track in the
        // loop below instead of once for the file.
        if (!tracks)
            html += measured_parts(batch, outcome.input_loudness, outcome.output_loudness,
                                   outcome.verdicts, "h3", outcome.input_as_dual_mono,
                                   outcome.output_as_dual_mono);
        for (const auto& track : outcome.tracks) {
            html += "<section class=\"track\">\n<h3>" +
                    escaped(text("track", {{"label", track.label}})) + " \u2013 " +
                    status_html(track_status(track)) + "</h3>\n";
            const auto& measured = track_reading(track);
            std::string facts;
            if (measured && measured->duration_seconds)
                facts += heading_row(text("duration"), duration_text(*measured->duration_seconds));
            if (track.facts)
                facts += heading_row(text("format"), escaped(format_text(*track.facts)));
            // The rows are collected first, so a track with neither a duration nor a format leaves
            // no empty table.
            if (!facts.empty()) html += "<table class=\"facts\">\n" + facts + "</table>\n";
            // Tracks pass no dual mono flags, so their figures never carry that note. The h4
            // headings sit below the track's own h3.
            html += measured_parts(batch, track.input_loudness, track.output_loudness,
                                   track.verdicts, "h4") +
                    "</section>\n";
        }
        html += "</section>\n";
    }
    return html + "</body>\n</html>\n";
}

// Returns nothing on success, otherwise a message with the path. An existing file at that path is
// replaced.
std::optional<std::string> write_certificate(const std::string& path, const CertificateBatch& batch,
                                             const std::vector<FileOutcome>& outcomes) {
    // Binary mode keeps the line ends as they are built; text mode on Windows would turn each into
    // a carriage return and a line feed.
    std::ofstream file(platform::to_fs_path(path), std::ios::binary | std::ios::trunc);
    // The page is not built at all when the file could not be opened; the test after the flush
    // then reports that failure too.
    if (file) file << certificate_html(batch, outcomes);
    // Flushing before the test brings out errors in the buffered writes, such as a full disk. Left
    // to the destructor, they would go unreported.
    file.flush();
    if (!file) return "cannot write the certificate " + path;
    return std::nullopt;
}

}  // namespace sonavel::batch
