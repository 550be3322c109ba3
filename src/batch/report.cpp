#include "batch/report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/paths.h"

namespace sonavel::batch {

namespace {

constexpr const char* DUAL_MONO = "dual mono";

const char* const COLUMNS[] = {
    "input", "output", "status", "input_lufs", "input_tp", "input_lra", "output_lufs", "output_tp",
    "output_lra", "mode", "error", "album_lufs", "album_gain_db",
    // The levels the delivery specifications limit.
    "input_max_momentary", "input_max_short_term", "input_sample_peak", "input_rms",
    "input_noise_floor", "output_max_momentary", "output_max_short_term", "output_sample_peak",
    "output_rms", "output_noise_floor",
    // "dual mono" where the loudness figures of that side count a mono file
    // so, as the specification judged it.
    "input_counted_as", "output_counted_as",
    // Each limit judged: "target: holds, -23.12 LUFS (-23.0 ±0.5); ...".
    "limits",
    // Of a length of their own, last.
    "tracks", "tags"};

// The levels of the last columns, in their order, for each side.
constexpr std::pair<const char*, double audio::LoudnessReading::Levels::*> LEVEL_FIGURES[] = {
    {"max_momentary", &audio::LoudnessReading::Levels::max_momentary_lufs},
    {"max_short_term", &audio::LoudnessReading::Levels::max_short_term_lufs},
    {"sample_peak", &audio::LoudnessReading::Levels::sample_peak_dbfs},
    {"rms", &audio::LoudnessReading::Levels::rms_dbfs},
    {"noise_floor", &audio::LoudnessReading::Levels::noise_floor_dbfs},
};

// The member pointer lets one check serve the loudness, peak and range alike: without a measurable
// reading none of them is given.
std::optional<double> figure(const std::optional<audio::LoudnessReading>& reading,
                             double audio::LoudnessReading::*field) {
    if (!reading || !reading->measurable()) return std::nullopt;
    return (*reading).*field;
}

// A level of a reading, where it was measured.
std::optional<double> level(const std::optional<audio::LoudnessReading>& reading,
                            double audio::LoudnessReading::Levels::*field) {
    if (!reading || !std::isfinite(reading->levels.*field)) return std::nullopt;
    return reading->levels.*field;
}

// Drops infinities and NaN, which JSON has no way to write as numbers.
std::optional<double> finite(std::optional<double> value) {
    return value && std::isfinite(*value) ? value : std::nullopt;
}

// The last line of a failure's text, which is where ffmpeg says why.
std::string failure_reason(const audio::ProcessResult& result) {
    // Looked for anywhere in the text and before the last line is taken, so it wins over whatever
    // was printed after it.
    if (result.text.find(audio::FFMPEG_NOT_FOUND) != std::string::npos)
        return "ffmpeg was not found";
    // Line ends at the back go first, or the last line would be empty: "a\nno such file\r\n" gives
    // "no such file". The view only points into `result.text`, and the line is copied out of it
    // below.
    std::string_view text = result.text;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    const auto start = text.find_last_of('\n');
    const std::string line(start == std::string_view::npos ? text : text.substr(start + 1));
    // Text that is empty or ends up blank after trimming still gives a reason, made from the
    // return code.
    return line.empty() ? "ffmpeg ended with code " + std::to_string(result.return_code) : line;
}

// What a failed check's line says fails, after "fails: ".
std::string check_failure(const audio::ProcessResult& result) {
    constexpr std::string_view FAILS = "fails: ";
    const auto line = result.text.rfind("--> Check against ");
    const auto start = line == std::string::npos ? line : result.text.find(FAILS, line);
    if (start == std::string::npos) return "fails";
    const auto end = result.text.find(".\n", start);
    return result.text.substr(start + FAILS.size(), end - start - FAILS.size());
}

// The warning line of a file that missed, without its arrow.
std::string off_target_reason(const audio::ProcessResult& result) {
    constexpr std::string_view WARNING = "--> Warning: ";
    // Searched from the back, so the last warning counts when there are several.
    const auto start = result.text.rfind(WARNING);
    if (start == std::string::npos) return "off target";
    const auto end = result.text.find('\n', start);
    // The prefix is 13 characters long: with `start` at 10 and the line end at 40, this takes 17
    // characters from 23. Without a line end `end` is npos, the count stays far larger than the
    // text, and `substr` stops at the end of it.
    return result.text.substr(start + WARNING.size(), end - start - WARNING.size());
}

// "target: holds, -23.12 LUFS (-23.0 ±0.5); ceiling: fails, -0.52 dBTP (max -1.0)".
std::string limits_text(const std::vector<audio::LimitVerdict>& verdicts) {
    std::string text;
    for (const auto& verdict : verdicts)
        text += (text.empty() ? "" : "; ") + verdict.limit +
                (verdict.holds ? ": holds, " : ": fails, ") + verdict.figure;
    return text;
}

// "1 (eng): -16.01 LUFS -1.62 dBTP; 2 (deu): not measured"; a checked
// track's verdict after its figures ("2 (eng): -19.41 LUFS 0.07 dBTP fails
// target, ceiling"; "1: ... passes").
std::string tracks_text(const std::vector<audio::TrackResult>& tracks) {
    std::string text;
    for (const auto& track : tracks) {
        if (!text.empty()) text += "; ";
        text += track.label + ": ";
        const auto& measured = track_reading(track);
        text += measured && measured->measurable()
                    ? audio::format_fixed(measured->integrated_lufs, 2) + " LUFS " +
                          audio::format_fixed(measured->true_peak_dbtp, 2) + " dBTP"
                    : "not measured";
        if (!track.passed) continue;
        std::string failing;
        for (const auto& verdict : track.verdicts)
            if (!verdict.holds) failing += (failing.empty() ? "" : ", ") + verdict.limit;
        text += *track.passed ? " passes" : " fails" + (failing.empty() ? "" : " " + failing);
    }
    return text;
}

nlohmann::ordered_json limits_json(const std::vector<audio::LimitVerdict>& verdicts) {
    nlohmann::ordered_json limits = nlohmann::ordered_json::array();
    for (const auto& v : verdicts)
        limits.push_back({{"limit", v.limit}, {"holds", v.holds}, {"figure", v.figure}});
    return limits;
}

// "REPLAYGAIN_TRACK_GAIN=-6.54 dB; REPLAYGAIN_TRACK_PEAK=0.944061".
std::string tags_text(const std::vector<std::pair<std::string, std::string>>& tags) {
    std::string text;
    for (const auto& [name, value] : tags) text += (text.empty() ? "" : "; ") + name + "=" + value;
    return text;
}

std::string csv_field(const std::string& text) {
    // Text without a comma, quote or line end passes through unchanged. Otherwise it is wrapped in
    // quotes and its own quotes are doubled: `a "b", c` becomes `"a ""b"", c"`.
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (const char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

std::string csv_figure(const ReportFigure& figure) {
    return figure.value ? audio::format_fixed(*figure.value, figure.decimals) : "";
}

}  // namespace

FileOutcome outcome_of(const std::string& input, const std::string& output,
                       const audio::ProcessResult& result) {
    FileOutcome outcome{input, output, "done", result.input_loudness, result.output_loudness,
                        "",    ""};
    // The blocks were for gating an album; a table or report of thousands of
    // files has no use for them. The curves stay for the graph and the
    // certificate, of the measured file only.
    outcome.tracks = result.tracks;
    outcome.loudness_tags = result.loudness_tags;
    outcome.facts = result.facts;
    outcome.fingerprint = result.fingerprint;
    // Every view shows the figures the specification judged: a mono file
    // under dual mono counts 3 dB louder than BS.1770 reads it.
    const std::pair<std::optional<audio::LoudnessReading>*, double> counted[] = {
        {&outcome.input_loudness, result.input_counted_db},
        {&outcome.output_loudness, result.output_counted_db}};
    for (const auto& [reading, db] : counted)
        if (*reading && db != 0) **reading = audio::counted_louder(**reading, db);
    outcome.input_as_dual_mono = outcome.input_loudness && result.input_counted_db > 0;
    outcome.output_as_dual_mono = outcome.output_loudness && result.output_counted_db > 0;
    for (auto* reading : {&outcome.input_loudness, &outcome.output_loudness}) {
        if (!*reading) continue;
        reading->value().block_lufs = {};
        auto& momentary = reading->value().momentary_lufs;
        momentary = loudest_per_column(momentary, CERTIFICATE_CURVE_COLUMNS);
    }
    if (outcome.output_loudness && outcome.input_loudness)
        outcome.input_loudness->momentary_lufs = {};
    // Each track keeps the curve of what was measured of it, as the file does.
    for (auto& track : outcome.tracks)
        for (auto* reading : {&track.input_loudness, &track.output_loudness}) {
            if (!*reading) continue;
            reading->value().block_lufs = {};
            auto& momentary = reading->value().momentary_lufs;
            const bool measured = reading == &track.output_loudness || !track.output_loudness;
            momentary = measured ? loudest_per_column(momentary, CERTIFICATE_CURVE_COLUMNS)
                                 : std::vector<float>{};
        }
    if (result.return_code != 0) {
        outcome.status = "failed";
        outcome.error = failure_reason(result);
        // ffmpeg starts the line with the input's path, which the row and the
        // report name already.
        if (const std::string named = input + ": "; outcome.error.starts_with(named))
            outcome.error.erase(0, named.size());
    } else {
        outcome.mode_used = result.gain_used;
        outcome.filters = result.filters;
        // An album of silence has no loudness, so no gain: every front end
        // and report shows none rather than -inf and inf.
        outcome.album_lufs = finite(result.album_lufs);
        outcome.album_gain_db = finite(result.album_gain_db);
        outcome.verdicts = result.verdicts;
        if (result.passed) {
            outcome.status = *result.passed ? "pass" : "fail";
            outcome.error = *result.passed ? "" : check_failure(result);
        } else if (result.off_target) {
            outcome.status = "off-target";
            outcome.error = off_target_reason(result);
            outcome.advice = result.advice;
        } else if (!result.on_target.empty()) {
            outcome.status = "on-target-" + result.on_target;
        } else if (result.tags_written) {
            outcome.status = "tagged";
        } else if (result.lossless_gain_db) {
            outcome.status = result.gain_used == "lossless" ? "gained" : "undone";
            outcome.lossless_gain_db = result.lossless_gain_db;
            outcome.lossless_steps = result.lossless_steps;
        } else if (!result.tags_skipped.empty()) {
            outcome.status = "skipped";
            outcome.error = result.tags_skipped;
        }
    }
    return outcome;
}

const std::optional<audio::LoudnessReading>& track_reading(const audio::TrackResult& track) {
    return track.output_loudness ? track.output_loudness : track.input_loudness;
}

std::string track_status(const audio::TrackResult& track) {
    if (track.passed) return *track.passed ? "pass" : "fail";
    return track.off_target ? "off-target" : "done";
}

std::vector<float> loudest_per_column(const std::vector<float>& steps, std::size_t columns) {
    std::vector<float> values(std::min(columns, steps.size()), -INFINITY);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const std::size_t column = i * values.size() / steps.size();
        values[column] = std::max(values[column], steps[i]);
    }
    return values;
}

std::vector<ReportFigure> reading_figures(const std::optional<audio::LoudnessReading>& reading) {
    using R = audio::LoudnessReading;
    std::vector<ReportFigure> figures = {{"lufs", figure(reading, &R::integrated_lufs), 2},
                                         {"tp", figure(reading, &R::true_peak_dbtp), 2},
                                         {"lra", figure(reading, &R::range_lu), 1}};
    for (const auto& [name, field] : LEVEL_FIGURES)
        figures.push_back({name, level(reading, field), 2});
    return figures;
}

std::string report_csv(const std::vector<FileOutcome>& outcomes) {
    std::string text;
    for (std::size_t i = 0; i < std::size(COLUMNS); ++i) {
        if (i) text += ',';
        text += COLUMNS[i];
    }
    text += "\n";
    for (const auto& o : outcomes) {
        std::vector<std::string> fields = {
            csv_field(o.input),
            csv_field(o.output),
            o.status,
        };
        const auto in = reading_figures(o.input_loudness);
        const auto out = reading_figures(o.output_loudness);
        for (const auto* side : {&in, &out})
            for (std::size_t i = 0; i < MAIN_FIGURES; ++i) fields.push_back(csv_figure((*side)[i]));
        fields.insert(fields.end(), {o.mode_used, csv_field(o.error),
                                     csv_figure({"album_lufs", finite(o.album_lufs), 2}),
                                     csv_figure({"album_gain_db", finite(o.album_gain_db), 2})});
        for (const auto* side : {&in, &out})
            for (std::size_t i = MAIN_FIGURES; i < side->size(); ++i)
                fields.push_back(csv_figure((*side)[i]));
        fields.push_back(o.input_as_dual_mono ? DUAL_MONO : "");
        fields.push_back(o.output_as_dual_mono ? DUAL_MONO : "");
        fields.push_back(csv_field(limits_text(o.verdicts)));
        fields.push_back(csv_field(tracks_text(o.tracks)));
        fields.push_back(csv_field(tags_text(o.loudness_tags)));
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i) text += ',';
            text += fields[i];
        }
        text += "\n";
    }
    return text;
}

