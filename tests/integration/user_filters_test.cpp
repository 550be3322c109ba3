// The user's own choices around a normalization, with the real FFmpeg
// programs: a filter before the measurement and the render (a high-pass
// under speech with rumble), one after the gain (a fade out), the filters
// that are refused before anything runs, and the outputs' channels and rate.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "audio/ffmpeg_processor.h"
#include "integration/audio_fixtures.h"
#include "integration/cli_desk.h"
#include "integration/delivery_material.h"

namespace sonavel::testing {
namespace {

namespace fs = std::filesystem;

// The RMS level of `file` after `filter`, in dBFS, as ffmpeg's astats
// gives it (-200 for silence); between `from` and `to` seconds where given.
double level_db(const std::string& file, const std::string& filter, double from = 0,
                double to = 0) {
    std::vector<std::string> command{FFMPEG, "-hide_banner", "-nostats"};
    if (to > from)
        command.insert(command.end(), {"-ss", std::to_string(from), "-to", std::to_string(to)});
    command.insert(
        command.end(),
        {"-i", file, "-af", filter + ",astats=measure_perchannel=none:measure_overall=RMS_level",
         "-f", "null", "-"});
    const auto run = run_program(command);
    EXPECT_EQ(run.exit_code, 0) << run.standard_error;
    const auto at = run.standard_error.rfind("RMS level dB: ");
    if (at == std::string::npos) return 0;
    const std::string figure = run.standard_error.substr(at + 14, 16);
    return figure.starts_with("-inf") ? -200 : std::stod(figure);
}

// Below 60 Hz: three second-order low-passes, 36 dB an octave above it.
constexpr const char* UNDER_60_HZ = "lowpass=f=60,lowpass=f=60,lowpass=f=60";

// The interview (see delivery_material.h) as talk.wav in the desk's music.
std::string make_interview(const Desk& desk) {
    const std::string output = desk.music_file("talk.wav");
    sonavel::testing::make_interview(output);
    return output;
}

TEST(UserFilters, APreFilterIsMeasuredAndRenderedAndTheOutputLandsOnTarget) {
    Desk desk;
    const std::string input = make_interview(desk);
    const std::string output = desk.music_file("talk-Normalized.wav");
    const std::string report = desk.dir.file("report.json");
    const auto run = desk.run({"normalize", input, "--lufs", "-16", "--pre-filter",
                               "highpass=f=120", "--report", report});
    ASSERT_EQ(run.exit_code, 0) << run.standard_output << run.standard_error;
    EXPECT_NEAR(measure_loudness(output).integrated_lufs, -16, 0.1);
    const double rumble_in = level_db(input, UNDER_60_HZ);
    const double rumble_out = level_db(output, UNDER_60_HZ);
    EXPECT_LE(rumble_out, rumble_in - 20) << rumble_in << " dB in, " << rumble_out << " dB out";
    const auto row = report_rows(report).at(input);
    EXPECT_EQ(row.at("pre_filter"), "highpass=f=120");
    EXPECT_FALSE(row.contains("post_filter"));
    EXPECT_NE(read_file(desk.program_folder / "normalization.log")
                  .find("--> Filters: before \"highpass=f=120\", after \"\"."),
              std::string::npos);
}

// post_filter of the settings, with no flag: the fade is in the output,
// which still lands on target under the ceiling, whether one gain takes it
// there or the limiter has to hold its peaks.
TEST(UserFilters, APostFilterFromTheSettingsRunsAfterTheGainAndTheOutputLandsOnTarget) {
    Desk desk;
    const std::string input = desk.music_file("drums.wav");
    make_recording(input, 14);
    write_file(desk.program_folder / "options.ini",
               "[Settings]\npost_filter = afade=t=out:st=6:d=4\n");
    const std::string output = desk.music_file("drums-Normalized.wav");
    for (const auto& [target, gain] : {std::pair{"-24", "linear"}, std::pair{"-18", "limited"}}) {
        SCOPED_TRACE(target);
        const std::string report = desk.dir.file("report.json");
        const auto run = desk.run({"normalize", input, "--lufs", target, "--tp", "-1",
                                   "--overwrite", "--report", report});
        ASSERT_EQ(run.exit_code, 0) << run.standard_output << run.standard_error;
        EXPECT_EQ(report_rows(report).at(input).at("mode"), gain);
        const auto landed = measure_loudness(output);
        EXPECT_NEAR(landed.integrated_lufs, std::stod(target), 0.1);
        EXPECT_LE(landed.true_peak_dbtp, -1 + 0.05);
        EXPECT_GT(level_db(output, "anull", 2, 4), -40);
        EXPECT_LT(level_db(output, "anull", 10.5, 12), -80) << "faded out by 10 s";
    }
}

// Each refused before any file runs, with FFmpeg's words or the reason, and
// nothing written: a typo, a source that reads a file, a filter that
// changes the channels, and a bad filter of the settings.
TEST(UserFilters, AFilterThatCannotRunOrReachesOutsideTheSoundIsRefusedUpFront) {
    Desk desk;
    const std::string input = desk.song("talk.wav", 3);
    const struct {
        const char* flag;  // none: pre_filter of the settings
        const char* chain;
        const char* says;
    } cases[] = {
        {"--pre-filter", "highpas=f=120",
         "--pre-filter \"highpas=f=120\": FFmpeg refuses it: No such filter: 'highpas'"},
        {"--post-filter", "amovie=/etc/hostname,highpass",
         "amovie makes sound of its own (from a file or a generator)"},
        {"--pre-filter", "pan=mono|c0=c0", "it changes the channels (stereo sound came out mono)"},
        {"--pre-filter", "[in]highpass=f=80[out]", "it must be one chain of filters"},
        {nullptr, "afade=t=in:d=x", "pre_filter of the settings \"afade=t=in:d=x\": FFmpeg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chain);
        std::vector<std::string> arguments{"normalize", input};
        write_file(desk.program_folder / "options.ini", "[Settings]\n");
        if (c.flag)
            arguments.insert(arguments.end(), {c.flag, c.chain});
        else
            write_file(desk.program_folder / "options.ini",
                       std::string("[Settings]\npre_filter = ") + c.chain + "\n");
        const auto run = desk.run(arguments);
        EXPECT_EQ(run.exit_code, 2) << run.standard_output << run.standard_error;
        EXPECT_NE(run.standard_error.find(c.says), std::string::npos) << run.standard_error;
        EXPECT_NE(run.standard_error.find("; nothing was run"), std::string::npos);
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(desk.music))
            names.push_back(entry.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"talk.wav"});
    }
}

// The check itself, on the real FFmpeg: a filter that could write files is
// refused before it runs (ametadata writes its frames' data to any file it
// is given), and so is one that changes the length either way, shorter or
// longer, since each output is checked against its input's length.
TEST(UserFilters, TheCheckRefusesAFilterThatWritesFilesOrChangesTheLength) {
    TempDir dir;
    const std::string written = dir.file("frames.txt");
    const struct {
        std::string chain;
        std::optional<std::string> says;  // none: taken
    } cases[] = {
        {"ametadata=mode=print:file=" + written,
         "ametadata reads or writes outside the sound (files, commands or the network)"},
        {"highpass=f=80,asendcmd=c='0.5 volume volume 0.5',volume",
         "asendcmd reads or writes outside the sound"},
        {"atrim=duration=1",
         "it changes the length of the sound (2.00 s came out 1.00 s); the check of each "
         "output compares it with its input's"},
        {"apad=pad_dur=1", "it changes the length of the sound (2.00 s came out 3.00 s)"},
        {"highpass=f=80,afftdn", std::nullopt},
        {"afade=t=out:st=1:d=1", std::nullopt},
    };
    audio::FFMpegProcessor checker(FFMPEG_DIR, {});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chain);
        const auto problem = checker.filter_problem(c.chain, "--pre-filter");
        ASSERT_EQ(problem.has_value(), c.says.has_value()) << problem.value_or("");
        if (!problem) continue;
        EXPECT_TRUE(problem->starts_with("--pre-filter \"" + c.chain + "\": ")) << *problem;
        EXPECT_NE(problem->find(*c.says), std::string::npos) << *problem;
    }
    EXPECT_FALSE(fs::exists(written)) << "refused before it ran";
}

