// The command line of sonavel-cli: what each form asks for, and the one-line
// error with exit code 2 for each kind of bad input.
#include "cli/cli_options.h"

#include <gtest/gtest.h>

#include "cli/cli_run.h"
#include "core/constants.h"
#include "support/temp_dir.h"

namespace sonavel::cli {
namespace {

using sonavel::testing::TempDir;
using sonavel::testing::write_file;

struct Folder {
    TempDir dir;
    std::string song = dir.file("song.wav");
    std::string tools = dir.file("tools");
    Folder() {
        write_file(song, "RIFF");
        std::filesystem::create_directories(tools);
        write_file(std::filesystem::path(tools) / std::string(constants::FFMPEG_EXECUTABLE_NAME),
                   "");
    }
    ParsedCommandLine parse(std::vector<std::string> arguments) const {
        for (auto& argument : arguments) {
            if (argument == "SONG") argument = song;
            if (argument == "TOOLS") argument = tools;
            if (argument == "DIR") argument = dir.path().string();
        }
        return parse_command_line(arguments, 6);
    }
};

TEST(CliOptions, DefaultsAndEveryOption) {
    Folder folder;
    auto parsed = folder.parse({"normalize", "SONG", "DIR"});
    ASSERT_TRUE(parsed.options) << parsed.text;
    EXPECT_EQ(parsed.options->command, "normalize");
    EXPECT_EQ(parsed.options->paths,
              (std::vector<std::string>{folder.song, folder.dir.path().string()}));
    EXPECT_EQ(parsed.options->spec.target, -16.0);
    EXPECT_EQ(parsed.options->spec.ceiling, -1.5);
    EXPECT_EQ(parsed.options->mode, "linear");
    EXPECT_EQ(parsed.options->peak_handling, std::nullopt) << "the settings decide";
    EXPECT_EQ(parsed.options->mastering, "Transparent");
    EXPECT_EQ(parsed.options->format, "WAV");
    EXPECT_EQ(parsed.options->jobs, 6u) << "the number of cores";
    EXPECT_FALSE(parsed.options->overwrite);
    EXPECT_FALSE(parsed.options->album);
    EXPECT_FALSE(parsed.options->ffmpeg_dir);
    EXPECT_FALSE(parsed.options->output_dir) << "the settings decide";
    EXPECT_FALSE(parsed.options->on_target_lu) << "the settings decide";
    EXPECT_FALSE(parsed.options->keep_names || parsed.options->skip_existing);

    // Where outputs go and which are left alone.
    parsed = folder.parse({"normalize", "SONG", "--output-dir", "OUT", "--keep-names",
                           "--on-target", "0.5", "--skip-existing"});
    ASSERT_TRUE(parsed.options) << parsed.text;
    EXPECT_EQ(parsed.options->output_dir, "OUT");
    EXPECT_TRUE(parsed.options->keep_names && parsed.options->skip_existing);
    EXPECT_EQ(parsed.options->on_target_lu, 0.5);
    parsed = folder.parse({"normalize", "SONG", "--output-dir", "", "--on-target", "0"});
    ASSERT_TRUE(parsed.options) << parsed.text;
    EXPECT_EQ(parsed.options->output_dir, "") << "beside each file, whatever the settings say";
    EXPECT_EQ(parsed.options->on_target_lu, 0.0) << "off, whatever the settings say";

    parsed = folder.parse({"normalize", "SONG",     "--lufs",      "-14.5",       "--tp=-1",
                           "--mode",    "dynamic",  "--mastering", "punchy",      "--format",
                           "mp3",       "--jobs",   "3",           "--overwrite", "--fail-fast",
                           "--verbose", "--report", "out.json",    "--ffmpeg",    "TOOLS",
                           "--peaks",   "Lower"});
    ASSERT_TRUE(parsed.options) << parsed.text;
    EXPECT_EQ(parsed.options->spec.target, -14.5);
    EXPECT_EQ(parsed.options->spec.ceiling, -1.0);
    EXPECT_EQ(parsed.options->mode, "dynamic");
    EXPECT_EQ(parsed.options->peak_handling, "lower");
    EXPECT_EQ(parsed.options->mastering, "Punchy") << "the table's spelling";
    EXPECT_EQ(parsed.options->format, "MP3");
    EXPECT_EQ(parsed.options->jobs, 3u);
    EXPECT_TRUE(parsed.options->overwrite && parsed.options->fail_fast && parsed.options->verbose);
    EXPECT_EQ(parsed.options->report, "out.json");
    EXPECT_EQ(parsed.options->ffmpeg_dir, folder.tools);

    parsed = folder.parse({"analyze", "DIR", "-j", "1"});
    ASSERT_TRUE(parsed.options) << parsed.text;
    EXPECT_EQ(parsed.options->command, "analyze");
    EXPECT_EQ(parsed.options->jobs, 1u);

    // An analysis with album gain shows the gain each album would get.
    parsed = folder.parse({"analyze", "DIR", "--album", "--lufs", "-18", "--tp", "-2"});
    ASSERT_TRUE(parsed.options) << parsed.text;
    EXPECT_TRUE(parsed.options->album);
    EXPECT_EQ(parsed.options->spec.target, -18.0);
    EXPECT_EQ(parsed.options->spec.ceiling, -2.0);
    parsed = folder.parse({"normalize", "DIR", "--album"});
    ASSERT_TRUE(parsed.options) << parsed.text;
    EXPECT_TRUE(parsed.options->album);
}

TEST(CliOptions, TheBoundsOfTheTargetsBelongToTheirRanges) {
    Folder folder;
    const struct {
        const char* option;
        const char* text;
        double lufs, tp;
    } cases[] = {
        {"--lufs", "-70", -70.0, -1.5},
        {"--lufs", "0", 0.0, -1.5},
        {"--tp", "-9", -16.0, -9.0},
        {"--tp", "0", -16.0, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.option) + " " + c.text);
        const auto parsed = folder.parse({"normalize", "SONG", c.option, c.text});
        ASSERT_TRUE(parsed.options) << parsed.text;
        EXPECT_EQ(parsed.options->spec.target, c.lufs);
        EXPECT_EQ(parsed.options->spec.ceiling, c.tp);
    }
}

#ifdef SONAVEL_WITH_TAGS
// A tag batch measures against ReplayGain's reference and takes no target.
TEST(CliOptions, TagTakesItsOwnOptionsAndNoTarget) {
    Folder folder;
    auto parsed = folder.parse({"tag", "SONG", "DIR", "--album", "--skip-tagged", "--jobs", "2"});
    ASSERT_TRUE(parsed.options) << parsed.text;
    EXPECT_EQ(parsed.options->command, "tag");
    EXPECT_EQ(parsed.options->spec.target, constants::REPLAYGAIN_REFERENCE_LUFS);
    EXPECT_TRUE(parsed.options->album && parsed.options->skip_tagged);
    EXPECT_EQ(parsed.options->jobs, 2u);
    parsed = folder.parse({"tag", "SONG"});
    ASSERT_TRUE(parsed.options) << parsed.text;
    EXPECT_FALSE(parsed.options->album || parsed.options->skip_tagged);

    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"tag", "SONG", "--lufs", "-14"},
          {"tag", "SONG", "--format", "MP3"},
          {"tag", "SONG", "--overwrite"},
          {"tag"},
          {"normalize", "SONG", "--skip-tagged"},
          {"analyze", "SONG", "--skip-tagged"}}) {
        SCOPED_TRACE(arguments.back());
        parsed = folder.parse(arguments);
        EXPECT_FALSE(parsed.options);
        EXPECT_EQ(parsed.exit_code, EXIT_USAGE);
        EXPECT_TRUE(parsed.text.starts_with("sonavel-cli: ")) << parsed.text;
    }
}
#endif

