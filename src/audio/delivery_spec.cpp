/*
 * Turns a delivery specification and a loudness reading into a gain basis, verdicts and text.
 * level_of, peak_of and ceiling_of translate a reading into the terms of the specification's type,
 * and judge and the text functions build on them, so that a printed figure and a verdict come from
 * the same number. The verdicts of judge then feed off_target_warning and verdicts_text, which
 * find limits by name. Apart from that, plan_ride works out where the gain must dip, and
 * ride_filter writes its segments as a filter. The functions keep no state between calls but the
 * constant list of built-in specifications.
 */
#include "audio/delivery_spec.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

#include "core/constants.h"
#include "core/number_format.h"

namespace sonavel::audio {

namespace {

// 10 * log10(2): the second loudspeaker of a dual-mono signal.
constexpr double DUAL_MONO_DB = 3.0103;
// A ride aims this far under a maximum, so that the encoder's and the
// limiter's small moves do not carry a step over it.
constexpr double RIDE_MARGIN_LU = 0.3;
// A ride is planned again from its prediction until the prediction lands
// this close to the aim.
constexpr double RIDE_PRECISION_LU = 0.01;
// Bounds the loop in plan_ride: raising the gain to make up for a ride can push further windows
// over the maximum, so the prediction may need several rounds to settle.
constexpr int RIDE_ROUNDS = 30;
// More segments than this are joined where they lie closest: a filter of
// a few kilobytes at most, which every command line takes.
constexpr std::size_t RIDE_MAX_SEGMENTS = 100;
// Both windows end on a 100 ms step, and the series hold one value per step. These lengths reach
// back from a step's end to where its window began.
constexpr double MOMENTARY_SECONDS = 0.4;
constexpr double SHORT_TERM_SECONDS = 3.0;

// The cast to unsigned char matters: std::tolower is undefined for a negative char, which a byte
// of a UTF-8 name can be.
std::string lower(std::string_view text) {
    std::string result(text);
    for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return result;
}

// One decimal suits the limits; the measured figures that judge prints beside them ask for two.
std::string figure(double value, int decimals = 1) { return format_fixed(value, decimals); }

// The value its text to `decimals` reads as: rounding the text, not the
// product of a multiplication, so that a figure judged and a figure shown
// (-22.0949... shows as -22.09, while round(x * 100) / 100 gives -22.10)
// never disagree.
double as_shown(double value, int decimals) {
    // Infinities and NaN have no decimals to round and go back unchanged, so that a level of -inf
    // still compares as lower than a finite limit.
    if (!std::isfinite(value)) return value;
    const std::string text = format_fixed(value, decimals);
    // std::from_chars leaves its output alone when it cannot parse, so starting from `value` makes
    // the unrounded figure the fallback.
    double parsed = value;
    std::from_chars(text.data(), text.data() + text.size(), parsed);
    return parsed;
}

// "4.0 to 18.0", "0.0 to 20.0" or "3.0 to any": a loudness-range window.
std::string range_window(const DeliverySpec& spec) {
    return (spec.min_range_lu ? figure(*spec.min_range_lu) : "0.0") + " to " +
           (spec.max_range_lu ? figure(*spec.max_range_lu) : "any");
}

// One tolerance serves both sides of the target. With std::nullopt both stay empty, and judge then
// gives no "target" verdict at all. The type and the kind of peak keep their defaults: integrated
// loudness and true peaks.
DeliverySpec loudness_spec(std::string name, std::string title, std::string source, double target,
                           std::optional<double> tolerance, double ceiling, bool dual_mono) {
    DeliverySpec spec;
    spec.name = std::move(name);
    spec.title = std::move(title);
    spec.source = std::move(source);
    spec.target = target;
    spec.tolerance_below = spec.tolerance_above = tolerance;
    spec.ceiling = ceiling;
    spec.dual_mono = dual_mono;
    return spec;
}

std::vector<DeliverySpec> make_builtin_specs() {
    std::vector<DeliverySpec> specs;
    // Broadcast measures each channel as it is delivered; streaming and
    // podcast players play a mono file on both loudspeakers, and their
    // services measure it so (the -16 LUFS stereo / -19 LUFS mono rule).
    specs.push_back(loudness_spec("ebu-r128", "EBU R 128", "EBU R 128 (2020), EBU Tech 3343", -23.0,
                                  0.5, -1.0, false));
    auto short_form = loudness_spec("ebu-r128-s1", "EBU R 128 s1 short-form", "EBU R 128 s1 (2016)",
                                    -23.0, 0.5, -1.0, false);
    // This maximum is what lets plan_ride act on the specification: it lies 5 LU over the target,
    // and passages that stand out further than that need the gain lowered over them.
    short_form.max_short_term_lufs = -18.0;
    specs.push_back(short_form);
    specs.push_back(
        loudness_spec("atsc-a85", "ATSC A/85", "ATSC A/85:2013", -24.0, 2.0, -2.0, false));
    // No tolerance is given here, so a file is judged on its ceiling alone, although the target
    // still sets what the gain aims at.
    specs.push_back(loudness_spec("spotify", "Spotify",
                                  "Spotify for Artists: loudness normalization", -14.0,
                                  std::nullopt, -1.0, true));
    specs.push_back(loudness_spec("apple-music", "Apple Music", "secondary sources", -16.0,
                                  std::nullopt, -1.0, true));
    specs.push_back(
        loudness_spec("youtube", "YouTube", "secondary sources", -14.0, std::nullopt, -1.0, true));
    specs.push_back(loudness_spec("amazon-music", "Amazon Music", "secondary sources", -14.0,
                                  std::nullopt, -2.0, true));
    specs.push_back(
        loudness_spec("tidal", "Tidal", "secondary sources", -14.0, std::nullopt, -1.0, true));
    specs.push_back(
        loudness_spec("deezer", "Deezer", "secondary sources", -15.0, std::nullopt, -1.0, true));
    specs.push_back(loudness_spec("apple-podcasts", "Apple Podcasts",
                                  "Apple Podcasts: audio requirements", -16.0, 1.0, -1.0, true));
    specs.push_back(loudness_spec("aes-td1008-speech", "AES TD1008 speech", "AES TD1008 (2021)",
                                  -18.0, std::nullopt, -1.0, true));
    DeliverySpec audiobook;
    audiobook.name = "audiobook";
    audiobook.title = "Audiobook store";
    audiobook.source = "ACX audio submission requirements";
    audiobook.type = NormalizationType::rms;
    // The middle of the store's -23 to -18 dB window leaves room on either
    // side for what the encoder and the limiter move.
    audiobook.target = -20.5;
    // -20.5 with 2.5 either way gives back the window of -23.0 to -18.0. As the two sides are
    // equal, tolerance_text shows it as "±2.5 dB".
    audiobook.tolerance_below = audiobook.tolerance_above = 2.5;
    audiobook.ceiling = -3.0;
    // With this off, peak_of reads the sample peak instead of the true peak, and ceiling_unit says
    // dBFS.
    audiobook.true_peak_ceiling = false;
    audiobook.max_noise_floor_dbfs = -60.0;
    // judge compares the format with an exact, case-sensitive match, so this spelling must be the
    // one that WrittenFacts carries.
    audiobook.output_format = "MP3";
    audiobook.sample_rate_hz = 44100;
    audiobook.bitrate_kbps = 192;
    specs.push_back(audiobook);
    auto video = loudness_spec("video-streaming", "Video streaming, full programme",
                               "secondary sources", -24.0, 2.0, -2.0, false);
    video.min_range_lu = 4.0;
    video.max_range_lu = 18.0;
    specs.push_back(video);
    return specs;
}

}  // namespace

// The enum's value is the index into the list, so both must keep the same order: a new type goes
// at the same place in each.
std::string_view type_name(NormalizationType type) {
    return constants::NORMALIZATION_TYPES_LIST[static_cast<std::size_t>(type)];
}

// Only the name asked for is lowered, so an entry of the list must be lower case to be found. The
// index found is cast straight back to the enum, the reverse of type_name.
std::optional<NormalizationType> type_from_name(std::string_view name) {
    const std::string wanted = lower(name);
    for (std::size_t i = 0; i < constants::NORMALIZATION_TYPES_LIST.size(); ++i)
        if (constants::NORMALIZATION_TYPES_LIST[i] == wanted)
            return static_cast<NormalizationType>(i);
    return std::nullopt;
}

DeliverySpec custom_spec(double lufs, double tp, double tolerance) {
    DeliverySpec spec;
    spec.target = lufs;
    spec.ceiling = tp;
    spec.tolerance_below = spec.tolerance_above = tolerance;
    return spec;
}

double default_target(NormalizationType type) {
    switch (type) {
        case NormalizationType::loudness:
            return -16.0;
        case NormalizationType::rms:
            return -20.0;
        case NormalizationType::peak:
            return -1.0;
    }
    // Reached only by a value outside the enumerators; it repeats the loudness default.
    return -16.0;
}

// Built on the first call and kept until the program ends, so references to the list stay valid.
// The language makes this first initialization safe between threads.
const std::vector<DeliverySpec>& builtin_specs() {
    static const std::vector<DeliverySpec> specs = make_builtin_specs();
    return specs;
}

// The first match wins and is returned as a copy. The names in `specs` are not lowered, so a
// specification whose name holds a capital is never found.
std::optional<DeliverySpec> find_spec(const std::vector<DeliverySpec>& specs,
                                      std::string_view name) {
    const std::string wanted = lower(name);
    for (const auto& spec : specs)
        if (spec.name == wanted) return spec;
    return std::nullopt;
}

std::string ceiling_unit(const DeliverySpec& spec) {
    return spec.true_peak_ceiling ? "dBTP" : "dBFS";
}

std::string target_unit(const DeliverySpec& spec) {
    switch (spec.type) {
        case NormalizationType::loudness:
            return "LUFS";
        case NormalizationType::rms:
            return "dBFS";
        case NormalizationType::peak:
            return ceiling_unit(spec);
    }
    return "";
}

// Needs both sides; with one alone the text is empty, just as judge then skips the target. Uneven
// sides are shown as levels: a target of -20 with 3 below and 2 above reads "-23.0 to -18.0 dBFS".
std::string tolerance_text(const DeliverySpec& spec) {
    if (!spec.tolerance_below || !spec.tolerance_above) return "";
    if (*spec.tolerance_below == *spec.tolerance_above)
        return "±" + figure(*spec.tolerance_below) +
               (spec.type == NormalizationType::loudness ? " LU" : " dB");
    return figure(spec.target - *spec.tolerance_below) + " to " +
           figure(spec.target + *spec.tolerance_above) + " " + target_unit(spec);
}

std::string other_limits_text(const DeliverySpec& spec) {
    std::vector<std::string> parts;
    if (spec.tolerance_below && spec.tolerance_above) parts.push_back(tolerance_text(spec));
    if (spec.max_short_term_lufs)
        parts.push_back("max short-term " + figure(*spec.max_short_term_lufs) + " LUFS");
    if (spec.max_momentary_lufs)
        parts.push_back("max momentary " + figure(*spec.max_momentary_lufs) + " LUFS");
    if (spec.min_range_lu || spec.max_range_lu)
        parts.push_back("LRA " + range_window(spec) + " LU");
    if (spec.dual_mono) parts.push_back("mono as dual mono");
    if (spec.max_noise_floor_dbfs)
        parts.push_back("noise floor max " + figure(*spec.max_noise_floor_dbfs) + " dBFS");
    // The demands on the written file form a single part, set apart by blanks rather than
    // semicolons. The audiobook entry reads "±2.5 dB; noise floor max -60.0 dBFS; MP3 192 kbit/s
    // 44100 Hz".
    std::string output = spec.output_format;
    if (spec.bitrate_kbps)
        output += (output.empty() ? "" : " ") + std::to_string(*spec.bitrate_kbps) + " kbit/s";
    if (spec.sample_rate_hz)
        output += (output.empty() ? "" : " ") + std::to_string(*spec.sample_rate_hz) + " Hz";
    if (spec.channels)
        output += (output.empty() ? "" : " ") + std::to_string(*spec.channels) + " channels";
    if (!output.empty()) parts.push_back(output);
    std::string text;
    for (const auto& part : parts) text += (text.empty() ? "" : "; ") + part;
    return text;
}

double dual_mono_offset_db(const DeliverySpec& spec, int channels) {
    return spec.dual_mono && channels == 1 ? DUAL_MONO_DB : 0.0;
}

LoudnessReading counted_louder(LoudnessReading reading, double db) {
    if (db == 0) return reading;
    // The gate's threshold lies on the same loudness scale and must move with the rest. The
    // loudness range is a difference of two loudnesses, so an equal shift cancels out in it.
    for (double* figure : {&reading.integrated_lufs, &reading.threshold_lufs,
                           &reading.levels.max_momentary_lufs, &reading.levels.max_short_term_lufs})
        *figure += db;
    for (auto* curve : {&reading.short_term_lufs, &reading.block_lufs, &reading.momentary_lufs})
        for (float& value : *curve) value += static_cast<float>(db);
    return reading;
}

// Only the loudness type counts dual mono. A mono file measured at -19.0 LUFS then has a level of
// -15.99 (-19.0 + 3.0103), so a gain worked out from it is about 3 dB smaller than the bare
// measurement would ask for.
double level_of(const DeliverySpec& spec, const LoudnessReading& reading, int channels) {
    switch (spec.type) {
        case NormalizationType::loudness:
            return reading.integrated_lufs + dual_mono_offset_db(spec, channels);
        case NormalizationType::rms:
            return reading.levels.rms_dbfs;
        case NormalizationType::peak:
            return peak_of(spec, reading);
    }
    return -INFINITY;
}

double peak_of(const DeliverySpec& spec, const LoudnessReading& reading) {
    return spec.true_peak_ceiling ? reading.true_peak_dbtp : reading.levels.sample_peak_dbfs;
}

// For the peak type the `ceiling` field is not read, so callers should ask here rather than take
// the field.
double ceiling_of(const DeliverySpec& spec) {
    return spec.type == NormalizationType::peak ? spec.target : spec.ceiling;
}

std::string figures_text(const DeliverySpec& spec, const LoudnessReading& reading, int channels) {
    const std::string peak = format_fixed(peak_of(spec, reading), 2) + " " + ceiling_unit(spec);
    switch (spec.type) {
        case NormalizationType::loudness:
            return format_fixed(level_of(spec, reading, channels), 2) + " LUFS" +
                   (dual_mono_offset_db(spec, channels) > 0 ? " as dual mono" : "") + ", " + peak;
        case NormalizationType::rms:
            return format_fixed(reading.levels.rms_dbfs, 2) + " dBFS RMS, " + peak + " peak";
        case NormalizationType::peak:
            return peak + " peak";
    }
    return "";
}

std::string result_line(const LoudnessReading& reading, const DeliverySpec& spec, int channels) {
    if (spec.type == NormalizationType::loudness && dual_mono_offset_db(spec, channels) == 0)
        return result_line(reading, spec.target, spec.ceiling);
    std::string target = core::format_real(spec.target) + " " + target_unit(spec);
    if (spec.type == NormalizationType::rms) target += " RMS";
    // A peak target is itself the ceiling, so a second figure would only repeat it.
    if (spec.type != NormalizationType::peak)
        target += ", " + core::format_real(spec.ceiling) + " " + ceiling_unit(spec);
    return "--> Result: " + figures_text(spec, reading, channels) + " (target " + target + ")\n";
}

std::vector<LimitVerdict> judge(const DeliverySpec& spec, const LoudnessReading& reading,
                                const WrittenFacts& written) {
    std::vector<LimitVerdict> verdicts;
    // Figures are judged as they are shown, to two decimals, so that a file
    // never fails by a difference nobody can see.
    const auto shown = [](double value) { return as_shown(value, 2); };
    if (spec.tolerance_below && spec.tolerance_above) {
        // The level is rounded before it is compared. For -23.0 ±0.5, a level of -23.504 counts as
        // -23.50 and holds, while -23.506 counts as -23.51 and fails. The 1e-9 only absorbs the
        // binary error of adding the tolerance to the target; it is far smaller than the last
        // decimal shown.
        const double level = shown(level_of(spec, reading, written.channels));
        verdicts.push_back({"target",
                            level >= spec.target - *spec.tolerance_below - 1e-9 &&
                                level <= spec.target + *spec.tolerance_above + 1e-9,
                            figure(level, 2) + " " + target_unit(spec) + " (" +
                                figure(spec.target) + " " + tolerance_text(spec) + ")"});
    }
    const double peak = shown(peak_of(spec, reading));
    verdicts.push_back(
        {"ceiling", holds_ceiling(spec, reading),
         figure(peak, 2) + " " + ceiling_unit(spec) + " (max " + figure(ceiling_of(spec)) + ")"});
    // A limit the specification leaves unset gives no verdict, rather than one that holds.
    const auto maximum = [&](const char* limit, double value, std::optional<double> max,
                             const char* unit, bool gain_can_change) {
        if (!max) return;
        verdicts.push_back({limit, shown(value) <= *max + 1e-9,
                            figure(value, 2) + " " + unit + " (max " + figure(*max) + ")",
                            gain_can_change});
    };
    // A mono file under dual mono counts louder in every loudness figure.
    const double counted = dual_mono_offset_db(spec, written.channels);
    maximum("max short-term", reading.levels.max_short_term_lufs + counted,
            spec.max_short_term_lufs, "LUFS", true);
    maximum("max momentary", reading.levels.max_momentary_lufs + counted, spec.max_momentary_lufs,
            "LUFS", true);
    if (spec.min_range_lu || spec.max_range_lu) {
        // Rounded to one decimal because that is how the range is shown: 18.04 LU counts as 18.0
        // and holds a maximum of 18.0, while 18.06 counts as 18.1 and fails. A gain moves the
        // quiet and the loud parts alike, so it cannot mend a miss here.
        const double range = as_shown(reading.range_lu, 1);
        verdicts.push_back({"loudness range",
                            (!spec.min_range_lu || range >= *spec.min_range_lu - 1e-9) &&
                                (!spec.max_range_lu || range <= *spec.max_range_lu + 1e-9),
                            figure(range) + " LU (" + range_window(spec) + ")", false});
    }
    maximum("noise floor", reading.levels.noise_floor_dbfs, spec.max_noise_floor_dbfs, "dBFS",
            false);
    const auto output = [&](const char* limit, std::optional<int> wanted, std::optional<int> got,
                            const char* unit) {
        // A fact that is not known about the written file is passed over instead of counted as a
        // failure.
        if (!wanted || !got) return;
        verdicts.push_back(
            {limit, *wanted == *got,
             std::to_string(*got) + unit + " (" + std::to_string(*wanted) + unit + ")"});
    };
    if (!spec.output_format.empty() && !written.format.empty())
        verdicts.push_back({"format", spec.output_format == written.format,
                            written.format + " (" + spec.output_format + ")"});
    output("sample rate", spec.sample_rate_hz, written.sample_rate_hz, " Hz");
    output("bit rate", spec.bitrate_kbps, written.bitrate_kbps, " kbit/s");
    // A channel count of 0 stands for unknown and becomes an empty optional, which the helper
    // above skips.
    output("channels", spec.channels,
           written.channels > 0 ? std::optional<int>(written.channels) : std::nullopt, "");
    return verdicts;
}

bool holds_ceiling(const DeliverySpec& spec, const LoudnessReading& reading) {
    return as_shown(peak_of(spec, reading), 2) <= ceiling_of(spec) + 1e-9;
}

std::string off_target_warning(std::string_view file_name, const DeliverySpec& spec,
                               const LoudnessReading& reading, int channels,
                               const std::vector<LimitVerdict>& verdicts) {
    std::vector<std::string> misses;
    std::vector<LimitVerdict> others;
    if (!reading.measurable()) misses.push_back("its loudness could not be measured");
    for (const auto& verdict : verdicts) {
        if (verdict.holds) continue;
        // The names are matched as text against those judge writes, so renaming a limit there
        // means renaming it here. When the reading is not measurable, failed targets and ceilings
        // drop through to the general list, since a difference from them would mean nothing.
        if (verdict.limit == "target" && reading.measurable()) {
            // Signed, so that the reader sees the direction: -16.61 against a target of -16.0
            // gives -0.61, too quiet. It uses the same rounded level as the verdict.
            const double miss = as_shown(level_of(spec, reading, channels), 2) - spec.target;
            misses.push_back(std::string("its ") +
                             (spec.type == NormalizationType::rms    ? "RMS level"
                              : spec.type == NormalizationType::peak ? "peak"
                                                                     : "loudness") +
                             " misses by " + format_fixed(miss, 2) +
                             (spec.type == NormalizationType::loudness ? " LU" : " dB"));
        } else if (verdict.limit == "ceiling" && reading.measurable()) {
            const double over = as_shown(peak_of(spec, reading), 2) - ceiling_of(spec);
            misses.push_back(std::string("its ") + (spec.true_peak_ceiling ? "true" : "sample") +
                             " peak is " + format_fixed(over, 2) + " dB over the ceiling");
        } else {
            others.push_back(verdict);
        }
    }
    if (misses.empty() && others.empty()) return "";
    std::string text = "--> Warning: " + std::string(file_name) + " is off target:";
    for (std::size_t i = 0; i < misses.size(); ++i) text += (i == 0 ? " " : " and ") + misses[i];
    if (!others.empty()) text += (misses.empty() ? " " : "; ") + failing_limits_text(others);
    return text + ".\n";
}

std::string failing_limits_text(const std::vector<LimitVerdict>& verdicts) {
    std::string failing;
    for (const auto& verdict : verdicts)
        if (!verdict.holds)
            failing += (failing.empty() ? "" : "; ") + verdict.limit + " fails: " + verdict.figure;
    return failing;
}

std::string verdicts_text(const std::vector<LimitVerdict>& verdicts) {
    std::string holding;
    for (const auto& verdict : verdicts)
        if (verdict.holds) holding += (holding.empty() ? "" : ", ") + verdict.limit;
    const std::string failing = failing_limits_text(verdicts);
    if (holding.empty()) return failing;
    // A comma in the joined text means more than one limit, which decides between "holds" and
    // "hold". This relies on no limit's name containing a comma.
    const bool one = holding.find(',') == std::string::npos;
    return holding + (one ? " holds" : " hold") + (failing.empty() ? "" : "; " + failing);
}

namespace {

// How far a ride lowers the gain at `time`.
double ride_depth_at(const std::vector<RideSegment>& segments, double time) {
    double depth = 0;
    for (const auto& s : segments) {
        // Two ramps, each held between 0 and 1, multiply to a trapezoid. For a segment from 10 to
        // 13 s that is 4 dB deep, the time 9.75 gives 0.5 on the way in and 1 on the way out, so 2
        // dB; at 9.5 and before, the depth is 0.
        const double in =
            std::clamp((time - (s.start - RIDE_RAMP_SECONDS)) / RIDE_RAMP_SECONDS, 0.0, 1.0);
        const double out =
            std::clamp(((s.end + RIDE_RAMP_SECONDS) - time) / RIDE_RAMP_SECONDS, 0.0, 1.0);
        depth = std::max(depth, s.depth_db * in * out);
    }
    return depth;
}

// The stretches that must come down for every step of `series` (the
// loudness of the `window` seconds that end with each 100 ms step) to stay
// under `maximum` at `gain_db`: the whole window of each step that passes,
// by as much as it passes.
void add_passing_windows(const std::vector<float>& series, double window, double gain_db,
                         double maximum, std::vector<RideSegment>& segments) {
    for (std::size_t i = 0; i < series.size(); ++i) {
        // Aims under the maximum by the margin. With a maximum of -18.0, a step at -20.0 and a
        // gain of 3 dB reach -17.0, which is 1.3 over the aim of -18.3, so the step's window must
        // come down by 1.3 dB.
        const double over = series[i] + gain_db - (maximum - RIDE_MARGIN_LU);
        // Written as a negation so that NaN is skipped too.
        if (!(over > 0)) continue;
        const double end = static_cast<double>(i + 1) * SHORT_TERM_STEP_SECONDS;
        // A short-term step that ends at 5.0 s covers 2.0 to 5.0 s. The first steps of a file
        // would reach back before its start, so their windows begin at 0.
        segments.push_back({std::max(0.0, end - window), end, over});
    }
}

// Overlapping stretches become one at the deepest depth among them, so that
// the gain does not pump within a loud passage; then the closest are joined
// while there are too many.
std::vector<RideSegment> joined_segments(std::vector<RideSegment> segments) {
    // The short-term and momentary stretches arrive one list after the other. The merge below
    // looks only at the last stretch joined, so it needs them ordered by start.
    std::sort(segments.begin(), segments.end(),
              [](const RideSegment& a, const RideSegment& b) { return a.start < b.start; });
    std::vector<RideSegment> joined;
    for (const auto& s : segments) {
        // Gaps of up to two ramps, 1 s, are closed, because the ramps on either side would meet or
        // overlap. After a stretch ending at 10.0 s, one starting at 10.8 is merged and one
        // starting at 11.2 stays apart. ride_filter adds its segments up and depends on this.
        if (!joined.empty() && s.start <= joined.back().end + 2 * RIDE_RAMP_SECONDS) {
            joined.back().end = std::max(joined.back().end, s.end);
            joined.back().depth_db = std::max(joined.back().depth_db, s.depth_db);
        } else {
            joined.push_back(s);
        }
    }
    // Each pass merges one neighbouring pair, so the loop ends. The merged stretch takes the
    // deeper of the two depths and covers the gap as well: it may lower more than needed, but
    // never less.
    while (joined.size() > RIDE_MAX_SEGMENTS) {
        std::size_t closest = 0;
        for (std::size_t i = 1; i + 1 < joined.size(); ++i)
            if (joined[i + 1].start - joined[i].end <
                joined[closest + 1].start - joined[closest].end)
                closest = i;
        joined[closest].end = joined[closest + 1].end;
        joined[closest].depth_db = std::max(joined[closest].depth_db, joined[closest + 1].depth_db);
        joined.erase(joined.begin() + static_cast<std::ptrdiff_t>(closest) + 1);
    }
    return joined;
}

// BS.1770's gated loudness of the input's 400 ms blocks (one ends every
// 100 ms step) after the gain and the ride.
double ridden_loudness(const LoudnessReading& input, double gain_db,
                       const std::vector<RideSegment>& segments) {
    constexpr double ABSOLUTE_GATE = -70.0;
    constexpr double RELATIVE_GATE = -10.0;
    std::vector<double> blocks;
    for (std::size_t i = 0; i < input.momentary_lufs.size(); ++i) {
        // The whole block gets the depth found at its middle, which is an estimate where a ramp
        // crosses it. The block with index 9 ends at 1.0 s, so its depth is read at 0.8 s.
        const double middle =
            static_cast<double>(i + 1) * SHORT_TERM_STEP_SECONDS - MOMENTARY_SECONDS / 2;
        const double block = input.momentary_lufs[i] + gain_db - ride_depth_at(segments, middle);
        if (block > ABSOLUTE_GATE) blocks.push_back(block);
    }
    const auto mean_loudness = [&](double gate) {
        double sum = 0;
        std::size_t count = 0;
        for (const double block : blocks)
            if (block > gate) {
                // Loudness is averaged as power, not in decibels, so each block is turned back
                // into its mean square first. The 0.691 undoes the offset in BS.1770's formula and
                // returns in the result.
                sum += std::pow(10.0, (block + 0.691) / 10.0);
                ++count;
            }
        return count == 0 ? -INFINITY : -0.691 + 10.0 * std::log10(sum / count);
    };
    // The inner call averages the blocks over the absolute gate, and the outer one those also
    // within 10 LU of that average. Blocks at -20 and -40 average -22.97, so the gate falls at
    // -32.97, the quieter block drops out and the result is -20. With no blocks, both calls give
    // -inf.
    return mean_loudness(mean_loudness(ABSOLUTE_GATE) + RELATIVE_GATE);
}

}  // namespace

Ride plan_ride(const DeliverySpec& spec, const LoudnessReading& input, int channels,
               double aim_level) {
    const double offset = dual_mono_offset_db(spec, channels);
    Ride ride;
    // An input that cannot be measured has a level of -inf, which makes this gain infinite. The
    // finite check below keeps it out of the planning loop, and the ride goes back with that gain
    // and no segments.
    ride.gain_db = aim_level - level_of(spec, input, channels);
    ride.predicted_level = aim_level;
    const bool rides = spec.type == NormalizationType::loudness &&
                       (spec.max_short_term_lufs || spec.max_momentary_lufs) &&
                       !input.momentary_lufs.empty() && std::isfinite(ride.gain_db);
    if (!rides) return ride;
    // Each round plans afresh from the input's own figures at the current gain, so segments do not
    // pile up from one round to the next.
    for (int round = 0; round < RIDE_ROUNDS; ++round) {
        std::vector<RideSegment> passing;
        if (spec.max_short_term_lufs)
            add_passing_windows(input.short_term_lufs, SHORT_TERM_SECONDS, ride.gain_db,
                                *spec.max_short_term_lufs, passing);
        if (spec.max_momentary_lufs)
            add_passing_windows(input.momentary_lufs, MOMENTARY_SECONDS, ride.gain_db,
                                *spec.max_momentary_lufs, passing);
        ride.segments = joined_segments(std::move(passing));
        // ridden_loudness counts the channel as measured, while `aim_level` is in the
        // specification's terms, so the dual-mono offset is added before the two are compared.
        ride.predicted_level = ridden_loudness(input, ride.gain_db, ride.segments) + offset;
        const double miss = aim_level - ride.predicted_level;
        // Without segments the plain gain is enough, and a small difference between this block
        // estimate and the metered level must not shift it.
        if (ride.segments.empty() || std::abs(miss) <= RIDE_PRECISION_LU) break;
        // A ride lowers the whole file's loudness, and the gain makes up for it: with an aim of
        // -23.0 and a prediction of -23.4, it rises by 0.4 dB and the next round plans again.
        ride.gain_db += miss;
    }
    return ride;
}

std::string ride_filter(const std::vector<RideSegment>& segments) {
    if (segments.empty()) return "";
    // Each segment is a trapezoid in dB; they never overlap once joined, so
    // their sum is the ride. The volume is worked out for every 1024
    // samples, steps of a twentieth of a decibel or less on the ramps.
    std::string depth;
    for (const auto& s : segments) {
        // This is -0.5 for a segment that starts at 0, hence the parentheses around it in the
        // expression. The ramp has then already reached full depth at t = 0.
        const std::string rise_start = core::format_real(s.start - RIDE_RAMP_SECONDS);
        const std::string fall_end = core::format_real(s.end + RIDE_RAMP_SECONDS);
        const std::string ramp = core::format_real(RIDE_RAMP_SECONDS);
        // Appended piece by piece: GCC 12 at -O2 takes "text" + std::string&&
        // for an overlapping copy (a false -Wrestrict alarm).
        if (!depth.empty()) depth += '+';
        depth += format_fixed(s.depth_db, 3);
        depth += "*clip((t-(" + rise_start + "))/" + ramp;
        depth += "\\,0\\,1)*clip((" + fall_end + "-t)/" + ramp + "\\,0\\,1)";
    }
    // The depth in decibels becomes a factor at or under 1: 6 dB gives about 0.501. Ride::gain_db
    // is not part of this filter and has to be applied separately. eval=frame has the expression
    // worked out again for each frame, without which the volume would not follow t; p=0 leaves the
    // last frame unpadded, so no silence is added. The commas are escaped because a filter graph
    // separates its filters by commas.
    return "asetnsamples=n=1024:p=0,volume=volume='pow(10\\,-(" + depth + ")/20)':eval=frame";
}

}  // namespace sonavel::audio
