// normalize with scripted stand-ins for ffmpeg and ffprobe: what becomes
// of the files (the check of the finished file, a file left at its level,
// failures, cancels and names).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "audio/ffmpeg_processor.h"
#include "core/constants.h"
#include "core/number_format.h"
#include "normalize_studio.h"
#include "support/eventually.h"

namespace sonavel::audio {
namespace {

using namespace studio;
using sonavel::testing::eventually;

TEST(Normalize, MeteringFailuresStopBeforeTheRender) {
    const struct {
        const char* name;
        Actions input_meter;
        ProcessResult expected;
    } cases[] = {
        {"ffmpeg fails", {"err", "Invalid data\\n", "exit", "1"}, {1, "Invalid data\n"}},
        {"silent",
         meter_says("-70.000", "-inf", "0.000"),
         {-1, "Error: Track 01.wav is silent or too short to measure its loudness."}},
        {"shorter than one block",
         described(std::regex_replace(DESCRIPTION_24_BIT, std::regex("00:00:10.00"), "00:00:00.30"),
                   unmeasurable_says("00.30")),
         {-1, "Error: Track 01.wav is silent or too short to measure its loudness."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Studio studio(Answers{.input_meter = c.input_meter});
        const auto result = studio.run("WAV", "linear", "Transparent");
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(studio.work_calls().size(), 1u) << "no render was started";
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

// What the check of the finished file refuses: a file shorter than its
// input, one ffmpeg could not write whole although it exited with 0, and a
// peak over the ceiling that no correction took away.
TEST(Normalize, TheFinishedFileIsCheckedBeforeItReplacesTheOldOutput) {
    const std::string no_space =
        "[out#0/mp3 @ 0x5581] Error writing trailer: No space left on device\n";
    const struct {
        const char* name;
        Answers answers;
        std::size_t calls;  // of ffmpeg: none after a failure, no second render
        std::string error;  // the result's last line; "" for a file that is kept
        bool off_target = false;
        std::string kept = "RENDERED";
        // The limiter of the kept second render: the true peak it holds,
        // and the level it lands at.
        std::optional<double> limit = std::nullopt;
        double landing = 0;
    } cases[] = {
        {"decodes to half its input",
         {.first_result = meter_says("-14.020", "-1.210", "6.800", "00:00:05.00")},
         3,
         "Error: the output of Track 01.wav came out truncated: 5.00 s of 10.00 s were "
         "written.\n"},
        {"no space, and ffmpeg exits with 0",
         {.render = {"output", "HALF", "err", escaped(no_space)}},
         2,
         "Error: could not write the output of Track 01.wav: no space left on device.\n"},
        {"the trailer not written, and ffmpeg exits with 0",
         {.render = {"output", "HALF", "err",
                     escaped("[out#0/mp3 @ 0x5581] Error writing trailer: Input/output error\n")}},
         2,
         "Error: could not write the output of Track 01.wav: ffmpeg could not write the whole "
         "file.\n"},
        // The limiter's renders that follow come out no better: each is
        // corrected from the last while both stand over the ceiling.
        {"a peak 0.4 dB over the ceiling",
         {.first_result = meter_says("-14.020", "-0.600"),
          .second_result = meter_says("-14.020", "-0.600"),
          .third_result = meter_says("-14.020", "-0.600")},
         7,
         "",
         true},
        // The ceiling is judged as it is shown: a peak that shows at it holds
        // it, one a hundredth over is corrected until it holds.
        {"a peak that shows at the ceiling",
         {.first_result = meter_says("-14.020", "-0.996")},
         3,
         ""},
        // The encoder's peak stood 2.22 dB over what it was given: the
        // limiter holds the next that much under the ceiling, and its
        // margin, at the level the first missed by.
        {"a peak a hundredth over the ceiling",
         {.first_result = meter_says("-14.020", "-0.990"),
          .second_result = meter_says("-14.020", "-1.060")},
         5,
         "",
         false,
         "SECOND",
         -3.32,
         -13.98},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Studio studio(c.answers);
        write_file(studio.output(".mp3"), "OLD");
        const auto result = studio.run("MP3", "linear", "");
        EXPECT_EQ(studio.work_calls().size(), c.calls);
        if (!c.error.empty()) {
            EXPECT_EQ(result.return_code, -1);
            EXPECT_TRUE(result.text.ends_with(c.error)) << result.text;
            EXPECT_EQ(read_file(studio.output(".mp3")), "OLD");
            EXPECT_EQ(studio.files_in_music(), 2u) << "the input and the old output";
            continue;
        }
        ASSERT_EQ(result.return_code, 0) << result.text;
        EXPECT_EQ(read_file(studio.output(".mp3")), c.kept);
        EXPECT_EQ(result.off_target, c.off_target) << result.text;
        // Whatever carries the peak over, the limiter takes it back under:
        // the full gain is kept.
        if (c.limit) {
            const auto handed = studio.handed(2);
            ASSERT_TRUE(handed);
            const LoudnessReading reading = reading_of(*handed);
            EXPECT_LE(reading.true_peak_dbtp, *c.limit + 0.02);
            EXPECT_NEAR(reading.integrated_lufs, c.landing, 0.006);
        }
        const std::string warning =
            "--> Warning: Track 01.wav is off target: its true peak is 0.40 dB over the "
            "ceiling.\n";
        EXPECT_EQ(result.text.find(warning) != std::string::npos, c.off_target) << result.text;
    }
}

// A file within the tolerance of its target, under the ceiling and without
// mastering, is left at its level: in its own format a copy of its bytes,
// with no render at all; in another format converted without gain (its
// samples handed on as they were decoded) and checked, never corrected
// towards the target.
TEST(Normalize, AFileAlreadyOnTargetIsLeftAtItsLevel) {
    const Actions within_tolerance = described(DESCRIPTION_24_BIT, meter_says("-16.200", "-3.000"));
    const struct {
        const char* name;
        std::string format, mode, preset;
        Actions input_meter;
        const char* first_result;  // a converted file's miss is its encoder's, not corrected
        std::string on_target;     // "": brought to the target as ever
        std::size_t calls;         // of ffmpeg, but the dynamic mode's scan
        // An album's track is judged by the album's gain, not by its own
        // distance from the target.
        std::optional<double> album_gain_db;
    } cases[] = {
        {"own format", "WAV", "linear", "", within_tolerance, "", "copied", 1, {}},
        {"own format, dynamic", "WAV", "dynamic", "", within_tolerance, "", "copied", 1, {}},
        {"another format", "MP3", "linear", "", within_tolerance, "-16.450", "converted", 3, {}},
        {"mastered", "WAV", "linear", "Punchy", within_tolerance, "-16.020", "", 3, {}},
        {"too far",
         "WAV",
         "linear",
         "",
         described(DESCRIPTION_24_BIT, meter_says("-16.600", "-3.000")),
         "-16.020",
         "",
         3,
         {}},
        {"its peak over the ceiling",
         "WAV",
         "linear",
         "",
         described(DESCRIPTION_24_BIT, meter_says("-16.200", "-1.300")),
         "-16.020",
         "",
         3,
         {}},
        {"near, in an album whose gain is 3 dB", "WAV", "linear", "", within_tolerance, "-13.200",
         "", 3, 3.0},
        {"far, in an album whose gain is 0.2 dB", "WAV", "linear", "",
         described(DESCRIPTION_24_BIT, meter_says("-18.000", "-3.000")), "", "copied", 1, 0.2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Studio studio(Answers{.input_meter = c.input_meter,
                              .first_result = meter_says(c.first_result, "-3.100")});
        const std::string extension = constants::output_extension_for_format(c.format);
        const std::string output =
            (studio.music / "Sub" / ("Track 01-Normalized" + extension)).string();
        studio.dynamic = c.mode == "dynamic";
        const auto result =
            studio.processor.normalize(studio.input, output, audio::custom_spec(-16, -1.5),
                                       *constants::codec_for_format(c.format), {}, c.mode, c.format,
                                       c.preset, "limit", nullptr, c.album_gain_db, 0.5);
        ASSERT_EQ(result.return_code, 0) << result.text;
        EXPECT_EQ(result.on_target, c.on_target);
        const auto calls = studio.work_calls();
        EXPECT_EQ(calls.size(), c.calls);
        EXPECT_TRUE(fs::is_directory(studio.music / "Sub")) << "the output's folder is made";
        if (c.on_target == "copied") {
            EXPECT_EQ(read_file(output), "INPUT");
            EXPECT_EQ(result.output_loudness, result.input_loudness);
            ASSERT_TRUE(result.input_loudness);
            EXPECT_EQ(studio.messages.back(),
                      "--> Result: " + format_fixed(result.input_loudness->integrated_lufs, 2) +
                          " LUFS, -3.00 dBTP (target -16.0 LUFS, -1.5 dBTP)\n");
        } else {
            EXPECT_EQ(read_file(output), "RENDERED");
        }
        if (c.on_target == "converted") {
            const auto handed = studio.handed();
            ASSERT_TRUE(handed);
            const Wav input = fake_stream(c.input_meter);
            ASSERT_EQ(handed->samples.size(), input.samples.size());
            EXPECT_TRUE(handed->samples == input.samples) << "no gain";
            EXPECT_FALSE(result.off_target) << "within 0.5 LU of where it was";
            EXPECT_EQ(result.gain_used, "");
        }
        const bool said =
            std::any_of(studio.messages.begin(), studio.messages.end(),
                        [](const auto& m) { return m.starts_with("--> On target: "); });
        EXPECT_EQ(said, !c.on_target.empty());
        EXPECT_FALSE(fs::exists(studio.music / "Sub" / ("Track 01-Normalized.temp" + extension)));
    }
}

// The user's filters change the sound, so a file within the tolerance of its
// target is no copy of its own output with them, nor converted without gain:
// it is brought to the target through them as any other file is. The filter
// before comes before the measurement, whose samples the render keeps; the
// one after the gain has the render decode the input again, the gain in
// ffmpeg's graph in front of it, and our sample path adds none of its own.
TEST(Normalize, AFileOnTargetWithUserFiltersIsRenderedThroughThem) {
    const struct {
        const char* format;
        UserFilters filters;
    } cases[] = {
        {"WAV", {"highpass=f=80", ""}},
        {"WAV", {"", "afade=t=out:st=8:d=2"}},
        {"MP3", {"highpass=f=80", ""}},
    };
    const Actions input_meter = described(DESCRIPTION_24_BIT, meter_says("-16.200", "-3.000"));
    const Wav input = fake_stream(input_meter);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + c.filters.before + c.filters.after);
        Studio studio(
            Answers{.input_meter = input_meter, .first_result = meter_says("-16.020", "-3.100")});
        studio.processor.user_filters = c.filters;
        const std::string extension = constants::output_extension_for_format(c.format);
        const std::string output = studio.output(extension);
        const auto result =
            studio.processor.normalize(studio.input, output, audio::custom_spec(-16, -1.5),
                                       *constants::codec_for_format(c.format), {}, "linear",
                                       c.format, "", "limit", nullptr, {}, 0.5);
        ASSERT_EQ(result.return_code, 0) << result.text;
        EXPECT_EQ(result.on_target, "");
        EXPECT_EQ(read_file(output), "RENDERED");
        const auto calls = studio.work_calls();
        ASSERT_GE(calls.size(), 3u);
        EXPECT_EQ(calls.front(), meter_call(studio.input, c.filters.before + c.filters.after));
        EXPECT_EQ(studio.encoder_calls().size(), 1u);
        EXPECT_EQ(calls.back(), meter_call(studio.temp(extension), ""));
        const auto decode = std::find_if(calls.begin(), calls.end(), is_decode);
        const auto handed = studio.handed();
        ASSERT_TRUE(handed);
        const double gain = gain_to(-16, input);
        if (c.filters.after.empty()) {
            EXPECT_EQ(decode, calls.end()) << "the measurement's samples are kept";
            EXPECT_NEAR(reading_of(*handed).integrated_lufs, -16.0, 0.006);
        } else {
            ASSERT_NE(decode, calls.end());
            EXPECT_EQ(*decode, decode_call(studio.input, "volume=" + format_fixed(gain, 3) + "dB," +
                                                             c.filters.after));
            // The fake's decode runs no filter: what it gave is handed on.
            EXPECT_NEAR(reading_of(*handed).integrated_lufs, reading_of(input).integrated_lufs,
                        0.006);
        }
        EXPECT_EQ(calls.size(), decode == calls.end() ? 3u : 4u);
        EXPECT_TRUE(std::none_of(studio.messages.begin(), studio.messages.end(),
                                 [](const auto& m) { return m.starts_with("--> On target: "); }));
    }
}

TEST(Normalize, TooShortToMeasureFailsInBothModes) {
    for (const std::string mode : {"linear", "dynamic"}) {
        Studio studio(Answers{.input_meter = unmeasurable_says("01.09")}, PROBE_SHORT);
        const auto result = studio.run("WAV", mode, "");
        EXPECT_EQ(result, (ProcessResult{-1,
                                         "Error: Track 01.wav is silent or too short to "
                                         "measure its loudness."}))
            << mode;
        EXPECT_EQ(studio.work_calls().size(), 1u);
        EXPECT_FALSE(fs::exists(studio.output(".wav")));
    }
}

// What a display of progress hears of a normalization: each step as it
// begins, and how far each FFmpeg program has got through a sound of what
// length, the meter's quiet runs too; a correction renders and checks once
// more.
TEST(Normalize, TellsItsStepsAndHowFarEachProgramGot) {
    using Step = WorkProgress::Step;
    const struct {
        const char* name;
        std::string mode;
        Actions first_result;
        std::vector<Step> steps;
    } cases[] = {
        {"linear",
         "linear",
         meter_says("-14.090", "-1.300"),
         {Step::measuring, Step::rendering, Step::checking}},
        {"linear with a correction",
         "linear",
         meter_says("-13.700", "-1.500"),
         {Step::measuring, Step::rendering, Step::checking, Step::rendering, Step::checking}},
        {"dynamic",
         "dynamic",
         meter_says("-14.090", "-1.300"),
         {Step::measuring, Step::rendering, Step::checking}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Studio studio(Answers{.first_result = c.first_result,
                              .second_result = meter_says("-14.010", "-1.800")});
        std::vector<WorkProgress> reports;
        studio.processor.progress_callback = [&](const WorkProgress& progress) {
            reports.push_back(progress);
        };
        ASSERT_EQ(studio.run("MP3", c.mode, "").return_code, 0);
        std::vector<Step> steps;
        for (const auto& report : reports)
            if (!report.done_seconds && !report.length_seconds) steps.push_back(report.step);
        EXPECT_EQ(steps, c.steps);
        // The input's description and progress line, the result's progress line.
        if (c.mode == "linear") {
            EXPECT_NE(std::ranges::find(reports, WorkProgress{Step::measuring, 10.0, 9.995}),
                      reports.end());
        }
        EXPECT_NE(std::ranges::find(reports, WorkProgress{Step::checking, 10.0, std::nullopt}),
                  reports.end());
    }
}

// Whatever fails after the first render (a cancel kills the child that runs
// at that moment) leaves the old output as it was and no temporary file.
TEST(Normalize, FailureAtAnyLaterStepKeepsTheOldOutput) {
    const Actions fails{"err", "Killed\\n", "exit", "137"};
    const Actions misses = meter_says("-13.500", "-2.000");
    const struct {
        const char* name;
        Answers answers;
    } cases[] = {
        {"metering the result", {.first_result = fails}},
        {"the correcting render",
         {.first_result = misses, .second_render = {"output", "HALF", "exit", "137"}}},
        {"metering the corrected file", {.first_result = misses, .second_result = fails}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Studio studio(c.answers);
        write_file(studio.output(".ogg"), "OLD");
        const auto result = studio.run("OGG", "linear", "");
        EXPECT_EQ(result.return_code, 137);
        EXPECT_EQ(read_file(studio.output(".ogg")), "OLD");
        EXPECT_EQ(studio.files_in_music(), 2u) << "the input and the old output";
        EXPECT_FALSE(result.output_loudness);
    }
}

TEST(Normalize, ReplacesAnExistingOutputAndAStaleTemporaryFile) {
    Studio studio(Answers{.render = {"output", "NEW"}});
    write_file(studio.output(".mp3"), "OLD");
    write_file(studio.temp(".mp3"), "STALE FROM AN EARLIER RUN");
    ASSERT_EQ(studio.run("MP3", "dynamic", "").return_code, 0);
    EXPECT_EQ(read_file(studio.output(".mp3")), "NEW");
    EXPECT_FALSE(fs::exists(studio.temp(".mp3")));
    EXPECT_EQ(read_file(studio.input), "INPUT");
}

TEST(Normalize, FailedRenderLeavesTheOldOutputAndNoTemporaryFile) {
    Studio studio(
        Answers{.render = {"output", "HALF", "err", "Conversion failed!\\n", "exit", "187"}});
    write_file(studio.output(".flac"), "OLD");
    const auto result = studio.run("FLAC", "dynamic", "");
    // What was decided before the render stays in front of its failure.
    EXPECT_EQ(result, (ProcessResult{187,
                                     "--> Gain plan: dynamic, loudnorm aiming at -14.00 LUFS under "
                                     "-1.00 dBTP; it measures the input itself.\n"
                                     "Conversion failed!\n"}));
    EXPECT_EQ(read_file(studio.output(".flac")), "OLD");
    EXPECT_FALSE(fs::exists(studio.temp(".flac")));
}

// A cancel kills whichever child runs; each stage that writes or reads a
// temporary file is killed once for real.
TEST(Normalize, KilledChildLeavesTheOldOutputByteIdentical) {
    const Actions misses = meter_says("-13.500", "-2.000");
    const struct {
        const char* name;
        Answers answers;
        int child;  // the killed one, counting from the input's meter
    } cases[] = {
        {"the render", {.render = {"output", "HALF WRITTEN", "sleep", "60000"}}, 2},
        {"metering the result", {.first_result = {"sleep", "60000"}}, 3},
        {"the correcting render",
         {.first_result = misses, .second_render = {"output", "HALF", "sleep", "60000"}},
         4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Studio studio(c.answers);
        const std::string old_output = "OLD\r\n\x00\xFF bytes";
        write_file(studio.output(".wav"), old_output);
        // Each killed stage has its temporary file on disk by then.
        const std::string watched = c.child == 4 ? studio.second_temp(".wav") : studio.temp(".wav");
        std::thread canceller([&] {
            eventually([&] {
                std::lock_guard lock(studio.child_mutex);
                return studio.children == c.child && fs::exists(watched);
            });
            std::lock_guard lock(studio.child_mutex);
            studio.child->terminate();
        });
        const auto result = studio.run("WAV", "linear", "");
        canceller.join();
        EXPECT_NE(result.return_code, 0);
        EXPECT_EQ(read_file(studio.output(".wav")), old_output);
        EXPECT_EQ(studio.files_in_music(), 2u) << "the input and the old output";
    }
}

TEST(Normalize, OutputThatCannotBeReplacedGivesMinusOne) {
    // A folder in the output's place cannot be replaced by a file, not even by
    // root, for whom a read-only folder is no obstacle.
    Studio studio(Answers{.render = {"output", "NEW"}});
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
    Studio studio(Answers{.render = {"output", "NEW"}});
    const std::string stem = "M\xC3\xB6rkvinge \xF0\x9F\xA6\x87";
    const std::string input = utf8(studio.music / utf8_path(stem + ".wav"));
    const std::string output = utf8(studio.music / utf8_path(stem + "-Normalized.mp3"));
    write_file(utf8_path(input), "INPUT");
    write_file(utf8_path(output), "OLD");
    studio.dynamic = true;
    ASSERT_EQ(studio.processor
                  .normalize(input, output, audio::custom_spec(-14, -1), "libmp3lame", {},
                             "dynamic", "MP3")
                  .return_code,
              0);
    const auto calls = studio.work_calls();
    EXPECT_EQ(calls.at(0).at(1), input);
    EXPECT_EQ(calls.at(0).back(), utf8(studio.music / utf8_path(stem + "-Normalized.temp.mp3")));
    EXPECT_EQ(calls.at(1).at(2), calls.at(0).back()) << "the meter reads the temporary file";
    EXPECT_EQ(read_file(utf8_path(output)), "NEW");
    EXPECT_EQ(studio.files_in_music(), 3u) << "the two inputs and the output, no temporary file";
}

#ifdef _WIN32
// Windows refuses to delete a read-only file or one that another program
// holds open; the old output must then survive untouched.
TEST(Normalize, ReadOnlyOrLockedOutputGivesMinusOne) {
    for (const bool locked : {false, true}) {
        SCOPED_TRACE(locked ? "locked" : "read-only");
        Studio studio(Answers{.render = {"output", "NEW"}});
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
        Studio studio(Answers{.render = {"output", "X"}});
        const std::string output = (studio.music / c.output).string();
        fs::create_directories(fs::path(output).parent_path());
        studio.dynamic = true;
        ASSERT_EQ(
            studio.processor
                .normalize(studio.input, output, audio::custom_spec(-14, -1), "aac", {}, "dynamic")
                .return_code,
            0);
        EXPECT_EQ(studio.work_calls().at(0).back(), (studio.music / c.temp).string());
        EXPECT_EQ(read_file(output), "X");
    }
}

}  // namespace
}  // namespace sonavel::audio
