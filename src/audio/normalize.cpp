// The normalization pass of FFMpegProcessor: meter what will be written,
// render into a temporary file, meter the result, render once more when that
// brings it closer, and put the better file in the output's place.
#include <algorithm>
#include <cmath>
#include <optional>

#include "audio/ffmpeg_processor.h"
#include "audio/input_description.h"
#include "audio/mastering_chain.h"
#include "core/constants.h"
#include "core/number_format.h"
#include "platform/files.h"

namespace sonavel::audio {

namespace {

// loudnorm keeps a 3 s window; on anything shorter its gain goes wrong (a
// fading chime can come out 40 dB too quiet), so such inputs get one plain
// gain of our own.
constexpr double LOUDNORM_WINDOW_SECONDS = 3.0;
// The finished file may miss by this much before it is rendered again.
constexpr double CORRECTION_THRESHOLD_LU = 0.1;
// loudnorm refuses targets outside this range.
constexpr double LOUDNORM_TARGET_MIN = -70.0;
constexpr double LOUDNORM_TARGET_MAX = -5.0;

// Tags that describe the loudness of the input; on the normalized file a
// player would apply them on top of the new level.
constexpr std::string_view LOUDNESS_TAGS[] = {
    "REPLAYGAIN_TRACK_GAIN",
    "REPLAYGAIN_TRACK_PEAK",
    "REPLAYGAIN_ALBUM_GAIN",
    "REPLAYGAIN_ALBUM_PEAK",
    "REPLAYGAIN_REFERENCE_LOUDNESS",
    "R128_TRACK_GAIN",
    "R128_ALBUM_GAIN",
    "iTunNORM",
};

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

// The encoder for a WAV output that keeps the input's sample format.
std::string wav_encoder(const std::string& sample_fmt, const std::string& bit_depth) {
    const auto has = [&](const char* part) { return sample_fmt.find(part) != std::string::npos; };
    if (has("s16")) return "pcm_s16le";
    if (has("s32") && bit_depth == "24") return "pcm_s24le";
    if (has("s32")) return "pcm_s32le";
    if (has("flt") || has("dbl")) return "pcm_f32le";
    return "pcm_s16le";
}

bool summary_reports_dynamic(const std::string& render_output) {
    const auto label = render_output.rfind("Normalization Type:");
    if (label == std::string::npos) return false;
    const auto line_end = render_output.find('\n', label);
    return render_output.substr(label, line_end - label).find("Dynamic") != std::string::npos;
}

// How far a finished file is from what was asked: its loudness miss, or how
// far its true peak went over the ceiling, whichever is worse.
double distance_from_target(const LoudnessReading& reading, double lufs, double tp) {
    if (!reading.measurable()) return INFINITY;
    return std::max(std::abs(reading.integrated_lufs - lufs), reading.true_peak_dbtp - tp);
}

// Sample rate, channels and encoder of the output. Lossy outputs are always
// 48 kHz stereo; WAV and FLAC keep the input's rate and channels, and WAV its
// sample format, when ffmpeg can tell.
struct OutputShape {
    std::string sample_rate = "48000";
    bool force_stereo = true;
    bool keeps_input_rate = false;
    std::string encoder;

