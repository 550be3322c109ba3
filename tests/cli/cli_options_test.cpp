// The command line of sonavel-cli: what each form asks for, and the one-line
// error with exit code 2 for each kind of bad input.
#include "cli/cli_options.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "batch/scheduler.h"
#include "cli/cli_run.h"
#include "core/config.h"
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
    EXPECT_FALSE(parsed.options->max_limiting_db) << "the settings decide";
    parsed = folder.parse({"normalize", "SONG", "--max-limiting", "9.5"});
    ASSERT_TRUE(parsed.options) << parsed.text;
    EXPECT_EQ(parsed.options->max_limiting_db, 9.5);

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
         "sonavel-cli: --lufs: \"-70.5\" is outside -70 to 0"},
        {{"normalize", "SONG", "--lufs", "1"}, "sonavel-cli: --lufs: \"1\" is outside"},
        {{"normalize", "SONG", "--lufs", "nan"}, "sonavel-cli: --lufs: \"nan\" is not a number"},
        {{"normalize", "SONG", "--tp", "-9.1"}, "sonavel-cli: --tp: \"-9.1\" is outside -9 to 0"},
        {{"normalize", "SONG", "--tp", "0.5"}, "sonavel-cli: --tp: \"0.5\" is outside"},
        {{"normalize", "missing.wav"}, "sonavel-cli: PATH: \"missing.wav\" does not exist"},
        {{"normalize", "SONG", "--ffmpeg", "DIR"}, "sonavel-cli: --ffmpeg: no "},
        {{"normalize", "SONG", "--report", "out.txt"},
         "sonavel-cli: --report: \"out.txt\" does not end in .csv or .json"},
        {{"check", "SONG", "--spec", "ebu-r128", "--certificate", "out.pdf"},
         "sonavel-cli: --certificate: \"out.pdf\" does not end in .html or .htm"},
#ifdef SONAVEL_WITH_TAGS
        // Without the tag batch, "tag" is a command the program does not know,
        // which lists the commands it has.
        {{"tag", "SONG", "--certificate", "out.html"}, "sonavel-cli: "},
#endif
        {{"normalize", "SONG", "--on-target", "2.5"},
         "sonavel-cli: --on-target: \"2.5\" is outside 0 to 2"},
        {{"normalize", "SONG", "--on-target", "0.05"},
         "sonavel-cli: --on-target: \"0.05\" is under 0.1 (0 leaves no file at its level)"},
        {{"normalize", "SONG", "--on-target", "half"},
         "sonavel-cli: --on-target: \"half\" is not a number"},
        {{"normalize", "SONG", "--max-limiting", "25"},
         "sonavel-cli: --max-limiting: \"25\" is outside 0 to 24"},
        {{"normalize", "SONG", "--max-limiting", "-1"},
         "sonavel-cli: --max-limiting: \"-1\" is outside 0 to 24"},
        {{"analyze", "SONG", "--output-dir", "OUT"}, "sonavel-cli: "},
        {{"normalize"}, "sonavel-cli: "},
        {{"analyze", "SONG", "--lufs", "-14"},
         "sonavel-cli: --lufs: an analysis takes a target only with --album"},
        {{"normalize", "SONG", "--album", "--mode", "dynamic"},
         "sonavel-cli: --album: album gain needs --mode linear"},
        {{"analyze", "SONG", "--album", "--mode", "dynamic"}, "sonavel-cli: "},
        {{"check", "SONG", "--spec", "ebu-r128", "--album"}, "sonavel-cli: "},
        {{"check", "SONG", "--spec", "nowhere"}, "sonavel-cli: --spec: \"nowhere\" is not one of"},
        {{"check", "SONG", "--format", "MP3"}, "sonavel-cli: "},  // a check writes nothing
        {{"normalize", "SONG", "--spec", "ebu r128"},
         "sonavel-cli: --spec: \"ebu r128\" is not one of ebu-r128, ebu-r128-s1, atsc-a85,"},
        {{"normalize", "SONG", "--spec", "ebu-r128", "--target", "-24"},
         "sonavel-cli: --target: --spec ebu-r128 sets its own targets; leave --target out, or "
         "give --spec custom"},
        {{"normalize", "SONG", "--spec", "audiobook", "--tp", "-1"},
         "sonavel-cli: --tp: --spec audiobook sets its own targets"},
        {{"normalize", "SONG", "--spec", "spotify", "--type", "rms"},
         "sonavel-cli: --type: --spec spotify sets its own targets"},
        {{"normalize", "SONG", "--type", "lufs"},
         "sonavel-cli: --type: \"lufs\" is not one of loudness, rms, peak"},
        {{"normalize", "SONG", "--type", "rms", "--lufs", "-20"},
         "sonavel-cli: --lufs: the target of --type rms is not in LUFS; give --target"},
        {{"normalize", "SONG", "--lufs", "-20", "--target", "-20"},
         "sonavel-cli: --lufs: --target gives the target already; leave one out"},
        {{"normalize", "SONG", "--type", "peak", "--target", "-12"},
         "sonavel-cli: --target: \"-12\" is outside -9 to 0"},
        {{"normalize", "SONG", "--type", "peak", "--tp", "-1"},
         "sonavel-cli: --tp: the target of --type peak is its ceiling; give --target alone"},
        {{"normalize", "SONG", "--type", "rms", "--target", "-71"},
         "sonavel-cli: --target: \"-71\" is outside -70 to 0"},
        {{"normalize", "SONG", "--format", "MP3", "--bitrate", "600"},
         "sonavel-cli: --bitrate: \"600\" is not auto or a whole number"},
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

