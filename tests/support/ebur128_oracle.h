// FFmpeg's own meter as the tests' independent reading of a file: its
// ebur128 filter for the loudness figures, a second ebur128 on a raised copy
// for the true peak at 192 kHz, astats for the levels, each 100 ms step's
// figures printed as frame metadata (three decimals) on standard output.
// Sonavel measures with its own meter; what FFmpeg reads of the same file is
// what that meter is held to.
#pragma once

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/loudness_meter.h"
#include "core/number_format.h"
#include "platform/child_process.h"
#include "platform/line_splitter.h"

namespace sonavel::testing {

// The factor the true-peak branch raises the signal by, so that three
// decimals of its linear peak are precise even for a quiet file: a power of
// two, exact in floating point.
inline constexpr double TRUE_PEAK_SCALE = 1024.0;

namespace ebur128_detail {

inline constexpr std::string_view INTEGRATED_KEY = "lavfi.r128.I=";
inline constexpr std::string_view RANGE_KEY = "lavfi.r128.LRA=";
inline constexpr std::string_view SHORT_TERM_KEY = "lavfi.r128.S=";
inline constexpr std::string_view MOMENTARY_KEY = "lavfi.r128.M=";
inline constexpr std::string_view TRUE_PEAK_KEY = "lavfi.r128.true_peak=";
inline constexpr std::string_view RMS_KEY = "lavfi.astats.Overall.RMS_level=";
inline constexpr std::string_view SAMPLE_PEAK_KEY = "lavfi.astats.Overall.Peak_level=";
inline constexpr std::string_view SAMPLES_KEY = "lavfi.astats.Overall.Number_of_samples=";
// The loudness meter's summary, found by the name the filter is given.
inline constexpr std::string_view LOUDNESS_METER = "ebur128@loudness";
inline constexpr std::string_view INTEGRATED_SECTION = "Integrated loudness:";
inline constexpr std::string_view THRESHOLD_LABEL = "Threshold:";
// ebur128's integrated loudness when every block was gated away.
inline constexpr double ABSOLUTE_GATE_LUFS = -70.0;
inline constexpr double STEP_SECONDS = 0.1;

using audio::parse_figure;

inline double power_of(double db) { return std::pow(10.0, db / 10.0); }
inline double db_of(double power) { return power > 0 ? 10.0 * std::log10(power) : -INFINITY; }

// The RMS level of the whole signal and its noise floor, from the RMS level
// and length of each 100 ms frame: windows of whole frames, stepping a frame
// at a time, none that holds digital silence.
inline void fill_levels(const std::vector<float>& rms, const std::vector<double>& samples,
                        audio::LoudnessReading& reading) {
    const std::size_t frames = std::min(rms.size(), samples.size());
    double energy = 0, count = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        energy += power_of(rms[i]) * samples[i];
        count += samples[i];
    }
    if (count > 0) reading.levels.rms_dbfs = db_of(energy / count);
    const auto window = static_cast<std::size_t>(
        std::lround(audio::NOISE_FLOOR_WINDOW_SECONDS / audio::SHORT_TERM_STEP_SECONDS));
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

}  // namespace ebur128_detail

// The end of a filter chain that meters whatever reaches it. Both printers
// write whole lines straight to standard output (direct), and the filter
// graph runs on one thread, so their lines never mix. The true-peak branch
// is padded with silence, since the metadata is only refreshed every 100 ms
// and would miss a peak in the last partial step. ebur128 hands its frames
// on in its 100 ms steps, so astats reads the levels of each step from the
// same frames.
inline std::string meter_filter() {
    return "asplit=2[true_peak][loudness];[true_peak]apad=pad_dur=0.5,volume=" +
           core::format_real(TRUE_PEAK_SCALE) +
           ":precision=double,ebur128@true_peak=peak=true:metadata=1,"
           "ametadata=mode=print:key=lavfi.r128.true_peak:file=-:direct=1,anullsink;"
           "[loudness]" +
           std::string(ebur128_detail::LOUDNESS_METER) +
           "=metadata=1,astats=metadata=1:reset=1:measure_perchannel=none:"
           "measure_overall=Peak_level+RMS_level+Number_of_samples,"
           "ametadata=mode=print:file=-:direct=1";
}

// Collects what one run of meter_filter() printed.
class MeterOutput {
  public:
    // One line of standard output.
    void take_stdout_line(std::string_view line) {
        using namespace ebur128_detail;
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
            // Each 100 ms step ends one 400 ms block; those under the gate
            // count for nothing.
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

    // The reading, given the whole error stream of the run.
    audio::LoudnessReading reading(std::string_view error_stream) const {
        using namespace ebur128_detail;
        audio::LoudnessReading reading;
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
        if (const auto peak = parse_figure(true_peak_); peak && *peak >= 0)
            reading.true_peak_dbtp = 20.0 * std::log10(*peak / TRUE_PEAK_SCALE);
        // The last progress line tells the time of all that was decoded.
        reading.duration_seconds = audio::progress_time(error_stream);
        // The relative gate is only in the summary, to a tenth.
        const auto meter = error_stream.find("[" + std::string(LOUDNESS_METER) + " @");
        const auto section = meter == std::string_view::npos
                                 ? std::string_view::npos
                                 : error_stream.find(INTEGRATED_SECTION, meter);
        if (section != std::string_view::npos && reading.measurable()) {
            const auto label = error_stream.find(THRESHOLD_LABEL, section);
            if (label != std::string_view::npos) {
                const auto start = label + THRESHOLD_LABEL.size();
                const auto end = error_stream.find_first_of("\nL", start);
                if (const auto threshold = parse_figure(error_stream.substr(start, end - start)))
                    reading.threshold_lufs = *threshold;
            }
        }
        return reading;
    }

  private:
    std::string integrated_;
    std::string range_;
    std::string true_peak_;
    std::vector<float> short_term_;
    std::vector<float> momentary_;
    std::vector<float> blocks_;
    // Each 100 ms frame of the loudness branch: its RMS level and samples
    // (the last frame may be shorter), and the highest sample peak.
    std::vector<float> frame_rms_;
    std::vector<double> frame_samples_;
    double sample_peak_ = -INFINITY;
};

// The end of a filter chain that prints only the momentary loudness of
// each 100 ms step, for where the sound begins.
inline std::string sound_start_filter() {
    return "ebur128=metadata=1,ametadata=mode=print:key=lavfi.r128.M:file=-";
}

// Reads that run's standard output. The first step whose 400 ms block
// passes the absolute gate tells where the sound starts.
class SoundStartFinder {
  public:
    // False once the start is known.
    bool take_stdout_line(std::string_view line) {
        using namespace ebur128_detail;
        constexpr std::string_view TIME_KEY = "pts_time:";
        // The momentary loudness of a step covers the 400 ms that end with it.
        constexpr double BLOCK = 0.4;
        if (start_) return false;
        if (line.starts_with("frame:")) {
            if (const auto time = line.find(TIME_KEY); time != std::string_view::npos)
                if (const auto value = parse_figure(line.substr(time + TIME_KEY.size())))
                    step_time_ = *value;
        } else if (line.starts_with(MOMENTARY_KEY)) {
            const auto momentary = parse_figure(line.substr(MOMENTARY_KEY.size()));
            if (momentary && *momentary > ABSOLUTE_GATE_LUFS) {
                // The block's start, a step early, rounded down to whole steps.
                const double block_start = step_time_ + STEP_SECONDS - BLOCK - STEP_SECONDS;
                start_ =
                    std::max(0.0, std::floor(block_start / STEP_SECONDS + 1e-6) * STEP_SECONDS);
                return false;
            }
        }
        return true;
    }
    // The start of the first block that passed the gate, a step early so
    // that nothing of the sound is cut; nothing while none has.
    std::optional<double> start_seconds() const { return start_; }

