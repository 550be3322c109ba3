// sonavel-cli end to end, with the real FFmpeg programs on generated files.
// Every test runs its own copy of the program, so that the settings and
// logs beside it are the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <numeric>
#include <sstream>
#include <thread>

#include "batch/batch_files.h"
#include "core/constants.h"
#include "integration/audio_fixtures.h"
#include "integration/cli_desk.h"
#include "support/eventually.h"
#include "support/fake_program.h"
#include "support/process_tree.h"
#include "support/temp_dir.h"

namespace sonavel::testing {
namespace {

namespace fs = std::filesystem;

// The three songs are generated once and moved aside, then every format gets its own copy of the
// tree. No --lufs is passed, so the check against -16 LUFS is also a check of the target the
// program uses by itself, judged by loudgain and not by the program's own figures.
TEST(Cli, NormalizesFilesAndFoldersInEveryFormat) {
    Desk desk;
    const fs::path sources = desk.dir.path() / "sources";
    desk.song("a.wav", 6, 0.1, 1);
    desk.song("disc 2/b.wav", 6, 0.3, 2);
    desk.song("single.wav", 6, 0.05, 3);
    // The rename takes the music folder away; create_directories in the loop makes it again
    // together with the folder of the format.
    fs::rename(desk.music, sources);
    for (const auto format : sonavel::constants::OUTPUT_FORMATS_LIST) {
        SCOPED_TRACE(std::string(format));
        // A fresh folder each time: a walk would take the last outputs too.
        const fs::path folder = desk.music / format;
        fs::create_directories(folder);
        fs::copy(sources, folder, fs::copy_options::recursive);
        // The folder holds single.wav too: named twice, it is done once.
        const auto run = desk.run({"normalize", folder.string(), (folder / "single.wav").string(),
                                   "--format", std::string(format), "--jobs", "2"});
        ASSERT_EQ(run.exit_code, 0) << run.standard_error;
        // One row for each of a.wav, disc 2/b.wav and single.wav; a fourth row would mean that
        // single.wav was done once for the folder and once for its own name.
        EXPECT_EQ(lines_of(run.standard_output).size(), 3u) << run.standard_output;
        const std::string extension = sonavel::constants::output_extension_for_format(
            sonavel::constants::output_format_of_input("", format));
        for (const char* stem : {"a", "disc 2/b", "single"}) {
            const std::string output =
                (folder / (stem + std::string("-Normalized") + extension)).string();
            // An assertion, because measuring a missing file would only add a confusing failure of
            // loudgain.
            ASSERT_TRUE(fs::exists(output)) << output;
            EXPECT_NEAR(measure_loudness(output).integrated_lufs, -16.0, 0.2) << output;
        }
    }
}

TEST(Cli, AnalyzePrintsOneRowPerFileAndLogsLikeTheWindow) {
    Desk desk;
    const std::string a = desk.song("a.wav", 6, 0.1, 1);
    const std::string b = desk.song("sub/b.wav", 6, 0.3, 2);
    const auto run = desk.run({"analyze", desk.music.string()});
    ASSERT_EQ(run.exit_code, 0) << run.standard_error;
    const auto rows = lines_of(run.standard_output);
    ASSERT_EQ(rows.size(), 2u) << run.standard_output;
    for (const auto& [file, row] : {std::pair{a, rows[0]}, std::pair{b, rows[1]}}) {
        const Loudness reference = measure_loudness(file);
        double lufs = 0, tp = 0, lra = 0, threshold = 0;
        ASSERT_EQ(std::sscanf(row.c_str(), "%lf LUFS %lf dBTP LRA %lf LU threshold %lf LUFS", &lufs,
                              &tp, &lra, &threshold),
                  4)
            << row;
        EXPECT_NEAR(lufs, reference.integrated_lufs, 0.05) << row;
        EXPECT_NEAR(tp, reference.true_peak_dbtp, 0.2) << row;
        // The relative gate lies 10 LU under the loudness of the blocks over
        // the absolute gate, which for steady noise is the loudness itself;
        // a threshold that was not read would show as -inf.
        EXPECT_TRUE(std::isfinite(threshold)) << row;
        EXPECT_NEAR(threshold, lufs - 10.0, 0.5) << row;
        EXPECT_TRUE(row.ends_with(file)) << row;
    }
    const std::string log = read_file(desk.program_folder / "analysis.log");
    EXPECT_NE(log.find("| Starting analyze batch ---"), std::string::npos) << log;
    EXPECT_NE(log.find("--- File: " + a + " ---"), std::string::npos) << log;
    // As the window logs it: ffmpeg's description of the input, then the
    // meter's figures.
    EXPECT_NE(log.find("Input #0, wav, from '" + a + "'"), std::string::npos) << log;
    EXPECT_NE(log.find("--> Measured: "), std::string::npos);
    EXPECT_NE(log.find("--> Levels: "), std::string::npos);
}

// Two desks, each with its own program copy and music folder, do the same work with one job and
// with two. The outputs must match byte for byte, so neither the number of jobs nor the folder may
// leave a trace in them.
TEST(Cli, TwoJobsGiveTheSameFilesAsOne) {
    Desk one, two;
    for (int i = 0; i < 4; ++i) {
        const std::string name = "song" + std::to_string(i) + ".wav";
        // The four songs differ in level and content, with amplitudes 0.05, 0.15, 0.25 and 0.35
        // and seeds 1 to 4, so that outputs swapped between parallel jobs would show as different
        // bytes.
        one.song(name, 5, 0.05 + 0.1 * i, i + 1);
        // Copied instead of generated a second time, so that both runs start from identical bytes.
        fs::copy_file(one.music / name, two.music / name);
    }
    // In the FLAC round the folders also hold the WAV outputs of the first round. Both desks hold
    // the same ones, and the checks look only at the names built from song0 to song3.
    for (const std::string format : {"WAV", "FLAC"}) {
        SCOPED_TRACE(format);
        ASSERT_EQ(
            one.run({"normalize", one.music.string(), "--format", format, "--jobs", "1"}).exit_code,
            0);
        ASSERT_EQ(
            two.run({"normalize", two.music.string(), "--format", format, "--jobs", "2"}).exit_code,
            0);
        const std::string extension = sonavel::constants::output_extension_for_format(
            sonavel::constants::output_format_of_input("", format));
        for (int i = 0; i < 4; ++i) {
            const std::string name = "song" + std::to_string(i) + "-Normalized" + extension;
            EXPECT_EQ(read_file(one.music / name), read_file(two.music / name)) << name;
            // Compared without a tolerance: equal bytes give the same reading.
            EXPECT_EQ(measure_loudness(one.music_file(name)).integrated_lufs,
                      measure_loudness(two.music_file(name)).integrated_lufs);
        }
    }
}

// Rows come in the order of the inputs whatever order the files end in: the
// fake ffmpeg keeps the first file's passes long, the second's short.
TEST(Cli, RowsComeInInputOrderWhenALaterFileEndsFirst) {
    // Both files run at once with --jobs 2, and the first is held up for 1.5 s, so the second has
    // long ended when the first does. Printing each row as its file ends would put second.wav on
    // top.
    Desk desk;
    const TempDir tools;
    // Every call of the fake ends with exit code 1, so neither file gets figures. That does not
    // matter here: a failed file still has its row, and the test looks at nothing but the order.
    const FakeProgram ffmpeg(tools.path(), std::string(constants::FFMPEG_EXECUTABLE_NAME),
                             {"if", "first.wav", "sleep", "1500", "end", "-", "exit", "1"});
    // Empty files will do, since the fake never decodes them; they only have to exist as inputs.
    write_file(desk.music / "first.wav", "");
    write_file(desk.music / "second.wav", "");
    // Started through run_program and not desk.run, which would add the folder of the real ffmpeg
    // to the command line.
    const auto run = run_program({desk.program.string(), "analyze", desk.music_file("first.wav"),
                                  desk.music_file("second.wav"), "--jobs", "2", "--ffmpeg",
                                  tools.path().string()});
    const auto rows = lines_of(run.standard_output);
    ASSERT_EQ(rows.size(), 2u) << run.standard_output;
    EXPECT_NE(rows[0].find("first.wav"), std::string::npos) << run.standard_output;
    EXPECT_NE(rows[1].find("second.wav"), std::string::npos) << run.standard_output;
}

// The same two files are normalized twice. The first run meets an output that is in the way of
// b.wav only and must do a.wav all the same; the second is told to replace what it finds.
TEST(Cli, ExistingOutputsAreSkippedUnlessOverwritten) {
    Desk desk;
    const std::string a = desk.song("a.wav");
    const std::string b = desk.song("b.wav", 6, 0.3, 2);
    const std::string old_output = desk.music_file("b-Normalized.mp3");
    // Plain text in place of audio makes it easy to tell whether the file was touched: it either
    // reads back as these words or it does not.
    write_file(old_output, "an older output");
    const auto run = desk.run({"normalize", a, b, "--format", "MP3"});
    EXPECT_EQ(run.exit_code, 0) << "a skipped file is no failure";
    EXPECT_EQ(read_file(old_output), "an older output");
    EXPECT_TRUE(fs::exists(desk.music_file("a-Normalized.mp3")));
    EXPECT_NE(run.standard_output.find("skipped  " + b), std::string::npos) << run.standard_output;

    // By now a-Normalized.mp3 exists as well, from the first run, so --overwrite has two outputs
    // to replace.
    const auto again = desk.run({"normalize", a, b, "--format", "MP3", "--overwrite"});
    EXPECT_EQ(again.exit_code, 0) << again.standard_error;
    EXPECT_NE(read_file(old_output), "an older output");
    // The new content must be real audio on target, not just something other than the old text.
    EXPECT_NEAR(measure_loudness(old_output).integrated_lufs, -16.0, 0.2);
}

// song.wav and song.mp3 differ only in their extension, which the output's name does not keep, so
// both lead to song-Normalized.wav. Exit code 2 tells such a refusal apart from 1, which stands
// for a run in which a file failed.
TEST(Cli, TwoInputsForOneOutputAreRefusedBeforeAnythingRuns) {
    Desk desk;
    desk.song("song.wav");
    make_audio({"-i", desk.music_file("song.wav"), "-c:a", "libmp3lame"},
               desk.music_file("song.mp3"));
    const auto run = desk.run({"normalize", desk.music.string()});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_NE(run.standard_error.find("would both be written to"), std::string::npos)
        << run.standard_error;
    // Checks that the refusal came before the first file was rendered, not when the second one
    // found its output taken.
    EXPECT_FALSE(fs::exists(desk.music_file("song-Normalized.wav")));
}

// One run with a file that succeeds, one that is skipped and one that fails is reported as JSON
// and then as CSV. Both reports are read into the same map of texts, so that one set of checks
// covers the two formats.
TEST(Cli, ReportsReadBack) {
    Desk desk;
    const std::string good = desk.song("good.wav", 5, 0.2, 1);
    const std::string broken = desk.music_file("broken.wav");
    write_file(broken, "not audio at all");
    const std::string skipped = desk.song("skipped.wav", 5, 0.1, 2);
    write_file(desk.music_file("skipped-Normalized.flac"), "kept");
    for (const std::string report : {"report.json", "report.csv"}) {
        SCOPED_TRACE(report);
        // Without this the CSV round would find the output of the JSON round and report good.wav
        // as skipped. In the first round there is nothing to remove, which fs::remove does not
        // treat as an error.
        fs::remove(desk.music_file("good-Normalized.flac"));
        const std::string report_path = (desk.dir.path() / report).string();
        // The broken file is named last and the skipped one in the middle, so the order checked
        // below is neither alphabetical nor grouped by outcome.
        const auto run = desk.run(
            {"normalize", good, skipped, broken, "--format", "FLAC", "--report", report_path});
        EXPECT_EQ(run.exit_code, 1) << "one file failed; the others were still done";
        EXPECT_TRUE(fs::exists(desk.music_file("good-Normalized.flac")));

        std::map<std::string, std::map<std::string, std::string>> rows;  // input -> column -> text
        std::vector<std::string> order;  // the inputs as the report lists them
        const std::string text = read_file(report_path);
        if (report.ends_with(".json")) {
            const auto json = nlohmann::json::parse(text);
            for (const auto& file : json.at("files")) {
                order.push_back(file.at("input").get<std::string>());
                auto& row = rows[order.back()];
                // Brings JSON values to the form a CSV field has: a string without its quotes,
                // null as an empty text, and a number as its digits, which std::stod can read back
                // below.
                for (const auto& [key, value] : file.items())
                    row[key] = value.is_string() ? value.get<std::string>()
                               : value.is_null() ? ""
                                                 : value.dump();
            }
        } else {
            // The first line names the columns, and each later line is split by position against
            // those names, so the test does not depend on the order of the columns.
            const auto lines = lines_of(text);
            ASSERT_GE(lines.size(), 1u);
            std::vector<std::string> columns;
            std::istringstream header(lines[0]);
            for (std::string column; std::getline(header, column, ',');) columns.push_back(column);
            // No field of these rows holds a comma or a quote.
            for (std::size_t i = 1; i < lines.size(); ++i) {
                // The extra comma closes the last field like all the others, so that an empty last
                // column is read as a field and not as the end of the text. With three columns,
                // "x,," becomes "x,,," and gives x and two empty texts.
                std::istringstream fields(lines[i] + ",");
                std::map<std::string, std::string> row;
                std::string field;
                for (const auto& column : columns) {
                    std::getline(fields, field, ',');
                    row[column] = field;
                }
                order.push_back(row["input"]);
                rows[row["input"]] = row;
            }
        }
        ASSERT_EQ(rows.size(), 3u) << text;
        EXPECT_EQ(order, (std::vector<std::string>{good, skipped, broken}))
            << "the order of the list, the skipped file in its place";
        EXPECT_EQ(rows[good]["status"], "done");
        EXPECT_EQ(rows[good]["output"], desk.music_file("good-Normalized.flac"));
        // The program's own figure for the output is held to the target more tightly than in the
        // tests that measure with loudgain, and the input's figure is compared with loudgain's
        // reading.
        EXPECT_NEAR(std::stod(rows[good]["output_lufs"]), -16.0, 0.05);
        EXPECT_NEAR(std::stod(rows[good]["input_lufs"]), measure_loudness(good).integrated_lufs,
                    0.05);
        EXPECT_FALSE(rows[good]["output_tp"].empty());
        EXPECT_FALSE(rows[good]["output_lra"].empty());
        EXPECT_EQ(rows[good]["mode"], "linear");
        EXPECT_EQ(rows[broken]["status"], "failed");
        EXPECT_FALSE(rows[broken]["error"].empty());
        // A failed file has no output to measure, so its loudness has to be empty and not a number
        // such as 0, which would read as a result.
        EXPECT_EQ(rows[broken]["output_lufs"], "");
        EXPECT_EQ(rows[skipped]["status"], "skipped");
    }
}

// Clicks over near-silence cannot reach -14 LUFS under the ceiling: with the
// limiter at its most, or held back on purpose (--peaks lower), the file is
// kept, but reported as a miss, as a check of it would fail, and the run ends
// with 1 so that a script does not take it for a hit.
TEST(Cli, FilesThatMissTheTargetAreReportedAsMisses) {
    Desk desk;
    const std::string good = desk.song("good.wav", 5, 0.2, 1);
    const std::string clicks = desk.music_file("clicks.wav");
    make_signal("0.005*(2*random(0)-1)+0.99*lt(mod(t,0.5),0.0005)", 44100, 8, "pcm_s16le", clicks);
    const struct {
        std::string settings;  // the peak handling in options.ini; "": none
        std::string peaks;     // --peaks; "": not given
        std::string status;
        std::string gain;
        int exit_code;
    } cases[] = {
        {"", "limit", "off-target", "limited", 1},
        {"", "lower", "off-target", "lowered", 1},
        {"lower", "", "off-target", "lowered", 1},
        {"lower", "limit", "off-target", "limited", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("settings " + c.settings + ", --peaks " + c.peaks);
        fs::remove(desk.program_folder / "options.ini");
        if (!c.settings.empty())
            write_file(desk.program_folder / "options.ini",
                       "[Settings]\npeak_handling = " + c.settings + "\n");
        const std::string report =
            (desk.dir.path() / (c.settings + "-" + c.peaks + ".json")).string();
        std::vector<std::string> arguments{"normalize", good, clicks,        "--lufs",   "-14",
                                           "--tp",      "-1", "--overwrite", "--report", report};
        if (!c.peaks.empty()) arguments.insert(arguments.end(), {"--peaks", c.peaks});
        const auto run = desk.run(arguments);
        EXPECT_EQ(run.exit_code, c.exit_code) << run.standard_output << run.standard_error;
        const auto rows = lines_of(run.standard_output);
        ASSERT_EQ(rows.size(), 2u) << run.standard_output;
        EXPECT_TRUE(rows[0].starts_with("done ")) << rows[0];
        EXPECT_TRUE(rows[1].starts_with(c.status + " ")) << rows[1];
        const auto files = nlohmann::json::parse(read_file(report)).at("files");
        ASSERT_EQ(files.size(), 2u);
        EXPECT_EQ(files[1].at("status"), c.status);
        EXPECT_EQ(files[1].at("mode"), c.gain);
        if (c.status == "off-target") {
            EXPECT_TRUE(files[1].at("error").get<std::string>().starts_with(
                "clicks.wav is off target: its loudness misses by -"))
                << files[1].at("error");
            EXPECT_NE(run.standard_error.find("1 off target"), std::string::npos)
                << run.standard_error;
        }
        EXPECT_LT(measure_loudness(desk.music_file("clicks-Normalized.wav")).integrated_lufs,
                  -14.5);
    }
}

// The report's folder is there when the run starts (one that is not is
// refused up front) and gone by its end.
TEST(Cli, AReportThatCannotBeWrittenFailsTheRunButNotTheFiles) {
    Desk desk;
    const std::string song = desk.song("song.wav", 2);
    const fs::path folder = desk.dir.path() / "reports";
    fs::create_directories(folder);
    const std::string report = (folder / "report.csv").string();
    const fs::path tools =
        ffmpeg_that_first(desk.dir.path() / "tools", "rmdir '" + folder.string() + "'");
    const auto run = desk.run({"normalize", song, "--report", report, "--ffmpeg", tools.string()},
                              /*with_ffmpeg=*/false);
    EXPECT_EQ(run.exit_code, 1) << "a script must not take the run for a success";
    EXPECT_NE(run.standard_error.find(report), std::string::npos) << run.standard_error;
    EXPECT_TRUE(fs::exists(desk.music_file("song-Normalized.wav"))) << "the file was done";
    EXPECT_NE(run.standard_output.find("done "), std::string::npos) << run.standard_output;
}

// Ctrl-C with one file at a time: the signal comes from the fake ffmpeg's
// first call, the first pass of the first file, so that it falls between
// that file's two passes whatever the timing. The second pass never starts,
// nor do the later files, and the report still names every file.
TEST(Cli, InterruptBetweenTwoPassesStartsNothingMoreAndReportsEveryFile) {
    Desk desk;
    const TempDir tools;
    // The meter pass of a linear normalization ends well after the
    // interrupt; its render is never started.
    const FakeProgram ffmpeg(
        tools.path(), std::string(constants::FFMPEG_EXECUTABLE_NAME),
        {"meter", "I=-20.306 LRA=6.789 TP=-3.516", "interrupt", "-", "exit", "0"});
    std::vector<std::string> arguments{desk.program.string(), "normalize"};
    for (const char* name : {"a.wav", "b.wav", "c.wav"}) {
        write_file(desk.music / name, "");
        arguments.push_back(desk.music_file(name));
    }
    const std::string report = (desk.dir.path() / "report.json").string();
    arguments.insert(arguments.end(), {"--mode", "linear", "--jobs", "1", "--report", report,
                                       "--ffmpeg", tools.path().string()});
    const auto run = run_program(arguments);

    EXPECT_EQ(run.exit_code, 130) << run.standard_output << run.standard_error;
    EXPECT_EQ(ffmpeg.calls().size(), 1u) << "no render, no later file";
    const auto json = nlohmann::json::parse(read_file(report));
    ASSERT_EQ(json.at("files").size(), 3u) << json.dump(1);
    EXPECT_EQ(json["files"][0].at("status"), "interrupted");
    for (const int later : {1, 2}) {
        EXPECT_EQ(json["files"][later].at("status"), "not-run") << later;
        EXPECT_EQ(json["files"][later].at("error"), "not started: interrupted");
    }
    EXPECT_NE(run.standard_error.find("1 interrupted, 2 not started in "), std::string::npos)
        << run.standard_error;
}

// The counts of a closing line, before its " in 00:03": "2 done, 1 skipped"
// -> {2, 1}.
std::vector<std::size_t> counts_of(const std::string& closing) {
    std::vector<std::size_t> counts;
    std::istringstream words(closing.substr(0, closing.find(" in ")));
    for (std::string word; words >> word;)
        if (word.find_first_not_of("0123456789") == std::string::npos)
            counts.push_back(std::stoul(word));
    return counts;
}

// Ctrl-C in the middle of a batch, one file at a time: the fifth file's
// first pass sends it (a stand-in that then becomes the real ffmpeg), after
// two files were done, one failed and one was skipped before the run. The
// files never started are named in one line, not a row each; the closing
// counts take in every file listed, the one cut off too; and no row says
// "interrupted" twice.
TEST(Cli, AnInterruptEndsInOneLineForTheFilesNotStartedAndCountsEveryFile) {
    Desk desk;
    const TempDir tools;
    const FakeProgram ffmpeg(tools.path(), std::string(constants::FFMPEG_EXECUTABLE_NAME),
                             {"if", "05.wav", "interrupt", "-", "end", "-", "exec", FFMPEG});
    fs::create_symlink(FFPROBE, tools.path() / constants::FFPROBE_EXECUTABLE_NAME);
    std::vector<std::string> arguments{desk.program.string(), "normalize"};
    const auto name_of = [](int i) { return (i < 10 ? "0" : "") + std::to_string(i) + ".wav"; };
    for (int i = 1; i <= 12; ++i) {
        if (i == 3)
            write_file(desk.music / name_of(i), "not a recording");
        else
            desk.song(name_of(i), 1, 0.2, i);
        arguments.push_back(desk.music_file(name_of(i)));
    }
    // Left alone before the run: its output is there, and no --overwrite.
    write_file(desk.music / "04-Normalized.wav", "old output");
    arguments.insert(arguments.end(), {"--jobs", "1", "--ffmpeg", tools.path().string()});
    const auto run = run_program(arguments);

    EXPECT_EQ(run.exit_code, 130) << run.standard_output << run.standard_error;
    const auto rows = lines_of(run.standard_output);
    EXPECT_EQ(std::count(rows.begin(), rows.end(), "7 files not started"), 1)
        << run.standard_output;
    for (int i = 6; i <= 12; ++i)
        EXPECT_EQ(run.standard_output.find(name_of(i)), std::string::npos)
            << name_of(i) << " has no row of its own";
    EXPECT_EQ(std::count(rows.begin(), rows.end(), "interrupted " + desk.music_file("05.wav")), 1)
        << run.standard_output;
    const auto messages = lines_of(run.standard_error);
    ASSERT_FALSE(messages.empty());
    const std::string closing = messages.back();
    EXPECT_TRUE(
        closing.starts_with("2 done, 1 skipped, 1 failed, 1 interrupted, 7 not started in "))
        << closing;
    const auto counts = counts_of(closing);
    EXPECT_EQ(std::accumulate(counts.begin(), counts.end(), std::size_t{0}), 12u)
        << "every listed file in one count: " << closing;
}

// Without --jobs the settings' number of files at once holds: with one at a
// time, the first file's work ends before the second's begins, although
// the first takes its time and the machine has cores to spare.
TEST(Cli, TheSettingsNumberOfFilesAtOnceHoldsWithoutJobs) {
    // The fake notes when its work on each file begins and ends. Run side by side, the second file
    // would write both its notes while the first is still asleep, and they would land between
    // "first begins" and "first ends".
    Desk desk;
    const TempDir tools;
    const FakeProgram ffmpeg(
        tools.path(), std::string(constants::FFMPEG_EXECUTABLE_NAME),
        {"if", "first.wav", "note", "first begins", "sleep", "1500", "note", "first ends", "exit",
         "1", "if", "second.wav", "note", "second begins", "note", "second ends", "exit", "1"});
    // Must be in place before the program starts. The command line below has no --jobs, so this
    // setting alone decides.
    write_file(desk.program_folder / "options.ini", "[Settings]\nparallel_files = 1\n");
    std::vector<std::string> arguments{desk.program.string(), "analyze"};
    for (const char* name : {"first.wav", "second.wav"}) {
        write_file(desk.music / name, "");
        arguments.push_back(desk.music_file(name));
    }
    arguments.insert(arguments.end(), {"--ffmpeg", tools.path().string()});
    const auto run = run_program(arguments);
    EXPECT_EQ(run.exit_code, 1) << "the fake fails both files";
    EXPECT_EQ(ffmpeg.notes(), (std::vector<std::string>{"first begins", "first ends",
                                                        "second begins", "second ends"}));
}

TEST(Cli, VerboseShowsFfmpegLinesAfterTheFileName) {
    Desk desk;
    const std::string song = desk.song("tune.wav", 2);
    const auto quiet = desk.run({"analyze", song});
    EXPECT_EQ(quiet.standard_error.find("[tune.wav] "), std::string::npos) << quiet.standard_error;
    const auto verbose = desk.run({"analyze", song, "--verbose"});
    ASSERT_EQ(verbose.exit_code, 0);
    EXPECT_NE(verbose.standard_error.find("[tune.wav]   Stream #0:0: Audio: "), std::string::npos)
        << verbose.standard_error;
    EXPECT_NE(verbose.standard_error.find("[tune.wav] --> Measured: "), std::string::npos);
}

// The broken file comes first and only one job runs, so the good file cannot have started before
// the failure is known. Both runs end with 1; what differs is whether the good file was done.
TEST(Cli, FailFastStartsNoMoreFilesAfterAFailure) {
    Desk desk;
    const std::string broken = desk.music_file("broken.wav");
    write_file(broken, "not audio");
    const std::string good = desk.song("good.wav", 2);
    // The order matters: the run with --fail-fast has to come first, because the other one leaves
    // good-Normalized.wav behind, and the file would then exist in both rounds.
    for (const bool fail_fast : {true, false}) {
        std::vector<std::string> arguments{"normalize", broken, good, "--jobs", "1"};
        if (fail_fast) arguments.push_back("--fail-fast");
        const auto run = desk.run(arguments);
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(fs::exists(desk.music_file("good-Normalized.wav")), !fail_fast);
    }
}

// Each command line has one mistake. The message has to begin with the option it concerns, or with
// PATH for an input, take up a single line and come with exit code 2, so that a script can tell a
// bad call from a failed file.
TEST(Cli, UsageErrorsExitWithTwo) {
    Desk desk;
    const std::string song = desk.song("a.wav", 1);
    const struct {
        std::vector<std::string> arguments;
        std::string error;
    } cases[] = {
        {{"normalize", song, "--format", "WMA"}, "sonavel-cli: --format: "},
        {{"normalize", song, "--mode", "loud"}, "sonavel-cli: --mode: "},
        {{"normalize", song, "--lufs", "-14,5"}, "sonavel-cli: --lufs: "},
        {{"normalize", song, "--lufs", "-71"}, "sonavel-cli: --lufs: "},
        {{"normalize", song, "--tp", "-10"}, "sonavel-cli: --tp: "},
        {{"normalize", desk.music_file("missing.wav")}, "sonavel-cli: PATH: "},
        {{"normalize", song, "--ffmpeg", desk.music.string()}, "sonavel-cli: --ffmpeg: "},
    };
    for (const auto& c : cases) {
        // The last argument is the faulty value in each of the cases, so it is enough to name the
        // case when a check fails.
        SCOPED_TRACE(c.arguments.back());
        std::vector<std::string> arguments = c.arguments;
        // desk.run is not used here because it would append a second --ffmpeg, while the last case
        // is about the value given to that very option.
        arguments.insert(arguments.begin(), desk.program.string());
        const auto run = run_program(arguments);
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_TRUE(run.standard_error.starts_with(c.error)) << run.standard_error;
        EXPECT_EQ(lines_of(run.standard_error).size(), 1u) << run.standard_error;
    }
    // Without --ffmpeg the settings beside the program decide.
    write_file(desk.program_folder / "options.ini",
               "[Settings]\nffmpeg_path = " + desk.music.string() + "\n");
    // The music folder holds no ffmpeg, so the path from the settings is refused just as a wrong
    // --ffmpeg is, and the message still names the option that would put it right.
    const auto run = desk.run({"normalize", song}, /*with_ffmpeg=*/false);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_NE(run.standard_error.find("--ffmpeg"), std::string::npos) << run.standard_error;
}

// A folder with nothing to do in it is said, and fails, as a mistyped one
// would otherwise pass as "0 done".
TEST(Cli, NamedFoldersWithoutAudioFilesAreSaidAndFail) {
    Desk desk;
    const fs::path empty = desk.dir.path() / "empty";
    const fs::path notes = desk.dir.path() / "notes";
    fs::create_directories(empty);
    fs::create_directories(notes / "deeper");
    write_file(notes / "notes.txt", "not a sound");
    write_file(notes / "deeper" / "cover.jpg", "not a sound either");
    for (const std::string command : {"normalize", "analyze", "check"}) {
        const auto run = desk.run({command, empty.string(), notes.string()});
        EXPECT_EQ(run.exit_code, 1) << command;
        EXPECT_EQ(run.standard_error, "sonavel-cli: no audio or video files found in \"" +
                                          empty.string() + "\", \"" + notes.string() + "\"\n")
            << command;
        EXPECT_EQ(run.standard_output, "") << command;
    }
    // A folder that has one is run as ever, the empty one beside it said
    // nothing of.
    desk.song("a.wav", 1);
    const auto run = desk.run({"analyze", empty.string(), desk.music.string()});
    EXPECT_EQ(run.exit_code, 0) << run.standard_error;
    EXPECT_EQ(run.standard_error.find("no audio"), std::string::npos) << run.standard_error;
}

// A specification's channels are written, over the settings' choice, and
// a command line that asks for others is refused: either would make an
// output that fails the specification it was made for.
TEST(Cli, ASpecificationsChannelsAreWrittenWhateverTheSettingsSay) {
    Desk desk;
    const std::string song = desk.song("song.wav", 3);
    fs::create_directories(desk.program_folder / "specifications");
    write_file(desk.program_folder / "specifications" / "talk.ini",
               "[talk]\ntitle = Talk radio\ntarget = -18\nceiling = -2\nchannels = 1\n");
    write_file(desk.program_folder / "options.ini", "[Settings]\nchannels = 2\n");
    const auto run = desk.run({"normalize", song, "--spec", "talk"});
    ASSERT_EQ(run.exit_code, 0) << run.standard_output << run.standard_error;
    const std::string output = desk.music_file("song-Normalized.wav");
    EXPECT_EQ(probe(output).at("channels"), "1");
    EXPECT_EQ(desk.run({"check", output, "--spec", "talk"}).exit_code, 0);

    const auto refused = desk.run({"normalize", song, "--spec", "talk", "--channels", "stereo"});
    EXPECT_EQ(refused.exit_code, 2);
    EXPECT_EQ(refused.standard_error,
              "sonavel-cli: --channels: --spec talk writes 1 channel; leave --channels out, or "
              "give --spec custom\n");
}

// The ids of running processes whose command line mentions `text`.
std::vector<std::string> processes_mentioning(const std::string& text) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        // /proc also has entries such as "self" and "meminfo"; only the names made up of digits
        // alone are processes.
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        // A path is a good text to look for, because it lies within one argument and does not
        // depend on how the arguments are separated.
        const std::string cmdline = proc_text(entry.path() / "cmdline");
        if (cmdline.find(text) != std::string::npos) found.push_back(pid);
    }
    return found;
}

// Four songs of a minute each with two jobs leave files running and files waiting when the signal
// comes. Afterwards no child process and no temporary file may be left, the earlier outputs must
// be intact, and the report must account for all four.
TEST(Cli, InterruptEndsEveryChildAndKeepsTheOldOutputs) {
    Desk desk;
    std::vector<std::string> inputs, outputs;
    for (int i = 0; i < 4; ++i) {
        inputs.push_back(desk.song("long" + std::to_string(i) + ".wav", 60, 0.2, i + 1));
        outputs.push_back(desk.music_file("long" + std::to_string(i) + "-Normalized.wav"));
        // A different text for each output shows whether one was replaced, cut short or swapped.
        // --overwrite below is what makes the program render at all with these files in the way.
        write_file(outputs.back(), "old output " + std::to_string(i));
    }
    const std::string report = (desk.dir.path() / "report.json").string();
    platform::StartError error;
    std::vector<std::string> command{desk.program.string(), "normalize"};
    command.insert(command.end(), inputs.begin(), inputs.end());
    command.insert(command.end(),
                   {"--jobs", "2", "--overwrite", "--report", report, "--ffmpeg", FFMPEG_DIR});
    // Started without waiting for its end, unlike with run_program, because the test has to send
    // the signal while the program is at work.
    const auto cli = platform::ChildProcess::start(command, platform::StdoutMode::capture, error);
    ASSERT_TRUE(cli) << error.message;
    // Standard output is a pipe here. Reading it all the time keeps the program from blocking on a
    // full pipe, which would leave wait() below without an end.
    std::thread drain([&] { cli->read_all(); });
    // Interrupt while renders write their temporary files.
    const auto temporary_files = [&] {
        // Looks in the music folder itself, where the outputs go, for names that contain ".temp".
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(desk.music))
            if (entry.path().filename().string().find(".temp") != std::string::npos)
                found.push_back(entry.path().string());
        return found;
    };
    // The result is kept and asserted only after the join. An assertion here would leave the
    // function with the thread still joinable, and destroying such a std::thread ends the whole
    // test program.
    const bool rendering = eventually([&] { return !temporary_files().empty(); });
    ::kill(static_cast<pid_t>(cli->pid()), SIGINT);
    const int exit_code = cli->wait();
    drain.join();
    ASSERT_TRUE(rendering);

