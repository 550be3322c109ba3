// The normalization pass of FFMpegProcessor: meter what will be written,
// render into a temporary file, meter the result, render once more when that
// brings it closer, and put the better file in the output's place.
#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "audio/decoded_meter.h"
#include "audio/delivery_spec.h"
#include "audio/ffmpeg_processor.h"
#include "audio/ffmpeg_text.h"
#include "audio/gain_plan.h"
#include "audio/input_description.h"
#include "audio/kept_signal.h"
#include "audio/mastering_chain.h"
#include "audio/output_shape.h"
#include "audio/render_plan.h"
#include "audio/sample_render.h"
#include "audio/written_length.h"
#include "core/constants.h"
#include "core/number_format.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace sonavel::audio {

namespace {

// loudnorm keeps a 3 s window; on anything shorter its gain goes wrong (a
// fading chime can come out 40 dB too quiet), so such inputs get one plain
// gain of our own.
constexpr double LOUDNORM_WINDOW_SECONDS = 3.0;
// A render is made at most this many times: the first and its corrections.
constexpr int MAX_RENDERS = 3;
// A silent start shorter than this does not throw loudnorm off.
constexpr double SILENT_START_MIN_SECONDS = 1.0;
// A decoded output may come out this much shorter than its input (the
// framing of the codecs) before it counts as truncated.
constexpr double DURATION_TOLERANCE_SECONDS = 0.1;
// "D:/Music/Track 01-Normalized.wav" -> "D:/Music/Track 01-Normalized.temp.wav",
// or with the `tag` ".2" (a second render) "...Normalized.2.temp.wav";
// a name without extension gets ".temp" appended.
std::string temporary_path(const std::string& output_file, const std::string& tag = "") {
    const auto name_start = output_file.find_last_of("/\\");
    const auto dot = output_file.rfind('.');
    const std::string temp = tag + std::string(constants::TEMP_FILE_EXTENSION);
    if (dot == std::string::npos || (name_start != std::string::npos && dot < name_start))
        return output_file + temp;
    return output_file.substr(0, dot) + temp + output_file.substr(dot);
}

std::string file_name_of(const std::string& path) {
    const auto separator = path.find_last_of("/\\");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

// loudnorm applies one linear gain only while the measured loudness range
// stays within its LRA target; above it, it silently squeezes the range
// dynamically. So the target is raised to the measured range (rounded up to
// a tenth, at most the filter's maximum of 50), and stays 11 below that.
std::string lra_target(double measured_lra) {
    constexpr double kDefault = 11.0;
    constexpr double kFilterMaximum = 50.0;
    if (!std::isfinite(measured_lra) || measured_lra <= kDefault) return "11";
    // The small allowance keeps 20.3 from rounding up to 20.4 through the
    // binary error of 20.3 * 10.
    const double rounded_up = std::ceil(measured_lra * 10.0 - 1e-9) / 10.0;
    return core::format_real(std::min(rounded_up, kFilterMaximum));
}

// loudnorm takes a measured range of exactly 0 for "not measured" and then
// refuses linear gain, although a steady signal (a tone, noise, a hard
// limited master) really measures 0.00 LU. The smallest step it prints stands
// in for it; the range plays no part in the gain itself.
std::string measured_lra_for_filter(double measured_lra) {
    return measured_lra <= 0.0 ? "0.01" : format_fixed(measured_lra, 3);
}

bool keeps_input_shape(const std::string& output_format_name) {
    return output_format_name == "WAV" || output_format_name == "FLAC";
}

// loudnorm after a silent start: the start passes through untouched (it lies
// under the meter's gate, so no gain could make it count, and a level jump
// where the sound starts would be worse than none), loudnorm sees the rest.
std::string after_silent_start(double cut_seconds, const std::string& filter) {
    const std::string cut = format_fixed(cut_seconds, 3);
    return "asplit=2[head][body];[head]atrim=end=" + cut + "[start];[body]atrim=start=" + cut +
           ",asetpts=PTS-STARTPTS," + filter + "[rest];[start][rest]concat=n=2:v=0:a=1";
}

// One rendered candidate for the output.
struct Candidate {
    std::string path;
    GainPlan plan;
    ProcessResult render;
    LoudnessReading reading;
    // A limited render held short of its aim by the most the limiter may
    // take.
    bool capped = false;
};

// The channels the output is written with: what the level of a dual-mono
// specification is counted on.
int written_channels(const OutputShape& shape, const std::optional<AudioInfo>& info) {
    if (shape.channels > 0) return shape.channels;
    if (shape.mixed_channels > 0) return shape.mixed_channels;
    if (info)
        if (const auto channels = info->stream.find("channels"); channels != info->stream.end())
            return std::atoi(channels->second.c_str());
    return 0;
}

// A candidate within the ceiling beats one over it; among equals, the one
// closer to where it should land: one that steers its peak with its peak at
// the ceiling, where its level follows from, the others at their level.
bool better_than(const Candidate& a, const Candidate& b, double tp, const Figures& figures) {
    const auto rank = [&](const Candidate& c) {
        if (!c.reading.measurable()) return std::pair{2, 0.0};
        const double over = figures.peak(c.reading) - tp;
        // A render over the ceiling as shown fails its check, however close.
        if (!holds_ceiling(figures.spec, c.reading)) return std::pair{1, over};
        if (figures.steers_peak(c.plan)) return std::pair{0, std::abs(over)};
        return std::pair{0, std::abs(figures.level(c.reading) - c.plan.aim_lufs)};
    };
    return rank(a) < rank(b);
}

std::string preset_or_default(const std::string& mastering_preset) {
    return mastering_preset.empty() ? std::string(constants::DEFAULT_MASTERING_PRESET)
                                    : mastering_preset;
}

// The output would be of the input's own format: the same extension, which
// an output of that format is written with.
bool same_format(const std::string& input_file, const std::string& output_format_name) {
    std::string extension = input_file.substr(std::min(input_file.size(), input_file.rfind('.')));
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return !extension.empty() &&
           extension == constants::output_extension_for_format(output_format_name);
}

// What the header of a lossless render says of the samples its meter took.
struct WrittenCheck {
    enum Verdict { whole, cut_short, unknown } verdict = unknown;
    // How long the file lasts (whole), or still lasts where the bytes tell
    // (cut short).
    std::optional<double> seconds;
    double counted_seconds = 0;  // what the header counts
};

// The file is whole when its header counts the samples at the output's
// rate, its bytes hold them all, and the count agrees with the render's
// meter (which takes 100 ms frames: every whole one of the file) and with
// the time ffmpeg says it wrote (in hundredths of a second, cut down).
WrittenCheck check_written(const std::string& path, const std::string& output_format_name,
                           const std::string& sample_rate, const LoudnessReading& metered) {
    const auto length = read_written_length(path, output_format_name);
    if (!length || std::to_string(length->sample_rate) != sample_rate) return {};
    const double seconds = length->seconds();
    if (!length->whole) return {WrittenCheck::cut_short, length->held_seconds, seconds};
    const std::uint64_t step = static_cast<std::uint64_t>(length->sample_rate / 10);
    const bool steps_agree = step > 0 && metered.short_term_lufs.size() == length->samples / step;
    const auto& time = metered.duration_seconds;
    const bool time_agrees = time && *time <= seconds + 1e-6 && seconds - *time < 0.01 + 1e-6;
    if (!steps_agree || !time_agrees) return {};
    return {WrittenCheck::whole, seconds, seconds};
}

std::string first_phase_line(const std::string& file_name) {
    return "--> Phase 1/2: Analyzing dynamics for " + file_name + "...\n";
}

}  // namespace

// Linear mode and short inputs set the gain from the meter, which hears the
// signal as it will be encoded: mastered, resampled and down-mixed
// (resampling to 48 kHz drops what lies above 24 kHz, a down-mix changes the
// channel weighting; both move the loudness).
ProcessResult FFMpegProcessor::measure(const std::string& input_file, const std::string& codec,
                                       const std::string& output_format_name,
                                       const std::string& mastering_preset,
                                       InputMeasurement& measured, const std::string& shown_name,
                                       std::optional<int> sample_rate_hz, int channels) {
    // The user's filter before everything, as in the render; the one after
    // the gain is metered too, at no gain, which is where a filter that
    // treats every level alike (a fade, an equalizer) moves the loudness.
    const std::string mastering_chain = joined(
        user_filters.before, build_mastering_filter_chain(preset_or_default(mastering_preset)));
    const auto metered_chain = [&](const std::string& conversion) {
        return joined(joined(mastering_chain, conversion), user_filters.after);
    };
    const std::string file_name = shown_name.empty() ? file_name_of(input_file) : shown_name;
    measured.stamp = platform::file_stamp(input_file);
    _enter_step(WorkProgress::Step::measuring);
    if (update_callback) update_callback(first_phase_line(file_name));
    // The meter run's description of its input stands in for ffprobe, one
    // program start fewer per file. The output's shape is not known before
    // that, so the meter takes the one it will most likely have: the
    // input's own, and 48 kHz for Opus; should the shape turn out
    // otherwise, it meters again.
    measured.conversion =
        sample_rate_hz || channels > 0 ? std::string() : likely_conversion(output_format_name);
    // The signal the gain applies to is kept for the render, where a
    // user's filter after the gain is not in it.
    const auto keep = [&] {
        measured.signal.kept =
            user_filters.after.empty() ? std::make_shared<KeptSignal>() : nullptr;
        return &measured.signal;
    };
    ProcessResult first_read =
        _meter(input_file, metered_chain(measured.conversion), measured.reading, keep());
    if (first_read.return_code != 0) return first_read;
    // ffmpeg describes its input before it reads any of it; ffprobe answers otherwise.
    measured.info = read_input_description(first_read.text);
    measured.duration_estimated = guessed_duration(first_read.text);
    if (!measured.info) measured.info = _get_audio_info(input_file);
    const std::string conversion =
        output_shape(output_format_name, codec, measured.info, 0, sample_rate_hz, channels)
            .conversion_filter();
    if (conversion != measured.conversion) {
        measured.conversion = conversion;
        ProcessResult metering =
            _meter(input_file, metered_chain(conversion), measured.reading, keep());
        if (metering.return_code != 0) return metering;
    }
    if (auto refused = ends_early(file_name, measured.info, measured.duration_estimated,
                                  measured.reading.duration_seconds))
        return *refused;
    return _accept_input_reading(file_name, measured.reading);
}

ProcessResult FFMpegProcessor::_accept_input_reading(const std::string& file_name,
                                                     const LoudnessReading& reading) {
    if (!reading.measurable())
        return {-1, "Error: " + file_name + " is silent or too short to measure its loudness."};
    if (update_callback) update_callback(analysis_result_line(reading));
    ProcessResult accepted;
    accepted.input_loudness = reading;
    return accepted;
}

ProcessResult FFMpegProcessor::normalize(
    const std::string& input_file, const std::string& output_file, const DeliverySpec& spec,
    const std::string& codec, const OutputEncoding& encoding, const std::string& mode,
    const std::string& output_format_name, const std::string& mastering_preset,
    const std::string& peak_handling, const InputMeasurement* measured,
    std::optional<double> album_gain_db, double on_target_lu) {
    const auto send = [this](const std::string& message) {
        if (update_callback) update_callback(message);
    };
    const std::string preset = preset_or_default(mastering_preset);
    const std::string mastering_chain =
        joined(user_filters.before, build_mastering_filter_chain(preset));
    const std::string file_name =
        encoding.shown_name.empty() ? file_name_of(input_file) : encoding.shown_name;
    // loudnorm aims at integrated loudness alone, and knows no ride.
    const bool linear = mode == "linear" || spec.type != NormalizationType::loudness ||
                        spec.max_short_term_lufs || spec.max_momentary_lufs;
    const double tp = ceiling_of(spec);
    // A file replaced in place is replaced only by the sound of the file
    // that was measured and rendered: one another program changed meanwhile
    // (since its album's measurement, for an album's file) is left as that
    // program left it.
    const auto input_stamp = measured ? measured->stamp : platform::file_stamp(input_file);

    // Every mode reads the input once before rendering. Linear mode meters
    // it whole; dynamic mode only looks for where its sound starts, and that
    // scan's description of the input stands in for ffprobe too.
    InputMeasurement own_measurement;
    std::optional<AudioInfo> info;
    std::optional<double> sound_start;
    bool duration_estimated = false;
    if (linear) {
        if (!measured) {
            ProcessResult measuring =
                measure(input_file, codec, output_format_name, preset, own_measurement,
                        encoding.shown_name, encoding.sample_rate_hz, encoding.channels);
            if (measuring.return_code != 0) return measuring;
            measured = &own_measurement;
        }
        info = measured->info;
        duration_estimated = measured->duration_estimated;
    } else {
        _enter_step(WorkProgress::Step::measuring);
        ProcessResult scan = _find_sound_start(input_file, sound_start);
        if (scan.return_code != 0) return scan;
        info = read_input_description(scan.text);
        duration_estimated = guessed_duration(scan.text);
        if (!info) info = _get_audio_info(input_file);
    }
    OutputShape shape = output_shape(output_format_name, codec, info, encoding.bitrate_kbps,
                                     encoding.sample_rate_hz, encoding.channels);
    const Figures figures{spec, written_channels(shape, info)};
    if (encoding.priming_in_place && info)
        shape.samples_given_to_priming = priming_in_place(shape, info->stream);
    const bool short_input =
        info && info->duration_seconds && *info->duration_seconds < LOUDNORM_WINDOW_SECONDS;

    std::optional<LoudnessReading> input;
    DecodedSignal short_signal;
    if (linear) {
        input = measured->reading;
    } else if (short_input) {
        send(first_phase_line(file_name));
        LoudnessReading reading;
        ProcessResult metering =
            _meter(input_file,
                   joined(joined(mastering_chain, shape.conversion_filter()), user_filters.after),
                   reading, &short_signal);
        if (metering.return_code != 0) return metering;
        if (ProcessResult accepted = _accept_input_reading(file_name, reading);
            accepted.return_code != 0)
            return accepted;
        input = reading;
    }
    // What a whole output must last: the input as the meter decoded it, or
    // as its container tells when ffmpeg did not have to guess.
    std::optional<double> expected_duration =
        input ? input->duration_seconds : std::optional<double>{};
    if (!expected_duration && !duration_estimated && info)
        expected_duration = info->duration_seconds;

    // The file's log record: what was decided for it, in order. The panel's
    // lines of decisions go into it as they are sent (the input's figures,
    // sent while it was measured, perhaps for an album, are made again from
    // the reading), with the record's own: the plan, each correction's
    // reason. The verdict and ffmpeg's output of the kept render follow.
    std::string record = input ? analysis_result_line(*input) + input_range_line(*input) : "";
    const auto tell = [&](const std::string& line) {
        send(line);
        record += line;
    };

    // A file already at the target is left at its level. Mastering would
    // change it all the same, so the rule is for plain normalization only.
    // Dynamic mode meters the input only for this.
    std::optional<LoudnessReading> level = input;
    if (on_target_lu > 0 && preset == constants::DEFAULT_MASTERING_PRESET && !level) {
        LoudnessReading reading;
        ProcessResult metering = _meter(input_file, shape.conversion_filter(), reading);
        if (metering.return_code != 0) return metering;
        if (auto refused =
                ends_early(file_name, info, duration_estimated, reading.duration_seconds))
            return *refused;
        if (reading.measurable()) level = reading;
    }
    const bool album = linear && album_gain_db.has_value();
    // A file the user's filters change is not its own copy. One left at its
    // level is judged as every output is: within the rule's tolerance but
    // failing the specification, it is rendered.
    const WrittenFacts input_shape = input_facts(input_file, info);
    // Custom's album gain aims the album at the target, each file as far
    // from it as it was mastered: its files are not judged by the target.
    const auto verdicts_of = [&](const LoudnessReading& reading, const WrittenFacts& facts) {
        std::vector<LimitVerdict> verdicts = judge(spec, reading, facts);
        if (album && spec.custom())
            std::erase_if(verdicts, [](const LimitVerdict& v) { return v.limit == "target"; });
        return verdicts;
    };
    const bool on_target =
        on_target_lu > 0 && preset == constants::DEFAULT_MASTERING_PRESET && user_filters.empty() &&
        level && level->measurable() && figures.peak(*level) <= tp &&
        (album ? std::abs(*album_gain_db) : std::abs(figures.level(*level) - spec.target)) <=
            on_target_lu + 1e-9 &&
        failing_limits_text(verdicts_of(*level, input_shape)).empty();
    if (auto error = platform::make_folder_of(output_file))
        return {-1, "Error: could not make the folder of the output of " + file_name + ": " +
                        *error + ".\n"};
    const std::string on_target_line =
        on_target ? "--> On target: " + file_name + " measures " +
                        figures_text(spec, *level, figures.channels) + ", within " +
                        format_fixed(on_target_lu, 1) + " LU of its target; "
                  : "";
    // An output that is its input itself (the file replaced in place).
    const bool in_place =
        platform::same_file_key(input_file) == platform::same_file_key(output_file);
    // What a run killed before its end left beside the output goes now.
    for (int render = 1; render <= MAX_RENDERS; ++render)
        platform::remove_file_quietly(
            temporary_path(output_file, render == 1 ? "" : "." + std::to_string(render)));
    if (on_target && same_format(input_file, output_format_name)) {
        // A file replaced in place is left as it is: it is its own copy.
        tell(on_target_line + (in_place ? "left as it is.\n" : "copied as it is.\n"));
        if (!in_place) {
            const std::string temp = temporary_path(output_file);
            if (auto error = platform::copy_file_to(input_file, temp)) {
                platform::remove_file_quietly(temp);
                return {-1, "Error: could not copy " + file_name + ": " + *error + ".\n"};
            }
            if (auto error = platform::replace_file(temp, output_file)) {
                platform::remove_file_quietly(temp);
                return {-1, *error};
            }
        }
        ProcessResult copied;
        const std::string line = result_line(*level, spec, figures.channels);
        send(line);
        copied.text = record + line;
        copied.input_loudness = level;
        copied.output_loudness = level;
        copied.facts = input_shape;
        copied.verdicts = verdicts_of(*level, input_shape);
        copied.input_counted_db = copied.output_counted_db =
            dual_mono_offset_db(spec, input_shape.channels);
        copied.on_target = "copied";
        return copied;
    }

    // Where the gain is known before rendering (linear mode, short inputs),
    // a plain gain does what loudnorm's linear mode would, without its
    // 192 kHz detour; the peak handling takes over where it would pass the
    // ceiling.
    const std::string handling = peak_handling == constants::PEAK_HANDLING_LOWER ||
                                         peak_handling == constants::PEAK_HANDLING_DYNAMIC
                                     ? peak_handling
                                     : std::string(constants::PEAK_HANDLING_LIMIT);
    // An album's file lands where the album's gain takes it, so that the
    // album keeps the levels between its files; everything after the gain
    // (peak handling, correction, the off-target check) steers there.
    const double target = album ? figures.level(*input) + *album_gain_db : spec.target;
    const FirstPlan first = plan_first_render(
        {.figures = figures,
         .ceiling = tp,
         .target = target,
         .file_name = file_name,
         .handling = handling,
         .short_input = short_input,
         .input = input ? &*input : nullptr,
         .album_gain_db = album_gain_db,
         .on_target_level = on_target ? std::optional(figures.level(*level)) : std::nullopt,
         .max_limiting_db = max_limiting_db});
    const GainPlan plan = first.plan;
    const std::optional<std::string>& note = first.note;
    const std::string& ride_note = first.ride_note;
    const bool cut_silent_start =
        !linear && sound_start && *sound_start >= SILENT_START_MIN_SECONDS;

    // The output's rate and channels are made before the gain, as the meter
    // heard them, by the measured resampler rather than the one ffmpeg
    // would put before the encoder by itself.
    const std::string conversion = shape.conversion_filter();
    // The filter of a dynamic render, which ffmpeg's loudnorm makes (every
    // other goes through the sample path).
    const auto loudnorm_filter = [&](const GainPlan& p) {
        std::string filter = "loudnorm=I=" + core::format_real(p.loudnorm_target) +
                             ":TP=" + core::format_real(thousandths(tp - p.loudnorm_under));
        if (input) {
            // loudnorm's linear gain is the target minus measured_I alone; the
            // other figures only decide whether one gain is allowed, and a
            // threshold of exactly -70 would read as "not measured".
            filter += ":LRA=" + lra_target(input->range_lu) +
                      ":measured_I=" + format_fixed(input->integrated_lufs, 3) +
                      ":measured_TP=" + format_fixed(input->true_peak_dbtp, 3) +
                      ":measured_LRA=" + measured_lra_for_filter(input->range_lu) +
                      ":measured_thresh=" + format_fixed(input->integrated_lufs - 10.0, 3) +
                      (p.loudnorm_linear ? ":linear=true" : ":linear=false");
        }
        filter += ":print_format=summary";
        // loudnorm works at 192 kHz and takes the signal there and back with
        // ffmpeg's own resampler. Through soxr its flat top octave carries a
        // lossy encoder's overshoot over the ceiling where loudnorm holds
        // drums at it, and the correction that should lift such a file to its
        // target is refused (0.5 LU short in the accuracy matrix); until the
        // correction aims under that overshoot, loudnorm keeps its own.
        // loudnorm's gain and limiter are one filter: the user's filter comes
        // before it, where the measurement heard it.
        filter = joined(user_filters.after, filter);
        return cut_silent_start ? after_silent_start(*sound_start, filter) : filter;
    };
    // A render whose samples are no longer the input's is rounded to fewer
    // bits with dither; one that changed none (no gain, mastering or
    // conversion, and no more bits in the input than in the output) stays
    // a copy of them.
    const std::optional<int> input_bits =
        info ? integer_sample_bits(info->stream) : std::optional<int>{};
    const auto dither_for = [&](const GainPlan& p) {
        const bool unchanged = (p.kind == "linear" || p.kind == "lowered") &&
                               thousandths(p.gain_db) == 0 && mastering_chain.empty() &&
                               user_filters.after.empty() && conversion.empty() && input_bits &&
                               *input_bits <= shape.reduced_bits();
        if (unchanged || shape.reduced_bits() == 0) return std::string();
        // After loudnorm's 192 kHz, dither comes after the way back, which
        // ffmpeg would otherwise make after it, rounding again without it.
        return (p.kind == "dynamic" ? "aresample=" + shape.sample_rate + "," : std::string()) +
               shape.dither_filter();
    };

    // The panel's phase lines say what runs; the record says what the
    // render is to do.
    if (!on_target)
        record += gain_plan_line(
            plan, spec,
            {.ceiling = tp,
             .preset = preset,
             .album = album,
             .dual_mono = figures.dual_mono_offset() > 0,
             .input_measured = input.has_value(),
             .input_peak = input ? std::optional(figures.peak(*input)) : std::nullopt});
    if (on_target) {
        tell(on_target_line + "converted without gain.\n");
    } else if (short_input) {
        send("--> Phase 2/2: Applying " + preset + " + " + format_fixed(plan.gain_db, 3) +
             "dB of gain (" + file_name + " is shorter than 3 s)...\n");
    } else if (linear) {
        send("--> Phase 2/2: Applying " + preset + " + 2-Pass Normalization...\n");
    } else {
        send("--> Phase 1/1: Applying " + preset + " + 1-Pass Normalization...\n");
        if (cut_silent_start)
            tell("--> Note: " + file_name + " starts with " + format_fixed(*sound_start, 1) +
                 " s of silence, which passes through unchanged.\n");
    }
    if (!ride_note.empty()) tell(ride_note);
    if (note) tell(*note);
    if (shape.bitrate_kbps > 0) {
        const std::string channels = shape.channels == 1 ? "mono"
                                     : shape.channels == 2
                                         ? "stereo"
                                         : std::to_string(shape.channels) + " channels";
        tell("--> Encoding " + file_name + " as " + output_format_name + ", " + shape.sample_rate +
             " Hz, " + channels + ", " + std::to_string(shape.bitrate_kbps) + " kbit/s.\n");
    }
    if (shape.bitrate_note) tell("--> Note: " + file_name + ": " + *shape.bitrate_note + ".\n");

    // A lossless file holds exactly the samples its encoder gets, so those
    // are metered on their way to it, in the render's own run: the graph
    // splits them between the file and a second output, the meter's stream.
    // The file's header then tells whether all of them reached the disk, and
    // the file is read back only where it cannot tell. A lossy encoder
    // changes the loudness, so its file is always read back.
    const std::optional<std::string> written_format =
        keeps_input_shape(output_format_name) ? shape.written_format_filter() : std::nullopt;
    // A dynamic render's run, all of it in ffmpeg; with `metered`, the
    // samples it writes are metered into it.
    const auto loudnorm_render = [&](const GainPlan& p, const std::string& temp_file,
                                     LoudnessReading* metered) {
        _enter_step(WorkProgress::Step::rendering);
        std::vector<std::string> command{ffmpeg_path};
        if (encoding.keep_timestamps) command.push_back("-copyts");
        command.insert(command.end(), {"-i", input_file});
        const std::string filter =
            joined(joined(joined(mastering_chain, loudnorm_filter(p)), dither_for(p)),
                   shape.priming_filter(encoding.keep_timestamps));
        if (metered) {
            command.insert(command.end(),
                           {"-filter_complex", "[0:a:0]" + joined(joined(filter, *written_format),
                                                                  "asplit=2[written][metered]")});
        }
        const std::vector<std::string> streams_and_tags =
            stream_and_tag_arguments(output_format_name, metered ? "[written]" : "0:a:0");
        command.insert(command.end(), streams_and_tags.begin(), streams_and_tags.end());
        if (!metered) command.insert(command.end(), {"-af", filter});
        if (output_format_name == "MP3") command.insert(command.end(), {"-id3v2_version", "3"});
        // The edit list that hides AAC's priming counts its length in the
        // movie's time scale, milliseconds unless told: the output's rate
        // makes it exact to the sample.
        if (output_format_name == "M4A" && !encoding.keep_timestamps)
            command.insert(command.end(), {"-movie_timescale", shape.sample_rate});
        const std::vector<std::string> shaping = shape.arguments();
        command.insert(command.end(), shaping.begin(), shaping.end());
        command.insert(command.end(), {"-y", temp_file});
        if (!metered) return _run_process(command);
        command.insert(command.end(), {"-map", "[metered]"});
        command.insert(command.end(), std::begin(METER_STREAM_ARGUMENTS),
                       std::end(METER_STREAM_ARGUMENTS));
        return _run_metered(command, /*quiet=*/false, *metered);
    };

    // Linear renders go through Sonavel's own sample path (sample_render.h);
    // loudnorm's dynamic gain renders in ffmpeg.
    const DecodedSignal& signal = linear ? measured->signal : short_signal;
    const auto own_samples = [&](const GainPlan& p) { return p.kind != "dynamic"; };
    SampleRender sample_render(
        *this, {.input_file = input_file,
                .file_name = file_name,
                .output_format_name = output_format_name,
                .shape = shape,
                .encoding = encoding,
                .chain_before_gain = joined(mastering_chain, conversion),
                .filter_after_gain = user_filters.after,
                .signal = &signal,
                // An album's measurement may have been taken for another shape.
                .kept_whole = signal.kept && signal.kept->whole() &&
                              (!linear || measured->conversion == conversion),
                .level = [&](const LoudnessReading& reading) { return figures.level(reading); },
                .most_gain = input ? tp + max_limiting_db - figures.peak(*input) : 0.0,
                .dithered = [&](const GainPlan& p) { return !dither_for(p).empty(); }});

    // Nothing but the output's old file may remain after a failure, whose
    // record tells what was decided before what went wrong.
    const auto fail = [&record](ProcessResult result, std::initializer_list<std::string> temps) {
        for (const auto& temp : temps) platform::remove_file_quietly(temp);
        result.text = record + result.text;
        return result;
    };
    const auto truncated = [&](double written, double expected) {
        return ProcessResult{-1, "Error: the output of " + file_name +
                                     " came out truncated: " + format_fixed(written, 2) + " s of " +
                                     format_fixed(expected, 2) + " s were written.\n"};
    };
    // Renders the candidate and meters it; a failure of either, or a file
    // that did not reach the disk whole, comes back as the file's result.
    const auto produce = [&](Candidate& candidate) -> std::optional<ProcessResult> {
        const bool lossless = keeps_input_shape(output_format_name);
        candidate.render =
            own_samples(candidate.plan)
                ? sample_render.render(candidate.plan, candidate.path,
                                       lossless ? &candidate.reading : nullptr, candidate.capped)
                : loudnorm_render(candidate.plan, candidate.path,
                                  written_format ? &candidate.reading : nullptr);
        const auto write_error = write_failure(candidate.render.text, candidate.path);
        if (write_error) {
            ProcessResult failed = std::move(candidate.render);
            if (failed.return_code == 0) failed.return_code = -1;
            failed.text +=
                "Error: could not write the output of " + file_name + ": " + *write_error + ".\n";
            return failed;
        }
        if (candidate.render.return_code != 0) return std::move(candidate.render);
        _enter_step(WorkProgress::Step::checking);
        send("--> Checking the result of " + file_name + "...\n");
        std::optional<WrittenCheck> checked;
        if (written_format || (own_samples(candidate.plan) && lossless))
            checked = check_written(candidate.path, output_format_name, shape.sample_rate,
                                    candidate.reading);
        const bool whole = checked && checked->verdict == WrittenCheck::whole;
        if (whole) {
            candidate.reading.duration_seconds = checked->seconds;
        } else if (!checked || checked->verdict == WrittenCheck::unknown || !checked->seconds) {
            ProcessResult metering = _meter(candidate.path, "", candidate.reading);
            if (metering.return_code != 0) return metering;
        }
        // A lossless file that lacks part of what its header counts is cut
        // short, by however little.
        if (checked && checked->verdict == WrittenCheck::cut_short)
            return truncated(
                checked->seconds.value_or(candidate.reading.duration_seconds.value_or(0.0)),
                expected_duration.value_or(checked->counted_seconds));
        const auto& written = candidate.reading.duration_seconds;
        const auto cut_short = [&] {
            return written && expected_duration &&
                   *written < *expected_duration - DURATION_TOLERANCE_SECONDS;
        };
        // Dynamic mode did not decode the input before rendering, so the
        // length it expects is the container's; the input may hold less.
        if (cut_short() && !input) {
            LoudnessReading whole_input;
            if (_meter(input_file, "", whole_input).return_code == 0 &&
                whole_input.duration_seconds) {
                if (auto refused = ends_early(file_name, info, duration_estimated,
                                              whole_input.duration_seconds))
                    return *refused;
                expected_duration = whole_input.duration_seconds;
            }
        }
        if (cut_short()) return truncated(*written, *expected_duration);
        return std::nullopt;
    };

    Candidate kept{temporary_path(output_file), plan, {}, {}};
    if (auto failure = produce(kept)) return fail(std::move(*failure), {kept.path});
    if (plan.kind == "dynamic" && plan.loudnorm_linear &&
        !summary_reports_dynamic(kept.render.text))
        kept.plan.kind = "linear";  // the ceiling allowed loudnorm one gain after all

    // The best render so far is corrected (render_plan.h) while it misses
    // and each comes closer; a file left at its level is not.
    const Corrections corrections{.figures = figures,
                                  .ceiling = tp,
                                  .lossless = keeps_input_shape(output_format_name),
                                  .may_limit = handling == constants::PEAK_HANDLING_LIMIT,
                                  .input = input ? &*input : nullptr,
                                  .max_limiting_db = max_limiting_db};
    const auto correction_for = [&](const Candidate& best) -> std::optional<GainPlan> {
        if (on_target) return std::nullopt;
        return corrections.of(best.plan, best.reading, best.capped);
    };
    int renders = 1, kept_render = 1;
    // What the next correction starts from: the best render so far, or one
    // that came out worse while both stand over the ceiling, since a lossy
    // encoder's overshoot moves from render to render and each correction
    // from the last takes the peaks further under.
    Candidate worse;
    const Candidate* basis = &kept;
    while (renders < MAX_RENDERS) {
        const auto correction = correction_for(*basis);
        if (!correction) break;
        const LoudnessReading& reading = basis->reading;
        const double miss = figures.level(reading) - basis->plan.aim_lufs;
        if (basis->plan.kind == "limited" || figures.steers_peak(basis->plan) ||
            correction->kind == "limited" ||
            correction->loudnorm_under != basis->plan.loudnorm_under) {
            tell("--> Correction: " + file_name + " measures " +
                 figures_text(spec, reading, figures.channels) + "; rendering once more...\n");
        } else {
            tell("--> Correction: " + file_name + " measures " +
                 format_fixed(figures.level(reading), 2) + " " + target_unit(spec) +
                 "; rendering once more with the target moved by " + (miss < 0 ? "+" : "") +
                 format_fixed(-miss, 2) +
                 (spec.type == NormalizationType::loudness ? " LU" : " dB") + "...\n");
        }
        // The panel's line says what the file measures; the record says
        // why that is rendered again, and how.
        record += correction_line(
            {.number = renders,
             .format = output_format_name,
             .level = figures.level(reading),
             .peak = figures.peak(reading),
             .ceiling = tp,
             .limiter_hold = tp - LIMITER_MARGIN_DB,
             .input_peak = input ? std::optional(figures.peak(*input)) : std::nullopt,
             .most_gain =
                 input ? std::optional(tp + max_limiting_db - figures.peak(*input)) : std::nullopt},
            spec, basis->plan, *correction);
        ++renders;
        Candidate next{
            temporary_path(output_file, "." + std::to_string(renders)), *correction, {}, {}};
        if (auto failure = produce(next)) return fail(std::move(*failure), {kept.path, next.path});
        if (!better_than(next, kept, tp, figures)) {
            platform::remove_file_quietly(next.path);
            const bool both_over =
                !holds_ceiling(spec, kept.reading) && !holds_ceiling(spec, next.reading);
            worse = std::move(next);
            basis = &worse;
            if (both_over) continue;
            break;
        }
        platform::remove_file_quietly(kept.path);
        kept = std::move(next);
        basis = &kept;
        kept_render = renders;
    }
    if (kept_render != renders)
        tell("--> Kept " +
             (kept_render == 1 ? std::string("the first render")
                               : "render " + std::to_string(kept_render)) +
             " of " + file_name + ", which came closer.\n");

    ProcessResult result = std::move(kept.render);
    // ffmpeg's output of the kept render ends the record, after the verdict.
    const std::string render_output =
        render_output_heading(kept_render, renders) + std::exchange(result.text, {});
    if (in_place && platform::file_stamp(input_file) != input_stamp) {
        platform::remove_file_quietly(kept.path);
        return {-1, record + "Error: another program changed " + file_name +
                        " while it was normalized; it is left as that program left it.\n"};
    }
    // A file replaced in place keeps who may read and write it.
    if (in_place) platform::copy_permissions(input_file, kept.path);
    if (const auto error = platform::replace_file(kept.path, output_file)) {
        result = {-1, record + *error};
    } else {
        // loudnorm falls back to dynamic gain when one gain cannot reach the
        // target under the ceiling, and says so only in its summary.
        if (linear && !short_input && kept.plan.kind == "dynamic")
            tell("--> Note: the true-peak ceiling did not allow one linear gain for " + file_name +
                 "; loudnorm used dynamic normalization.\n");
        // A limiter at its most, or a correction that came no closer, can
        // leave a file short of where its gain aims; within the off-target
        // tolerance nothing else would say so.
        const double limited_miss = figures.level(kept.reading) - kept.plan.aim_lufs;
        if (kept.plan.kind == "limited" && kept.reading.measurable() &&
            std::abs(limited_miss) > CORRECTION_THRESHOLD_LU)
            tell("--> Note: after limiting, " + file_name + " ends " +
                 format_fixed(std::abs(limited_miss), 2) +
                 (limited_miss < 0 ? " LU under" : " LU over") + " its aim of " +
                 format_fixed(kept.plan.aim_lufs, 2) + " " + target_unit(spec) +
                 (kept.capped && limited_miss < 0
                      ? ": the limiter takes the most it may, " + format_fixed(max_limiting_db, 1) +
                            " dB (max_limiting)"
                      : "") +
                 ".\n");
        result.text = record;
        const std::string line = result_line(kept.reading, spec, figures.channels);
        send(line);
        result.text += line;
        const LoudnessReading& out = kept.reading;
        result.facts = {figures.channels, std::stoi(shape.sample_rate),
                        shape.bitrate_kbps > 0 ? std::optional(shape.bitrate_kbps) : std::nullopt,
                        output_format_name};
        // The one judge of every view: a file is done only where a check of
        // it by the same specification passes. How close the engine came to
        // its own aim steered the corrections above; it is no verdict.
        result.verdicts = verdicts_of(out, *result.facts);
        result.input_counted_db = dual_mono_offset_db(spec, input_shape.channels);
        result.output_counted_db = figures.dual_mono_offset();
        // Every file's verdict, limit by limit, in the panel and the log,
        // Custom's too.
        const std::string limits =
            "--> Limits of " + spec.title + ": " + verdicts_text(result.verdicts) + ".\n";
        send(levels_line(out));
        send(limits);
        result.text += levels_line(out) + limits;
        std::string warning =
            off_target_warning(file_name, spec, out, figures.channels, result.verdicts);
        // Where the limiter's most held it back, the row says what would
        // reach the target: the level rises by less than the gain as the
        // limiter takes more, so at least the shortfall more limiting.
        if (!warning.empty() && kept.capped && !album && out.measurable()) {
            const double level = figures.level(out);
            const double short_lu = spec.target - level;
            result.advice = "the limiter may take " + format_fixed(max_limiting_db, 1) +
                            " dB off its loudest peak, which holds it " +
                            format_fixed(short_lu, 2) + " LU short: more than " +
                            format_fixed(max_limiting_db + short_lu, 1) +
                            " dB of limiting (--max-limiting, max_limiting in the settings) or a "
                            "target of " +
                            format_fixed(std::floor(level * 10) / 10, 1) + " " + target_unit(spec) +
                            " reaches it";
            warning.insert(warning.size() - 2, "; " + result.advice);
        }
        if (!warning.empty()) {
            result.off_target = true;
            send(warning);
            result.text += warning;
        }
        result.input_loudness = level;
        result.output_loudness = kept.reading;
        result.gain_used = on_target ? "" : kept.plan.kind;
        if (on_target) result.on_target = "converted";
        result.text += render_output;
    }
    platform::remove_file_quietly(kept.path);
    return result;
}

}  // namespace sonavel::audio
