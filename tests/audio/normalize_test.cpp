// normalize with scripted stand-ins for ffmpeg and ffprobe: the exact
// commands, the progress messages, and what happens to the files.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

#include "audio/ffmpeg_processor.h"
#include "core/constants.h"
#include "support/eventually.h"
#include "support/fake_program.h"
#include "support/temp_dir.h"

namespace sonavel::audio {
namespace {

namespace fs = std::filesystem;
using sonavel::testing::eventually;
using sonavel::testing::FakeProgram;
using sonavel::testing::read_file;
using sonavel::testing::TempDir;
using sonavel::testing::write_file;
using Calls = std::vector<std::vector<std::string>>;

const std::string COHESIVE =
    "acompressor=threshold=-16dB:ratio=1.7:attack=30:release=350:makeup=1.0,"
    "asoftclip=type=tanh:threshold=0.985:output=0.98";
const std::string PUNCHY =
    "acompressor=threshold=-18dB:ratio=2.5:attack=20:release=250:makeup=1.5,"
    "asoftclip=type=tanh:threshold=0.96:output=0.98";
const std::string AGGRESSIVE =
    "acompressor=threshold=-22dB:ratio=3.5:attack=10:release=180:makeup=2.0,"
    "asoftclip=type=cubic:threshold=0.94:output=0.97";
const std::string MEASURED =
    "measured_I=-20.31:measured_TP=-3.52:measured_LRA=6.80:measured_thresh=-30.55:offset=0.12";

// What ffmpeg prints around loudnorm's JSON; the braces in the name and tags
// must not disturb reading the measurement.
std::string loudnorm_output(const std::string& input_i = "-20.31",
                            const std::string& input_lra = "6.80",
                            const std::string& summary_type = "Linear") {
    return "Input #0, wav, from 'Song {Live}.wav':\\n  Metadata:\\n    title : }{ Best {of\\n"
           "size=N/A time=00:00:01.00\\rsize=N/A time=00:00:02.00\\r\\n"
           "[Parsed_loudnorm_0 @ 0x5]\\n{\\n\\t\"input_i\" : \"" +
           input_i + "\",\\n\\t\"input_tp\" : \"-3.52\",\\n\\t\"input_lra\" : \"" + input_lra +
           "\",\\n\\t\"input_thresh\" : \"-30.55\",\\n\\t\"target_offset\" : \"0.12\"\\n}\\n"
           "Normalization Type:   " +
           summary_type + "\\n";
}

const std::string PROBE_24_BIT =
    R"({"programs":[],"streams":[{"sample_rate":"44100","sample_fmt":"s32","bits_per_raw_sample":"24"}]})";

// A music folder with an input, a fake ffmpeg and ffprobe, and a processor
// whose callbacks record what they get.
struct Studio {
    TempDir dir;
    fs::path music = dir.path() / "Music";
    std::string input;
    FakeProgram ffmpeg;
    std::optional<FakeProgram> ffprobe;
    std::vector<std::string> messages;  // progress messages ("--> ...")
    std::vector<std::string> lines;     // everything the update callback got
    std::mutex child_mutex;
    std::shared_ptr<platform::ChildProcess> child;
    int children = 0;
    FFMpegProcessor processor;

    explicit Studio(std::vector<std::string> ffmpeg_actions = {"err", loudnorm_output(), "output",
                                                               "RENDERED"},
                    std::optional<std::string> probe_output = PROBE_24_BIT)
        : input((fs::create_directories(dir.path() / "Music"), music / "Track 01.wav").string()),
          ffmpeg(dir.path(), std::string(constants::FFMPEG_EXECUTABLE_NAME), ffmpeg_actions),
          processor(
              dir.path().string(),
              [this](const std::string& line) {
                  lines.push_back(line);
                  if (line.starts_with("-->")) messages.push_back(line);
              },
              [this](std::shared_ptr<platform::ChildProcess> started) {
                  std::lock_guard lock(child_mutex);
                  child = std::move(started);
                  ++children;
              }) {
        write_file(input, "INPUT");
        if (probe_output)
            ffprobe.emplace(dir.path(), std::string(constants::FFPROBE_EXECUTABLE_NAME),
                            std::vector<std::string>{"out", *probe_output});
    }