TEST(CliOptions, BadInputIsOneLineNamingTheArgument) {
    Folder folder;
    const struct {
        std::vector<std::string> arguments;
        std::string message;  // the start of the error
    } cases[] = {
        {{"normalize", "SONG", "--format", "mp4"},
         "sonavel-cli: --format: \"mp4\" is not one of WAV, MP3, FLAC, AAC, OGG"},
        {{"normalize", "SONG", "--mode", "loud"}, "sonavel-cli: --mode: \"loud\" is not one of"},
        {{"normalize", "SONG", "--peaks", "clip"},
         "sonavel-cli: --peaks: \"clip\" is not one of limit, lower, dynamic"},
        {{"normalize", "SONG", "--mastering", "Warm"},
         "sonavel-cli: --mastering: \"Warm\" is not one of"},
        {{"normalize", "SONG", "--lufs", "-14,5"},
         "sonavel-cli: --lufs: \"-14,5\" is not a number (write a point: -14.5)"},
        {{"normalize", "SONG", "--lufs", "-70.5"},
         "sonavel-cli: --lufs: \"-70.5\" is outside -70.0 to 0.0"},
        {{"normalize", "SONG", "--lufs", "1"}, "sonavel-cli: --lufs: \"1\" is outside"},
        {{"normalize", "SONG", "--lufs", "nan"}, "sonavel-cli: --lufs: \"nan\" is not a number"},
        {{"normalize", "SONG", "--tp", "-9.1"},
         "sonavel-cli: --tp: \"-9.1\" is outside -9.0 to 0.0"},
        {{"normalize", "SONG", "--tp", "0.5"}, "sonavel-cli: --tp: \"0.5\" is outside"},
        {{"normalize", "missing.wav"}, "sonavel-cli: PATH: \"missing.wav\" does not exist"},
        {{"normalize", "SONG", "--ffmpeg", "DIR"}, "sonavel-cli: --ffmpeg: no "},
        {{"normalize", "SONG", "--report", "out.txt"},
         "sonavel-cli: --report: \"out.txt\" does not end in .csv or .json"},
        {{"normalize", "SONG", "--jobs", "0"}, "sonavel-cli: "},
        {{"normalize", "SONG", "--on-target", "2.5"},
         "sonavel-cli: --on-target: \"2.5\" is outside 0.0 to 2.0"},
        {{"normalize", "SONG", "--on-target", "0.05"},
         "sonavel-cli: --on-target: \"0.05\" is under 0.1 (0 leaves no file at its level)"},
        {{"normalize", "SONG", "--on-target", "half"},
         "sonavel-cli: --on-target: \"half\" is not a number"},
        {{"analyze", "SONG", "--output-dir", "OUT"}, "sonavel-cli: "},
        {{"normalize"}, "sonavel-cli: "},
        {{"analyze", "SONG", "--lufs", "-14"},
         "sonavel-cli: --lufs: an analysis takes a target only with --album"},
        {{"normalize", "SONG", "--album", "--mode", "dynamic"},
         "sonavel-cli: --album: album gain needs --mode linear"},
        {{"analyze", "SONG", "--album", "--mode", "dynamic"}, "sonavel-cli: "},
        {{"convert", "SONG"}, "sonavel-cli: "},
        {{}, "sonavel-cli: "},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& argument : c.arguments) shown += argument + " ";
        SCOPED_TRACE(shown);
        const auto parsed = folder.parse(c.arguments);
        EXPECT_FALSE(parsed.options);
        EXPECT_EQ(parsed.exit_code, EXIT_USAGE);
        EXPECT_TRUE(parsed.text.starts_with(c.message)) << parsed.text;
        EXPECT_EQ(parsed.text.find('\n'), std::string::npos) << "one line";
    }
}