// A file replaced in place keeps its name, folder and format: whatever would
// write it elsewhere or in another format is refused before anything runs,
// a specification that names its own format too (the originals would be
// replaced, then reported as failing that format).
TEST(CliOptions, InPlaceRefusesWhatWouldWriteAnotherFileOrFormat) {
    Folder folder;
    const struct {
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {{"--spec", "audiobook"},
         "sonavel-cli: --in-place: --spec audiobook writes MP3; a file replaced in place keeps "
         "its own format"},
        {{"--format", "MP3"},
         "sonavel-cli: --in-place: replaces each file where it is, in its "
         "own format; leave --format out"},
        {{"--output-dir", "DIR"},
         "sonavel-cli: --in-place: replaces each file where it is, in "
         "its own format; leave --output-dir out"},
        {{"--keep-names"},
         "sonavel-cli: --in-place: replaces each file where it is, in its own "
         "format; leave --keep-names out"},
        {{"--skip-existing"},
         "sonavel-cli: --in-place: replaces each file where it is, in its "
         "own format; leave --skip-existing out"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments{"normalize", "SONG", "--in-place"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        SCOPED_TRACE(c.arguments.front());
        const auto parsed = folder.parse(arguments);
        EXPECT_FALSE(parsed.options);
        EXPECT_EQ(parsed.exit_code, EXIT_USAGE);
        EXPECT_EQ(parsed.text, c.message);
    }
    // A specification without a format of its own, and "same", are taken.
    for (const auto& more : {std::vector<std::string>{"--spec", "ebu-r128"},
                             std::vector<std::string>{"--format", "same"}}) {
        std::vector<std::string> arguments{"normalize", "SONG", "--in-place"};
        arguments.insert(arguments.end(), more.begin(), more.end());
        const auto parsed = folder.parse(arguments);
        ASSERT_TRUE(parsed.options) << parsed.text;
        EXPECT_EQ(parsed.options->format, constants::SAME_AS_INPUT_FORMAT);
        EXPECT_TRUE(parsed.options->in_place && parsed.options->overwrite);
    }
}

// What a new user meets first, each message whole and each exit 2: the
// numbers an option takes as people write them, the way from an analysis to
// a check, the nearest name for a word the program does not know, and a
// report or certificate with nowhere to go refused before anything runs.
TEST(CliOptions, UsageMessagesAreExactAndExitWithTwo) {
    Folder folder;
    const std::string commands =
        "\n\nCommands:\n"
        "  analyze    Measure the loudness of every file\n"
        "  check      Measure every file and judge it by every limit of a specification (--spec)\n"
        "  normalize  Write <name>-Normalized.<ext> beside every file\n"
#ifdef SONAVEL_WITH_TAGS
        "  tag        Write every file's loudness into its tags, changing no sound\n"
        "  gain       Change every MP3's and Opus file's loudness where it is, without "
        "re-encoding\n"
#endif
        "  specs      List the delivery specifications --spec takes, one a line\n"
        "\"sonavel-cli COMMAND --help\" lists the options of a command.";
    const std::string dir = folder.dir.path().string();
    std::filesystem::create_directories(folder.dir.path() / "c.html");
    const std::string jobs = " (files at once; 0 for all cores)";
    const struct {
        std::vector<std::string> arguments;
        std::string text;
    } cases[] = {
        {{"normalize", "SONG", "--jobs", "abc"},
         "sonavel-cli: --jobs: \"abc\" is not a whole number from 0 to 64" + jobs},
        {{"normalize", "SONG", "-j", "-1"},
         "sonavel-cli: --jobs: \"-1\" is not a whole number from 0 to 64" + jobs},
        {{"analyze", "SONG", "--jobs", "2.5"},
         "sonavel-cli: --jobs: \"2.5\" is not a whole number from 0 to 64" + jobs},
        {{"check", "SONG", "--jobs", "65"},
         "sonavel-cli: --jobs: \"65\" is not a whole number from 0 to 64" + jobs},
        {{"normalize", "SONG", "--lufs", "-80"},
         "sonavel-cli: --lufs: \"-80\" is outside -70 to 0"},
        {{"normalize", "SONG", "--tp", "0.5"}, "sonavel-cli: --tp: \"0.5\" is outside -9 to 0"},
        {{"normalize", "SONG", "--type", "peak", "--target", "-9.5"},
         "sonavel-cli: --target: \"-9.5\" is outside -9 to 0"},
        {{"normalize", "SONG", "--on-target", "3"},
         "sonavel-cli: --on-target: \"3\" is outside 0 to 2"},
        {{"normalize", "SONG", "--format", "MP3", "--bitrate", "500"},
         "sonavel-cli: --bitrate: \"500\" is not auto or a whole number from 8 to 320 (kbit/s "
         "of MP3)"},
        {{"analyze", "SONG", "--spec", "ebu-r128"},
         "sonavel-cli: --spec: analyze measures only; to judge files by a specification, use: "
         "sonavel-cli check FILES --spec ebu-r128"},
        {{}, "sonavel-cli: give a command" + commands},
        {{"normalise", "SONG"},
         "sonavel-cli: \"normalise\" is not a command; did you mean \"normalize\"?" + commands},
        {{"anaylze", "SONG"},
         "sonavel-cli: \"anaylze\" is not a command; did you mean \"analyze\"?" + commands},
        {{"convert", "SONG"}, "sonavel-cli: \"convert\" is not a command" + commands},
        {{"--versoin"},
         "sonavel-cli: --versoin is not an option of sonavel-cli; did you mean \"--version\"?" +
             commands},
        {{"--verbose"}, "sonavel-cli: give a command before --verbose" + commands},
        {{"--lufs", "-14", "normalize", "SONG"},
         "sonavel-cli: --lufs goes after the command: sonavel-cli normalize ... --lufs"},
        {{"normalize", "SONG", "--luf", "-14"},
         "sonavel-cli: --luf is not an option of normalize; did you mean \"--lufs\"?"},
        {{"normalize", "SONG", "--luf=-14"},
         "sonavel-cli: --luf is not an option of normalize; did you mean \"--lufs\"?"},
        // Two letters swapped are one slip, as a typist makes them.
        {{"normalize", "SONG", "--tpye", "rms"},
         "sonavel-cli: --tpye is not an option of normalize; did you mean \"--type\"?"},
        // Taken for a file, the certificate's name leaves no PATH missing:
        // the option is what went wrong.
        {{"check", "--spec", "ebu-r128", "--certficate", "c.html"},
         "sonavel-cli: --certficate is not an option of check; did you mean \"--certificate\"?"},
        {{"normalize", "SONG", "--keep"},
         "sonavel-cli: --keep is not an option of normalize; did you mean "
         "\"--keep-original-audio\", \"--keep-names\" or \"--keep-times\"?"},
        {{"normalize", "SONG", "-x"},
         "sonavel-cli: -x is not an option of normalize (\"sonavel-cli normalize --help\" lists "
         "them)"},
        {{"analyze", "SONG", "--format", "MP3"},
         "sonavel-cli: --format is not an option of analyze (\"sonavel-cli analyze --help\" "
         "lists them)"},
        {{"normalize", "SONG", "--report", dir + "/nowhere/done.csv"},
         "sonavel-cli: --report: the folder \"" + dir + "/nowhere\" does not exist"},
        {{"check", "SONG", "--spec", "ebu-r128", "--certificate", "/nonexistent/dir/c.html"},
         "sonavel-cli: --certificate: the folder \"/nonexistent/dir\" does not exist"},
        {{"analyze", "SONG", "--report", folder.song + "/rows.json"},
         "sonavel-cli: --report: \"" + folder.song + "\" is not a folder"},
        {{"check", "SONG", "--spec", "ebu-r128", "--certificate", dir + "/c.html"},
         "sonavel-cli: --certificate: \"" + dir + "/c.html\" is a folder"},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& argument : c.arguments) shown += argument + " ";
        SCOPED_TRACE(shown);
        const auto parsed = folder.parse(c.arguments);
        EXPECT_FALSE(parsed.options);
        EXPECT_EQ(parsed.exit_code, EXIT_USAGE);
        EXPECT_EQ(parsed.text, c.text);
    }
}

// --jobs 0 is what parallel_files = 0 of the settings is: every core.
TEST(CliOptions, JobsTakesZeroForEveryCoreUpToTheSettingsLimit) {
    Folder folder;
    const auto cores = static_cast<unsigned>(batch::files_at_once(0));
    ASSERT_EQ(cores, std::max(1u, std::thread::hardware_concurrency()));
    const struct {
        const char* jobs;
        unsigned files;
    } cases[] = {{"0", cores}, {"1", 1}, {"64", 64}, {"3", 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.jobs);
        const auto parsed = folder.parse({"normalize", "SONG", "--jobs", c.jobs});
        ASSERT_TRUE(parsed.options) << parsed.text;
        EXPECT_EQ(parsed.options->jobs, c.files);
    }
    EXPECT_NE(folder.parse({"normalize", "--help"})
                  .text.find("or 0 for as many as the machine "
                             "has cores"),
              std::string::npos);
    // A report or certificate in a folder that exists, or in the current
    // one, is no reason to refuse.
    for (const std::string& place : {std::string("rows.csv"), folder.dir.file("rows.json")}) {
        SCOPED_TRACE(place);
        EXPECT_TRUE(
            folder.parse({"check", "SONG", "--spec", "ebu-r128", "--report", place}).options);
    }
    EXPECT_TRUE(
        folder.parse({"check", "SONG", "--spec", "ebu-r128", "--certificate", "handed-in.html"})
            .options);
}

TEST(CliOptions, ASpecificationOrATypeSetsTheTarget) {
    Folder folder;
    const struct {
        std::vector<std::string> arguments;
        audio::NormalizationType type;
        double target, ceiling;
        std::string name, format;
        std::optional<int> bitrate;
    } cases[] = {
        {{"--spec", "EBU-R128-S1"},
         audio::NormalizationType::loudness,
         -23,
         -1,
         "ebu-r128-s1",
         "WAV",
         {}},
        {{"--spec", "custom", "--lufs", "-18"},
         audio::NormalizationType::loudness,
         -18,
         -1.5,
         "custom",
         "WAV",
         {}},
        {{"--type", "rms"}, audio::NormalizationType::rms, -20, -1.5, "custom", "WAV", {}},
        {{"--type", "RMS", "--target", "-21.5", "--tp", "-3"},
         audio::NormalizationType::rms,
         -21.5,
         -3,
         "custom",
         "WAV",
         {}},
        {{"--type", "peak", "--target", "-1"},
         audio::NormalizationType::peak,
         -1,
         -1.5,
         "custom",
         "WAV",
         {}},
        {{"--target", "-14"}, audio::NormalizationType::loudness, -14, -1.5, "custom", "WAV", {}},
        // The store's format and bit rate, whether or not the command line
        // names them again.
        {{"--spec", "audiobook"},
         audio::NormalizationType::rms,
         -20.5,
         -3,
         "audiobook",
         "MP3",
         192},
        {{"--spec", "audiobook", "--format", "mp3"},
         audio::NormalizationType::rms,
         -20.5,
         -3,
         "audiobook",
         "MP3",
         192},
        {{"--spec", "audiobook", "--format", "MP3", "--bitrate", "192"},
         audio::NormalizationType::rms,
         -20.5,
         -3,
         "audiobook",
         "MP3",
         192},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments{"normalize", "SONG"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const auto parsed = folder.parse(arguments);
        ASSERT_TRUE(parsed.options) << parsed.text;
        const audio::DeliverySpec& spec = parsed.options->spec;
        EXPECT_EQ(spec.type, c.type) << arguments[2];
        EXPECT_EQ(spec.target, c.target) << arguments[2];
        EXPECT_EQ(spec.ceiling, c.ceiling) << arguments[2];
        EXPECT_EQ(spec.name, c.name) << arguments[2];
        EXPECT_EQ(parsed.options->format, c.format) << arguments[2];
        EXPECT_EQ(parsed.options->bitrate_kbps, c.bitrate) << arguments[2];
    }
    // An analysis with album gain takes one, for the album's gain.
    EXPECT_TRUE(folder.parse({"analyze", "SONG", "--album", "--spec", "audiobook"}).options);
    // A check judges by one, whole, and writes nothing.
    const auto check = folder.parse({"check", "SONG", "--spec", "audiobook"});
    ASSERT_TRUE(check.options) << check.text;
    EXPECT_EQ(check.options->command, "check");
    EXPECT_EQ(check.options->spec, *audio::find_spec(audio::builtin_specs(), "audiobook"));
}

// An output made otherwise than its specification says would fail it, so
// the command line cannot ask for one.
TEST(CliOptions, ASpecificationsOutputConstraintsAreRefusedWhenTheCommandLineDiffers) {
    Folder folder;
    const struct {
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {{"--format", "flac"},
         "sonavel-cli: --format: --spec audiobook writes MP3; leave --format out, or give --spec "
         "custom"},
        {{"--format", "same"},
         "sonavel-cli: --format: --spec audiobook writes MP3; leave --format out, or give --spec "
         "custom"},
        {{"--bitrate", "256"},
         "sonavel-cli: --bitrate: --spec audiobook writes 192 kbit/s; leave --bitrate out, or give "
         "--spec custom"},
        {{"--bitrate", "auto"},
         "sonavel-cli: --bitrate: --spec audiobook writes 192 kbit/s; leave --bitrate out, or give "
         "--spec custom"},
        {{"--sample-rate", "48000"},
         "sonavel-cli: --sample-rate: --spec audiobook writes 44100 Hz; leave --sample-rate out, "
         "or give --spec custom"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments{"normalize", "SONG", "--spec", "audiobook"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const auto parsed = folder.parse(arguments);
        EXPECT_FALSE(parsed.options) << c.arguments[0];
        EXPECT_EQ(parsed.exit_code, 2) << c.arguments[0];
        EXPECT_EQ(parsed.text, c.message);
    }
}

// Custom is judged by a tolerance as a named specification is by its own:
// --tolerance, else the settings' custom_tolerance, else ±0.5 LU.
TEST(CliOptions, CustomIsJudgedByATolerance) {
    Folder folder;
    const struct {
        std::vector<std::string> arguments;
        double settings;  // custom_tolerance of the settings
        double tolerance;
        std::string message;  // of a refusal; "" for none
    } cases[] = {
        {{"--lufs", "-14"}, 0.5, 0.5, ""},
        {{"--lufs", "-14", "--tolerance", "1"}, 0.5, 1.0, ""},
        {{"--lufs", "-14"}, 1.2, 1.2, ""},
        {{"--type", "rms", "--tolerance", "0.3"}, 1.2, 0.3, ""},
        {{"--lufs", "-14", "--tolerance", "2.5"}, 1.2, 2.5, ""},
        // A named specification keeps its own.
        {{"--spec", "ebu-r128"}, 1.2, 0.5, ""},
        {{"--spec", "ebu-r128", "--tolerance", "1"},
         0.5,
         0,
         "sonavel-cli: --tolerance: --spec ebu-r128 sets its own targets; leave --tolerance out, "
         "or give --spec custom"},
        {{"--tolerance", "5"}, 0.5, 0, "sonavel-cli: --tolerance: \"5\" is outside 0.1 to 3"},
    };
    for (const auto& c : cases) {
        core::app_config().custom_tolerance_lu = c.settings;
        for (const std::string command : {"normalize", "check"}) {
            std::vector<std::string> arguments{command, "SONG"};
            arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
            SCOPED_TRACE(command + " " + c.arguments.back());
            const auto parsed = folder.parse(arguments);
            if (!c.message.empty()) {
                EXPECT_FALSE(parsed.options);
                EXPECT_EQ(parsed.text, c.message);
                continue;
            }
            ASSERT_TRUE(parsed.options) << parsed.text;
            EXPECT_EQ(parsed.options->spec.tolerance_below, c.tolerance);
            EXPECT_EQ(parsed.options->spec.tolerance_above, c.tolerance);
        }
    }
    core::app_config().custom_tolerance_lu = constants::CUSTOM_TOLERANCE_LU;
}

TEST(CliOptions, TheSettingsChooseTheSpecificationNoArgumentNames) {
    TempDir base;
    const auto settings = [&](const std::string& text) {
        write_file(base.path() / "options.ini", "[Settings]\n" + text);
        return core::Config(base.path().string());
    };
    const auto& specs = audio::builtin_specs();
    EXPECT_EQ(spec_of_settings(settings("delivery_spec = ATSC-A85\n"), specs).name, "atsc-a85");
    // A user's file that is gone leaves Custom, of the settings' type.
    const auto gone = spec_of_settings(
        settings("delivery_spec = my-network\nnormalization_type = peak\n"), specs);
    EXPECT_TRUE(gone.custom());
    EXPECT_EQ(gone.type, audio::NormalizationType::peak);
    EXPECT_EQ(gone.target, -1.0);
    const auto plain = spec_of_settings(settings(""), specs);
    EXPECT_EQ(plain, audio::custom_spec(-16.0, -1.5));
    audio::DeliverySpec mine = audio::custom_spec(-19, -2);
    mine.name = "my-network";
    EXPECT_EQ(spec_of_settings(settings("delivery_spec = my-network\n"), {mine}), mine);
}

TEST(CliOptions, SpecsListsOneASpecificationALineNameFirst) {
    std::istringstream lines(specs_listing(audio::builtin_specs()));
    std::vector<std::string> names;
    std::string line;
    while (std::getline(lines, line)) names.push_back(line.substr(0, line.find(' ')));
    ASSERT_EQ(names.size(), audio::builtin_specs().size() + 1);
    EXPECT_EQ(names.front(), "ebu-r128");
    EXPECT_EQ(names.back(), "custom");
    EXPECT_NE(specs_listing(audio::builtin_specs())
                  .find("ebu-r128-s1        EBU R 128 s1 short-form: "
                        "loudness -23.0 LUFS, ceiling -1.0 dBTP; "
                        "±0.5 LU; max short-term -18.0 LUFS\n"),
              std::string::npos);
    Folder folder;
    const auto parsed = folder.parse({"specs"});
    ASSERT_TRUE(parsed.options);
    EXPECT_EQ(parsed.options->command, "specs");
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