// Channels and rate as chosen, from a flag or the settings, into each kind
// of output, every one on target; a rate no output takes, or one the format
// or the specification does not, is refused up front.
TEST(OutputChoices, ChannelsAndRateAreWrittenAsChosenAndLandOnTarget) {
    Desk desk;
    const std::string input = make_interview(desk);  // 48 kHz stereo
    const struct {
        std::vector<std::string> flags;
        const char* settings;
        const char* output;
        const char* channels;
        const char* rate;
    } cases[] = {
        {{"--channels", "1"}, "", "talk-Normalized.wav", "1", "48000"},
        {{"--channels", "2"}, "channels = mono\n", "talk-Normalized.wav", "2", "48000"},
        {{"--format", "same", "--channels", "mono"}, "", "talk-Normalized.wav", "1", "48000"},
        {{"--format", "MP3"}, "channels = mono\n", "talk-Normalized.mp3", "1", "48000"},
        {{"--format", "FLAC", "--sample-rate", "44100"}, "", "talk-Normalized.flac", "2", "44100"},
        {{"--format", "MP3", "--sample-rate", "44100"}, "", "talk-Normalized.mp3", "2", "44100"},
        {{"--format", "MP3", "--channels", "keep"},
         "channels = mono\nsample_rate = 44100\n",
         "talk-Normalized.mp3",
         "2",
         "44100"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output + (" " + c.flags.back()));
        write_file(desk.program_folder / "options.ini", std::string("[Settings]\n") + c.settings);
        std::vector<std::string> arguments{"normalize", input, "--lufs", "-18", "--overwrite"};
        arguments.insert(arguments.end(), c.flags.begin(), c.flags.end());
        const auto run = desk.run(arguments);
        ASSERT_EQ(run.exit_code, 0) << run.standard_output << run.standard_error;
        const std::string output = desk.music_file(c.output);
        const auto facts = probe(output);
        EXPECT_EQ(facts.at("channels"), c.channels);
        EXPECT_EQ(facts.at("sample_rate"), c.rate);
        EXPECT_NEAR(measure_loudness(output).integrated_lufs, -18,
                    std::string(c.output).ends_with(".mp3") ? 0.25 : 0.1);
        fs::remove(output);
    }
    write_file(desk.program_folder / "options.ini", "[Settings]\n");
    for (const auto& [flags, says] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"--sample-rate", "44101"}, "\"44101\" is not one of keep, 8000"},
             {{"--format", "OPUS", "--sample-rate", "44100"}, "OPUS is always written at 48000"},
             {{"--spec", "audiobook", "--sample-rate", "48000"},
              "--spec audiobook writes 44100 Hz"},
             {{"--channels", "6"}, "\"6\" is not one of keep, 1, 2, mono, stereo"}}) {
        std::vector<std::string> arguments{"normalize", input};
        arguments.insert(arguments.end(), flags.begin(), flags.end());
        const auto run = desk.run(arguments);
        EXPECT_EQ(run.exit_code, 2) << run.standard_error;
        EXPECT_NE(run.standard_error.find(says), std::string::npos) << run.standard_error;
    }
}

}  // namespace
}  // namespace sonavel::testing