TEST(CliOptions, HelpShowsExamplesAndExitsWithZero) {
    Folder folder;
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--help"}, {"normalize", "--help"}}) {
        const auto parsed = folder.parse(arguments);
        EXPECT_FALSE(parsed.options);
        EXPECT_EQ(parsed.exit_code, 0);
        EXPECT_NE(parsed.text.find("Examples:"), std::string::npos) << parsed.text;
        EXPECT_NE(parsed.text.find("sonavel-cli normalize"), std::string::npos);
    }
    EXPECT_NE(folder.parse({"normalize", "--help"}).text.find("--overwrite"), std::string::npos);
    // The manual page is made from this text: its exit codes and files are
    // the program's.
    const std::string help = folder.parse({"--help"}).text;
    for (const std::string& code : {std::to_string(EXIT_USAGE), std::to_string(EXIT_FAILED_FILES),
                                    std::to_string(EXIT_INTERRUPTED)})
        EXPECT_NE(help.find("\n  " + code + " "), std::string::npos) << code << "\n" << help;
    for (const char* file : {"options.ini", "normalization.log", "analysis.log", "portable.txt"})
        EXPECT_NE(help.find(file), std::string::npos) << file;
}

TEST(CliOptions, VersionNamesTheProgramAndItsVersionAndExitsWithZero) {
    Folder folder;
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--version"}, {"--version", "analyze"}}) {
        const auto parsed = folder.parse(arguments);
        EXPECT_FALSE(parsed.options);
        EXPECT_EQ(parsed.exit_code, 0);
        EXPECT_TRUE(
            parsed.text.starts_with("sonavel-cli " + std::string(constants::VERSION) + "\n"))
            << parsed.text;
        EXPECT_NE(parsed.text.find("License MIT"), std::string::npos);
    }
}

}  // namespace
}  // namespace sonavel::cli
