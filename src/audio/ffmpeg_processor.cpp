/*
 * Runs the ffmpeg and ffprobe programs as child processes and turns what they print into loudness
 * readings, verdicts and stream facts. An analysis or check passes through _analyze_track,
 * _run_metered, _run_process and _run_child in that order: ffmpeg decodes onto its standard
 * output, a MeterFeed measures those bytes, and the text of the error stream later supplies the
 * description of the input. Failures travel back as a non-zero return code with a text, so a
 * reading, facts or verdicts may be used only after the code was found to be 0. Progress is state
 * of the object and starts over with each step, while the list of programs without soxr is shared
 * by all processors. The ffprobe path is separate and answers with an empty optional whatever went
 * wrong.
 */
#include "audio/ffmpeg_processor.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>

#include "audio/decoded_meter.h"
#include "audio/input_description.h"
#include "audio/kept_signal.h"
#include "audio/output_shape.h"
#include "core/constants.h"
#include "core/number_format.h"
#include "platform/line_splitter.h"
#include "platform/paths.h"
#include "samples/dither.h"

namespace sonavel::audio {

using platform::ChildProcess;
using platform::StartError;
using platform::StdinMode;
using platform::StdoutMode;

// Members are initialised in the order the class declares them, ffmpeg_path before ffmpeg_dir, so
// join_path still reads the parameter before it is moved from. Swapping the two declarations would
// build the path from an emptied string.
FFMpegProcessor::FFMpegProcessor(std::string ffmpeg_dir, UpdateCallback update_callback,
                                 ProcessCallback process_callback, StartGate may_start)
    : ffmpeg_path(platform::join_path(ffmpeg_dir, constants::FFMPEG_EXECUTABLE_NAME)),
      ffmpeg_dir(std::move(ffmpeg_dir)),
      update_callback(std::move(update_callback)),
      process_callback(std::move(process_callback)),
      may_start(std::move(may_start)) {}

namespace {

// "ffmpeg" of "C:\\FFmpeg\\bin\\ffmpeg.exe" or "/usr/bin/ffmpeg".
std::string program_name(std::string_view path) {
    // Without a separator find_last_of gives npos, and npos + 1 wraps to 0, so a bare "ffmpeg"
    // stays whole. In "/usr/bin/ffmpeg" the last slash is at 8, so 9 characters go.
    path.remove_prefix(std::min(path.size(), path.find_last_of("/\\") + 1));
    if (path.ends_with(".exe")) path.remove_suffix(4);
    return std::string(path);
}

// The ffmpeg programs, by path, that were found built without soxr; known
// for the rest of the program's run, so that each tells it once.
class ProgramsWithoutSoxr {
  public:
    bool contains(const std::string& path) {
        // A processor is used by one thread at a time, but this list is shared by all of them, so
        // each access takes the lock.
        const std::lock_guard lock(mutex_);
        return paths_.contains(path);
    }
    void add(const std::string& path) {
        const std::lock_guard lock(mutex_);
        paths_.insert(path);
    }