std::string report_json(const std::vector<FileOutcome>& outcomes) {
    nlohmann::ordered_json files = nlohmann::ordered_json::array();
    // The number every other view shows: read back from the text, since
    // rounding x * 100 would round a figure such as 0.175 (in binary just
    // under it) up where the text rounds it down.
    const auto number = [](const ReportFigure& figure) {
        return figure.value
                   ? nlohmann::ordered_json(std::strtod(csv_figure(figure).c_str(), nullptr))
                   : nlohmann::ordered_json(nullptr);
    };
    // "<side>_<name>" of the figures from `first` to `last`.
    const auto add_figures = [&](nlohmann::ordered_json& object, const std::string& side,
                                 const std::vector<ReportFigure>& figures, std::size_t first,
                                 std::size_t last) {
        for (std::size_t i = first; i < last; ++i)
            object[side + "_" + figures[i].name] = number(figures[i]);
    };
    for (const auto& o : outcomes) {
        nlohmann::ordered_json tags = nlohmann::ordered_json::object();
        for (const auto& [name, value] : o.loudness_tags) tags[name] = value;
        nlohmann::ordered_json tracks = nlohmann::ordered_json::array();
        for (const auto& t : o.tracks) {
            nlohmann::ordered_json track{{"track", t.label}};
            add_figures(track, "input", reading_figures(t.input_loudness), 0, 2);
            add_figures(track, "output", reading_figures(t.output_loudness), 0, 2);
            track["mode"] = t.gain_used;
            track["off_target"] = t.off_target;
            track["status"] = track_status(t);
            track["limits"] = limits_json(t.verdicts);
            tracks.push_back(std::move(track));
        }
        nlohmann::ordered_json file{{"input", o.input}, {"output", o.output}, {"status", o.status}};
        const auto in = reading_figures(o.input_loudness);
        const auto out = reading_figures(o.output_loudness);
        add_figures(file, "input", in, 0, MAIN_FIGURES);
        add_figures(file, "output", out, 0, MAIN_FIGURES);
        file["mode"] = o.mode_used;
        file["error"] = o.error;
        file["album_lufs"] = number({"album_lufs", finite(o.album_lufs), 2});
        file["album_gain_db"] = number({"album_gain_db", finite(o.album_gain_db), 2});
        add_figures(file, "input", in, MAIN_FIGURES, in.size());
        add_figures(file, "output", out, MAIN_FIGURES, out.size());
        // Only where a side counts so, as the filters below.
        if (o.input_as_dual_mono) file["input_counted_as"] = DUAL_MONO;
        if (o.output_as_dual_mono) file["output_counted_as"] = DUAL_MONO;
        file["limits"] = limits_json(o.verdicts);
        file["tracks"] = std::move(tracks);
        file["tags"] = std::move(tags);
        // Enough to make the output again; only where there were any.
        if (!o.filters.before.empty()) file["pre_filter"] = o.filters.before;
        if (!o.filters.after.empty()) file["post_filter"] = o.filters.after;
        files.push_back(std::move(file));
    }
    // Paths that are not valid UTF-8 are written with replacement characters
    // rather than failing the whole report.
    return nlohmann::ordered_json{{"files", files}}.dump(
               2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) +
           "\n";
}

std::optional<std::string> write_report(const std::string& path,
                                        const std::vector<FileOutcome>& outcomes) {
    const auto fs_path = platform::to_fs_path(path);
    // Only an extension of exactly ".json" gives JSON; any other gives CSV. The text is complete
    // before the file is opened, because opening it empties an earlier report.
    const std::string text =
        fs_path.extension() == ".json" ? report_json(outcomes) : report_csv(outcomes);
    std::ofstream file(fs_path, std::ios::binary | std::ios::trunc);
    if (file) file << text;
    file.flush();
    // One check covers opening, writing and flushing, as the stream stays failed after any of them
    // goes wrong.
    if (!file) return "cannot write the report " + path;
    return std::nullopt;
}

}  // namespace sonavel::batch
