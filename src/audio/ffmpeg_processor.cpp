#include "audio/ffmpeg_processor.h"

#include <exception>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>

#include "core/constants.h"
#include "platform/line_splitter.h"
#include "platform/paths.h"

namespace sonavel::audio {

using platform::ChildProcess;
using platform::StartError;
using platform::StdoutMode;

FFMpegProcessor::FFMpegProcessor(std::string ffmpeg_dir, UpdateCallback update_callback,
                                 ProcessCallback process_callback)
    : ffmpeg_path(platform::join_path(ffmpeg_dir, constants::FFMPEG_EXECUTABLE_NAME)),
      ffmpeg_dir(std::move(ffmpeg_dir)),
      update_callback(std::move(update_callback)),
      process_callback(std::move(process_callback)) {}

ProcessResult FFMpegProcessor::_run_process(const std::vector<std::string>& command) {
    StartError start_error;
    const auto child = ChildProcess::start(command, StdoutMode::discard, start_error);
    if (!child) {
        if (start_error.kind == StartError::Kind::program_not_found)
            return {-1, std::string(FFMPEG_NOT_FOUND)};
        return {-1, start_error.message};
    }
    try {
        if (process_callback) process_callback(child);
        std::string captured;
        const auto hand_on = [&](const std::string& line) {
            captured += line;
            if (update_callback) update_callback(line);
        };
        platform::LineSplitter splitter;
        while (const auto chunk = child->read_stderr())
            for (const auto& line : splitter.feed(*chunk)) hand_on(line);
        if (const auto last = splitter.finish()) hand_on(*last);
        return {child->wait(), std::move(captured)};
    } catch (const std::exception& error) {
        // The caller may want to remove the child's output file, so the child
        // must be gone before we return.
        child->terminate();
        child->wait();
        return {-1, std::string("Error while running ffmpeg: ") + error.what()};
    } catch (...) {
        child->terminate();
        child->wait();
        return {-1, "Error while running ffmpeg: unknown failure"};
    }
}

ProcessResult FFMpegProcessor::analyze(const std::string& input_file) {
    return _measure(input_file, "");
}

ProcessResult FFMpegProcessor::_measure(const std::string& input_file,
                                        const std::string& mastering_chain) {
    std::string filter = "loudnorm=print_format=json";
    if (!mastering_chain.empty()) filter = mastering_chain + "," + filter;
    return _run_process({ffmpeg_path, "-i", input_file, "-af", filter, "-f", "null", "-"});
}

std::optional<StreamRecord> FFMpegProcessor::_get_audio_info(const std::string& input_file) {
    const std::string ffprobe_path =
        platform::join_path(ffmpeg_dir, constants::FFPROBE_EXECUTABLE_NAME);
    std::error_code exists_error;
    if (!std::filesystem::exists(platform::to_fs_path(ffprobe_path), exists_error))
        return std::nullopt;

    StartError start_error;
    const auto child = ChildProcess::start(
        {ffprobe_path, "-v", "error", "-select_streams", "a:0", "-show_entries",
         "stream=sample_rate,sample_fmt,bits_per_raw_sample", "-of", "json", input_file},
        StdoutMode::capture, start_error);
    if (!child) return std::nullopt;

    std::string output;
    try {
        output = child->read_all().standard_output;
    } catch (const std::exception&) {
        child->terminate();
        child->wait();
        return std::nullopt;
    }
    child->wait();

    const auto json = nlohmann::ordered_json::parse(output, nullptr, /*allow_exceptions=*/false);
    if (!json.is_object()) return std::nullopt;
    const auto streams = json.find("streams");
    if (streams == json.end() || !streams->is_array() || streams->empty() ||
        !streams->front().is_object())
        return std::nullopt;

    StreamRecord record;
    for (const char* name : {"sample_rate", "sample_fmt", "bits_per_raw_sample"}) {
        const auto value = streams->front().find(name);
        if (value == streams->front().end()) continue;
        record[name] = value->is_string() ? value->get<std::string>() : value->dump();
    }
    return record;
}

}  // namespace sonavel::audio
