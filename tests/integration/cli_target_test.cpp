// sonavel-cli says what it aims at: the settings the window shares choose a
// run's target where the command line names none, so every run that aims
// at one names it, and where it came from, before anything else; and the
// help gives the defaults the settings make.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "integration/audio_fixtures.h"
#include "integration/cli_desk.h"
#include "support/temp_dir.h"

namespace sonavel::testing {
namespace {

const std::string APPLE = "delivery_spec = apple-podcasts\n";
const std::string APPLE_LINE =
    "Target: Apple Podcasts, -16.0 LUFS ±1.0 LU (dual mono), -1.0 dBTP — from the settings; "
    "--spec or --lufs to choose";
const std::string EBU_LINE = "Target: EBU R 128, -23.0 LUFS ±0.5 LU, -1.0 dBTP";

// The loudness the first row gives its output: "done     -16.02 LUFS ...".
double row_lufs(const std::string& rows) {
    const auto after_status = rows.find(' ');
    return after_status == std::string::npos ? NAN : std::stod(rows.substr(after_status));
}

TEST(CliTarget, EveryRunThatAimsAtATargetNamesItAndItsSourceFirstAndOnce) {
    Desk desk;
    const std::string music = desk.music_file("music.wav");
    const std::string voice = desk.music_file("voice.wav");
    make_recording(music, 6);
    make_chime(voice, 4, 0.5, 2);
    const struct {
        std::string settings;
        std::vector<std::string> arguments;
        std::string line;    // the first line on stderr; "": no target line at all
        double output_lufs;  // where the row of music.wav lands; NAN: not asked
    } cases[] = {
        {APPLE, {"normalize", music, voice, "--overwrite"}, APPLE_LINE, -16},
        {"delivery_spec = ebu-r128\n",
         {"normalize", music, "--overwrite"},
         EBU_LINE + " — from the settings; --spec or --lufs to choose",
         -23},
        {APPLE,
         {"normalize", music, "--lufs", "-14", "--tp", "-1", "--overwrite"},
         "Target: -14.0 LUFS ±0.5 LU, -1.0 dBTP — from the command line",
         -14},
        {APPLE,
         {"normalize", music, "--spec", "ebu-r128", "--overwrite"},
         EBU_LINE + " — from --spec",
         -23},
        {"delivery_spec = ebu-r128\n",
         {"check", music, voice},
         EBU_LINE + " — from the settings; --spec or --lufs to choose",
         NAN},
        {"normalization_type = rms\n",
         {"normalize", music, "--overwrite"},
         "Target: -20.0 dBFS RMS ±0.5 dB, -1.5 dBTP peak — from the settings; --spec or --target "
         "to choose",
         NAN},
        {APPLE, {"analyze", music, voice, "--album"}, APPLE_LINE, NAN},
        {APPLE, {"analyze", music, voice}, "", NAN},
    };
    for (const auto& c : cases) {
        std::string called;
        for (const auto& argument : c.arguments) called += " " + argument;
        SCOPED_TRACE(c.settings + called);
        write_file(desk.program_folder / "options.ini", "[Settings]\n" + c.settings);
        const auto run = desk.run(c.arguments);
        ASSERT_NE(run.exit_code, 2) << run.standard_error;
        const auto messages = lines_of(run.standard_error);
        ASSERT_FALSE(messages.empty());
        if (c.line.empty()) {
            EXPECT_EQ(count_of(run.standard_error, "Target"), 0u) << run.standard_error;
        } else {
            EXPECT_EQ(messages.front(), c.line) << run.standard_error;
            EXPECT_EQ(count_of(run.standard_error, "Target"), 1u) << run.standard_error;
        }
        EXPECT_EQ(count_of(run.standard_output, "Target"), 0u) << run.standard_output;
        EXPECT_NE(run.standard_output.find(music), std::string::npos) << run.standard_output;
        if (!std::isnan(c.output_lufs)) {
            // Near enough to tell one target from another; how near a
            // specification lands is not this test's.
            EXPECT_NEAR(row_lufs(run.standard_output), c.output_lufs, 1) << run.standard_output;
        }
    }
}

// What a command's help says of an option: its line after the option's
// name and value type.
std::string help_of(const std::string& help, const std::string& option) {
    const std::string start = "  " + option + " TEXT ";
    for (const auto& line : lines_of(help))
        if (line.starts_with(start)) return line.substr(line.find_first_not_of(' ', start.size()));
    return "";
}

// The manual page is made from the program's own help on a build machine,
// with its settings: the help it is made from names no setting's value.
TEST(CliTarget, TheHelpGivesTheDefaultsTheSettingsMakeAndTheManualsTextNone) {
    Desk desk;
    write_file(desk.program_folder / "options.ini", "[Settings]\n" + APPLE);
    const auto normalize = desk.run({"normalize", "--help"}, false);
    ASSERT_EQ(normalize.exit_code, 0) << normalize.standard_error;
    EXPECT_EQ(help_of(normalize.standard_output, "--lufs"),
              "Target loudness, -70 to 0 (default: -16, from the settings: apple-podcasts)")
        << normalize.standard_output;
    EXPECT_EQ(help_of(normalize.standard_output, "--tp"),
              "True-peak ceiling in dBTP, -9 to 0 (default: -1, from the settings: "
              "apple-podcasts; -1.5 with another target option)");
    const auto manual = desk.run({"--help"}, false);
    ASSERT_EQ(manual.exit_code, 0);
    EXPECT_EQ(manual.standard_output.find("apple-podcasts"), std::string::npos)
        << manual.standard_output;
    EXPECT_NE(manual.standard_output.find("a run aims at what the settings choose"),
              std::string::npos)
        << manual.standard_output;

    std::filesystem::remove(desk.program_folder / "options.ini");
    EXPECT_EQ(help_of(desk.run({"check", "--help"}, false).standard_output, "--tp"),
              "True-peak ceiling in dBTP, -9 to 0 (default: -1.5, from the settings: custom)");
}

}  // namespace
}  // namespace sonavel::testing