  private:
    double step_time_ = 0;
    std::optional<double> start_;
};

// What FFmpeg's meter reads of the first audio stream of `file`, by the
// ffmpeg program at `ffmpeg`; `filters` (a chain) come before it.
inline audio::LoudnessReading ebur128_reading(const std::string& ffmpeg, const std::string& file,
                                              const std::string& filters = "") {
    platform::StartError error;
    const auto child = platform::ChildProcess::start(
        {ffmpeg, "-hide_banner", "-nostdin", "-i", file, "-map", "0:a:0", "-af",
         filters.empty() ? meter_filter() : filters + "," + meter_filter(), "-f", "null", "-"},
        platform::StdoutMode::capture, error);
    if (!child) return {};
    const auto output = child->read_all();
    if (child->wait() != 0) return {};
    MeterOutput meter;
    platform::LineSplitter lines;
    for (const auto& line : lines.feed(output.standard_output)) meter.take_stdout_line(line);
    if (const auto last = lines.finish()) meter.take_stdout_line(*last);
    return meter.reading(output.standard_error);
}

// Where FFmpeg's meter finds the sound of `file` to start (see
// SoundStartFinder), through `filters` (a chain), reading the whole file;
// nothing where no block passes the gate or ffmpeg fails.
inline std::optional<double> ebur128_sound_start(const std::string& ffmpeg, const std::string& file,
                                                 const std::string& filters = "") {
    platform::StartError error;
    const auto child = platform::ChildProcess::start(
        {ffmpeg, "-hide_banner", "-nostdin", "-i", file, "-map", "0:a:0", "-af",
         filters.empty() ? sound_start_filter() : filters + "," + sound_start_filter(), "-f",
         "null", "-"},
        platform::StdoutMode::capture, error);
    if (!child) return std::nullopt;
    const auto output = child->read_all();
    if (child->wait() != 0) return std::nullopt;
    SoundStartFinder finder;
    platform::LineSplitter lines;
    for (const auto& line : lines.feed(output.standard_output))
        if (!finder.take_stdout_line(line)) break;
    return finder.start_seconds();
}

}  // namespace sonavel::testing
