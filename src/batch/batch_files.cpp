/*
 * Turns the settings of a batch into the work done on one file, and builds the texts that go with
 * it: timestamps, log records and the signature that tells one set of output choices from another.
 * The task type picks the path in run_file, where analysis, check, tagging and lossless gain each
 * return early and whatever remains is a normalization. That path draws its format, codec, sample
 * rate and channels from the small resolvers further down, which the album measurement uses as
 * well, so that a file is measured for the same output it is rendered to.
 */
#include "batch/batch_files.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "batch/file_walk.h"
#include "batch/output_plan.h"
#include "batch/tagging.h"
#include "core/constants.h"
#include "core/number_format.h"
#include "platform/files.h"
#include "platform/local_time.h"
#include "platform/paths.h"

namespace sonavel::batch {

// Used wherever no output path was planned. BatchJobs::job calls it with the same arguments as
// run_file to find the file it fingerprints, so both must arrive at the same path.
std::string output_path_for(std::string_view input_path, std::string_view output_format_name) {
    return output_path_for(input_path, "", output_format_name, OutputPlace{});
}

// Any task not named here, a check included, goes to the analysis log.
std::string log_file_for(std::string_view task_type) {
    // A tag batch measures as an analysis does, and changes no sound; a
    // lossless gain (and its undo) changes the sound, as a normalization does.
    return std::string(task_type == "normalize" || task_type == "gain" || task_type == "undo"
                           ? constants::LOG_FILE_NAME
                           : constants::ANALYSIS_LOG_FILE_NAME);
}

// std::tm counts years from 1900 and months from 0, hence the additions. The fraction is left out
// when it is zero; otherwise it is padded to six digits, so 1500 microseconds end the stamp with
// ".001500".
std::string format_timestamp(const std::tm& local_time, long microseconds) {
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", local_time.tm_year + 1900,
                  local_time.tm_mon + 1, local_time.tm_mday, local_time.tm_hour, local_time.tm_min,
                  local_time.tm_sec);
    std::string stamp(text);
    if (microseconds != 0) {
        std::snprintf(text, sizeof text, ".%06ld", microseconds);
        stamp += text;
    }
    return stamp;
}

std::string local_timestamp_now() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // What remains of the time once the whole seconds are taken off; those go through local_time
    // on their own, since std::tm has no field for a fraction.
    const auto fraction = std::chrono::duration_cast<std::chrono::microseconds>(
        now - std::chrono::system_clock::from_time_t(seconds));
    return format_timestamp(platform::local_time(seconds), static_cast<long>(fraction.count()));
}

std::string batch_header_line(std::string_view timestamp, std::string_view task_type) {
    return "--- " + std::string(timestamp) + " | " + std::string(constants::VERSION) +
           " | Starting " + std::string(task_type) + " batch ---\n";
}

std::string file_record(std::string_view input_path, std::string_view captured_text) {
    return "\n--- File: " + std::string(input_path) + " ---\n" + std::string(captured_text) + "\n";
}

// The line joins the result's text even where nobody listens, so the record does not depend on a
// callback being set.
void say(audio::ProcessResult& result, const std::string& line,
         const std::function<void(const std::string&)>& show) {
    if (show) show(line);
    result.text += line;
}

// The members are filled by position, so their order here must follow GainSettings. The last one
// is what sets an undo apart from a gain.
lossless::GainSettings gain_settings_of(const BatchSettings& settings) {
    return {settings.spec.target, settings.spec.ceiling, settings.keep_file_times,
            settings.task_type == "undo"};
}

