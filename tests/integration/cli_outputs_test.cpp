// sonavel-cli with outputs in a folder of the user's choice, files already
// on target left at their level, and outputs that are up to date skipped,
// with the real FFmpeg programs.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "core/constants.h"
#include "integration/audio_fixtures.h"
#include "integration/cli_desk.h"
#include "support/fake_program.h"
#include "support/temp_dir.h"

namespace sonavel::testing {
namespace {

namespace fs = std::filesystem;

// An artist/album tree listed as one folder: the outputs mirror it below the
// output folder, with or without "-Normalized", and the inputs stay as they
// were, with nothing written beside them.
TEST(CliOutputs, ATreeListedAsAFolderIsMirroredBelowTheOutputFolder) {
    Desk desk;
    const std::vector<std::string> inputs{desk.song("Artist/Album/01 Intro.wav", 3, 0.1, 1),
                                          desk.song("Artist/Album/02 Song.wav", 3, 0.3, 2),
                                          desk.song("Artist/Single.wav", 3, 0.2, 3)};
    std::vector<std::string> bytes;
    for (const auto& input : inputs) bytes.push_back(read_file(input));
    const struct {
        const char* folder;
        std::vector<std::string> extra;
        std::vector<std::string> written;
    } cases[] = {
        {"out",
         {},
         {"Artist/Album/01 Intro-Normalized.wav", "Artist/Album/02 Song-Normalized.wav",
          "Artist/Single-Normalized.wav"}},
        {"phone",
         {"--keep-names", "--format", "MP3"},
         {"Artist/Album/01 Intro.mp3", "Artist/Album/02 Song.mp3", "Artist/Single.mp3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        const fs::path out = desk.dir.path() / c.folder / "deeper";  // made as needed
        std::vector<std::string> arguments{"normalize", desk.music.string(), "--output-dir",
                                           out.string()};
        arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
        const auto run = desk.run(arguments);
        ASSERT_EQ(run.exit_code, 0) << run.standard_output << run.standard_error;
        EXPECT_EQ(files_below(out), c.written);
        for (const auto& written : c.written)
            EXPECT_NEAR(measure_loudness((out / written).string()).integrated_lufs, -16.0, 0.2)
                << written;
    }
    EXPECT_EQ(files_below(desk.music),
              (std::vector<std::string>{"Artist/Album/01 Intro.wav", "Artist/Album/02 Song.wav",
                                        "Artist/Single.wav"}))
        << "nothing beside the inputs";
    for (std::size_t i = 0; i < inputs.size(); ++i)
        EXPECT_TRUE(read_file(inputs[i]) == bytes[i]) << inputs[i];
}

// Running the folder again after adding a file renders only the new one:
// the others are up to date (newer than their inputs, made with the same
// settings). Other settings, or a changed input, render again.
TEST(CliOutputs, SkipExistingRendersOnlyWhatIsNotUpToDate) {
    Desk desk;
    const std::string first = desk.song("a.wav", 3, 0.2, 1);
    desk.song("b.wav", 3, 0.3, 2);
    const fs::path out = desk.dir.path() / "out";
    const fs::path report = desk.dir.path() / "report.json";
    const auto run = [&](std::vector<std::string> more) {
        std::vector<std::string> arguments{"normalize",    desk.music.string(), "--output-dir",
                                           out.string(),   "--skip-existing",   "--report",
                                           report.string()};
        arguments.insert(arguments.end(), more.begin(), more.end());
        const auto result = desk.run(arguments);
        EXPECT_EQ(result.exit_code, 0) << result.standard_output << result.standard_error;
        std::map<std::string, std::string> statuses;  // input name -> status
        for (const auto& [input, row] : report_rows(report))
            statuses[fs::path(input).filename().string()] = row.at("status").get<std::string>();
        return statuses;
    };
    using Statuses = std::map<std::string, std::string>;
    EXPECT_EQ(run({}), (Statuses{{"a.wav", "done"}, {"b.wav", "done"}}));
    const std::string output_a = read_file(out / "a-Normalized.wav");

    desk.song("c.wav", 3, 0.25, 3);
    EXPECT_EQ(run({}), (Statuses{{"a.wav", "skipped"}, {"b.wav", "skipped"}, {"c.wav", "done"}}));
    EXPECT_TRUE(read_file(out / "a-Normalized.wav") == output_a) << "left as it was";
    EXPECT_EQ(report_rows(report).at(first).at("error"),
              "the output is up to date (--skip-existing)");

    EXPECT_EQ(run({"--lufs", "-18"}),
              (Statuses{{"a.wav", "done"}, {"b.wav", "done"}, {"c.wav", "done"}}))
        << "made with other settings";
    // An input changed after its output was made.
    fs::last_write_time(first,
                        fs::last_write_time(out / "a-Normalized.wav") + std::chrono::seconds(2));
    EXPECT_EQ(run({"--lufs", "-18"}),
              (Statuses{{"a.wav", "done"}, {"b.wav", "skipped"}, {"c.wav", "skipped"}}));

    // A lossy output made at another bit rate is not up to date.
    const Statuses all_done{{"a.wav", "done"}, {"b.wav", "done"}, {"c.wav", "done"}};
    EXPECT_EQ(run({"--format", "MP3", "--bitrate", "128"}), all_done);
    EXPECT_EQ(run({"--format", "MP3", "--bitrate", "320"}), all_done);
    EXPECT_EQ(probe((out / "a-Normalized.mp3").string()).at("bit_rate"), "320000");
}

// A render that fails after its old output was made with other settings
// leaves that output as it was, and is not recorded: the next run with the
// failed run's settings renders it again instead of taking the old output
// for up to date.
TEST(CliOutputs, AFailedRenderIsNotRecordedAsUpToDate) {
    Desk desk;
    const std::string song = desk.music_file("song.wav");
    make_recording(song, 6);
    const fs::path out = desk.dir.path() / "out";
    // An ffmpeg that fails every render, beside the real ffprobe.
    const TempDir broken;
    fs::create_symlink(FFPROBE, broken.path() / "ffprobe");
    const FakeProgram ffmpeg(broken.path(), "ffmpeg",
                             {"err", "Conversion failed!\\n", "exit", "1"});
    const auto normalize = [&](const std::string& lufs, const std::string& tools) {
        return desk.run({"normalize", song, "--output-dir", out.string(), "--skip-existing",
                         "--lufs", lufs, "--ffmpeg", tools},
                        false);
    };
    ASSERT_EQ(normalize("-16", FFMPEG_DIR).exit_code, 0);
    const std::string first = read_file(out / "song-Normalized.wav");
    const auto failed = normalize("-20", broken.path().string());
    EXPECT_EQ(failed.exit_code, 1) << failed.standard_output << failed.standard_error;
    EXPECT_TRUE(read_file(out / "song-Normalized.wav") == first) << "the old output kept";
    const auto again = normalize("-20", FFMPEG_DIR);
    EXPECT_EQ(again.exit_code, 0) << again.standard_error;
    EXPECT_TRUE(again.standard_output.starts_with("done ")) << again.standard_output;
    EXPECT_NEAR(measure_loudness((out / "song-Normalized.wav").string()).integrated_lufs, -20, 0.2);
}

// The settings' output folder, kept names and on-target tolerance hold
// without their flags; a run that names its own output folder does not
// take the settings' kept names (they go with the settings' folder).
TEST(CliOutputs, TheSettingsOutputFolderKeptNamesAndOnTargetToleranceHoldWithoutFlags) {
    Desk desk;
    const std::string source = desk.music_file("source.wav");
    make_recording(source, 8);
    const double level = measure_loudness(source).integrated_lufs;
    const std::string near = desk.music_file("near.wav");
    // Quiet enough that its full-scale hits stay under the ceiling.
    make_audio({"-i", source, "-af", "volume=" + std::to_string(-23.2 - level) + "dB", "-c:a",
                "pcm_s16le"},
               near);
    const fs::path settings_folder = desk.dir.path() / "phone";
    write_file(desk.program_folder / "options.ini",
               "[Settings]\nkeep_names = True\non_target_lu = 0.5\noutput_folder = " +
                   settings_folder.string() + "\n");
    const fs::path report = desk.dir.path() / "report.json";

    const auto plain = desk.run({"normalize", near, "--lufs", "-23", "--report", report.string()});
    ASSERT_EQ(plain.exit_code, 0) << plain.standard_output << plain.standard_error;
    EXPECT_EQ(files_below(settings_folder), std::vector<std::string>{"near.wav"});
    EXPECT_EQ(report_rows(report).at(near).at("status"), "on-target-copied");
    EXPECT_TRUE(read_file(settings_folder / "near.wav") == read_file(near));

    const fs::path own = desk.dir.path() / "own";
    const auto named = desk.run({"normalize", near, "--lufs", "-23", "--output-dir", own.string()});
    ASSERT_EQ(named.exit_code, 0) << named.standard_output << named.standard_error;
    EXPECT_EQ(files_below(own), std::vector<std::string>{"near-Normalized.wav"});
}

// An output folder that exists but cannot be written (a read-only file
// system, which root cannot write either) is refused before anything runs,
// not found out file by file.
TEST(CliOutputs, AnOutputFolderThatCannotBeWrittenIsRefusedUpFront) {
    Desk desk;
    const std::string song = desk.song("a.wav", 2);
    const SmallDisk disk(desk.dir.path() / "disk", 512);
    if (!disk.mounted) GTEST_SKIP() << "cannot mount a tmpfs here (the test wants root on Linux)";
    ASSERT_TRUE(disk.make_read_only());
    const auto run = desk.run({"normalize", song, "--output-dir", disk.folder.string()});
    EXPECT_EQ(run.exit_code, 2) << run.standard_output << run.standard_error;
    EXPECT_NE(run.standard_error.find("the output folder \"" + disk.folder.string() +
                                      "\" cannot be written"),
              std::string::npos)
        << run.standard_error;
    EXPECT_TRUE(run.standard_output.empty()) << run.standard_output;
}

// A file 0.2 LU from the target, its peak under the ceiling, with a
// tolerance of 0.5: in its own format a byte-for-byte copy, in another one
// converted at its own loudness; a file 0.8 LU off is normalized as ever.
TEST(CliOutputs, FilesAlreadyOnTargetAreCopiedOrConvertedAtTheirLevel) {
    Desk desk;
    const std::string source = desk.song("source.wav", 6, 0.2, 4);
    const double level = measure_loudness(source).integrated_lufs;
    const auto at_loudness = [&](const std::string& name, double lufs) {
        const std::string path = desk.music_file(name);
        make_audio({"-i", source, "-af", "volume=" + std::to_string(lufs - level) + "dB", "-c:a",
                    "pcm_s16le"},
                   path);
        return path;
    };
    const std::string near = at_loudness("near.wav", -16.2);
    const std::string off = at_loudness("off.wav", -16.8);
    ASSERT_NEAR(measure_loudness(near).integrated_lufs, -16.2, 0.02);
    const fs::path out = desk.dir.path() / "out";
    const fs::path report = desk.dir.path() / "report.json";
    for (const std::string format : {"WAV", "FLAC"}) {
        SCOPED_TRACE(format);
        const auto run = desk.run({"normalize", near, off, "--on-target", "0.5", "--lufs", "-16",
                                   "--format", format, "--output-dir", out.string(), "--report",
                                   report.string(), "--overwrite"});
        ASSERT_EQ(run.exit_code, 0) << run.standard_output << run.standard_error;
        EXPECT_NE(run.standard_error.find("1 done, 1 already on target, 0 skipped"),
                  std::string::npos)
            << run.standard_error;
        const auto rows = report_rows(report);
        const std::string extension = format == "WAV" ? ".wav" : ".flac";
        const std::string near_output = (out / ("near-Normalized" + extension)).string();
        EXPECT_EQ(rows.at(near).at("output"), near_output);
        if (format == "WAV") {
            EXPECT_EQ(rows.at(near).at("status"), "on-target-copied");
            EXPECT_TRUE(read_file(near_output) == read_file(near)) << "a byte-for-byte copy";
        } else {
            EXPECT_EQ(rows.at(near).at("status"), "on-target-converted");
            EXPECT_NEAR(measure_loudness(near_output).integrated_lufs,
                        measure_loudness(near).integrated_lufs, 0.05);
        }
        EXPECT_EQ(rows.at(off).at("status"), "done");
        EXPECT_NEAR(
            measure_loudness((out / ("off-Normalized" + extension)).string()).integrated_lufs,
            -16.0, 0.1);
    }
}

// What would lose a file is refused before anything runs, saying which
// files or which folder; nothing is written.
TEST(CliOutputs, WhatWouldLoseAFileIsRefusedBeforeAnythingRuns) {
    Desk desk;
    const std::string wav = desk.song("a.wav", 2);
    make_audio({"-i", wav, "-c:a", "flac"}, desk.music_file("a.flac"));
    write_file(desk.dir.path() / "a file", "not a folder");
    const fs::path blocked = desk.dir.path() / "a file" / "out";
    const fs::path inside = desk.music / "out";
    fs::create_directories(inside);
    write_file(inside / "old.wav", "an output of an earlier run");
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        std::vector<std::string> named;  // in the one line on standard error
    } cases[] = {
        {"two inputs for one kept name",
         {"normalize", desk.music_file("a.wav"), desk.music_file("a.flac"), "--output-dir",
          (desk.dir.path() / "out").string(), "--keep-names"},
         {desk.music_file("a.wav"), desk.music_file("a.flac"), "would both be written to"}},
        {"an output folder with a file in its way",
         {"normalize", wav, "--output-dir", blocked.string()},
         {"--output-dir: the output folder \"" + blocked.string() + "\" cannot be made"}},
        {"an input named in the output folder",
         {"normalize", wav, (inside / "old.wav").string(), "--output-dir", inside.string()},
         {(inside / "old.wav").string(), "lies in the output folder"}},
        {"kept names beside the inputs",
         {"normalize", wav, "--keep-names", "--output-dir", ""},
         {"--keep-names: "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto run = desk.run(c.arguments);
        EXPECT_EQ(run.exit_code, 2) << run.standard_output << run.standard_error;
        EXPECT_EQ(lines_of(run.standard_error).size(), 1u) << run.standard_error;
        for (const auto& part : c.named)
            EXPECT_NE(run.standard_error.find(part), std::string::npos) << run.standard_error;
        EXPECT_TRUE(run.standard_output.empty()) << run.standard_output;
    }
    EXPECT_FALSE(fs::exists(desk.dir.path() / "out"));
    EXPECT_EQ(files_below(desk.music),
              (std::vector<std::string>{"a.flac", "a.wav", "out/old.wav"}));

    // Walked, the output folder inside the listed one is left out: its old
    // outputs are not taken for inputs.
    fs::remove(desk.music_file("a.flac"));
    const auto run = desk.run(
        {"normalize", desk.music.string(), "--format", "MP3", "--output-dir", inside.string()});
    EXPECT_EQ(run.exit_code, 0) << run.standard_output << run.standard_error;
    EXPECT_EQ(files_below(inside), (std::vector<std::string>{"a-Normalized.mp3", "old.wav"}));
    EXPECT_EQ(lines_of(run.standard_output).size(), 1u) << run.standard_output;
}

// A report or certificate with nowhere to go is refused before a file is
// measured: no ffmpeg call, no output, no report; the same run with a place
// that exists reaches ffmpeg, so a refusal skipped would show.
TEST(CliOutputs, AReportOrCertificateWithNowhereToGoIsRefusedBeforeAnythingIsMeasured) {
    Desk desk;
    const std::string song = desk.song("a.wav", 2);
    const fs::path tools = desk.dir.path() / "tools";
    fs::create_directories(tools);
    const FakeProgram ffmpeg(tools, std::string(constants::FFMPEG_EXECUTABLE_NAME), {"exit", "1"});
    const FakeProgram ffprobe(tools, std::string(constants::FFPROBE_EXECUTABLE_NAME),
                              {"exit", "1"});
    const fs::path places = desk.dir.path() / "places";
    fs::create_directories(places / "a folder.html");
    write_file(places / "a file", "");
    const std::string missing = (places / "missing").string();
    const struct {
        std::vector<std::string> arguments;
        std::string refusal;                // standard error, whole
        std::vector<std::string> writable;  // the same run with a place that exists
    } cases[] = {
        {{"normalize", song, "--report", missing + "/done.csv"},
         "sonavel-cli: --report: the folder \"" + missing + "\" does not exist\n",
         {"normalize", song, "--report", (places / "done.csv").string()}},
        {{"check", song, "--spec", "ebu-r128", "--certificate", missing + "/c.html"},
         "sonavel-cli: --certificate: the folder \"" + missing + "\" does not exist\n",
         {"check", song, "--spec", "ebu-r128", "--certificate", (places / "c.html").string()}},
        {{"analyze", song, "--report", (places / "a file" / "rows.json").string()},
         "sonavel-cli: --report: \"" + (places / "a file").string() + "\" is not a folder\n",
         {"analyze", song, "--report", (places / "rows.json").string()}},
        {{"normalize", song, "--certificate", (places / "a folder.html").string()},
         "sonavel-cli: --certificate: \"" + (places / "a folder.html").string() +
             "\" is a folder\n",
         {"normalize", song, "--certificate", (places / "b.html").string()}},
    };
    const auto calls = [&] { return ffmpeg.calls().size() + ffprobe.calls().size(); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refusal);
        std::vector<std::string> arguments = c.arguments;
        arguments.insert(arguments.end(), {"--ffmpeg", tools.string()});
        const std::size_t before = calls();
        const auto run = desk.run(arguments, /*with_ffmpeg=*/false);
        EXPECT_EQ(run.exit_code, 2) << run.standard_output << run.standard_error;
        EXPECT_EQ(run.standard_error, c.refusal);
        EXPECT_EQ(run.standard_output, "");
        EXPECT_EQ(calls(), before) << "nothing was measured";
        EXPECT_EQ(files_below(desk.music), std::vector<std::string>{"a.wav"});
        EXPECT_EQ(files_below(places), std::vector<std::string>{"a file"});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.writable.back());
        std::vector<std::string> arguments = c.writable;
        arguments.insert(arguments.end(), {"--ffmpeg", tools.string()});
        const std::size_t before = calls();
        const auto run = desk.run(arguments, /*with_ffmpeg=*/false);
        EXPECT_EQ(run.exit_code, 1) << run.standard_output << run.standard_error;
        EXPECT_GT(calls(), before) << "the file was measured";
    }
}

// --in-place: each file replaced by its normalized self in its own format,
// with its permissions, and nothing left beside it; a read-only file is
// left as it is, a render that fails leaves the original byte for byte, a
// file on target is not touched, and an album's files all move by its gain.
TEST(CliInPlace, ReplacesEachFileByItsNormalizedSelfAndNothingElse) {
    Desk desk;
    const std::string wav = desk.music_file("drums.wav"), mp3 = desk.music_file("drums.mp3");
    const std::string locked = desk.music_file("locked.wav");
    make_recording(wav, 8);
    make_audio({"-i", wav, "-c:a", "libmp3lame", "-b:a", "192k"}, mp3);
    fs::copy_file(wav, locked);
    fs::permissions(wav, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::group_read);
    const std::string locked_before = read_file(locked);
    const auto then = fs::file_time_type::clock::now() - std::chrono::hours(24 * 30);
    fs::last_write_time(mp3, then);

    const auto run = desk.run({"normalize", "--in-place", desk.music.string(), "--lufs", "-20"});
    EXPECT_EQ(run.exit_code, 0) << run.standard_output << run.standard_error;
    EXPECT_NEAR(measure_loudness(wav).integrated_lufs, -20, 0.1);
    EXPECT_NEAR(measure_loudness(mp3).integrated_lufs, -20, 0.25);
    EXPECT_EQ(probe(mp3)["codec_name"], "mp3");
    EXPECT_EQ(fs::status(wav).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_NE(fs::last_write_time(mp3), then);
    EXPECT_NE(run.standard_output.find("skipped  " + locked +
                                       ": it is read-only (--in-place leaves it as it is)"),
              std::string::npos)
        << run.standard_output;
    EXPECT_TRUE(read_file(locked) == locked_before);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(desk.music))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"drums.mp3", "drums.wav", "locked.wav"}));