    // The conversion ffmpeg makes for "-ar"/"-ac", as a filter, so that the
    // meter hears what the encoder will get; none where the shape is the
    // input's own.
    std::string conversion_filter() const {
        if (keeps_input_rate && !force_stereo) return "";
        return "aformat=sample_rates=" + sample_rate +
               (force_stereo ? ":channel_layouts=stereo" : "");
    }
};

bool keeps_input_shape(const std::string& output_format_name) {
    return output_format_name == "WAV" || output_format_name == "FLAC";
}

OutputShape output_shape(const std::string& output_format_name, const std::string& codec,
                         const std::optional<AudioInfo>& info) {
    OutputShape shape;
    shape.encoder = codec;
    if (!keeps_input_shape(output_format_name)) return shape;
    if (!info || info->stream.empty()) return shape;
    const StreamRecord& record = info->stream;
    if (const auto rate = record.find("sample_rate"); rate != record.end()) {
        shape.sample_rate = rate->second;
        shape.keeps_input_rate = true;
    }
    shape.force_stereo = false;
    const auto sample_fmt = record.find("sample_fmt");
    if (output_format_name == "WAV" && sample_fmt != record.end()) {
        const auto depth = record.find("bits_per_raw_sample");
        shape.encoder =
            wav_encoder(sample_fmt->second, depth != record.end() ? depth->second : "N/A");
    }
    return shape;
}

// What reaches the output besides the sound's level: the input's first audio
// stream, for MP3 and FLAC its covers (attached pictures, copied as they are)
// but no real video, and its tags without those that describe its loudness.
std::vector<std::string> stream_and_tag_arguments(const std::string& output_format_name) {
    std::vector<std::string> arguments{"-map", "0:a:0"};
    if (output_format_name == "MP3" || output_format_name == "FLAC")
        arguments.insert(arguments.end(), {"-map", "0:v?", "-map", "-0:V?", "-c:v", "copy"});
    arguments.insert(arguments.end(), {"-map_metadata", "0"});
    for (const auto tag : LOUDNESS_TAGS) {
        const std::string cleared = std::string(tag) + "=";
        arguments.insert(arguments.end(), {"-metadata", cleared, "-metadata:s:a:0", cleared});
    }
    return arguments;
}

std::string joined(const std::string& chain, const std::string& filter) {
    if (chain.empty()) return filter;
    return filter.empty() ? chain : chain + "," + filter;
}

// One rendered candidate for the output.
struct Candidate {
    std::string path;
    ProcessResult render;
    LoudnessReading reading;
};

}  // namespace

ProcessResult FFMpegProcessor::normalize(
    const std::string& input_file, const std::string& output_file, double lufs, double tp,
    const std::string& codec, const std::vector<std::string>& options, const std::string& mode,
    const std::string& output_format_name, const std::string& mastering_preset) {
    const auto send = [this](const std::string& message) {
        if (update_callback) update_callback(message);
    };
    const std::string preset = mastering_preset.empty()
                                   ? std::string(constants::DEFAULT_MASTERING_PRESET)
                                   : mastering_preset;
    const std::string mastering_chain = build_mastering_filter_chain(preset);
    const std::string file_name = file_name_of(input_file);
    const bool linear = mode == "linear";

    // Linear mode and short inputs set the gain from the meter, which hears
    // the signal as it will be encoded: mastered, resampled and down-mixed
    // (resampling to 48 kHz drops what lies above 24 kHz, a down-mix changes
    // the channel weighting; both move the loudness).
    LoudnessReading reading;
    std::optional<std::string> metered_through;  // the conversion `reading` was taken through
    const auto meter_input = [&](const std::string& conversion) {
        metered_through = conversion;
        return _meter(input_file, joined(mastering_chain, conversion), reading);
    };
    const std::string first_phase = "--> Phase 1/2: Analyzing dynamics for " + file_name + "...\n";

    // Linear mode meters every input, and that run's description of its
    // input stands in for ffprobe, one program start fewer per file. The
    // output's shape is not known yet, so the meter takes the one it will
    // most likely have: the input's own for WAV and FLAC, 48 kHz stereo for
    // the lossy formats; should the shape turn out otherwise, it meters again.
    std::optional<AudioInfo> info;
    if (linear) {
        send(first_phase);
        const std::string likely_conversion =
            keeps_input_shape(output_format_name) ? "" : OutputShape{}.conversion_filter();
        ProcessResult metering = meter_input(likely_conversion);
        if (metering.return_code != 0) return metering;
        info = read_input_description(metering.text);
    }
    if (!info) info = _get_audio_info(input_file);
    const OutputShape shape = output_shape(output_format_name, codec, info);
    const bool short_input =
        info && info->duration_seconds && *info->duration_seconds < LOUDNORM_WINDOW_SECONDS;

    std::optional<LoudnessReading> input;
    if (linear || short_input) {
        if (!linear) send(first_phase);
        if (metered_through != shape.conversion_filter()) {
            ProcessResult metering = meter_input(shape.conversion_filter());
            if (metering.return_code != 0) return metering;
        }
        if (!reading.measurable())
            return {-1, "Error: " + file_name + " is silent or too short to measure its loudness."};
        input = reading;
        send("--> Analysis Result: Input " + format_fixed(reading.integrated_lufs, 2) +
             " LUFS, Peak " + format_fixed(reading.true_peak_dbtp, 2) + " dBTP\n");
    }

    // The loudness filter for a target; for a short input, also whether the
    // ceiling held its gain back.
    const auto loudness_filter = [&](double target, bool* held_back) {
        if (short_input) {
            double gain = target - input->integrated_lufs;
            const bool over_ceiling = input->true_peak_dbtp + gain > tp;
            if (over_ceiling) gain = tp - input->true_peak_dbtp;
            if (held_back) *held_back = over_ceiling;
            return "volume=" + format_fixed(gain, 3) + "dB";
        }
        std::string filter =
            "loudnorm=I=" + core::format_real(target) + ":TP=" + core::format_real(tp);
        if (linear) {
            // loudnorm's linear gain is the target minus measured_I alone; the
            // other figures only decide whether one gain is allowed, and a
            // threshold of exactly -70 would read as "not measured".
            filter += ":LRA=" + lra_target(input->range_lu) +
                      ":measured_I=" + format_fixed(input->integrated_lufs, 3) +
                      ":measured_TP=" + format_fixed(input->true_peak_dbtp, 3) +
                      ":measured_LRA=" + measured_lra_for_filter(input->range_lu) +
                      ":measured_thresh=" + format_fixed(input->integrated_lufs - 10.0, 3) +
                      ":linear=true";
        }
        return filter + ":print_format=summary";
    };

    if (short_input) {
        bool held_back = false;
        const std::string gain = loudness_filter(lufs, &held_back);
        send("--> Phase 2/2: Applying " + preset + " + " + gain.substr(gain.find('=') + 1) +
             " of gain (" + file_name + " is shorter than 3 s)...\n");
        if (held_back)
            send("--> Note: the true-peak ceiling held the gain of " + file_name +
                 " back; it ends below the target loudness.\n");
    } else if (linear) {
        send("--> Phase 2/2: Applying " + preset + " + 2-Pass Normalization...\n");
    } else {
        send("--> Phase 1/1: Applying " + preset + " + 1-Pass Normalization...\n");
    }

    const std::vector<std::string> streams_and_tags = stream_and_tag_arguments(output_format_name);
    const auto render = [&](double target, const std::string& temp_file) {
        std::vector<std::string> command{ffmpeg_path, "-i", input_file};
        command.insert(command.end(), streams_and_tags.begin(), streams_and_tags.end());
        command.insert(command.end(),
                       {"-af", joined(mastering_chain, loudness_filter(target, nullptr))});
        if (output_format_name == "MP3") command.insert(command.end(), {"-id3v2_version", "3"});
        command.insert(command.end(), {"-ar", shape.sample_rate});
        if (shape.force_stereo) command.insert(command.end(), {"-ac", "2"});
        command.insert(command.end(), {"-c:a", shape.encoder});
        command.insert(command.end(), options.begin(), options.end());
        command.insert(command.end(), {"-y", temp_file});
        return _run_process(command);
    };

    // Renders the candidate for `target` and meters it; a failure of either
    // comes back as the file's result.
    const auto produce = [&](Candidate& candidate, double target) -> std::optional<ProcessResult> {
        candidate.render = render(target, candidate.path);
        if (candidate.render.return_code != 0) return std::move(candidate.render);
        send("--> Checking the result of " + file_name + "...\n");
        ProcessResult metering = _meter(candidate.path, "", candidate.reading);
        if (metering.return_code != 0) return metering;
        return std::nullopt;
    };
    // Nothing but the output's old file may remain after a failure.
    const auto fail = [](ProcessResult result, std::initializer_list<std::string> temps) {
        for (const auto& temp : temps) platform::remove_file_quietly(temp);
        return result;
    };

    Candidate kept{temporary_path(output_file), {}, {}};
    if (auto failure = produce(kept, lufs)) return fail(std::move(*failure), {kept.path});

    // What a measurement before encoding cannot see (the lossy encoder, a
    // dynamic gain) is corrected once, from the input, never from the
    // encoded file; only when the moved file keeps under the ceiling.
    const double miss = kept.reading.integrated_lufs - lufs;
    const double moved_target = lufs - miss;
    const bool loudnorm_renders = !short_input;
    if (kept.reading.measurable() && std::abs(miss) > CORRECTION_THRESHOLD_LU &&
        kept.reading.true_peak_dbtp - miss <= tp &&
        (!loudnorm_renders ||
         (moved_target >= LOUDNORM_TARGET_MIN && moved_target <= LOUDNORM_TARGET_MAX))) {
        send("--> Correction: " + file_name + " measures " +
             format_fixed(kept.reading.integrated_lufs, 2) +
             " LUFS; rendering once more with the target moved by " + (miss < 0 ? "+" : "") +
             format_fixed(-miss, 2) + " LU...\n");
        Candidate second{temporary_path(output_file, ".2"), {}, {}};
        if (auto failure = produce(second, moved_target))
            return fail(std::move(*failure), {kept.path, second.path});
        if (distance_from_target(second.reading, lufs, tp) <
            distance_from_target(kept.reading, lufs, tp)) {
            platform::remove_file_quietly(kept.path);
            kept = std::move(second);
        } else {
            platform::remove_file_quietly(second.path);
            send("--> Kept the first render of " + file_name + ", which came closer.\n");
        }
    }

    ProcessResult result = std::move(kept.render);
    if (const auto error = platform::replace_file(kept.path, output_file)) {
        result = {-1, *error};
    } else {
        // loudnorm falls back to dynamic gain when one gain cannot reach the
        // target under the ceiling, and says so only in its summary.
        if (linear && !short_input && summary_reports_dynamic(result.text))
            send("--> Note: the true-peak ceiling did not allow one linear gain for " + file_name +
                 "; loudnorm used dynamic normalization.\n");
        const std::string line = result_line(kept.reading, lufs, tp);
        send(line);
        result.text += line;
        result.input_loudness = input;
        result.output_loudness = kept.reading;
    }
    platform::remove_file_quietly(kept.path);
    return result;
}

}  // namespace sonavel::audio
