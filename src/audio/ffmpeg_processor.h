// The one place where a batch speaks to the FFmpeg programs. One object lives
// for one batch and is used by one thread at a time; every operation returns
// a ProcessResult and never throws.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/child_process.h"

namespace sonavel::audio {

// Return code 0 is success; any other code is the child's exit code, or -1
// for a failure inside Sonavel, whose text is then a message or the sentinel
// "ffmpeg_not_found". Otherwise the text is every line of the child's error
// stream, each ending in one "\n".
struct ProcessResult {
    int return_code = 0;
    std::string text;

    bool operator==(const ProcessResult&) const = default;
};

inline constexpr std::string_view FFMPEG_NOT_FOUND = "ffmpeg_not_found";

// What ffprobe reported of "sample_rate", "sample_fmt" and
// "bits_per_raw_sample" for the first audio stream; unknown entries are absent.
using StreamRecord = std::map<std::string, std::string>;

class FFMpegProcessor {
  public:
    using UpdateCallback = std::function<void(const std::string&)>;
    using ProcessCallback = std::function<void(std::shared_ptr<platform::ChildProcess>)>;

    // Only stores its arguments; whether the programs exist is tested by the
    // caller before a batch starts.
    FFMpegProcessor(std::string ffmpeg_dir, UpdateCallback update_callback,
                    ProcessCallback process_callback = {});

    // The measuring pass: loudnorm measures the input against its own default
    // targets and prints its JSON at the end of the error stream.
    ProcessResult analyze(const std::string& input_file);

    // Renders one input into `output_file` at the target loudness `lufs` with
    // the true-peak ceiling `tp`. "linear" measures first and applies one
    // gain; any other mode is loudnorm's one-pass dynamic normalization. The
    // render goes to a temporary file beside the output, which replaces the
    // output only when ffmpeg succeeded and never outlives the call.
    ProcessResult normalize(const std::string& input_file, const std::string& output_file,
                            double lufs, double tp, const std::string& codec,
                            const std::vector<std::string>& options,
                            const std::string& mode = "linear",
                            const std::string& output_format_name = "",
                            const std::string& mastering_preset = "Transparent");

    const std::string ffmpeg_path;  // the FFmpeg folder joined with the ffmpeg program name
    const std::string ffmpeg_dir;
    const UpdateCallback update_callback;
    const ProcessCallback process_callback;

  protected:
    // Runs command[0] with the command as its arguments; every line of its
    // error stream is captured and handed to the update callback as it comes.
    ProcessResult _run_process(const std::vector<std::string>& command);

    // Sample rate and format of the input's first audio stream, or nothing
    // when ffprobe is missing or reports nothing usable.
    std::optional<StreamRecord> _get_audio_info(const std::string& input_file);

  private:
    // loudnorm measuring the input, after the mastering chain when there is one.
    ProcessResult _measure(const std::string& input_file, const std::string& mastering_chain);
};

}  // namespace sonavel::audio