    // A render that fails: the original stays byte for byte, no copy beside it.
    const std::string before = read_file(wav);
    const TempDir broken;
    fs::create_symlink(FFPROBE, broken.path() / "ffprobe");
    const FakeProgram ffmpeg(broken.path(), "ffmpeg",
                             {"err", "Conversion failed!\\n", "exit", "1"});
    const auto failed = desk.run(
        {"normalize", "--in-place", wav, "--lufs", "-14", "--ffmpeg", broken.path().string()},
        false);
    EXPECT_EQ(failed.exit_code, 1) << failed.standard_output << failed.standard_error;
    EXPECT_TRUE(read_file(wav) == before);

    // On target already: not touched at all; with --keep-times a replaced
    // file keeps its time.
    fs::last_write_time(wav, then);
    const auto kept =
        desk.run({"normalize", "--in-place", wav, "--lufs", "-20", "--on-target", "0.5"});
    EXPECT_EQ(kept.exit_code, 0) << kept.standard_output << kept.standard_error;
    EXPECT_TRUE(read_file(wav) == before);
    EXPECT_EQ(fs::last_write_time(wav), then);
    fs::last_write_time(mp3, then);
    const auto timed = desk.run({"normalize", "--in-place", mp3, "--lufs", "-18", "--keep-times"});
    EXPECT_EQ(timed.exit_code, 0) << timed.standard_output << timed.standard_error;
    EXPECT_EQ(fs::last_write_time(mp3), then);
    EXPECT_NEAR(measure_loudness(mp3).integrated_lufs, -18, 0.25);
    // An album's files, measured together before any is rendered, are each
    // replaced, moved by the album's one gain: 3 dB apart before, and after.
    const std::string second = desk.music_file("second.wav");
    make_audio({"-i", wav, "-af", "volume=-3dB", "-c:a", "pcm_s16le"}, second);
    const double level = measure_loudness(wav).integrated_lufs;
    const auto album =
        desk.run({"normalize", "--in-place", "--album", wav, second, "--lufs", "-24"});
    EXPECT_EQ(album.exit_code, 0) << album.standard_output << album.standard_error;
    const double gain = measure_loudness(wav).integrated_lufs - level;
    EXPECT_LT(gain, -1);
    EXPECT_NEAR(measure_loudness(second).integrated_lufs, level - 3 + gain, 0.1);

    for (const auto& wrong : std::vector<std::vector<std::string>>{
             {"normalize", "--in-place", "--format", "WAV", mp3},
             {"normalize", "--in-place", "--output-dir", desk.dir.file("out"), mp3},
             {"normalize", "--keep-times", mp3}}) {
        EXPECT_EQ(desk.run(wrong).exit_code, 2) << wrong[2];
    }
}

}  // namespace
}  // namespace sonavel::testing
