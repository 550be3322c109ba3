/*
 * Checks how child processes are run and how their output becomes results. Real children are
 * started: FAKE_TOOL acts out the actions in its arguments, and FakeProgram stands in a temporary
 * folder under the name of ffmpeg or ffprobe and records its calls. Recorder collects the lines
 * and children that the processor's callbacks receive. The first tests drive _run_process()
 * directly with line splitting, input, exit codes, cancelling and failures; the later ones go
 * through analyze(), _find_sound_start() and _get_audio_info(), which build their own command
 * lines.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "audio/ffmpeg_processor.h"
#include "core/constants.h"
#include "platform/paths.h"
#include "support/eventually.h"
#include "support/fake_program.h"
#include "support/temp_dir.h"
#include "support/testable_processor.h"

namespace sonavel::audio {
namespace {

using sonavel::testing::eventually;
using sonavel::testing::FAKE_TOOL;
using sonavel::testing::FakeProgram;
using sonavel::testing::TempDir;
using sonavel::testing::TestableProcessor;

// A processor whose callbacks record what they receive.
struct Recorder {
    std::vector<std::string> lines;
    std::vector<std::shared_ptr<platform::ChildProcess>> children;
    // How many lines had arrived when the latest child was handed over; 0 shows that the child
    // came first.
    std::size_t lines_before_child = 0;
    // Declared after the members its callbacks write to, so it is built after them and destroyed
    // before them. The callbacks hold this object's address, so a Recorder must stay where it was
    // built.
    TestableProcessor processor;

    // The folder is where the processor looks for ffmpeg. Tests that go through run_fake() can
    // leave it empty, as they pass the full path of the program.
    explicit Recorder(std::string dir = "")
        : processor(
              std::move(dir), [this](const std::string& line) { lines.push_back(line); },
              [this](std::shared_ptr<platform::ChildProcess> child) {
                  lines_before_child = lines.size();
                  children.push_back(std::move(child));
              }) {}

    // Puts the fake tool's path in front of the actions, because the first element of the command
    // is the program to start.
    ProcessResult run_fake(std::vector<std::string> actions) {
        actions.insert(actions.begin(), FAKE_TOOL.string());
        return processor._run_process(actions);
    }
};

TEST(ProcessRunner, SplitsCrLfAndCrLfIntoLinesAndCapturesThem) {
    Recorder recorder;
    // The doubled backslashes leave the escapes for the fake tool to expand. A lone CR ends a line
    // and CR LF ends one, not two; both arrive as a plain newline. The final "d" has no line end
    // and is delivered without one.
    const auto result = recorder.run_fake({"err", "a\\rb\\r\\nc\\nd"});
    EXPECT_EQ(result, (ProcessResult{0, "a\nb\nc\nd"}));
    EXPECT_EQ(recorder.lines, (std::vector<std::string>{"a\n", "b\n", "c\n", "d"}));
}

// A render's encoder reads what Sonavel writes to it: every byte arrives, a
// writer that fails ends the child and fails the run with its reason, and
// a child that stops reading ends the writer without failing the run by
// itself.
TEST(ProcessRunner, TheWritersBytesReachTheChildsInputAndItsFailureEndsTheRun) {
    Recorder recorder;
    const std::string block(1 << 20, 'x');
    // Makes a writer that sends the given number of 1 MiB blocks. The string a writer returns is
    // its error, so empty means that it did not fail.
    const auto writes = [&](int blocks) {
        return [&block, blocks](const std::function<bool(std::string_view)>& write) {
            // A false from write means the child takes no more input. Stopping there and returning
            // no error leaves the verdict on the run to the child's exit code.
            for (int i = 0; i < blocks; ++i)
                if (!write(block)) return std::string();
            return std::string();
        };
    };
    // Five blocks are 5 << 20 = 5242880 bytes, far more than a pipe holds at once. The child's
    // count proves that none were lost and that its input was closed, since it counts up to the
    // end.
    ProcessResult result = recorder.processor._run_process({FAKE_TOOL.string(), "incount", "-"}, {},
                                                           false, {}, writes(5));
    EXPECT_EQ(result, (ProcessResult{0, std::to_string(5 << 20) + "\n"}));

    // The writer's own failure (a decode that failed under it): the child
    // is ended at once, whatever it would have done with the rest.
    result = recorder.processor._run_process(
        {FAKE_TOOL.string(), "incount", "-", "sleep", "30000"}, {}, false, {},
        [&](const std::function<bool(std::string_view)>& write) {
            write(block);
            return std::string("Error: the decoder gave up.\n");
        });
    EXPECT_NE(result.return_code, 0);
    EXPECT_EQ(result.text, "Error: the decoder gave up.\n")
        << "the child was ended before its input did: it never counted it";

    // A child that takes a little and ends: the writer is told, the run is
    // the child's.
    result = recorder.processor._run_process({FAKE_TOOL.string(), "inread", "1000", "exit", "3"},
                                             {}, false, {}, writes(64));
    // The writer has 64 MiB to offer and the child takes 1000 bytes, so writing is cut short. The
    // child's own code 3 must survive that.
    EXPECT_EQ(result.return_code, 3);
}

// ffmpeg's note that one of its reading threads waited for another is a
// matter of timing: neither the panel nor the text gets it.
TEST(ProcessRunner, TheThreadQueueNoteIsLeftOut) {
    // The note stands between two ordinary lines, so dropping too little or too much shows up in
    // both comparisons.
    Recorder recorder;
    const auto result = recorder.run_fake(
        {"err",
         "a\n[wav @ 0x55] Thread message queue blocking; consider raising the thread_queue_size "
         "option (current value: 8)\nb\n"});
    EXPECT_EQ(result, (ProcessResult{0, "a\nb\n"}));
    EXPECT_EQ(recorder.lines, (std::vector<std::string>{"a\n", "b\n"}));
}

// A non-zero code is neither remapped nor a reason to drop the text. 255 is the largest exit
// status a POSIX process can report; -1 stays free for runs that fail on the runner's side.
TEST(ProcessRunner, ExitCodesPassThroughWithTheirOutput) {
    for (int code : {0, 1, 2, 69, 255}) {
        Recorder recorder;
        const auto result = recorder.run_fake({"err", "line\\n", "exit", std::to_string(code)});
        EXPECT_EQ(result, (ProcessResult{code, "line\n"}));
    }
}

TEST(ProcessRunner, ProcessCallbackGetsEachChildBeforeAnyLine) {
    Recorder recorder;
    recorder.run_fake({"err", "one\\ntwo\\n"});
    ASSERT_EQ(recorder.children.size(), 1u);
    // Whoever wants to cancel needs the child before output starts, as the test that kills a child
    // while reading relies on.
    EXPECT_EQ(recorder.lines_before_child, 0u);
    EXPECT_EQ(recorder.lines.size(), 2u);
    EXPECT_FALSE(recorder.children[0]->running()) << "the child has exited when the run returns";
}

TEST(ProcessRunner, MissingFfmpegGivesTheSentinelWithoutAnyCallback) {
    TempDir dir;
    // The folder is never created, so the program cannot be found. Callers recognise this case by
    // the exact text "ffmpeg_not_found", so it must not be worded differently.
    Recorder recorder(dir.file("missing-folder"));
    const auto result = recorder.processor.analyze(dir.file("in.wav"));
    EXPECT_EQ(result, (ProcessResult{-1, "ffmpeg_not_found"}));
    EXPECT_TRUE(recorder.lines.empty());
    EXPECT_TRUE(recorder.children.empty());
}

TEST(ProcessRunner, OtherStartFailureGivesMinusOneWithADescription) {
    TempDir dir;
    const auto program = dir.path() / std::string(constants::FFMPEG_EXECUTABLE_NAME);
    sonavel::testing::write_file(program, "not a program");
    // Taken away after the file is written, as it would otherwise refuse the write. The program
    // now exists but cannot be executed, which has to be told apart from a missing one: the text
    // names its path instead of the sentinel.
    std::filesystem::permissions(program, std::filesystem::perms::owner_read);
    Recorder recorder(dir.path().string());
    const auto result = recorder.processor.analyze(dir.file("in.wav"));
    EXPECT_EQ(result.return_code, -1);
    EXPECT_NE(result.text, "ffmpeg_not_found");
    EXPECT_NE(result.text.find(program.string()), std::string::npos) << result.text;
    EXPECT_TRUE(recorder.children.empty());
}

TEST(ProcessRunner, InvalidUtf8IsReplacedNotFatal) {
    Recorder recorder;
    // A damaged tag: a lone continuation byte and a truncated sequence.
    const auto result =
        recorder.run_fake({"err", "title: A\\x80B\\nartist: \\xC3\\n", "exit", "0"});
    // Both the lone byte and the cut sequence become one U+FFFD, the bytes EF BF BD, and the
    // newline after the cut sequence survives, so there are still two lines. The literal is split
    // before "B" because a hex escape would take that letter as another digit.
    EXPECT_EQ(result, (ProcessResult{0,
                                     "title: A\xEF\xBF\xBD"
                                     "B\nartist: \xEF\xBF\xBD\n"}));
    EXPECT_EQ(recorder.lines.size(), 2u);
}

TEST(ProcessRunner, ChildKilledWhileReadingGivesItsCodeAndTheLinesSoFar) {
    // Set by the line callback and polled by the cancelling thread, hence atomic. The vector of
    // lines itself is not shared with that thread.
    std::atomic<bool> second_line_seen{false};
    std::shared_ptr<platform::ChildProcess> child;
    std::mutex child_mutex;
    std::vector<std::string> lines;
    TestableProcessor processor(
        "",
        [&](const std::string& line) {
            lines.push_back(line);
            if (lines.size() == 2) second_line_seen = true;
        },
        [&](std::shared_ptr<platform::ChildProcess> started) {
            std::lock_guard lock(child_mutex);
            child = std::move(started);
        });
    // Waits for the second line before ending the child, so both lines are known to have arrived.
    // The child is handed over before any line, so the pointer is set by then; the mutex covers
    // its passing between threads.
    std::thread canceller([&] {
        eventually([&] { return second_line_seen.load(); });
        std::lock_guard lock(child_mutex);
        child->terminate();
    });
    // The long sleep keeps the child alive after its output, so that the run ends through the
    // cancel and not by itself.
    const auto result = processor._run_process(
        {FAKE_TOOL.string(), "err", "frame=1\\r", "err", "frame=2\\r", "sleep", "60000"});
    canceller.join();
    EXPECT_NE(result.return_code, 0);
    // A child killed from outside reports its own code. -1 would claim that the runner had failed.
    EXPECT_NE(result.return_code, -1);
    EXPECT_EQ(result.text, "frame=1\nframe=2\n");
}

// An exception from the line callback must not leave _run_process(). It becomes -1 with the
// exception's message in the text, and the child is ended although it would have slept for a
// minute.
TEST(ProcessRunner, FailingCallbackGivesMinusOneAndLeavesNoChild) {
    std::shared_ptr<platform::ChildProcess> child;
    TestableProcessor processor(
        "", [](const std::string&) { throw std::runtime_error("panel closed"); },
        [&](std::shared_ptr<platform::ChildProcess> started) { child = std::move(started); });
    const auto result =
        processor._run_process({FAKE_TOOL.string(), "err", "line\\n", "sleep", "60000"});
    EXPECT_EQ(result.return_code, -1);
    EXPECT_NE(result.text.find("panel closed"), std::string::npos) << result.text;
    // The pointer kept by the callback outlives the run, which lets the test ask afterwards
    // whether the process is gone.
    ASSERT_TRUE(child);
    EXPECT_FALSE(child->running());
}

TEST(ProcessRunner, StandardOutputGoesToItsHandlerWhileTheErrorStreamIsCaptured) {
    TempDir dir;
    Recorder recorder(dir.path().string());
    std::vector<std::string> stdout_lines;
    // More than a pipe holds on both streams: reading one after the other
    // would stall the child.
    const auto result = recorder.processor._run_process(
        {FAKE_TOOL.string(), "out", "a=1\\nb=2\\r\\n", "outfill", "300000", "errfill", "300000",
         "err", "\\nlast\\n", "out", "tail"},
        [&](const std::string& line) {
            // Returning true asks for more lines; the next test shows what false does.
            stdout_lines.push_back(line);
            return true;
        });
    ASSERT_EQ(result.return_code, 0) << result.text.substr(0, 200);
    ASSERT_EQ(stdout_lines.size(), 4u);
    EXPECT_EQ(stdout_lines[0], "a=1\n");
    EXPECT_EQ(stdout_lines[1], "b=2\n");
    // The 300000 filling characters and the newline that ends them: a line longer than a pipe
    // holds still reaches the handler in one piece.
    EXPECT_EQ(stdout_lines[2].size(), 300001u);
    EXPECT_EQ(stdout_lines[3], "tail");
    EXPECT_EQ(result.text, std::string(300000, 'x') + "\nlast\n") << "stdout is not captured";
    // The filling on the error stream is closed by the newline at the start of the next action, so
    // it is one long line, followed by "last". Nothing from standard output reaches this callback.
    EXPECT_EQ(recorder.lines.size(), 2u);
}

// A handler that has seen what it wanted ends the child at once; that is a
// success, not a failure of the child.
TEST(ProcessRunner, HandlerThatHasSeenEnoughEndsTheChild) {
    TempDir dir;
    Recorder recorder(dir.path().string());
    std::vector<std::string> seen;
    const auto result =
        recorder.processor._run_process({FAKE_TOOL.string(), "err", "before\\n", "out",
                                         "a\\nb\\nc\\n", "sleep", "60000", "out", "never\\n"},
                                        [&](const std::string& line) {
                                            seen.push_back(line);
                                            // False on "b" ends the run. "c" was written in the
                                            // same action and may already have been read, yet it
                                            // must not be passed on.
                                            return line != "b\n";
                                        });
    // The child was ended in its sleep and would have a code of its own, but stopping on the
    // handler's wish counts as 0.
    EXPECT_EQ(result.return_code, 0) << result.text;
    EXPECT_EQ(seen, (std::vector<std::string>{"a\n", "b\n"}));
    EXPECT_EQ(result.text, "before\n");
    ASSERT_EQ(recorder.children.size(), 1u);
    EXPECT_FALSE(recorder.children.front()->running());
}

// One run: the decoded stream goes to Sonavel's meter, whose figures end
// the text, after ffmpeg's own lines (its description of the input).
TEST(ProcessRunner, AnalyzeIsOneDecodeOntoTheMeter) {
    TempDir dir;
    const std::string described =
        "Input #0, wav, from 'My Song {Live}.wav':\\n  Duration: 00:00:10.00, bitrate: 1411 "
        "kb/s\\n  Stream #0:0: Audio: pcm_s16le, 44100 Hz, stereo, s16, 1411 kb/s\\n";
    // Installed under ffmpeg's own name in the folder the Recorder is given, so analyze() starts
    // it as it would start the real program.
    FakeProgram ffmpeg(dir.path(), std::string(constants::FFMPEG_EXECUTABLE_NAME),
                       {"err", described, "meter", "I=-20.306 LRA=6.789 TP=-3.516"});
    Recorder recorder(dir.path().string());
    const auto result = recorder.processor.analyze("My Song {Live}.wav");
    EXPECT_EQ(result.return_code, 0) << result.text;
    // The text shows rounded figures: -20.306 becomes -20.31, -3.516 becomes -3.52 and 6.789
    // becomes 6.8. The values in the result keep their three decimals.
    const std::string measured = "--> Measured: -20.31 LUFS, -3.52 dBTP, LRA 6.8 LU\n";
    EXPECT_TRUE(result.text.starts_with("Input #0, wav, from 'My Song {Live}.wav':\n"))
        << result.text;
    // Ties down the order: the description's last line, then the measured line, then the levels,
    // with nothing in between.
    EXPECT_NE(result.text.find("kb/s\n" + measured + "--> Levels: "), std::string::npos)
        << result.text;
    ASSERT_TRUE(result.input_loudness);
    // To a thousandth, as every figure of the meter is kept.
    EXPECT_DOUBLE_EQ(result.input_loudness->integrated_lufs, -20.306);
    EXPECT_DOUBLE_EQ(result.input_loudness->true_peak_dbtp, -3.516);
    EXPECT_DOUBLE_EQ(result.input_loudness->range_lu, 6.789);
    EXPECT_NEAR(*result.input_loudness->duration_seconds, 10.0, 1e-9);
    // The stream's facts come from the description.
    ASSERT_TRUE(result.facts);
    EXPECT_EQ(result.facts->channels, 2);
    EXPECT_EQ(result.facts->sample_rate_hz, 44100);
    // One call and no second pass. The name with its spaces and braces arrives as a single,
    // unchanged argument, and the decoded stream goes to standard output as float WAV.
    EXPECT_EQ(ffmpeg.calls(),
              (std::vector<std::vector<std::string>>{{"-i", "My Song {Live}.wav", "-map", "0:a:0",
                                                      "-c:a", "pcm_f32le", "-f", "wav", "-"}}));
    EXPECT_EQ(recorder.children.size(), 1u) << "a cancel reaches it";
    // Guards the index below: with fewer than two lines the unsigned subtraction would wrap
    // around.
    ASSERT_GE(recorder.lines.size(), 2u);
    EXPECT_EQ(recorder.lines[recorder.lines.size() - 2], measured);
    EXPECT_TRUE(recorder.lines.back().starts_with("--> Levels: "));
}

// The header of a float WAV stream of stereo at 48 kHz, escaped for the fake.
const std::string FLOAT_WAV_HEADER =
    "RIFF\\xff\\xff\\xff\\xffWAVEfmt \\x10\\x00\\x00\\x00\\x03\\x00\\x02\\x00\\x80\\xbb"
    "\\x00\\x00\\x00\\xdc\\x05\\x00\\x08\\x00\\x20\\x00data\\xff\\xff\\xff\\xff";

// A failed decode, and a decode that exits with 0 but whose stream the meter
// cannot take whole, give no figures; the reason ends the text.
TEST(ProcessRunner, AnalyzeStopsAtAFailedRun) {
    // A decoder that fails keeps its own code, as in the "killed" row, where figures could have
    // been measured before the exit with 137. Where the decoder exits with 0 but its stream is
    // refused, the code is -1.
    const struct {
        const char* name;
        std::vector<std::string> actions;
        int code;
        // Any text ends with an empty string, so rows without a reason check the code and the
        // missing figures alone.
        std::string says = "";
    } cases[] = {
        {"unreadable", {"err", "Invalid data\\n", "exit", "1"}, 1},
        {"killed", {"meter", "I=-20.306", "err", "Killed\\n", "exit", "137"}, 137},
        // One frame and 7 bytes of the next, as a decoder that died mid-write.
        {"cut inside a frame",
         {"out", FLOAT_WAV_HEADER + std::string(15, 'a')},
         -1,
         "Error: the decoded signal ends inside a frame.\n"},
        {"not WAV", {"out", "ID3 and nothing else"}, -1, "Error: the stream is not WAV.\n"},
        {"no stream at all", {}, -1, "Error: the decode gave no signal.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        FakeProgram ffmpeg(dir.path(), std::string(constants::FFMPEG_EXECUTABLE_NAME), c.actions);
        Recorder recorder(dir.path().string());
        const auto result = recorder.processor.analyze("in.wav");
        EXPECT_EQ(result.return_code, c.code);
        EXPECT_FALSE(result.input_loudness);
        EXPECT_EQ(ffmpeg.calls().size(), 1u);
        EXPECT_TRUE(result.text.ends_with(c.says)) << result.text;
    }
}

// Dynamic mode's look for where the sound starts: the decode of the input
// (through the user's filter before) onto the meter, ended as soon as the
// first block passes the gate; a decoder that would go on and then fail is
// never let that far.
TEST(ProcessRunner, TheSoundStartScanStopsTheDecoderWhereTheSoundStarts) {
    // In the rows that sleep, the fake would exit with 3 if left to finish. A code of 0 or -1
    // therefore shows that it was ended early, either because the sound was found or because the
    // stream was refused.
    const struct {
        const char* name;
        std::vector<std::string> actions;
        std::string filter_before;
        int code;
        // No value means that no start was found. For digital silence that is still a successful
        // run with code 0, unlike the two failing rows.
        std::optional<double> start;
        std::string says = "";
    } cases[] = {
        // The block that ends with the sound's first 100 ms starts at 2.2 s.
        {"sound after 2.5 s of silence",
         {"meter", "I=-20 TP=-3 silence=2.5", "sleep", "20000", "exit", "3"},
         "",
         0,
         2.1},
        {"sound at once, through the user's filter",
         {"meter", "I=-20 TP=-3", "sleep", "20000", "exit", "3"},
         "volume=-3dB",
         0,
         0.0},
        {"digital silence throughout", {"meter", "I=-inf"}, "", 0, std::nullopt},
        {"not a WAV stream",
         {"out", "ID3 and nothing else", "sleep", "20000", "exit", "3"},
         "",
         -1,
         std::nullopt,
         "Error: the stream is not WAV.\n"},
        {"a failed decode", {"err", "Invalid data\\n", "exit", "1"}, "", 1, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        FakeProgram ffmpeg(dir.path(), std::string(constants::FFMPEG_EXECUTABLE_NAME), c.actions);
        Recorder recorder(dir.path().string());
        recorder.processor.user_filters.before = c.filter_before;
        // Starts with a value that no case expects, so a call that leaves it untouched is noticed.
        // Silent and failed runs must clear it.
        std::optional<double> start = 99.0;
        const auto result = recorder.processor._find_sound_start("in.wav", start);
        EXPECT_EQ(result.return_code, c.code) << result.text;
        ASSERT_EQ(start.has_value(), c.start.has_value());
        if (c.start) {
            EXPECT_NEAR(*start, *c.start, 1e-9);
        }
        EXPECT_TRUE(result.text.ends_with(c.says)) << result.text;
        std::vector<std::string> call{"-hide_banner", "-i", "in.wav", "-map", "0:a:0"};
        // The user's filter stands between the stream selection and the output format. Without
        // one, "-af" is left out altogether, not passed with an empty value.
        if (!c.filter_before.empty()) call.insert(call.end(), {"-af", c.filter_before});
        call.insert(call.end(), {"-c:a", "pcm_f32le", "-f", "wav", "-"});
        EXPECT_EQ(ffmpeg.calls(), (std::vector<std::vector<std::string>>{call}));
        ASSERT_EQ(recorder.children.size(), 1u);
        EXPECT_FALSE(recorder.children.front()->running()) << "no decoder left behind";
    }
}

TEST(FfmpegPath, IsTheFolderJoinedWithTheProgramName) {
    const std::string name(constants::FFMPEG_EXECUTABLE_NAME);
    const std::string sep(1, platform::PATH_SEPARATOR);
    // Builds a processor with a line callback that does nothing, since only the path it works out
    // is of interest.
    const auto path_for = [](std::string dir) {
        return FFMpegProcessor(std::move(dir), [](const std::string&) {}).ffmpeg_path;
    };
    // A separator already at the end of the folder is not doubled. An empty folder gives the bare
    // name; a separator in front of it would turn it into a path from the root.
    EXPECT_EQ(path_for("tools"), "tools" + sep + name);
    EXPECT_EQ(path_for("tools" + sep), "tools" + sep + name);
    EXPECT_EQ(path_for(""), name);
}

TEST(GetAudioInfo, ReadsTheFirstStreamAndTheDurationOfTheJsonOutput) {
    // The full record shows the rules together: the second stream is ignored, the number 1 for
    // channels becomes text, and the stream's "N/A" bit rate is replaced by the container's
    // 800000. A usable rate of the stream's own, 64000, wins over the container's 90000.
    const struct {
        const char* name;
        std::string output;
        // An empty first stream still gives a record, just without entries. No value is kept for
        // output without a usable first stream, even if a duration is there.
        std::optional<AudioInfo> info;
    } cases[] = {
        {"full record",
         R"({"programs":[],"streams":[{"codec_name":"flac","sample_rate":"44100","sample_fmt":"s32","bits_per_raw_sample":"24","channels":1,"bit_rate":"N/A"},{"sample_rate":"8000"}],"format":{"duration":"1.090000","bit_rate":"800000"}})",
         AudioInfo{{{"codec_name", "flac"},
                    {"sample_rate", "44100"},
                    {"sample_fmt", "s32"},
                    {"bits_per_raw_sample", "24"},
                    {"channels", "1"},
                    {"bit_rate", "800000"}},
                   1.09}},
        {"the stream's own bit rate",
         R"({"streams":[{"codec_name":"mp3","bit_rate":"64000"}],"format":{"bit_rate":"90000"}})",
         AudioInfo{{{"codec_name", "mp3"}, {"bit_rate", "64000"}}, std::nullopt}},
        {"unknown entries absent", R"({"streams":[{"sample_fmt":"fltp"}]})",
         AudioInfo{{{"sample_fmt", "fltp"}}, std::nullopt}},
        {"first stream without entries", R"({"streams":[{}],"format":{}})",
         AudioInfo{{}, std::nullopt}},
        {"duration not a number", R"({"streams":[{}],"format":{"duration":"N/A"}})",
         AudioInfo{{}, std::nullopt}},
        {"no streams", R"({"programs":[],"streams":[],"format":{"duration":"3.0"}})", std::nullopt},
        {"streams missing", R"({})", std::nullopt},
        {"first stream not an object", R"({"streams":[1]})", std::nullopt},
        {"not an object", R"([1,2])", std::nullopt},
        {"not JSON", "Invalid data found when processing input", std::nullopt},
        {"empty output", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // The noise on the error stream and the exit code 1 are there in every row, so the answer
        // must rest on what standard output holds.
        FakeProgram ffprobe(dir.path(), std::string(constants::FFPROBE_EXECUTABLE_NAME),
                            {"out", c.output, "err", "noise on stderr\\n", "exit", "1"});
        Recorder recorder(dir.path().string());
        EXPECT_EQ(recorder.processor._get_audio_info("in put.flac"), c.info);
        EXPECT_EQ(ffprobe.calls(),
                  (std::vector<std::vector<std::string>>{
                      {"-v", "error", "-select_streams", "a:0", "-show_entries",
                       "stream=codec_name,sample_rate,sample_fmt,bits_per_raw_sample,channels,"
                       "bit_rate:format=duration,bit_rate",
                       "-of", "json", "in put.flac"}}));
        // A query runs quietly: its error output must not show up among the lines of a render.
        EXPECT_TRUE(recorder.lines.empty());
        EXPECT_TRUE(recorder.children.empty()) << "the query is not handed to the callback";
    }
}

TEST(GetAudioInfo, MissingFfprobeStartsNothing) {
    TempDir dir;
    Recorder recorder(dir.path().string());
    // The folder is empty, so there is no ffprobe to start. That gives the same missing value as
    // unreadable output, not an exception.
    EXPECT_EQ(recorder.processor._get_audio_info("in.wav"), std::nullopt);
}

}  // namespace
}  // namespace sonavel::audio
