// The normalization pass of FFMpegProcessor: measure (linear mode), render
// into a temporary file, and put that file in the output's place.
#include <cmath>
#include <cstdlib>

#include "audio/ffmpeg_processor.h"
#include "audio/loudnorm_measurement.h"
#include "audio/mastering_chain.h"
#include "core/constants.h"
#include "core/number_format.h"
#include "platform/files.h"

namespace sonavel::audio {

namespace {

// "D:/Music/Track 01-Normalized.wav" -> "D:/Music/Track 01-Normalized.temp.wav";
// a name without extension gets ".temp" appended.
std::string temporary_path(const std::string& output_file) {
    const auto name_start = output_file.find_last_of("/\\");
    const auto dot = output_file.rfind('.');
    const std::string temp(constants::TEMP_FILE_EXTENSION);
    if (dot == std::string::npos || (name_start != std::string::npos && dot < name_start))
        return output_file + temp;
    return output_file.substr(0, dot) + temp + output_file.substr(dot);
}

std::string file_name_of(const std::string& path) {
    const auto separator = path.find_last_of("/\\");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

std::optional<double> parse_number(const std::string& text) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0') return std::nullopt;
    return value;
}

// loudnorm applies one linear gain only while the measured loudness range
// stays within its LRA target; above it, it silently squeezes the range
// dynamically. So the target is raised to the measured range (rounded up to
// a tenth, at most the filter's maximum of 50), and stays 11 below that.
std::string lra_target(const std::string& measured_lra) {
    constexpr double kDefault = 11.0;
    constexpr double kFilterMaximum = 50.0;
    const auto measured = parse_number(measured_lra);
    if (!measured || !std::isfinite(*measured) || *measured <= kDefault) return "11";
    // The small allowance keeps "20.30" from rounding up to 20.4 through the
    // binary error of 20.3 * 10.
    const double rounded_up = std::ceil(*measured * 10.0 - 1e-9) / 10.0;
    return core::format_real(std::min(rounded_up, kFilterMaximum));
}

// loudnorm takes a measured range of exactly 0 for "not measured" and then
// refuses linear gain, although a steady signal (a tone, noise, a hard
// limited master) really measures 0.00 LU. The smallest step it prints stands
// in for it; the range plays no part in the gain itself.
std::string measured_lra_for_filter(const std::string& measured_lra) {
    const auto measured = parse_number(measured_lra);
    return measured && *measured == 0.0 ? "0.01" : measured_lra;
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

}  // namespace

ProcessResult FFMpegProcessor::normalize(
    const std::string& input_file, const std::string& output_file, double lufs, double tp,
    const std::string& codec, const std::vector<std::string>& options, const std::string& mode,
    const std::string& output_format_name, const std::string& mastering_preset) {
    const auto send = [this](const std::string& message) {
        if (update_callback) update_callback(message);
    };
    const std::string temp_file = temporary_path(output_file);
    const std::string preset = mastering_preset.empty()
                                   ? std::string(constants::DEFAULT_MASTERING_PRESET)
                                   : mastering_preset;
    const std::string mastering_chain = build_mastering_filter_chain(preset);
    const std::string file_name = file_name_of(input_file);
    const bool linear = mode == "linear";
    const std::string targets =
        "loudnorm=I=" + core::format_real(lufs) + ":TP=" + core::format_real(tp);

    std::string loudness_filter;
    if (linear) {
        send("--> Phase 1/2: Analyzing dynamics for " + file_name + "...\n");
        // Measured after the mastering chain: the render feeds these figures
        // to loudnorm, which sees the mastered signal.
        ProcessResult measuring = _measure(input_file, mastering_chain);
        if (measuring.return_code != 0) return measuring;

        auto parsed = parse_loudnorm_measurement(measuring.text);
        if (auto* error = std::get_if<std::string>(&parsed)) return {-1, *error};
        const auto& m = std::get<LoudnormMeasurement>(parsed);
        const auto loudness = parse_number(m.input_i);
        if (!loudness || !std::isfinite(*loudness))
            return {-1, "Error: " + file_name + " is silent or too short to measure its loudness."};

        loudness_filter = targets + ":LRA=" + lra_target(m.input_lra) + ":measured_I=" + m.input_i +
                          ":measured_TP=" + m.input_tp +
                          ":measured_LRA=" + measured_lra_for_filter(m.input_lra) +
                          ":measured_thresh=" + m.input_thresh + ":offset=" + m.target_offset +
                          ":linear=true:print_format=summary";
        send("--> Analysis Result: Input " + m.input_i + " LUFS, Peak " + m.input_tp + " dBTP\n");
        send("--> Phase 2/2: Applying " + preset + " + 2-Pass Normalization...\n");
    } else {
        loudness_filter = targets + ":print_format=summary";
        send("--> Phase 1/1: Applying " + preset + " + 1-Pass Normalization...\n");
    }
    const std::string filter =
        mastering_chain.empty() ? loudness_filter : mastering_chain + "," + loudness_filter;

    // Lossy outputs are always 48 kHz stereo; WAV and FLAC keep the input's
    // rate and channels, and WAV its sample format, when ffprobe can tell.
    std::string sample_rate = "48000";
    bool force_stereo = true;
    std::string encoder = codec;
    if (output_format_name == "WAV" || output_format_name == "FLAC") {
        const auto record = _get_audio_info(input_file);
        if (record && !record->empty()) {
            if (const auto rate = record->find("sample_rate"); rate != record->end())
                sample_rate = rate->second;
            force_stereo = false;
            const auto sample_fmt = record->find("sample_fmt");
            if (output_format_name == "WAV" && sample_fmt != record->end()) {
                const auto depth = record->find("bits_per_raw_sample");
                encoder =
                    wav_encoder(sample_fmt->second, depth != record->end() ? depth->second : "N/A");
            }
        }
    }

    std::vector<std::string> command{ffmpeg_path, "-i",  input_file, "-map_metadata",
                                     "0",         "-af", filter};
    if (output_format_name == "MP3") command.insert(command.end(), {"-id3v2_version", "3"});
    command.insert(command.end(), {"-ar", sample_rate});
    if (force_stereo) command.insert(command.end(), {"-ac", "2"});
    command.insert(command.end(), {"-c:a", encoder});
    command.insert(command.end(), options.begin(), options.end());
    command.insert(command.end(), {"-y", temp_file});

    ProcessResult result = _run_process(command);
    if (result.return_code == 0) {
        if (const auto error = platform::replace_file(temp_file, output_file))
            result = {-1, *error};
        // loudnorm falls back to dynamic gain when one gain cannot reach the
        // target under the ceiling, and says so only in its summary.
        else if (linear && summary_reports_dynamic(result.text))
            send("--> Note: the true-peak ceiling did not allow one linear gain for " + file_name +
                 "; loudnorm used dynamic normalization.\n");
    }
    platform::remove_file_quietly(temp_file);
    return result;
}

}  // namespace sonavel::audio