// `measured` and `album_gain_db` reach the processor on the audio normalization path alone.
// BatchJobs::run therefore handles the other album tasks itself and calls this with an album's
// figures just for normalizations.
audio::ProcessResult run_file(audio::FFMpegProcessor& processor, const BatchSettings& settings,
                              const std::string& input_path, const std::string& output_path,
                              const audio::InputMeasurement* measured,
                              std::optional<double> album_gain_db) {
    if (settings.task_type == "analyze") {
        audio::ProcessResult analysis = processor.analyze(input_path);
        add_existing_tags(analysis, input_path, processor.update_callback);
        return analysis;
    }
    if (settings.task_type == "check")
        return processor.check(input_path, settings.spec, settings.audio_tracks);
    if (settings.task_type == "tag")
        return tag_measured_file(processor.analyze(input_path), input_path, std::nullopt,
                                 processor.update_callback);
    // Without a measurement and without an album aim, unlike the plan BatchJobs::run fills for an
    // album's track.
    if (settings.task_type == "gain" || settings.task_type == "undo")
        return lossless::run_file(
            processor, {input_path, gain_settings_of(settings), std::nullopt, std::nullopt});
    // Both are state of the processor, not arguments of the calls below, so they have to be set
    // before either normalize call. BatchJobs::prepare sets the same two before it measures.
    processor.user_filters = settings.filters;
    processor.max_limiting_db = settings.max_limiting_db;
    // The log and the report say the filters, so that a result can be made again.
    std::string filters_line;
    if (!settings.filters.empty()) {
        filters_line = "--> Filters: before \"" + settings.filters.before + "\", after \"" +
                       settings.filters.after + "\".\n";
        // Shown before the render starts; the result's text gets the same line afterwards, from
        // with_filters.
        if (processor.update_callback) processor.update_callback(filters_line);
    }
    // Both normalize calls return through this. Without filters the line is empty and the text
    // stays as it was.
    const auto with_filters = [&](audio::ProcessResult result) {
        result.text = filters_line + result.text;
        result.filters = settings.filters;
        return result;
    };
    const bool same_as_input = settings.output_format == constants::SAME_AS_INPUT_FORMAT;
    audio::OutputEncoding encoding;
    // A bit rate chosen in the settings has no effect with "same as input": 0 is passed, and
    // settings_signature writes the automatic rate for that case.
    encoding.bitrate_kbps = same_as_input ? 0 : settings.lossy_bitrate_kbps;
    encoding.same_as_input = same_as_input;
    encoding.keep_original_audio = settings.keep_original_audio;
    encoding.sample_rate_hz = output_rate_of(settings);
    encoding.channels = output_channels_of(settings);
    encoding.audio_tracks = settings.audio_tracks;
    const std::string output =
        output_path.empty() ? output_path_for(input_path, settings.output_format) : output_path;
    // Leaves before the file time is looked at, and takes no album figures: BatchJobs puts videos
    // in no album.
    if (constants::is_video_file(input_path))
        return with_filters(processor.normalize_video(
            input_path, output, settings.spec, encoding, settings.mode,
            output_format_of(settings, input_path), settings.mastering_preset,
            settings.peak_handling, settings.on_target_lu));
    // A file replaced in place keeps its modification time when asked.
    std::optional<std::filesystem::file_time_type> time;
    std::error_code error;
    // The time has to be read before normalize, which writes over the input when both paths lead
    // to the same file. The keys are compared, not the paths, as one file can be written in
    // several ways.
    if (settings.keep_file_times &&
        platform::same_file_key(input_path) == platform::same_file_key(output))
        time = std::filesystem::last_write_time(platform::to_fs_path(input_path), error);
    audio::ProcessResult result = processor.normalize(
        input_path, output, settings.spec, codec_of(settings, input_path), encoding, settings.mode,
        output_format_of(settings, input_path), settings.mastering_preset, settings.peak_handling,
        measured, album_gain_db, settings.on_target_lu);
    // Put back after a successful render, and only if it could be read. A failure to set it lands
    // in `error` and leaves the result a success.
    if (time && !error && result.return_code == 0)
        std::filesystem::last_write_time(platform::to_fs_path(output), *time, error);
    return with_filters(std::move(result));
}

std::optional<std::string> filters_problem(const std::string& ffmpeg_dir,
                                           const audio::UserFilters& filters,
                                           const std::string& before_name,
                                           const std::string& after_name) {
    audio::FFMpegProcessor checker(ffmpeg_dir, {});
    // The chain before normalization is tried first, and the first problem found ends the search.
    // An empty chain is skipped.
    for (const auto& [chain, name] :
         {std::pair{filters.before, before_name}, std::pair{filters.after, after_name}})
        if (!chain.empty())
            if (auto problem = checker.filter_problem(chain, name)) return problem;
    return std::nullopt;
}

// The answer runs parallel to `inputs`; an empty string means the file may be replaced. A
// read-only video gets the video's reason, as that is tested first.
std::vector<std::string> reasons_not_to_replace(const std::vector<std::string>& inputs) {
    std::vector<std::string> reasons(inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        if (constants::is_video_file(inputs[i]))
            reasons[i] = "a video is not replaced in place";
        else if (platform::is_read_only(inputs[i]))
            reasons[i] = READ_ONLY_REASON;
    }
    return reasons;
}

// The specification's rate wins over the user's. Empty when neither sets one.
std::optional<int> output_rate_of(const BatchSettings& settings) {
    return settings.spec.sample_rate_hz ? settings.spec.sample_rate_hz : settings.sample_rate_hz;
}

// As with the rate, the specification comes first; settings.channels counts as a choice when above
// 0, as the signature below treats it.
int output_channels_of(const BatchSettings& settings) {
    return settings.spec.channels.value_or(settings.channels);
}

