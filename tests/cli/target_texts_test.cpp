// What sonavel-cli says it aims at: the line that opens a run and the
// defaults of the target options' help, under the settings the window
// shares.
#include "cli/target_texts.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/temp_dir.h"

namespace sonavel::cli {
namespace {

using sonavel::testing::TempDir;
using sonavel::testing::write_file;

// A song to name and a settings file of the test's own.
struct Desk {
    // Declared before song, as members are built in order of declaration and song's initializer
    // already asks dir for a path.
    TempDir dir;
    std::string song = dir.file("song.wav");
    Desk() { write_file(song, "RIFF"); }

    // Writes the settings under a [Settings] heading, puts the song's real path where an argument
    // reads SONG, and parses against a Config loaded from the same folder. So settings holds the
    // bare lines of that section, or "" for the defaults. The arguments come by value, so the
    // caller's list keeps its SONG.
    ParsedCommandLine parse(
        const std::string& settings, std::vector<std::string> arguments,
        const std::vector<audio::DeliverySpec>& specs = audio::builtin_specs()) {
        // Has to come before the Config below, which reads options.ini when it is built.
        write_file(dir.path() / "options.ini", "[Settings]\n" + settings);
        for (auto& argument : arguments)
            if (argument == "SONG") argument = song;
        return parse_command_line(arguments, 1, specs, core::Config(dir.path().string()));
    }
};

// A user's specification whose window is uneven about its target.
audio::DeliverySpec uneven_spec() {
    audio::DeliverySpec spec = audio::custom_spec(-16, -1);
    // The short name is what "--spec uneven" looks up; the title is what the line shows.
    spec.name = "uneven";
    spec.title = "Uneven";
    // With -16 as the target, 1.0 below and 2.0 above give a window of -17.0 to -14.0 LUFS. One ±
    // figure cannot say that, so the line has to write out both ends.
    spec.tolerance_below = 1.0;
    spec.tolerance_above = 2.0;
    return spec;
}

TEST(TargetLine, SaysWhatTheRunAimsAtAndWhereThatCameFrom) {
    const std::string apple = "delivery_spec = apple-podcasts\n";
    const struct {
        std::string settings;
        std::vector<std::string> arguments;
        std::string line;  // "": none
    } cases[] = {
        // The window's last choice, where the command line names no target.
        {apple,
         {"normalize", "SONG"},
         "Target: Apple Podcasts, -16.0 LUFS ±1.0 LU (dual mono), -1.0 dBTP — from the settings; "
         "--spec or --lufs to choose"},
        {"delivery_spec = ebu-r128\n",
         {"check", "SONG"},
         "Target: EBU R 128, -23.0 LUFS ±0.5 LU, -1.0 dBTP — from the settings; --spec or --lufs "
         "to choose"},
        {"",
         {"normalize", "SONG"},
         "Target: -16.0 LUFS ±0.5 LU, -1.5 dBTP — from the settings; --spec or "
         "--lufs to choose"},
        {"delivery_spec = audiobook\n",
         {"normalize", "SONG"},
         "Target: Audiobook store, -20.5 dBFS RMS ±2.5 dB, -3.0 dBFS peak; noise floor max -60.0 "
         "dBFS; MP3 192 kbit/s 44100 Hz — from the settings; --spec or --target to choose"},
        {"normalization_type = peak\n",
         {"normalize", "SONG"},
         "Target: -1.0 dBTP peak ±0.5 dB — from the settings; --spec or --target to choose"},
        // The command line over the settings; what it leaves out is
        // Custom's, not the settings' specification's.
        {apple,
         {"normalize", "SONG", "--lufs", "-14", "--tp", "-1"},
         "Target: -14.0 LUFS ±0.5 LU, -1.0 dBTP — from the command line"},
        {"delivery_spec = ebu-r128\n",
         {"check", "SONG", "--tp", "-2"},
         "Target: -16.0 LUFS ±0.5 LU, -2.0 dBTP — from the command line"},
        {apple,
         {"normalize", "SONG", "--type", "rms", "--target", "-21", "--tp", "-2"},
         "Target: -21.0 dBFS RMS ±0.5 dB, -2.0 dBTP peak — from the command line"},
        {apple,
         {"check", "SONG", "--spec", "ebu-r128-s1"},
         "Target: EBU R 128 s1 short-form, -23.0 LUFS ±0.5 LU, -1.0 dBTP; max short-term -18.0 "
         "LUFS — from --spec"},
        {apple,
         {"normalize", "SONG", "--spec", "custom"},
         "Target: -16.0 LUFS ±0.5 LU, -1.5 dBTP — from "
         "--spec"},
        {apple,
         {"normalize", "SONG", "--spec", "uneven"},
         "Target: Uneven, -16.0 LUFS (-17.0 to -14.0 LUFS), -1.0 dBTP — from --spec"},
        // An album's gain aims at one; an analysis of files alone at none.
        {apple,
         {"analyze", "SONG", "--album"},
         "Target: Apple Podcasts, -16.0 LUFS ±1.0 LU (dual mono), -1.0 dBTP — from the settings; "
         "--spec or --lufs to choose"},
        {apple, {"analyze", "SONG"}, ""},
#ifdef SONAVEL_WITH_TAGS
        {apple,
         {"gain", "SONG"},
         "Target: Apple Podcasts, -16.0 LUFS ±1.0 LU (dual mono), -1.0 dBTP — from the settings; "
         "--lufs or --tp to choose"},
        {"delivery_spec = audiobook\n",
         {"gain", "SONG"},
         "Target: -16.0 LUFS ±0.5 LU, -1.5 dBTP — a lossless gain's own, as the settings' "
         "specification "
         "aims at no loudness; --lufs or --tp to choose"},
        {apple, {"gain", "SONG", "--undo"}, ""},
        {apple, {"tag", "SONG"}, ""},
#endif
    };
    // The user's specification joins the built-in ones so that the parser knows "--spec uneven";
    // without it that case would stop at the ASSERT_TRUE below.
    std::vector<audio::DeliverySpec> specs = audio::builtin_specs();
    specs.push_back(uneven_spec());
    for (const auto& c : cases) {
        // A fresh folder for each case, so no options.ini of an earlier one is left to be read.
        Desk desk;
        std::string called;
        // Built from the case's own arguments, so the trace shows SONG and not the path of a
        // temporary folder.
        for (const auto& argument : c.arguments) called += argument + " ";
        SCOPED_TRACE(c.settings + called);
        const auto parsed = desk.parse(c.settings, c.arguments, specs);
        // A refused command line has no options to dereference, so the assertion ends the whole
        // test there and prints the parser's text. A wrong line below is only recorded, and the
        // next case still runs.
        ASSERT_TRUE(parsed.options) << parsed.text;
        EXPECT_EQ(target_line(*parsed.options), c.line);
    }
}

// What a command's help says of an option: its line after the option's
// name and value type ("  --lufs TEXT    Target loudness, ...").
std::string help_of(const std::string& help, const std::string& option) {
    std::istringstream lines(help);
    // The search for the description starts behind the blank after TEXT. For --lufs this start is
    // 14 characters long; in "  --lufs TEXT    Target" three more blanks are skipped and the text
    // from index 17 on is returned. One line is all that comes back, so a description wrapped onto
    // a second line would not match.
    const std::string start = "  " + option + " TEXT ";
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with(start)) return line.substr(line.find_first_not_of(' ', start.size()));
    // None of the expected texts is empty, so an option missing from the help fails its case.
    return "";
}

// The help is made after the settings are read, so each target option
// says what the settings make of it.
TEST(TargetHelp, TheTargetOptionsGiveTheDefaultsTheSettingsMake) {
    const std::string apple = "delivery_spec = apple-podcasts\n";
    const std::string audiobook = "delivery_spec = audiobook\n";
    // Custom's figures take over beside another target option, and the help says so where they
    // differ from the settings'. Under apple-podcasts --lufs is -16 either way and goes without
    // this phrase; --tp is -1 from the settings but -1.5 beside another option, so its text gives
    // both.
    const std::string beside = "with another target option";
    const struct {
        std::string settings;
        std::string command;
        std::string option;
        std::string text;  // the help line after the option's name and value type
    } cases[] = {
        {apple, "normalize", "--lufs",
         "Target loudness, -70 to 0 (default: -16, from the settings: apple-podcasts)"},
        {apple, "check", "--tp",
         "True-peak ceiling in dBTP, -9 to 0 (default: -1, from the settings: apple-podcasts; "
         "-1.5 " +
             beside + ")"},
        {apple, "normalize", "--spec",
         "A delivery specification by its short name (\"sonavel-cli specs\" lists them): its "
         "type, target, ceiling and every other limit (default: apple-podcasts, from the "
         "settings; custom with --type, --target, --lufs or --tp)"},
        {"delivery_spec = ebu-r128\n", "analyze", "--lufs",
         "Target loudness, -70 to 0 (default: -23, from the settings: ebu-r128; -16 " + beside +
             ")"},
        {audiobook, "normalize", "--lufs",
         "Target loudness, -70 to 0 (default: -16 " + beside +
             "; with none, the settings' audiobook, of type rms)"},
        {audiobook, "normalize", "--tp",
         "True-peak ceiling in dBTP, -9 to 0 (default: -3 dBFS sample peak, from the settings: "
         "audiobook; -1.5 " +
             beside + ")"},
        {audiobook, "normalize", "--type",
         "What the target is a level of: loudness (integrated LUFS), rms (dBFS, a full-scale sine "
         "reads -3) or peak (dBTP) (default: rms, from the settings: audiobook; loudness " +
             beside + ")"},
        {audiobook, "check", "--target",
         "The target of the type: -70 to 0 (default: -20.5 dBFS RMS, from the settings: "
         "audiobook; " +
             beside + ", the type's: -16 LUFS, -20 dBFS RMS, -1 dBTP peak)"},
        {"normalization_type = peak\n", "normalize", "--tp",
         "True-peak ceiling in dBTP, -9 to 0 (default: -1.5 " + beside +
             "; with none, the settings' custom, of type peak)"},
        {"", "normalize", "--lufs",
         "Target loudness, -70 to 0 (default: -16, from the settings: custom)"},
        {"", "normalize", "--spec",
         "A delivery specification by its short name (\"sonavel-cli specs\" lists them): its "
         "type, target, ceiling and every other limit (default: custom, from the settings)"},
#ifdef SONAVEL_WITH_TAGS
        {"delivery_spec = ebu-r128\n", "gain", "--lufs",
         "Target loudness, -70 to 0 (default: -23, from the settings: ebu-r128; -16 with --tp)"},
        {audiobook, "gain", "--tp",
         "True-peak ceiling in dBTP, -9 to 0 (default: -1.5, the settings' audiobook being of "
         "type rms)"},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings + c.command + " " + c.option);
        Desk desk;
        const auto parsed = desk.parse(c.settings, {c.command, "--help"});
        // Help yields text in place of options and is no error, hence the exit code 0 below.
        ASSERT_FALSE(parsed.options);
        ASSERT_EQ(parsed.exit_code, 0);
        EXPECT_EQ(help_of(parsed.text, c.option), c.text) << parsed.text;
    }
}

}  // namespace
}  // namespace sonavel::cli