    EXPECT_EQ(exit_code, 130);
    // The inputs lie in the music folder, so any ffmpeg still working on them would have its path
    // on the command line. The program itself has it there too, but has been waited for by now.
    EXPECT_TRUE(processes_mentioning(desk.music.string()).empty()) << "no ffmpeg is left";
    EXPECT_TRUE(temporary_files().empty());
    // An interrupted render may only have written to its temporary file; the output keeps its old
    // text until a finished render takes its place.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(read_file(outputs[i]), "old output " + std::to_string(i));
    const auto json = nlohmann::json::parse(read_file(report));
    ASSERT_EQ(json.at("files").size(), 4u) << "every file, run or not";
    std::size_t interrupted = 0;
    for (const auto& file : json["files"]) {
        // The comparison counts as 1 or 0. How many files were running when the signal came
        // depends on timing, so the check after the loop asks for at least one and not for exactly
        // two.
        interrupted += file.at("status") == "interrupted";
        EXPECT_TRUE(file.at("status") == "interrupted" || file.at("status") == "not-run")
            << file.dump();
    }
    EXPECT_GE(interrupted, 1u) << "the files that were running";
}

// A track of an album as a recording behaves: a quiet bed, drum-like hits
// that stand about 16 dB over its loudness, a second of digital silence
// first and a fade at the end; brought to `lufs` (as loudgain measures it)
// by one gain, 24-bit so that no level clips.
std::string album_track(const fs::path& path, int seed, double lufs) {
    // Works in two steps: the signal is written to a raw file and measured, then written again
    // with the gain that brings it to `lufs`.
    fs::create_directories(path.parent_path());
    const std::string raw = path.string() + ".raw.wav";
    // The time between hits depends on the seed, so the tracks differ in rhythm as well as in
    // noise: 0.57 s for seed 1 and 1.2 s for seed 10.
    const std::string period = std::to_string(0.5 + 0.07 * seed);
    // amix with normalize=0 adds the two sources without scaling them down. The fade runs from 13
    // s to the end at 16 s, and adelay comes after it and puts one second of silence in front, for
    // 17 s in all. The right channel is the left at 0.9, so the two are not identical.
    make_audio({"-f", "lavfi", "-i",
                "anoisesrc=color=pink:seed=" + std::to_string(seed) +
                    ":amplitude=0.06:sample_rate=44100:duration=16",
                "-f", "lavfi", "-i",
                "aevalsrc=exprs='0.5*exp(-25*mod(t," + period +
                    "))*sin(2*PI*110*t)+"
                    "0.25*exp(-60*mod(t+0.3,1.2))*(2*random(" +
                    std::to_string(seed) + ")-1)':s=44100:d=16",
                "-filter_complex",
                "[0][1]amix=inputs=2:normalize=0,afade=t=out:st=13:d=3,adelay=1000:all=1,"
                "pan=stereo|c0=c0|c1=0.9*c0",
                "-c:a", "pcm_s24le"},
               raw);
    // A fixed gain moves the loudness by the same number of dB: a raw file at -24.5 LUFS that
    // should be at -20 gets 4.5 dB.
    const double gain = lufs - measure_loudness(raw).integrated_lufs;
    make_audio({"-i", raw, "-af", "volume=" + std::to_string(gain) + "dB", "-c:a", "pcm_s24le"},
               path.string());
    // Has to go before the test runs the program, or a walk of the folder would take the raw file
    // for another track of the album.
    fs::remove(raw);
    return path.string();
}