// Most choices add their piece only when they are made, in a fixed order: 2 channels at 48000 Hz
// add " channels 2 rate 48000". Rewording or reordering a piece gives unchanged settings a
// different signature.
std::string settings_signature(const BatchSettings& settings) {
    // Outputs of the lossless formats were recorded before bit rates could
    // be chosen; their signature stays as it was, so they stay up to date.
    std::string signature = settings.output_format + " " + settings.mode + " " +
                            core::format_real(settings.spec.target) + " LUFS " +
                            core::format_real(settings.spec.ceiling) + " dBTP " +
                            settings.peak_handling + " " + settings.mastering_preset +
                            (settings.album_gain ? " album" : "") + " on-target " +
                            core::format_real(settings.on_target_lu);
    // A specification's other limits shape the output too; Custom's
    // signature stays as it was, so that its outputs stay up to date.
    if (!settings.spec.custom())
        signature += " spec " + settings.spec.name + " " +
                     std::string(audio::type_name(settings.spec.type)) + " " +
                     audio::other_limits_text(settings.spec);
    // Outputs made without these choices stay up to date as they were.
    if (settings.channels > 0) signature += " channels " + std::to_string(settings.channels);
    if (settings.sample_rate_hz) signature += " rate " + std::to_string(*settings.sample_rate_hz);
    if (!settings.audio_tracks.all())
        signature += " tracks " + audio::track_choice_text(settings.audio_tracks);
    if (!settings.filters.before.empty()) signature += " pre-filter " + settings.filters.before;
    if (!settings.filters.after.empty()) signature += " post-filter " + settings.filters.after;
    // The default leaves no trace, so a signature without this piece stands for whatever
    // MAX_LIMITING_DB is now.
    if (settings.max_limiting_db != constants::MAX_LIMITING_DB)
        signature += " max-limiting " + core::format_real(settings.max_limiting_db);
    if (settings.output_format == constants::SAME_AS_INPUT_FORMAT)
        signature += " bitrate " + std::string(constants::LOSSY_BITRATE_AUTO) +
                     (settings.keep_original_audio ? " keep-original-audio" : "");
    else if (constants::lossy_bitrates_for_format(settings.output_format))
        signature += " bitrate " + (settings.lossy_bitrate_kbps > 0
                                        ? std::to_string(settings.lossy_bitrate_kbps)
                                        : std::string(constants::LOSSY_BITRATE_AUTO));
    return signature;
}

namespace {

// Whether an Ogg file holds Opus: its first page carries one packet, the
// codec's identification header, which for Opus starts "OpusHead" (RFC 7845,
// section 3); Vorbis, FLAC and Speex name themselves otherwise.
bool ogg_holds_opus(const std::string& path) {
    std::ifstream file(platform::to_fs_path(path), std::ios::binary);
    // Room for the longest start of a page: 27 bytes of fixed header, a segment table of up to 255
    // entries, and the 8 letters looked for.
    char page[27 + 255 + 8] = {};
    file.read(page, sizeof page);
    constexpr std::size_t SEGMENT_COUNT_AT = 26;
    // A file shorter than the buffer makes read() fail, yet its bytes are there; gcount tells how
    // many.
    const auto read = static_cast<std::size_t>(file.gcount());
    if (read <= SEGMENT_COUNT_AT || std::string_view(page, 4) != "OggS") return false;
    // The packet starts after the segment table: with 1 segment at 27 + 1 = 28, so 36 bytes must
    // have been read. The cast keeps counts above 127 from turning negative where char is signed.
    const std::size_t packet = SEGMENT_COUNT_AT + 1 + static_cast<unsigned char>(page[26]);
    return read >= packet + 8 && std::string_view(page + packet, 8) == "OpusHead";
}

}  // namespace

// The input is opened only for "same as input" with an .ogg result, and one that can't be read
// stays "OGG". codec_of goes through here too, so format and codec agree.
std::string output_format_of(const BatchSettings& settings, const std::string& input_path) {
    const std::string format =
        constants::output_format_of_input(input_path, settings.output_format);
    // "Same as input" keeps the codec an .ogg file holds: Opus stays Opus,
    // written under the input's own extension.
    if (settings.output_format == constants::SAME_AS_INPUT_FORMAT && format == "OGG" &&
        ogg_holds_opus(input_path))
        return "OPUS";
    return format;
}

// Empty where the format has no codec listed.
std::string codec_of(const BatchSettings& settings, const std::string& input_path) {
    return constants::codec_for_format(output_format_of(settings, input_path)).value_or("");
}

}  // namespace sonavel::batch