    std::string output(const std::string& extension) const {
        return (music / ("Track 01-Normalized" + extension)).string();
    }
    std::string temp(const std::string& extension) const {
        return (music / ("Track 01-Normalized.temp" + extension)).string();
    }
    Calls probe_calls() const { return ffprobe ? ffprobe->calls() : Calls{}; }

    ProcessResult run(const std::string& format, const std::string& mode, const std::string& preset,
                      double lufs = -14.0, double tp = -1.0) {
        return processor.normalize(input, output(constants::output_extension_for_format(format)),
                                   lufs, tp, *constants::codec_for_format(format),
                                   constants::ffmpeg_options_for_format(format), mode, format,
                                   preset);
    }
};

std::vector<std::string> measuring_call(const std::string& input, const std::string& chain) {
    return {
        "-i",  input,
        "-af", chain.empty() ? "loudnorm=print_format=json" : chain + ",loudnorm=print_format=json",
        "-f",  "null",
        "-"};
}

TEST(Normalize, WorkedExamplesArgumentForArgument) {
    const struct {
        const char* name;
        std::string format, mode, preset;
        double lufs, tp;
        std::string chain;  // mastering chain measured and rendered in front of loudnorm
        std::vector<std::string> messages;
        std::vector<std::string> render_tail;  // after "-af", the filter string
        bool probed;
    } cases[] = {
        {"WAV linear Cohesive",
         "WAV",
         "linear",
         "Cohesive",
         -14.0,
         -1.0,
         COHESIVE,
         {"--> Phase 1/2: Analyzing dynamics for Track 01.wav...\n",
          "--> Analysis Result: Input -20.31 LUFS, Peak -3.52 dBTP\n",
          "--> Phase 2/2: Applying Cohesive + 2-Pass Normalization...\n"},
         {COHESIVE + ",loudnorm=I=-14.0:TP=-1.0:LRA=11:" + MEASURED +
              ":linear=true:print_format=summary",
          "-ar", "44100", "-c:a", "pcm_s24le"},
         true},
        {"MP3 dynamic Transparent",
         "MP3",
         "dynamic",
         "Transparent",
         -16.0,
         -1.5,
         "",
         {"--> Phase 1/1: Applying Transparent + 1-Pass Normalization...\n"},
         {"loudnorm=I=-16.0:TP=-1.5:print_format=summary", "-id3v2_version", "3", "-ar", "48000",
          "-ac", "2", "-c:a", "libmp3lame", "-b:a", "320k"},
         false},
        {"FLAC linear Transparent",
         "FLAC",
         "linear",
         "Transparent",
         -14.0,
         -1.0,
         "",
         {"--> Phase 1/2: Analyzing dynamics for Track 01.wav...\n",
          "--> Analysis Result: Input -20.31 LUFS, Peak -3.52 dBTP\n",
          "--> Phase 2/2: Applying Transparent + 2-Pass Normalization...\n"},
         {"loudnorm=I=-14.0:TP=-1.0:LRA=11:" + MEASURED + ":linear=true:print_format=summary",
          "-ar", "44100", "-c:a", "flac"},
         true},
        {"AAC dynamic Punchy",
         "AAC",
         "dynamic",
         "Punchy",
         -14.0,
         -1.0,
         PUNCHY,
         {"--> Phase 1/1: Applying Punchy + 1-Pass Normalization...\n"},
         {PUNCHY + ",loudnorm=I=-14.0:TP=-1.0:print_format=summary", "-ar", "48000", "-ac", "2",
          "-c:a", "aac", "-b:a", "256k"},
         false},
        {"OGG linear Aggressive",
         "OGG",
         "linear",
         "Aggressive",
         -14.0,
         -1.0,
         AGGRESSIVE,
         {"--> Phase 1/2: Analyzing dynamics for Track 01.wav...\n",
          "--> Analysis Result: Input -20.31 LUFS, Peak -3.52 dBTP\n",
          "--> Phase 2/2: Applying Aggressive + 2-Pass Normalization...\n"},
         {AGGRESSIVE + ",loudnorm=I=-14.0:TP=-1.0:LRA=11:" + MEASURED +
              ":linear=true:print_format=summary",
          "-ar", "48000", "-ac", "2", "-c:a", "libvorbis", "-b:a", "500k"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Studio studio;
        const std::string extension = constants::output_extension_for_format(c.format);
        const auto result = studio.run(c.format, c.mode, c.preset, c.lufs, c.tp);
        ASSERT_EQ(result.return_code, 0) << result.text;

        std::vector<std::string> render{"-i", studio.input, "-map_metadata", "0", "-af"};
        render.insert(render.end(), c.render_tail.begin(), c.render_tail.end());
        render.insert(render.end(), {"-y", studio.temp(extension)});
        Calls expected;
        if (c.mode == "linear") expected.push_back(measuring_call(studio.input, c.chain));
        expected.push_back(render);
        EXPECT_EQ(studio.ffmpeg.calls(), expected);
        EXPECT_EQ(studio.children, static_cast<int>(expected.size()));
        EXPECT_EQ(studio.messages, c.messages);
        EXPECT_EQ(studio.probe_calls().size(), c.probed ? 1u : 0u);

        EXPECT_EQ(read_file(studio.output(extension)), "RENDERED");
        EXPECT_FALSE(fs::exists(studio.temp(extension)));
        EXPECT_EQ(read_file(studio.input), "INPUT") << "the input is never written";
    }
}

TEST(Normalize, WavEncoderFollowsTheInputSampleFormat) {
    const struct {
        std::optional<std::string> probe;  // ffprobe's output; nothing: no ffprobe at all
        std::vector<std::string> format_args;
    } cases[] = {
        {R"({"streams":[{"sample_rate":"48000","sample_fmt":"s16"}]})",
         {"-ar", "48000", "-c:a", "pcm_s16le"}},
        {R"({"streams":[{"sample_rate":"22050","sample_fmt":"s16p"}]})",
         {"-ar", "22050", "-c:a", "pcm_s16le"}},
        {R"({"streams":[{"sample_rate":"96000","sample_fmt":"s32p","bits_per_raw_sample":"24"}]})",
         {"-ar", "96000", "-c:a", "pcm_s24le"}},
        {R"({"streams":[{"sample_rate":"44100","sample_fmt":"s32","bits_per_raw_sample":"32"}]})",
         {"-ar", "44100", "-c:a", "pcm_s32le"}},
        {R"({"streams":[{"sample_rate":"44100","sample_fmt":"s32"}]})",
         {"-ar", "44100", "-c:a", "pcm_s32le"}},
        {R"({"streams":[{"sample_rate":"44100","sample_fmt":"fltp"}]})",
         {"-ar", "44100", "-c:a", "pcm_f32le"}},
        {R"({"streams":[{"sample_rate":"44100","sample_fmt":"dbl"}]})",
         {"-ar", "44100", "-c:a", "pcm_f32le"}},
        {R"({"streams":[{"sample_rate":"8000","sample_fmt":"u8"}]})",
         {"-ar", "8000", "-c:a", "pcm_s16le"}},
        {R"({"streams":[{"sample_rate":"44100","sample_fmt":"s64p"}]})",
         {"-ar", "44100", "-c:a", "pcm_s16le"}},
        // Without a sample format the encoder stays; without a rate, 48000;
        // either way the channels are the input's.
        {R"({"streams":[{"sample_rate":"32000"}]})", {"-ar", "32000", "-c:a", "pcm_f32le"}},
        {R"({"streams":[{"sample_fmt":"s16"}]})", {"-ar", "48000", "-c:a", "pcm_s16le"}},
        // Nothing usable: 48 kHz stereo 32-bit float.
        {R"({"streams":[{}]})", {"-ar", "48000", "-ac", "2", "-c:a", "pcm_f32le"}},
        {R"({"streams":[]})", {"-ar", "48000", "-ac", "2", "-c:a", "pcm_f32le"}},
        {"not json", {"-ar", "48000", "-ac", "2", "-c:a", "pcm_f32le"}},
        {std::nullopt, {"-ar", "48000", "-ac", "2", "-c:a", "pcm_f32le"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.probe.value_or("no ffprobe"));
        Studio studio({"output", "RENDERED"}, c.probe);
        ASSERT_EQ(studio.run("WAV", "dynamic", "").return_code, 0);
        const auto calls = studio.ffmpeg.calls();
        ASSERT_EQ(calls.size(), 1u);
        const std::vector<std::string> tail(calls[0].begin() + 6, calls[0].end() - 2);
        EXPECT_EQ(tail, c.format_args);
    }
}

TEST(Normalize, FlacKeepsItsEncoderAndTheInputChannels) {
    Studio studio({"output", "RENDERED"},
                  R"({"streams":[{"sample_rate":"96000","sample_fmt":"s16"}]})");
    ASSERT_EQ(studio.run("FLAC", "dynamic", "").return_code, 0);
    const auto call = studio.ffmpeg.calls().at(0);
    EXPECT_EQ(std::vector<std::string>(call.begin() + 6, call.end() - 2),
              (std::vector<std::string>{"-ar", "96000", "-c:a", "flac"}));
}

TEST(Normalize, OnlyLinearExactlyMeasuresFirst) {
    for (const std::string mode : {"linear", "dynamic", "", "Linear", "LINEAR"}) {
        Studio studio;
        ASSERT_EQ(studio.run("MP3", mode, "Transparent").return_code, 0) << mode;
        EXPECT_EQ(studio.ffmpeg.calls().size(), mode == "linear" ? 2u : 1u) << mode;
    }
}

TEST(Normalize, PresetNameInMessagesAndChain) {
    const struct {
        std::string preset;
        std::string message;
        std::string filter;
    } cases[] = {
        {"", "--> Phase 1/1: Applying Transparent + 1-Pass Normalization...\n",
         "loudnorm=I=-23.0:TP=-2.0:print_format=summary"},
        {"Kraftvoll", "--> Phase 1/1: Applying Kraftvoll + 1-Pass Normalization...\n",
         "loudnorm=I=-23.0:TP=-2.0:print_format=summary"},
        {"Punchy", "--> Phase 1/1: Applying Punchy + 1-Pass Normalization...\n",
         PUNCHY + ",loudnorm=I=-23.0:TP=-2.0:print_format=summary"},
    };
    for (const auto& c : cases) {
        Studio studio;
        ASSERT_EQ(studio.run("AAC", "dynamic", c.preset, -23, -2).return_code, 0);
        EXPECT_EQ(studio.messages, std::vector<std::string>{c.message});
        EXPECT_EQ(studio.ffmpeg.calls().at(0).at(5), c.filter);
    }
}

TEST(Normalize, MeasuringFailuresStopBeforeTheRender) {
    const struct {
        const char* name;
        std::vector<std::string> ffmpeg_actions;
        ProcessResult expected;  // text compared by prefix
    } cases[] = {
        {"ffmpeg fails", {"err", "Invalid data\\n", "exit", "1"}, {1, "Invalid data\n"}},
        {"no braces",
         {"err", "no json here\\n"},
         {-1, "Error: Could not parse loudnorm analysis data."}},
        {"no closing brace",
         {"err", "{ \"input_i\" : \"-20\"\\n"},
         {-1, "Error: Could not parse loudnorm analysis data."}},
        {"not JSON", {"err", "{ input_i = -20 }\\n"}, {-1, "Error parsing analysis: "}},
        {"member missing",
         {"err",
          "{\"input_i\":\"-20\",\"input_tp\":\"-1\",\"input_lra\":\"3\",\"input_thresh\":\"-30\"}"},
         {-1, "Error parsing analysis: "}},
        {"silent",
         {"err", loudnorm_output("-inf")},
         {-1, "Error: Track 01.wav is silent or too short to measure its loudness."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Studio studio(c.ffmpeg_actions);
        const auto result = studio.run("WAV", "linear", "Transparent");
        EXPECT_EQ(result.return_code, c.expected.return_code);
        EXPECT_TRUE(result.text.starts_with(c.expected.text)) << result.text;
        EXPECT_EQ(studio.ffmpeg.calls().size(), 1u) << "no render was started";
        EXPECT_TRUE(studio.probe_calls().empty());
        EXPECT_FALSE(fs::exists(studio.output(".wav")));
    }
}

TEST(Normalize, MissingFfmpegIsReportedBySentinel) {
    Studio studio;
    fs::remove(studio.ffmpeg.path());
    for (const std::string mode : {"linear", "dynamic"}) {
        EXPECT_EQ(studio.run("MP3", mode, "").return_code, -1);
        EXPECT_EQ(studio.run("MP3", mode, "").text, "ffmpeg_not_found");
    }
    EXPECT_EQ(studio.children, 0);
}

TEST(Normalize, LraTargetRisesToTheMeasuredRange) {
    const struct {
        std::string measured;
        std::string target;
        std::string measured_in_filter;
    } cases[] = {
        {"6.80", "11", "6.80"},
        {"11.00", "11", "11.00"},
        {"11.01", "11.1", "11.01"},
        {"20.30", "20.3", "20.30"},
        {"20.31", "20.4", "20.31"},
        {"49.95", "50.0", "49.95"},
        {"75.00", "50.0", "75.00"},
        {"-inf", "11", "-inf"},
        // loudnorm reads a measured range of 0 as "not measured" and would
        // then refuse linear gain.
        {"0.00", "11", "0.01"},
        {"0.01", "11", "0.01"},
    };
    for (const auto& c : cases) {
        Studio studio({"err", loudnorm_output("-20.31", c.measured), "output", "X"});
        ASSERT_EQ(studio.run("OGG", "linear", "").return_code, 0);
        const std::string filter = studio.ffmpeg.calls().at(1).at(5);
        EXPECT_NE(filter.find(":LRA=" + c.target + ":measured_I=-20.31:measured_TP=-3.52:" +
                              "measured_LRA=" + c.measured_in_filter + ":"),
                  std::string::npos)
            << filter;
        EXPECT_EQ(studio.messages.at(1),
                  "--> Analysis Result: Input -20.31 LUFS, Peak -3.52 dBTP\n");
    }
}

TEST(Normalize, NotesWhenLoudnormFellBackToDynamic) {
    const std::string note =
        "--> Note: the true-peak ceiling did not allow one linear gain for Track 01.wav; loudnorm "
        "used dynamic normalization.\n";
    const struct {
        std::string mode;
        std::string summary_type;
        bool noted;
    } cases[] = {
        {"linear", "Dynamic", true},
        {"linear", "Linear", false},
        {"dynamic", "Dynamic", false},
    };
    for (const auto& c : cases) {
        Studio studio({"err", loudnorm_output("-20.31", "6.80", c.summary_type), "output", "X"});
        ASSERT_EQ(studio.run("WAV", c.mode, "").return_code, 0);
        const bool noted = !studio.messages.empty() && studio.messages.back() == note;
        EXPECT_EQ(noted, c.noted) << c.mode << " " << c.summary_type;
    }
}

TEST(Normalize, ResultCarriesOnlyTheRenderOutput) {
    Studio studio({"err", loudnorm_output(), "output", "X"});
    const auto result = studio.run("FLAC", "linear", "Cohesive");
    ASSERT_EQ(result.return_code, 0);
    // The fake prints the same text for both passes; the result has one copy.
    EXPECT_EQ(result.text.find("Input #0"), result.text.rfind("Input #0"));
    EXPECT_NE(result.text.find("Normalization Type"), std::string::npos);
}

TEST(Normalize, ReplacesAnExistingOutputAndAStaleTemporaryFile) {
    Studio studio({"output", "NEW"});
    write_file(studio.output(".mp3"), "OLD");
    write_file(studio.temp(".mp3"), "STALE FROM AN EARLIER RUN");
    ASSERT_EQ(studio.run("MP3", "dynamic", "").return_code, 0);
    EXPECT_EQ(read_file(studio.output(".mp3")), "NEW");
    EXPECT_FALSE(fs::exists(studio.temp(".mp3")));
    EXPECT_EQ(read_file(studio.input), "INPUT");
}

TEST(Normalize, FailedRenderLeavesTheOldOutputAndNoTemporaryFile) {
    Studio studio({"output", "HALF", "err", "Conversion failed!\\n", "exit", "187"});
    write_file(studio.output(".flac"), "OLD");
    const auto result = studio.run("FLAC", "dynamic", "");
    EXPECT_EQ(result, (ProcessResult{187, "Conversion failed!\n"}));
    EXPECT_EQ(read_file(studio.output(".flac")), "OLD");
    EXPECT_FALSE(fs::exists(studio.temp(".flac")));
}

TEST(Normalize, KilledRenderLeavesTheOldOutputByteIdentical) {
    Studio studio({"output", "HALF WRITTEN", "sleep", "60000"});
    const std::string old_output = "OLD\r\n\x00\xFF bytes";
    write_file(studio.output(".wav"), old_output);
    std::thread canceller([&] {
        eventually([&] { return fs::exists(studio.temp(".wav")); });
        std::lock_guard lock(studio.child_mutex);
        studio.child->terminate();
    });
    const auto result = studio.run("WAV", "dynamic", "");
    canceller.join();
    EXPECT_NE(result.return_code, 0);
    EXPECT_EQ(read_file(studio.output(".wav")), old_output);
    EXPECT_FALSE(fs::exists(studio.temp(".wav")));
}

TEST(Normalize, OutputThatCannotBeReplacedGivesMinusOne) {
    // A folder in the output's place cannot be replaced by a file, not even by
    // root, for whom a read-only folder is no obstacle.
    Studio studio({"output", "NEW"});
    fs::create_directories(fs::path(studio.output(".ogg")) / "keep");
    const auto result = studio.run("OGG", "dynamic", "");
    EXPECT_EQ(result.return_code, -1);
    EXPECT_NE(result.text.find(studio.output(".ogg")), std::string::npos) << result.text;
    EXPECT_TRUE(fs::is_directory(fs::path(studio.output(".ogg")) / "keep"));
    EXPECT_FALSE(fs::exists(studio.temp(".ogg")));
}

TEST(Normalize, NonAsciiNamesGoThroughTheTemporaryFile) {
    using sonavel::testing::utf8;
    using sonavel::testing::utf8_path;
    Studio studio({"output", "NEW"});
    const std::string stem = "M\xC3\xB6rkvinge \xF0\x9F\xA6\x87";
    const std::string input = utf8(studio.music / utf8_path(stem + ".wav"));
    const std::string output = utf8(studio.music / utf8_path(stem + "-Normalized.mp3"));
    write_file(utf8_path(input), "INPUT");
    write_file(utf8_path(output), "OLD");
    ASSERT_EQ(studio.processor.normalize(input, output, -14, -1, "libmp3lame", {}, "dynamic", "MP3")
                  .return_code,
              0);
    const auto call = studio.ffmpeg.calls().at(0);
    EXPECT_EQ(call.at(1), input);
    EXPECT_EQ(call.back(), utf8(studio.music / utf8_path(stem + "-Normalized.temp.mp3")));
    EXPECT_EQ(read_file(utf8_path(output)), "NEW");
    EXPECT_EQ(std::distance(fs::directory_iterator(studio.music), fs::directory_iterator()), 3)
        << "the two inputs and the output, no temporary file";
}

#ifdef _WIN32
// Windows refuses to delete a read-only file or one that another program
// holds open; the old output must then survive untouched.
TEST(Normalize, ReadOnlyOrLockedOutputGivesMinusOne) {
    for (const bool locked : {false, true}) {
        SCOPED_TRACE(locked ? "locked" : "read-only");
        Studio studio({"output", "NEW"});
        const std::string output = studio.output(".flac");
        write_file(output, "OLD");
        HANDLE holder = INVALID_HANDLE_VALUE;
        if (locked) {
            holder = CreateFileW(fs::path(output).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
            ASSERT_NE(holder, INVALID_HANDLE_VALUE);
        } else {
            fs::permissions(
                output, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                fs::perm_options::remove);
        }
        const auto result = studio.run("FLAC", "dynamic", "");
        if (locked) CloseHandle(holder);
        fs::permissions(output, fs::perms::owner_write, fs::perm_options::add);
        EXPECT_EQ(result.return_code, -1);
        EXPECT_NE(result.text.find(output), std::string::npos) << result.text;
        EXPECT_EQ(read_file(output), "OLD");
        EXPECT_FALSE(fs::exists(studio.temp(".flac")));
    }
}
#endif

TEST(Normalize, TemporaryPathSplitsAtTheLastDotOfTheName) {
    const struct {
        std::string output;
        std::string temp;
    } cases[] = {
        {"Track 01-Normalized.wav", "Track 01-Normalized.temp.wav"},
        {"v1.2/Track-Normalized", "v1.2/Track-Normalized.temp"},
        {"a.b/c.d-Normalized.flac", "a.b/c.d-Normalized.temp.flac"},
    };
    for (const auto& c : cases) {
        Studio studio({"output", "X"});
        const std::string output = (studio.music / c.output).string();
        fs::create_directories(fs::path(output).parent_path());
        ASSERT_EQ(studio.processor.normalize(studio.input, output, -14, -1, "aac", {}, "dynamic")
                      .return_code,
                  0);
        EXPECT_EQ(studio.ffmpeg.calls().at(0).back(), (studio.music / c.temp).string());
        EXPECT_EQ(read_file(output), "X");
    }
}

}  // namespace
}  // namespace sonavel::audio