// Asks the program's own naming function where each output goes. The result is in the order of the
// inputs, so outputs[i] belongs to inputs[i]; whether the files exist is not checked.
std::vector<std::string> outputs_of(const std::vector<std::string>& inputs,
                                    const std::string& format) {
    std::vector<std::string> outputs;
    for (const auto& input : inputs) outputs.push_back(batch::output_path_for(input, format));
    return outputs;
}

// The inputs are measured once, singly and as an album, and each format is then held against those
// readings: the steps between the tracks must stay, and the album as a whole must reach -26 LUFS.
TEST(CliAlbum, KeepsTheLevelsBetweenTracksAndBringsTheAlbumToTheTarget) {
    Desk desk;
    // Three tracks 6 LU apart, the loudest peaking about 1 dB under full
    // scale; together about -23 LUFS, so that the album's gain down to -26
    // leaves every peak under the ceiling.
    const std::vector<std::string> tracks{album_track(desk.music / "01.wav", 1, -20),
                                          album_track(desk.music / "02.wav", 2, -26),
                                          album_track(desk.music / "03.wav", 3, -32)};
    std::vector<Loudness> inputs;
    for (const auto& track : tracks) inputs.push_back(measure_loudness(track));
    const Loudness input_album = measure_album(tracks);

    const struct {
        const char* format;
        // Wider for MP3 and OGG, since lossy coding shifts the level of each track a little.
        double tolerance;  // of the differences between tracks, LU
    } cases[] = {{"WAV", 0.05}, {"FLAC", 0.05}, {"MP3", 0.2}, {"OGG", 0.2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        const fs::path report = desk.dir.path() / (std::string(c.format) + ".json");
        // The tracks by name: the folder holds the outputs of the other formats.
        const auto run = desk.run({"normalize", tracks[0], tracks[1], tracks[2], "--album",
                                   "--lufs", "-26", "--tp", "-1", "--format", c.format,
                                   "--overwrite", "--report", report.string(), "--jobs", "2"});
        ASSERT_EQ(run.exit_code, 0) << run.standard_output << run.standard_error;

        const auto outputs = outputs_of(tracks, c.format);
        std::vector<Loudness> written;
        for (const auto& output : outputs) written.push_back(measure_loudness(output));
        // Compares steps and not levels. If the second track is 6 LU under the first before the
        // run, it must be 6 LU under it afterwards, whatever gain the album was given.
        for (std::size_t i = 1; i < tracks.size(); ++i)
            EXPECT_NEAR(written[i].integrated_lufs - written[0].integrated_lufs,
                        inputs[i].integrated_lufs - inputs[0].integrated_lufs, c.tolerance)
                << "track " << i + 1 << " against the first";
        EXPECT_NEAR(measure_album(outputs).integrated_lufs, -26.0, 0.2)
            << "the album played back to back";

        const auto rows = report_rows(report);
        ASSERT_EQ(rows.size(), 3u);
        for (const auto& track : tracks) {
            const auto& row = rows.at(track);
            EXPECT_EQ(row.at("status"), "done");
            EXPECT_EQ(row.at("mode"), "linear");
            // Compared exactly: each track must carry the one figure worked out for the album, not
            // one of its own that happens to be close.
            EXPECT_EQ(row.at("album_gain_db"), rows.at(tracks[0]).at("album_gain_db"))
                << "one gain for the album";
        }
        // The lossy formats are metered at 48 kHz, as they are written.
        if (std::string(c.format) == "WAV") {
            EXPECT_NEAR(rows.at(tracks[0]).at("album_lufs").get<double>(),
                        input_album.integrated_lufs, 0.05);
        }
        // One line before the album's first track, in the log.
        const std::string log = read_file(desk.program_folder / "normalization.log");
        // The count has to be 1 in each of the four rounds, although they share one program
        // folder, so the log may hold no album line but that of the latest run.
        EXPECT_EQ(count_of(log, "--> Album: 3 files in " + desk.music.string() + ", "), 1u)
            << log.substr(0, 400);
        EXPECT_LT(log.find("--> Album: "), log.find("--- File: " + tracks[1]));
    }
}

// Folder B lies inside A, and only A is named. The walk must find all three tracks, yet group them
// by the folder that directly holds them: two in A and one in A/B.
TEST(CliAlbum, EachFolderIsAnAlbumOfItsOwn) {
    Desk desk;
    const std::vector<std::string> first{album_track(desk.music / "A" / "1.wav", 4, -18),
                                         album_track(desk.music / "A" / "2.wav", 5, -24)};
    const std::vector<std::string> second{album_track(desk.music / "A" / "B" / "1.wav", 6, -30)};
    const fs::path report = desk.dir.path() / "albums.json";
    const auto run = desk.run({"normalize", (desk.music / "A").string(), "--album", "--lufs", "-23",
                               "--tp", "-1", "--report", report.string()});
    ASSERT_EQ(run.exit_code, 0) << run.standard_output << run.standard_error;

    const auto rows = report_rows(report);
    ASSERT_EQ(rows.size(), 3u);
    for (const auto& [album, tracks] : {std::pair{"A", first}, std::pair{"A/B", second}}) {
        SCOPED_TRACE(album);
        // Each row must carry the loudness of its album, not that of its track. In A the tracks
        // are 6 LU apart, so a track's own figure would miss by far more than 0.05.
        const double loudness = measure_album(tracks).integrated_lufs;
        for (const auto& track : tracks)
            EXPECT_NEAR(rows.at(track).at("album_lufs").get<double>(), loudness, 0.05);
    }
    // The single track goes from -30 to -23 LUFS, a gain of 7 dB. Its hits stand about 16 dB over
    // its loudness, so they end near -7 dBTP, well under the ceiling of -1.
    EXPECT_NEAR(measure_loudness(batch::output_path_for(second[0], "WAV")).integrated_lufs, -23.0,
                0.1)
        << "an album of one track lands on the target";
    const std::string log = read_file(desk.program_folder / "normalization.log");
    // Two files, not three: the track in the subfolder must not be counted with its parent. The
    // next check also covers the singular "1 file".
    EXPECT_EQ(count_of(log, "--> Album: 2 files in "), 1u);
    EXPECT_EQ(count_of(log, "--> Album: 1 file in "), 1u);
    // The rows on standard output carry the album's figures too.
    EXPECT_NE(run.standard_output.find("album "), std::string::npos) << run.standard_output;
}

// With "lower" the loudest peak sets the gain for the whole album. From about -0.1 to -1 dBTP that
// is some -0.9 dB, so the first track ends near -17.1 LUFS and the album stays under the -14 it
// was asked for, which is why the target itself is not checked.
TEST(CliAlbum, LowerSetsTheAlbumsHighestPeakAtTheCeiling) {
    Desk desk;
    // The first track peaks at -0.1 dBTP: the album's gain up to -14 LUFS
    // would take it over 4 dB past the ceiling.
    const std::string loud = album_track(desk.music / "1.wav", 7, -16.2);
    const std::vector<std::string> tracks{loud, album_track(desk.music / "2.wav", 8, -22),
                                          album_track(desk.music / "3.wav", 9, -28)};
    std::vector<Loudness> inputs;
    for (const auto& track : tracks) inputs.push_back(measure_loudness(track));
    // The test only means something if the first track starts above the ceiling, so this is
    // asserted before the program runs.
    ASSERT_GT(inputs[0].true_peak_dbtp, -1.0);

    const auto run = desk.run({"normalize", desk.music.string(), "--album", "--lufs", "-14", "--tp",
                               "-1", "--peaks", "lower"});
    ASSERT_EQ(run.exit_code, 0) << run.standard_output << run.standard_error;
    std::vector<Loudness> written;
    for (const auto& output : outputs_of(tracks, "WAV"))
        written.push_back(measure_loudness(output));
    EXPECT_NEAR(written[0].true_peak_dbtp, -1.0, 0.1) << "the loudest peak at the ceiling";
    // The quieter tracks have room under the ceiling, but must come down by the same amount as the
    // first, or the steps between them would change.
    for (std::size_t i = 1; i < tracks.size(); ++i)
        EXPECT_NEAR(written[i].integrated_lufs - written[0].integrated_lufs,
                    inputs[i].integrated_lufs - inputs[0].integrated_lufs, 0.05);
}

// Runs an analysis over an album of two tracks and a silent one in a subfolder, then reads the
// album's figures back from the report and from the text of the log.
TEST(CliAlbum, AnAnalysisPrintsEachAlbumsFigures) {
    Desk desk;
    const std::vector<std::string> tracks{album_track(desk.music / "1.wav", 10, -20),
                                          album_track(desk.music / "2.wav", 11, -26)};
    // A folder of digital silence is an album without figures.
    const fs::path silence = desk.music / "silence" / "s.wav";
    // make_signal does not make the folder, and ffmpeg cannot write into one that is missing.
    fs::create_directories(silence.parent_path());
    make_signal("0", 44100, 5, "pcm_s16le", silence.string());
    const fs::path report = desk.dir.path() / "analysis.json";
    const auto run = desk.run(
        {"analyze", desk.music.string(), "--album", "--lufs", "-23", "--report", report.string()});
    ASSERT_EQ(run.exit_code, 0) << run.standard_output << run.standard_error;
    const auto rows = report_rows(report);
    // Digital silence has no integrated loudness, so the report must hold null here and not a
    // number.
    EXPECT_TRUE(rows.at(silence.string()).at("album_lufs").is_null());
    EXPECT_FALSE(rows.at(tracks[0]).at("album_lufs").is_null());

    const Loudness album = measure_album(tracks);
    const std::string log = read_file(desk.program_folder / "analysis.log");
    EXPECT_EQ(count_of(log, "--> Album: "), 1u) << "none for the silent folder";
    const auto line = log.find("--> Album: 2 files in " + desk.music.string() + ", ");
    ASSERT_NE(line, std::string::npos) << log;
    // An album's figures can only be known once its last file has been measured, so its line
    // follows the files here.
    EXPECT_GT(line, log.find("--- File: " + tracks[1])) << "after the album's last file";
    // Reads the number after the first ", " of the album line; std::stod stops by itself at the
    // unit. This relies on the folder's path holding no comma followed by a space.
    const double measured = std::stod(log.substr(log.find(", ", line) + 2));
    EXPECT_NEAR(measured, album.integrated_lufs, 0.05);
    const auto gain = log.find("; gain ", line);
    ASSERT_NE(gain, std::string::npos);
    // The 7 skips the length of "; gain ". The gain is the target less the loudness, so -21.40
    // LUFS must show a gain of -1.60 dB; the tolerance leaves room for the rounding of the printed
    // figures.
    EXPECT_NEAR(std::stod(log.substr(gain + 7)), -23.0 - measured, 0.011);
}

}  // namespace
}  // namespace sonavel::testing
