#include "audio/loudness_meter.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <optional>

#include "core/number_format.h"

namespace sonavel::audio {

namespace {

constexpr std::string_view INTEGRATED_KEY = "lavfi.r128.I=";
constexpr std::string_view RANGE_KEY = "lavfi.r128.LRA=";
constexpr std::string_view SHORT_TERM_KEY = "lavfi.r128.S=";
constexpr std::string_view MOMENTARY_KEY = "lavfi.r128.M=";
constexpr std::string_view TRUE_PEAK_KEY = "lavfi.r128.true_peak=";
constexpr std::string_view RMS_KEY = "lavfi.astats.Overall.RMS_level=";
constexpr std::string_view SAMPLE_PEAK_KEY = "lavfi.astats.Overall.Peak_level=";
constexpr std::string_view SAMPLES_KEY = "lavfi.astats.Overall.Number_of_samples=";
// The loudness meter's summary, found by the name the filter is given.
constexpr std::string_view LOUDNESS_METER = "ebur128@loudness";
constexpr std::string_view INTEGRATED_SECTION = "Integrated loudness:";
constexpr std::string_view THRESHOLD_LABEL = "Threshold:";
constexpr std::string_view TIME_LABEL = " time=";
// ebur128's integrated loudness when every block was gated away.
constexpr double ABSOLUTE_GATE_LUFS = -70.0;

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// ffmpeg prints plain decimals, "inf" and "-inf"; nothing here depends on the
// C locale.
std::optional<double> parse_figure(std::string_view text) {
    text = trimmed(text);
    if (text == "-inf") return -INFINITY;
    if (text == "inf") return INFINITY;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// "HH:MM:SS.ss", as ffmpeg's progress line gives a time; nothing for "N/A"
// or a negative time.
std::optional<double> parse_clock(std::string_view text) {
    double seconds = 0;
    for (int part = 0; part < 3; ++part) {
        const auto end = part < 2 ? text.find(':') : text.size();
        if (end == std::string_view::npos) return std::nullopt;
        const auto value = parse_figure(text.substr(0, end));
        if (!value || !std::isfinite(*value) || *value < 0) return std::nullopt;
        seconds = seconds * 60 + *value;
        text.remove_prefix(part < 2 ? end + 1 : end);
    }
    return seconds;
}

// It shares standard output with the true-peak branch's printer, so both
// write each line whole (direct), or a buffer's end could split a line of
// the other's. ebur128 hands its frames on in its 100 ms steps (the last
// one may be shorter), so the levels of each step are taken from the same
// frames: what the RMS level, the sample peak and the noise floor are made
// of.
std::string loudness_printer() {
    return std::string(LOUDNESS_METER) +
           "=metadata=1,astats=metadata=1:reset=1:measure_perchannel=none:"
           "measure_overall=Peak_level+RMS_level+Number_of_samples,"
           "ametadata=mode=print:file=-:direct=1";
}

double power_of(double db) { return std::pow(10.0, db / 10.0); }
double db_of(double power) { return power > 0 ? 10.0 * std::log10(power) : -INFINITY; }

// The RMS level of the whole signal and its noise floor, from the RMS level
// and length of each 100 ms frame.
void fill_levels(const std::vector<float>& rms, const std::vector<double>& samples,
                 LoudnessReading& reading) {
    const std::size_t frames = std::min(rms.size(), samples.size());
    double energy = 0, count = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        energy += power_of(rms[i]) * samples[i];
        count += samples[i];
    }
    if (count > 0) reading.levels.rms_dbfs = db_of(energy / count);
    // Windows of whole frames, stepping a frame at a time. Digital silence
    // is no floor but the absence of one (an encoder's padding, an edited
    // gap): a window that holds any of it is passed over, so that the
    // recording's own room tone is what is judged.
    const auto window =
        static_cast<std::size_t>(std::lround(NOISE_FLOOR_WINDOW_SECONDS / SHORT_TERM_STEP_SECONDS));
    const double full = frames > 0 ? samples[0] : 0;
    double quietest = INFINITY;
    for (std::size_t first = 0; first + window <= frames; ++first) {
        double sum = 0;
        bool sound_only = true;
        for (std::size_t i = first; i < first + window && sound_only; ++i) {
            sound_only = std::isfinite(rms[i]) && samples[i] == full;
            sum += power_of(rms[i]);
        }
        if (sound_only) quietest = std::min(quietest, db_of(sum / window));
    }
    if (std::isfinite(quietest)) reading.levels.noise_floor_dbfs = quietest;
}

}  // namespace

std::string meter_filter() {
    // Both printers write whole lines straight to standard output, and the
    // filter graph runs on one thread, so their lines never mix.
    return "asplit=2[true_peak][loudness];[true_peak]apad=pad_dur=0.5,volume=" +
           core::format_real(TRUE_PEAK_SCALE) +
           ":precision=double,ebur128@true_peak=peak=true:metadata=1,"
           "ametadata=mode=print:key=lavfi.r128.true_peak:file=-:direct=1,anullsink;"
           "[loudness]" +
           loudness_printer();
}

std::optional<double> progress_time(std::string_view text) {
    const auto label = text.rfind(TIME_LABEL);
    if (label == std::string_view::npos) return std::nullopt;
    std::string_view time = text.substr(label + TIME_LABEL.size());
    return parse_clock(time.substr(0, time.find_first_of(" \r\n")));
}

std::string sound_start_filter() {
    return "ebur128=metadata=1,ametadata=mode=print:key=lavfi.r128.M:file=-";
}

bool SoundStartFinder::take_stdout_line(std::string_view line) {
    constexpr std::string_view TIME_KEY = "pts_time:";
    // ebur128 steps by 100 ms, and the momentary loudness of a step covers
    // the 400 ms that end with it.
    constexpr double STEP = 0.1;
    constexpr double BLOCK = 0.4;
    if (start_) return false;
    if (line.starts_with("frame:")) {
        if (const auto time = line.find(TIME_KEY); time != std::string_view::npos)
            if (const auto value = parse_figure(line.substr(time + TIME_KEY.size())))
                step_time_ = *value;
    } else if (line.starts_with(MOMENTARY_KEY)) {
        const auto momentary = parse_figure(line.substr(MOMENTARY_KEY.size()));
        if (momentary && *momentary > ABSOLUTE_GATE_LUFS) {
            // Rounded down to whole steps.
            const double block_start = step_time_ + STEP - BLOCK - STEP;
            start_ = std::max(0.0, std::floor(block_start / STEP + 1e-6) * STEP);
            return false;
        }
    }
    return true;
}

void MeterOutput::take_stdout_line(std::string_view line) {
    if (line.starts_with(INTEGRATED_KEY))
        integrated_ = line.substr(INTEGRATED_KEY.size());
    else if (line.starts_with(RANGE_KEY))
        range_ = line.substr(RANGE_KEY.size());
    else if (line.starts_with(TRUE_PEAK_KEY))
        true_peak_ = line.substr(TRUE_PEAK_KEY.size());
    else if (line.starts_with(SHORT_TERM_KEY))
        // An unreadable step still takes its place, so that time stays right.
        short_term_.push_back(static_cast<float>(
            parse_figure(line.substr(SHORT_TERM_KEY.size())).value_or(-INFINITY)));
    else if (line.starts_with(MOMENTARY_KEY)) {
        const auto block = parse_figure(line.substr(MOMENTARY_KEY.size()));
        momentary_.push_back(static_cast<float>(block.value_or(-INFINITY)));
        // Each 100 ms step ends one 400 ms block; those under the gate count
        // for nothing.
        if (block && *block > ABSOLUTE_GATE_LUFS) blocks_.push_back(static_cast<float>(*block));
    } else if (line.starts_with(RMS_KEY))
        frame_rms_.push_back(
            static_cast<float>(parse_figure(line.substr(RMS_KEY.size())).value_or(-INFINITY)));
    else if (line.starts_with(SAMPLES_KEY))
        frame_samples_.push_back(parse_figure(line.substr(SAMPLES_KEY.size())).value_or(0.0));
    else if (line.starts_with(SAMPLE_PEAK_KEY))
        if (const auto peak = parse_figure(line.substr(SAMPLE_PEAK_KEY.size())))
            sample_peak_ = std::max(sample_peak_, *peak);
}

LoudnessReading MeterOutput::reading(std::string_view error_stream) const {
    LoudnessReading reading;
    reading.short_term_lufs = short_term_;
    reading.block_lufs = blocks_;
    reading.momentary_lufs = momentary_;
    for (const float step : momentary_)
        reading.levels.max_momentary_lufs =
            std::max(reading.levels.max_momentary_lufs, double{step});
    for (const float step : short_term_)
        reading.levels.max_short_term_lufs =
            std::max(reading.levels.max_short_term_lufs, double{step});
    reading.levels.sample_peak_dbfs = sample_peak_;
    fill_levels(frame_rms_, frame_samples_, reading);
    if (const auto integrated = parse_figure(integrated_);
        integrated && *integrated > ABSOLUTE_GATE_LUFS)
        reading.integrated_lufs = *integrated;
    if (const auto range = parse_figure(range_); range && std::isfinite(*range))
        reading.range_lu = *range;
    // The figure after `label` up to the end of its line or a unit.
    const auto figure_after = [&](std::size_t label, std::size_t label_size) {
        const auto start = label + label_size;
        const auto end = error_stream.find_first_of("\nL", start);
        return parse_figure(error_stream.substr(start, end - start));
    };
    if (const auto peak = parse_figure(true_peak_); peak && *peak >= 0)
        reading.true_peak_dbtp = 20.0 * std::log10(*peak / TRUE_PEAK_SCALE);
    // The last progress line tells the time of all that was decoded.
    reading.duration_seconds = progress_time(error_stream);
    const auto meter = error_stream.find("[" + std::string(LOUDNESS_METER) + " @");
    if (const auto section = meter == std::string_view::npos
                                 ? std::string_view::npos
                                 : error_stream.find(INTEGRATED_SECTION, meter);
        section != std::string_view::npos && reading.measurable()) {
        const auto label = error_stream.find(THRESHOLD_LABEL, section);
        if (label != std::string_view::npos)
            if (const auto threshold = figure_after(label, THRESHOLD_LABEL.size()))
                reading.threshold_lufs = *threshold;
    }
    return reading;
}

double pooled_loudness(const std::vector<const LoudnessReading*>& readings) {
    constexpr double RELATIVE_GATE_LU = -10.0;
    const auto power = [](double lufs) { return std::pow(10.0, (lufs + 0.691) / 10.0); };
    const auto loudness = [](double mean_power) { return -0.691 + 10.0 * std::log10(mean_power); };
    // Only blocks over the absolute gate are kept, so every block counts here.
    double sum = 0;
    std::size_t count = 0;
    for (const auto* reading : readings)
        for (const float block : reading->block_lufs) {
            sum += power(block);
            ++count;
        }
    if (count == 0) return -INFINITY;
    const double relative_gate = loudness(sum / count) + RELATIVE_GATE_LU;
    double gated_sum = 0;
    std::size_t gated_count = 0;
    for (const auto* reading : readings)
        for (const float block : reading->block_lufs)
            if (block > relative_gate) {
                gated_sum += power(block);
                ++gated_count;
            }
    return loudness(gated_sum / gated_count);
}

double thousandths(double figure) { return std::round(figure * 1000.0) / 1000.0; }

std::string format_fixed(double value, int decimals) {
    if (!std::isfinite(value)) return value < 0 ? "-inf" : "inf";
    std::array<char, 64> text{};
    const auto [end, error] = std::to_chars(text.data(), text.data() + text.size(), value,
                                            std::chars_format::fixed, decimals);
    std::string result(text.data(), error == std::errc() ? end : text.data());
    // "-0.00" reads oddly in a result line.
    if (result.find_first_not_of("-0.") == std::string::npos && result.starts_with('-'))
        result.erase(0, 1);
    return result;
}

std::string measured_line(const LoudnessReading& reading) {
    return "--> Measured: " + format_fixed(reading.integrated_lufs, 2) + " LUFS, " +
           format_fixed(reading.true_peak_dbtp, 2) + " dBTP, LRA " +
           format_fixed(reading.range_lu, 1) + " LU\n";
}

std::string levels_line(const LoudnessReading& reading) {
    return "--> Levels: max momentary " + format_fixed(reading.levels.max_momentary_lufs, 2) +
           " LUFS, max short-term " + format_fixed(reading.levels.max_short_term_lufs, 2) +
           " LUFS, sample peak " + format_fixed(reading.levels.sample_peak_dbfs, 2) +
           " dBFS, RMS " + format_fixed(reading.levels.rms_dbfs, 2) + " dBFS, noise floor " +
           format_fixed(reading.levels.noise_floor_dbfs, 2) + " dBFS\n";
}

std::string result_line(const LoudnessReading& reading, double lufs, double tp) {
    return "--> Result: " + format_fixed(reading.integrated_lufs, 2) + " LUFS, " +
           format_fixed(reading.true_peak_dbtp, 2) + " dBTP (target " + core::format_real(lufs) +
           " LUFS, " + core::format_real(tp) + " dBTP)\n";
}

}  // namespace sonavel::audio