  private:
    std::mutex mutex_;
    std::set<std::string> paths_;
};
// The key is the path as it stands in command[0], so two spellings of one program's path count as
// two programs.
ProgramsWithoutSoxr programs_without_soxr;

// The options are searched for inside each argument because they may be just a part of a longer
// filter text.
bool asks_for_soxr(const std::vector<std::string>& command) {
    return std::ranges::any_of(command, [](const std::string& argument) {
        return argument.find(RESAMPLER_OPTIONS) != std::string::npos;
    });
}

// Works on its own copy, so the caller's command keeps asking for soxr.
std::vector<std::string> without_soxr(std::vector<std::string> command) {
    // Replaces every occurrence in every argument. The search goes on behind the inserted text, so
    // it ends even if the fallback's text were to contain the text searched for.
    for (auto& argument : command)
        for (auto at = argument.find(RESAMPLER_OPTIONS); at != std::string::npos;
             at = argument.find(RESAMPLER_OPTIONS, at + FALLBACK_RESAMPLER_OPTIONS.size()))
            argument.replace(at, RESAMPLER_OPTIONS.size(), FALLBACK_RESAMPLER_OPTIONS);
    return command;
}

// Compared as a part of a line, so whatever ffmpeg prints before or after it does not matter.
constexpr std::string_view THREAD_QUEUE_NOTE =
    "Thread message queue blocking; consider raising the thread_queue_size option";

}  // namespace

// Tries the command as given and repeats it at most once. The same handlers serve both runs, which
// works only because the first run fails before any byte reaches them.
ProcessResult FFMpegProcessor::_run_process(const std::vector<std::string>& command,
                                            const StdoutHandler& stdout_line, bool quiet,
                                            const StdoutBytes& stdout_bytes,
                                            const StdinWriter& stdin_writer, bool tracked) {
    const auto run = [&](const std::vector<std::string>& c) {
        return _run_child(c, stdout_line, quiet, stdout_bytes, stdin_writer, tracked);
    };
    if (!asks_for_soxr(command)) return run(command);
    // A program already known to lack soxr skips the attempt that must fail, and the user is not
    // told again.
    if (programs_without_soxr.contains(command.front())) return run(without_soxr(command));
    // A graph that cannot be made fails before it reads or writes anything,
    // so the same command runs again with the fallback at once.
    ProcessResult result = run(command);
    // Only a failure whose text names the missing resampler leads to a second run; any other
    // failure goes back unchanged.
    if (result.return_code == 0 || result.text.find(NO_SOXR_ERROR) == std::string::npos)
        return result;
    programs_without_soxr.add(command.front());
    // The note goes to the callback even for a quiet run, and it is not part of the returned text.
    if (update_callback)
        update_callback(
            "--> Note: this ffmpeg was built without the soxr resampler; its own "
            "resampler is used instead.\n");
    // The caller gets the second run's result alone; the text of the failed attempt is dropped.
    // The start gate is asked again, so a cancel between the two runs still takes effect.
    return run(without_soxr(command));
}

// Up to three threads serve one child: this one reads the error stream, and the others, started
// only when a handler needs them, read standard output and write standard input. Every way out
// after the start has to join both helpers, because destroying a joinable std::thread ends the
// whole program.
ProcessResult FFMpegProcessor::_run_child(const std::vector<std::string>& command,
                                          const StdoutHandler& stdout_line, bool quiet,
                                          const StdoutBytes& stdout_bytes,
                                          const StdinWriter& stdin_writer, bool tracked) {
    if (may_start && !may_start()) return {-1, std::string(NOT_STARTED_AFTER_CANCEL)};
    StartError start_error;
    // Standard output is captured only when somebody reads it; a captured pipe that nobody empties
    // would fill up and block the child.
    const auto child = ChildProcess::start(
        command, stdout_line || stdout_bytes ? StdoutMode::capture : StdoutMode::discard,
        start_error, stdin_writer ? StdinMode::pipe : StdinMode::none);
    if (!child) {
        // A missing program gets the fixed sentinel text, which callers can compare; other start
        // errors carry the system's message.
        if (start_error.kind == StartError::Kind::program_not_found)
            return {-1, std::string(FFMPEG_NOT_FOUND)};
        return {-1, start_error.message};
    }
    // Both pipes are drained at once, so that a child filling one never
    // blocks on it while we wait on the other.
    std::exception_ptr stdout_failure;
    // Remembers that we ended the child ourselves, so that its exit code, which then says nothing
    // about success, is reported as 0 below.
    std::atomic<bool> seen_enough = false;
    std::thread stdout_reader;
    if (stdout_line || stdout_bytes) {
        stdout_reader = std::thread([&] {
            try {
                // The flag only stops the handing over. The loop goes on reading until the pipe
                // ends, so what the child had already written is drained and dropped.
                const auto enough = [&] {
                    seen_enough = true;
                    child->terminate();
                };
                const auto take = [&](const std::string& line) {
                    if (!seen_enough && !stdout_line(line)) enough();
                };
                platform::LineSplitter splitter;
                while (const auto chunk = child->read_stdout()) {
                    // If both handlers are given, the one for bytes wins and no lines are split.
                    if (!stdout_bytes)
                        for (const auto& line : splitter.feed(*chunk)) take(line);
                    else if (!seen_enough && !stdout_bytes(*chunk))
                        enough();
                }
                // The last line may lack its newline, so the splitter is asked for the rest once
                // the pipe has ended.
                if (const auto last = splitter.finish()) take(*last);
            } catch (...) {
                // An exception leaving a thread's function would end the program. It is stored
                // here and thrown again on the calling thread after the join; ending the child
                // lets the error stream's loop finish.
                stdout_failure = std::current_exception();
                child->terminate();
            }
        });
    }
    // The writer's own failure, and whether it ended without one.
    std::string stdin_failure;
    std::thread stdin_feeder;
    if (stdin_writer) {
        stdin_feeder = std::thread([&] {
            try {
                stdin_failure = stdin_writer(
                    [&child](std::string_view bytes) { return child->write_stdin(bytes); });
            } catch (const std::exception& error) {
                stdin_failure = std::string("Error while feeding ffmpeg: ") + error.what() + "\n";
            } catch (...) {
                stdin_failure = "Error while feeding ffmpeg: unknown failure\n";
            }
            // A child given only part of its input must not finish a file
            // of that part.
            if (!stdin_failure.empty()) child->terminate();
            // Closed on every path, since a child reading its input to the end would otherwise
            // wait forever. After a failure the child is terminated first: closing first would
            // look like a regular end of input and let it complete a shortened file.
            child->close_stdin();
        });
    }
    // Does nothing for a helper that was never started or is already joined, so it can be called a
    // second time from the catch blocks.
    const auto join_helpers = [&] {
        if (stdout_reader.joinable()) stdout_reader.join();
        if (stdin_feeder.joinable()) stdin_feeder.join();
    };
    // The child is ended before the joins, because the helpers may be blocked on its pipes until
    // it is gone.
    const auto end_child = [&] {
        child->terminate();
        child->wait();
        join_helpers();
    };
    try {
        // Called inside the try, so that a callback that throws still gets the child ended and the
        // helpers joined. The callback receives a shared pointer and may keep the child beyond
        // this call.
        if (process_callback) process_callback(child);
        std::string captured;
        const auto hand_on = [&](const std::string& line) {
            // ffmpeg says so when one of its inputs' reading threads waited
            // for the others (a render reads the input for its tags and our
            // samples from a pipe): a matter of timing, different every run,
            // that says nothing of the file.
            if (line.find(THREAD_QUEUE_NOTE) != std::string::npos) return;
            // Captured even when quiet, since callers read the input's description and the reason
            // for a failure from this text.
            captured += line;
            if (update_callback && !quiet) update_callback(line);
            if (tracked) _take_progress_line(line);
        };
        platform::LineSplitter splitter;
        while (const auto chunk = child->read_stderr())
            for (const auto& line : splitter.feed(*chunk)) hand_on(line);
        if (const auto last = splitter.finish()) hand_on(*last);
        // The helpers are joined before stdout_failure, stdin_failure and seen_enough are read, so
        // no thread still writes to them. The checks that follow are in order of precedence: a
        // handler's exception, an input cut short, an end on purpose, a kill from outside, and
        // last the plain exit code.
        const int exit_code = child->wait();
        join_helpers();
        // Lands in the catch blocks below and becomes a result with code -1, so nothing is thrown
        // to the caller.
        if (stdout_failure) std::rethrow_exception(stdout_failure);
        // Must never count as success: a child that exits with 0 although its input was cut short
        // is reported as -1, while a code other than 0 is kept.
        if (!stdin_failure.empty())
            return {exit_code != 0 ? exit_code : -1, std::move(captured) + stdin_failure};
        // Ended on purpose: what it was run for is known.
        if (seen_enough) return {0, std::move(captured)};
        // Its last line would be a progress line that says nothing of why.
        if (const auto signal = child->killed_from_outside())
            captured += "Error: " + program_name(command[0]) + " was killed by " +
                        platform::signal_name(*signal) + " before it finished.\n";
        return {exit_code, std::move(captured)};
    } catch (const std::exception& error) {
        // The caller may want to remove the child's output file, so the child
        // must be gone before we return.
        end_child();
        return {-1, std::string("Error while running ffmpeg: ") + error.what()};
    } catch (...) {
        end_child();
        return {-1, "Error while running ffmpeg: unknown failure"};
    }
}

// Clears both figures, so the next description of a duration is taken as this step's length
// instead of the previous step's staying in place. It has to be called before the step's first
// child starts.
void FFMpegProcessor::_enter_step(WorkProgress::Step step) {
    progress_ = {step, std::nullopt, std::nullopt};
    if (progress_callback) progress_callback(progress_);
}

void FFMpegProcessor::_take_progress_line(const std::string& line) {
    // Without a listener the lines are not even parsed.
    if (!progress_callback) return;
    // The first duration a step's children describe is the sound it works
    // through (their first input; another child of the step reads the same
    // sound again); a later one is another input's.
    if (!progress_.length_seconds) {
        if (const auto length = described_duration(line)) {
            progress_.length_seconds = length;
            progress_callback(progress_);
            return;
        }
    }
    // Later durations fall through to here, and a line that holds no time changes nothing and
    // reports nothing.
    if (const auto time = progress_time(line)) {
        progress_.done_seconds = time;
        progress_callback(progress_);
    }
}

// Unknown facts stay distinguishable: a missing channel count becomes 0, while a missing sample
// rate or bit rate stays empty.
WrittenFacts input_facts(const std::string& input_file, const std::optional<AudioInfo>& info) {
    const auto stream_number = [&](const char* key) -> std::optional<int> {
        if (!info) return std::nullopt;
        const auto found = info->stream.find(key);
        if (found == info->stream.end()) return std::nullopt;
        // atoi does not throw; a text that does not start with a number gives 0.
        return std::atoi(found->second.c_str());
    };
    const auto bit_rate = stream_number("bit_rate");
    // Bit/s are rounded to the nearest kbit/s: 127999 + 500 = 128499, which the integer division
    // makes 128, while 320499 gives 320.
    return {stream_number("channels").value_or(0), stream_number("sample_rate"),
            bit_rate ? std::optional((*bit_rate + 500) / 1000) : std::nullopt,
            constants::output_format_of_input(input_file, constants::SAME_AS_INPUT_FORMAT)};
}

// Neither `reading` nor `signal` receives its figures until every check has passed, so after a
// failure they must not be used. The sample store behind signal->kept is the exception: it is
// filled while the run goes on.
ProcessResult FFMpegProcessor::_run_metered(const std::vector<std::string>& command, bool quiet,
                                            LoudnessReading& reading, DecodedSignal* signal) {
    MeterFeed feed;
    if (signal && signal->kept) feed.keep_into(signal->kept.get());
    // A stream the feed cannot read ends the child.
    ProcessResult run = _run_process(command, {}, quiet, [&feed](std::string_view bytes) {
        feed.take(bytes);
        return feed.fault().empty();
    });
    if (run.return_code != 0) return run;
    // When the handler returns false, _run_child ends the child and reports 0. A fault in the
    // stream therefore looks like success up to here and has to be asked of the feed itself.
    std::string fault = feed.fault();
    if (fault.empty() && feed.unfinished_bytes() > 0)
        fault = "the decoded signal ends inside a frame";
    // A decode can end cleanly without having delivered anything to measure; that counts as a
    // failure too.
    if (fault.empty() && !feed.reading()) fault = "the decode gave no signal";
    if (!fault.empty()) {
        run.return_code = -1;
        run.text += "Error: " + fault + ".\n";
        return run;
    }
    reading = kept_reading(*feed.reading());
    if (signal) {
        signal->format = feed.format();
        signal->dither_seed = samples::seed_from_samples(feed.head(), feed.format().channels);
        // Samples that were not kept completely are dropped, so a later user finds either the
        // whole signal or none.
        if (signal->kept && !signal->kept->whole()) signal->kept.reset();
    }
    return run;
}

// The step is entered before the first child, so the progress figures belong to this file.
ProcessResult FFMpegProcessor::analyze(const std::string& input_file) {
    _enter_step(WorkProgress::Step::measuring);
    if (!constants::is_video_file(input_file)) return _analyze_track(input_file, 0, nullptr);
    // A video is measured by its default track, the one its row and an
    // audio output of it stand for.
    const auto streams = _list_streams(input_file);
    // If ffprobe is missing or fails, the list is empty. The analysis then still runs on the first
    // audio track, without a length of the track's own to compare with.
    const std::vector<MediaStream> tracks =
        streams ? audio_streams(*streams) : std::vector<MediaStream>{};
    const auto position = default_track(tracks);
    // The pointer leads into the local `tracks`, which outlives the call; _analyze_track must not
    // keep it.
    return _analyze_track(input_file, position.value_or(0),
                          position ? &tracks[*position] : nullptr);
}

ProcessResult FFMpegProcessor::_analyze_track(const std::string& input_file,
                                              std::size_t audio_position,
                                              const MediaStream* track) {
    // The text keeps ffmpeg's description of the input, which tells its
    // stream's facts, and ends with the meter's figures.
    std::vector<std::string> command{ffmpeg_path, "-i", input_file, "-map",
                                     "0:a:" + std::to_string(audio_position)};
    // These arguments describe the output on the child's standard output, so they come after the
    // input and the mapping.
    command.insert(command.end(), std::begin(METER_STREAM_ARGUMENTS),
                   std::end(METER_STREAM_ARGUMENTS));
    LoudnessReading reading;
    ProcessResult result = _run_metered(command, /*quiet=*/false, reading);
    if (result.return_code != 0) return result;
    // The container's bit rate may stand in for a missing stream rate in an audio file only; in a
    // video it covers the picture as well and would say nothing of the track.
    auto description =
        read_input_description(result.text, audio_position,
                               /*container_rate_stands_in=*/!constants::is_video_file(input_file));
    // A video lasts as long as its longest stream: a commentary that ends
    // before the picture is whole where it decodes to its own length.
    if (description && track && track->duration_seconds)
        description->duration_seconds = track->duration_seconds;
    // What normalize refuses is not measured either: the figures of the part
    // that decodes are not the recording's.
    const std::string_view file_name =
        std::string_view(input_file).substr(input_file.find_last_of("/\\") + 1);
    // Compares the length the input claims with the length the meter counted. On refusal ffmpeg's
    // own text is kept in front of the reason, and the result carries neither reading nor facts.
    if (auto refused = ends_early(std::string(file_name), description,
                                  guessed_duration(result.text), reading.duration_seconds))
        return {refused->return_code, result.text + refused->text};
    // Each line goes both to the callback and into the text, so what was shown live and the
    // returned text agree.
    for (const std::string& line : {measured_line(reading), levels_line(reading)}) {
        if (update_callback) update_callback(line);
        result.text += line;
    }
    // Set only on this last, successful path; _check_track relies on a return code of 0 meaning
    // that both optionals are filled.
    result.input_loudness = reading;
    result.facts = input_facts(input_file, description);
    return result;
}

// The choice of tracks matters for a video only. For an audio file the first stream is judged, and
// the words of what fails are already in the result's text, so `failing` is discarded.
ProcessResult FFMpegProcessor::check(const std::string& input_file, const DeliverySpec& spec,
                                     const AudioTrackChoice& tracks) {
    if (constants::is_video_file(input_file)) return _check_video(input_file, spec, tracks);
    std::string failing;
    return _check_track(input_file, spec, 0, nullptr, "", failing);
}

ProcessResult FFMpegProcessor::_check_track(const std::string& input_file, const DeliverySpec& spec,
                                            std::size_t audio_position, const MediaStream* track,
                                            const std::string& label, std::string& failing) {
    ProcessResult result = _analyze_track(input_file, audio_position, track);
    if (result.return_code != 0) return result;
    // Dereferenced without a test, because _analyze_track returns 0 only with the reading and the
    // facts set.
    const LoudnessReading& reading = *result.input_loudness;
    result.verdicts = judge(spec, reading, *result.facts);
    result.input_counted_db = dual_mono_offset_db(spec, result.facts->channels);
    failing = failing_limits_text(result.verdicts);
    // Silence, or less than one block of sound, meets no specification.
    if (!reading.measurable())
        failing = "its loudness could not be measured" + (failing.empty() ? "" : "; " + failing);
    // A file that misses its specification still returns code 0: the check itself worked, and the
    // verdict is in `passed` alone. An empty `failing` is the single sign of a pass.
    result.passed = failing.empty();
    // With the label "2 (eng)" and one limit missed, the line reads "--> Track 2 (eng), checked
    // against", then the title, a colon, the figures and "; fails: " with the words of that limit.
    const std::string line =
        (label.empty() ? "--> Check against " + spec.title
                       : "--> Track " + label + ", checked against " + spec.title) +
        ": " + figures_text(spec, reading, result.facts->channels) + "; " +
        (failing.empty() ? verdicts_text(result.verdicts) + "; passes" : "fails: " + failing) +
        ".\n";
    if (update_callback) update_callback(line);
    result.text += line;
    return result;
}

ProcessResult FFMpegProcessor::_meter(const std::string& file, const std::string& filters_before,
                                      LoudnessReading& reading, DecodedSignal* signal) {
    // Only the first audio stream, the one a render writes; a cover or a
    // video is not decoded for nothing.
    std::vector<std::string> command{ffmpeg_path, "-hide_banner", "-i", file, "-map", "0:a:0"};
    // An empty chain is left out altogether, since -af needs a filter to follow it.
    if (!filters_before.empty()) command.insert(command.end(), {"-af", filters_before});
    command.insert(command.end(), std::begin(METER_STREAM_ARGUMENTS),
                   std::end(METER_STREAM_ARGUMENTS));
    ProcessResult run = _run_metered(command, /*quiet=*/true, reading, signal);
    // The run was quiet, so on failure the collected text is handed over in one piece; otherwise
    // the user would never see the reason.
    if (run.return_code != 0 && update_callback) update_callback(run.text);
    return run;
}

// The child normally does not reach its end: the feed's false stops it, and _run_child turns that
// into code 0.
ProcessResult FFMpegProcessor::_find_sound_start(const std::string& file,
                                                 std::optional<double>& start_seconds) {
    std::vector<std::string> command{ffmpeg_path, "-hide_banner", "-i", file, "-map", "0:a:0"};
    if (!user_filters.before.empty()) command.insert(command.end(), {"-af", user_filters.before});
    command.insert(command.end(), std::begin(METER_STREAM_ARGUMENTS),
                   std::end(METER_STREAM_ARGUMENTS));
    // The decoder is stopped once the start is known.
    SoundStartFeed feed;
    ProcessResult run = _run_process(command, {}, /*quiet=*/true,
                                     [&feed](std::string_view bytes) { return feed.take(bytes); });
    // A stream the feed cannot read may stop the child in the same way as a found start, so the
    // fault decides which of the two it was.
    if (run.return_code == 0 && !feed.feed().fault().empty()) {
        run.return_code = -1;
        run.text += "Error: " + feed.feed().fault() + ".\n";
    }
    if (run.return_code != 0 && update_callback) update_callback(run.text);
    // Assigned after a failed run as well, so callers have to look at the return code first. Code
    // 0 with no value means that no sound was found.
    start_seconds = feed.start_seconds();
    return run;
}

// A missing program, a closed start gate, a failed start and a failed read all give the same empty
// answer, so a caller cannot tell a cancel from a missing ffprobe. Unlike _run_child, this does
// not hand the child to process_callback.
std::optional<std::string> FFMpegProcessor::_run_ffprobe(
    const std::vector<std::string>& arguments) {
    const std::string ffprobe_path =
        platform::join_path(ffmpeg_dir, constants::FFPROBE_EXECUTABLE_NAME);
    // With an error code the test does not throw for a path that cannot be examined; such a path
    // counts as missing.
    std::error_code exists_error;
    if (!std::filesystem::exists(platform::to_fs_path(ffprobe_path), exists_error))
        return std::nullopt;
    if (may_start && !may_start()) return std::nullopt;

    std::vector<std::string> command{ffprobe_path};
    command.insert(command.end(), arguments.begin(), arguments.end());
    StartError start_error;
    const auto child = ChildProcess::start(command, StdoutMode::capture, start_error);
    if (!child) return std::nullopt;

    std::string output;
    try {
        output = child->read_all().standard_output;
    } catch (const std::exception&) {
        // The child is ended and waited for before the return, so a failed read leaves no process
        // running.
        child->terminate();
        child->wait();
        return std::nullopt;
    }
    // The exit code is not looked at. Whatever ffprobe wrote is returned, even nothing, and the
    // caller's parser has to decide whether it is usable.
    child->wait();
    return output;
}

std::optional<AudioInfo> FFMpegProcessor::_get_audio_info(const std::string& input_file) {
    const auto output = _run_ffprobe(
        {"-v", "error", "-select_streams", "a:0", "-show_entries",
         "stream=codec_name,sample_rate,sample_fmt,bits_per_raw_sample,channels,bit_rate:"
         "format=duration,bit_rate",
         "-of", "json", input_file});
    if (!output) return std::nullopt;
    return read_probe_output(*output);
}

std::optional<AudioInfo> read_probe_output(std::string_view output) {
    // With exceptions off, text that is not JSON gives a discarded value, which is not an object
    // and so ends at the next test.
    const auto json = nlohmann::ordered_json::parse(output, nullptr, /*allow_exceptions=*/false);
    if (!json.is_object()) return std::nullopt;
    const auto streams = json.find("streams");
    if (streams == json.end() || !streams->is_array() || streams->empty() ||
        !streams->front().is_object())
        return std::nullopt;

    // Values may come as JSON strings or as numbers: "48000" is taken without its quotes, and the
    // number 2 becomes the text "2".
    const auto text_of = [](const nlohmann::ordered_json& value) {
        return value.is_string() ? value.get<std::string>() : value.dump();
    };
    AudioInfo info;
    for (const char* name : {"codec_name", "sample_rate", "sample_fmt", "bits_per_raw_sample",
                             "channels", "bit_rate"}) {
        const auto value = streams->front().find(name);
        if (value != streams->front().end()) info.stream[name] = text_of(*value);
    }
    // The [] lookup adds an empty entry when the rate is absent, so the erase also removes what
    // the test itself created. It has to come before the container's rate is considered, which is
    // used only if no entry is left.
    if (info.stream["bit_rate"] == "N/A" || info.stream["bit_rate"].empty())
        info.stream.erase("bit_rate");
    if (const auto format = json.find("format"); format != json.end() && format->is_object()) {
        if (const auto duration = format->find("duration"); duration != format->end()) {
            // The stored duration stays empty when the container names none.
            info.duration_seconds = core::parse_decimal(text_of(*duration));
        }
        // As in ffmpeg's own description: the container's rate where the
        // stream names none.
        if (const auto bit_rate = format->find("bit_rate"); bit_rate != format->end() &&
                                                            !info.stream.contains("bit_rate") &&
                                                            text_of(*bit_rate) != "N/A")
            info.stream["bit_rate"] = text_of(*bit_rate);
    }
    return info;
}

}  // namespace sonavel::audio
