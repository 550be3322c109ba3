// What one file of a batch becomes: its output's name, the texts a batch
// writes to its log, and the one call that analyses or normalizes the file.
#pragma once

#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/ffmpeg_processor.h"
#include "lossless/gain.h"

namespace sonavel::batch {

// The input path without its extension, then "-Normalized", then the output
// format's extension in lower case: the output beside its input (see
// output_plan.h for the others). The extension is the base name from its
// last dot on; dots at the very start of the base name do not count.
std::string output_path_for(std::string_view input_path, std::string_view output_format_name);

// "normalization.log" for "normalize", "analysis.log" for "analyze" and "tag".
std::string log_file_for(std::string_view task_type);

// "YYYY-MM-DD HH:MM:SS.ffffff", without the fraction when it is zero.
std::string format_timestamp(const std::tm& local_time, long microseconds);
std::string local_timestamp_now();

// "--- <timestamp> | <version>-<internal version> | Starting <task> batch ---\n"
std::string batch_header_line(std::string_view timestamp, std::string_view task_type);
// "\n--- File: <input> ---\n<captured text>\n"
std::string file_record(std::string_view input_path, std::string_view captured_text);
// Adds a line to a file's text, and shows it as it comes where `show` is given.
void say(audio::ProcessResult& result, const std::string& line,
         const std::function<void(const std::string&)>& show);

// What every file of a batch is run with.
struct BatchSettings {
    // "analyze", "check" (measured as an analysis and judged by every limit
    // of the specification), "normalize", "tag" (measured as an analysis,
    // the figures written into the file's tags; the target is then the
    // tags' reference), "gain" (measured as an analysis, its gain changed in
    // place without decoding) or "undo" (such changes taken back).
    std::string task_type;
    // What a normalization aims at; its output constraints (format, rate,
    // bit rate) are the batch's where it sets them.
    audio::DeliverySpec spec = audio::custom_spec(-16.0, -1.5);
    std::string mode = "linear";
    std::string mastering_preset = "Transparent";
    std::string peak_handling = "limit";  // "limit", "lower" or "dynamic"
    // One of constants::OUTPUT_FORMATS_LIST, or SAME_AS_INPUT_FORMAT.
    std::string output_format = "WAV";
    // The lossy formats' bit rate in kbit/s; 0 for "auto" (from the input).
    // "Same as input" is always "auto".
    int lossy_bitrate_kbps = 0;
    // A video written as itself keeps its original audio tracks beside the
    // normalized ones.
    bool keep_original_audio = false;
    // One gain per folder; analyses and linear normalizations only.
    bool album_gain = false;
    // A file within this many LU of the target, under the ceiling, is left
    // at its level (0: every file is brought to the target).
    double on_target_lu = 0;
    // The most the limiter may take off a file's loudest peak, in dB.
    double max_limiting_db = constants::MAX_LIMITING_DB;
    // Each measured file (an analysis' or check's input, a normalization's
    // output) is read once more for its size and SHA-256, for a certificate.
    bool fingerprint = false;
    // A file changed where it is (a lossless gain, its undo, or a file
    // normalized in place) keeps its modification time.
    bool keep_file_times = false;
    // A normalization's own filters (see audio::UserFilters).
    audio::UserFilters filters;
    // The outputs' channels (1 or 2; 0: each input's own) and rate (none:
    // the specification's, else each input's own).
    int channels = 0;
    std::optional<int> sample_rate_hz;
    // A video written as a video: its audio tracks that are normalized; a
    // video checked: those that are judged.
    audio::AudioTrackChoice audio_tracks;
};

// What a lossless gain batch (or its undo) asks of each file.
lossless::GainSettings gain_settings_of(const BatchSettings& settings);

// Analyses the input (with the loudness tags it holds), tags it, changes its
// gain in place (or takes such a change back), or normalizes it into
// `output_path` ("": beside it by the output name rule) in its output format
// at the batch's bit rate; an album's file with its measurement and the
// album's gain.
audio::ProcessResult run_file(audio::FFMpegProcessor& processor, const BatchSettings& settings,
                              const std::string& input_path, const std::string& output_path = "",
                              const audio::InputMeasurement* measured = nullptr,
                              std::optional<double> album_gain_db = std::nullopt);

// Why the batch's own filters cannot run (see
// audio::FFMpegProcessor::filter_problem), each named as the user knows it
// (`before_name`, `after_name`), or nothing; an empty filter is none.
std::optional<std::string> filters_problem(const std::string& ffmpeg_dir,
                                           const audio::UserFilters& filters,
                                           const std::string& before_name,
                                           const std::string& after_name);

// Why each of `inputs` is not replaced by its normalized self ("" for one
// that is): a video, whose other streams are not ours to rewrite, and a
// read-only file, which its owner marked as not to be changed.
std::vector<std::string> reasons_not_to_replace(const std::vector<std::string>& inputs);
// reasons_not_to_replace's reason for a read-only file, which the front ends
// name to the user.
inline constexpr const char* READ_ONLY_REASON = "it is read-only";

// The outputs' rate: the specification's, else the user's; none: each input's.
std::optional<int> output_rate_of(const BatchSettings& settings);
// The outputs' channels: the specification's, else the user's; 0: each input's.
int output_channels_of(const BatchSettings& settings);

// Every setting that shapes an output, as one text: an output made with
// another text is not up to date.
std::string settings_signature(const BatchSettings& settings);

// The format `input_path` is written in ("Same as input" writes Opus for an
// .ogg file that holds it), and its encoder.
std::string output_format_of(const BatchSettings& settings, const std::string& input_path);
std::string codec_of(const BatchSettings& settings, const std::string& input_path);

}  // namespace sonavel::batch
