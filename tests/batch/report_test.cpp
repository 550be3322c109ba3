// The report of a run as CSV and JSON, read back.
#include "batch/report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "audio/loudness_meter.h"
#include "support/temp_dir.h"

namespace sonavel::batch {
namespace {

using sonavel::testing::read_file;
using sonavel::testing::TempDir;

const std::vector<FileOutcome> OUTCOMES = {
    {"/music/a.wav", "/music/a-Normalized.wav", "done",
     audio::LoudnessReading{-20.314, -3.518, 6.84, -30.5, {}, {}, {}, {}, {}},
     audio::LoudnessReading{
         -16.004, -1.612, 6.81, -26.1, {}, {}, {}, {}, {-14.25, -16.5, -2.0, -19.123, -61.4}},
     "linear", "", -14.204, -1.796},
    {"/music/Song, \"Live\".flac", "/music/Song, \"Live\"-Normalized.wav", "failed", std::nullopt,
     std::nullopt, "", "Invalid data found\nwhen processing input"},
    {"/music/quiet.wav", "/music/quiet-Normalized.wav", "skipped", std::nullopt, std::nullopt, "",
     "the output exists"},
    {"/music/silence.wav", "", "done", audio::LoudnessReading{}, std::nullopt, "", ""},
    {"/films/talk.mkv",
     "/films/talk-Normalized.mkv",
     "done",
     audio::LoudnessReading{-24.0, -8.0, 5.0, -34.0, {}, {}, {}, {}, {}},
     audio::LoudnessReading{-16.01, -1.62, 5.0, -26.0, {}, {}, {}, {}, {}},
     "linear",
     "",
     std::nullopt,
     std::nullopt,
     {{"1 (eng, Talk)", audio::LoudnessReading{-24.0, -8.0, 5.0, -34.0, {}, {}, {}, {}, {}},
       audio::LoudnessReading{-16.01, -1.62, 5.0, -26.0, {}, {}, {}, {}, {}}, "linear", false},
      {"2 (deu)", std::nullopt, audio::LoudnessReading{}, "", true}}},
};

TEST(Report, CsvQuotesWhatNeedsItAndLeavesMissingFiguresEmpty) {
    EXPECT_EQ(
        report_csv(OUTCOMES),
        "input,output,status,input_lufs,input_tp,input_lra,output_lufs,output_tp,output_lra,"
        "mode,error,album_lufs,album_gain_db,input_max_momentary,input_max_short_term,"
        "input_sample_peak,input_rms,input_noise_floor,output_max_momentary,"
        "output_max_short_term,output_sample_peak,output_rms,output_noise_floor,input_counted_as,"
        "output_counted_as,limits,tracks,tags\n"
        "/music/a.wav,/music/a-Normalized.wav,done,-20.31,-3.52,6.8,-16.00,-1.61,6.8,linear,,"
        "-14.20,-1.80,,,,,,-14.25,-16.50,-2.00,-19.12,-61.40,,,,,\n"
        "\"/music/Song, \"\"Live\"\".flac\",\"/music/Song, \"\"Live\"\"-Normalized.wav\","
        "failed,,,,,,,,\"Invalid data found\nwhen processing input\",,,,,,,,,,,,,,,,,\n"
        "/music/quiet.wav,/music/quiet-Normalized.wav,skipped,,,,,,,,the output exists,,,,,,,,,,"
        ",,,,,,,\n"
        "/music/silence.wav,,done,,,,,,,,,,,,,,,,,,,,,,,,,\n"
        "/films/talk.mkv,/films/talk-Normalized.mkv,done,-24.00,-8.00,5.0,-16.01,-1.62,5.0,"
        "linear,,,,,,,,,,,,,,,,,\"1 (eng, Talk): -16.01 LUFS -1.62 dBTP; 2 (deu): not "
        "measured\",\n");
}

TEST(Report, JsonHasEveryFieldWithNullForMissingFigures) {
    const auto json = nlohmann::json::parse(report_json(OUTCOMES));
    ASSERT_EQ(json.at("files").size(), 5u);
    const auto& first = json["files"][0];
    EXPECT_EQ(first["input"], "/music/a.wav");
    EXPECT_EQ(first["status"], "done");
    EXPECT_DOUBLE_EQ(first["input_lufs"].get<double>(), -20.31);
    EXPECT_DOUBLE_EQ(first["output_tp"].get<double>(), -1.61);
    EXPECT_EQ(first["mode"], "linear");
    EXPECT_DOUBLE_EQ(first["album_lufs"].get<double>(), -14.2);
    EXPECT_DOUBLE_EQ(first["album_gain_db"].get<double>(), -1.8);
    EXPECT_DOUBLE_EQ(first["output_rms"].get<double>(), -19.12);
    EXPECT_DOUBLE_EQ(first["output_noise_floor"].get<double>(), -61.4);
    EXPECT_TRUE(first["input_rms"].is_null()) << "not measured";
    const auto& failed = json["files"][1];
    EXPECT_EQ(failed["input"], "/music/Song, \"Live\".flac");
    EXPECT_TRUE(failed["output_lufs"].is_null());
    EXPECT_TRUE(failed["album_lufs"].is_null()) << "no album gain";
    EXPECT_EQ(failed["error"], "Invalid data found\nwhen processing input");
    EXPECT_TRUE(json["files"][3]["input_lufs"].is_null()) << "unmeasurable is not a number";
    EXPECT_TRUE(first["tracks"].empty()) << "an audio file has no tracks";
    const auto& tracks = json["files"][4]["tracks"];
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks[0]["track"], "1 (eng, Talk)");
    EXPECT_DOUBLE_EQ(tracks[0]["output_lufs"].get<double>(), -16.01);
    EXPECT_DOUBLE_EQ(tracks[0]["input_tp"].get<double>(), -8.0);
    EXPECT_EQ(tracks[0]["mode"], "linear");
    EXPECT_TRUE(tracks[1]["output_lufs"].is_null());
    EXPECT_EQ(tracks[1]["off_target"], true);
}

// A tag batch's row: the tags written last, as the file holds them.
// A side counted as dual mono is marked so in both forms, beside its figures.
TEST(Report, ASideCountedAsDualMonoIsMarkedInBothForms) {
    FileOutcome mixed{"/talk/stereo.wav",
                      "/talk/stereo-Normalized.mp3",
                      "done",
                      audio::LoudnessReading{-19.0, -3.0, 4.0, -29.0, {}, {}, {}, {}, {}},
                      audio::LoudnessReading{-16.0, -1.2, 4.0, -26.0, {}, {}, {}, {}, {}},
                      "linear",
                      ""};
    mixed.output_as_dual_mono = true;
    const std::string csv = report_csv({mixed});
    const std::string header = csv.substr(0, csv.find('\n'));
    const std::string row = csv.substr(header.size() + 1);
    const auto field = [](const std::string& line) {
        std::vector<std::string> fields;
        std::string current;
        for (const char c : line) {
            if (c == ',' || c == '\n') {
                fields.push_back(current);
                current.clear();
            } else {
                current += c;
            }
        }
        fields.push_back(current);
        return fields;
    };
    const auto names = field(header);
    const auto values = field(row);
    const auto at = [&](const std::string& name) {
        const auto found = std::find(names.begin(), names.end(), name);
        EXPECT_NE(found, names.end()) << name;
        return found == names.end() ? std::string("?") : values.at(found - names.begin());
    };
    EXPECT_EQ(at("input_counted_as"), "");
    EXPECT_EQ(at("output_counted_as"), "dual mono");
    EXPECT_EQ(at("output_lufs"), "-16.00");

    const auto json = nlohmann::ordered_json::parse(report_json({mixed}));
    const auto& file = json["files"][0];
    EXPECT_FALSE(file.contains("input_counted_as"));
    EXPECT_EQ(file["output_counted_as"], "dual mono");
}

TEST(Report, TheLoudnessTagsComeLastInBothForms) {
    FileOutcome tagged{"/music/a.opus",
                       "",
                       "tagged",
                       audio::LoudnessReading{-16.0, -1.0, 5.0, -26.0, {}, {}, {}, {}, {}},
                       std::nullopt,
                       "",
                       ""};
    tagged.loudness_tags = {{"R128_TRACK_GAIN", "-1792"}, {"R128_ALBUM_GAIN", "-1408"}};
    FileOutcome plain{"/music/b.flac", "", "done", std::nullopt, std::nullopt, "", ""};
    const std::string csv = report_csv({tagged, plain});
    EXPECT_TRUE(csv.starts_with("input,output,status,"));
    EXPECT_NE(csv.find(",tracks,tags\n"), std::string::npos) << csv;
    EXPECT_NE(csv.find(",,R128_TRACK_GAIN=-1792; R128_ALBUM_GAIN=-1408\n"), std::string::npos)
        << csv;
    EXPECT_NE(csv.find("/music/b.flac,,done,,,,,,,,,,,,,,,,,,,,,,,,,\n"), std::string::npos) << csv;

    const auto json = nlohmann::ordered_json::parse(report_json({tagged, plain}));
    const auto& row = json["files"][0];
    EXPECT_EQ(row.back(),
              (nlohmann::ordered_json{{"R128_TRACK_GAIN", "-1792"}, {"R128_ALBUM_GAIN", "-1408"}}))
        << "the tags last, in the order written";
    EXPECT_EQ(row["tags"].begin().key(), "R128_TRACK_GAIN");
    EXPECT_TRUE(json["files"][1]["tags"].is_object() && json["files"][1]["tags"].empty());
}

// A figure at a half of its last decimal (0.175, in binary just under it)
// is rounded in the JSON as the CSV and every view write it.
TEST(Report, JsonRoundsAFigureAtAHalfAsTheCsvWritesIt) {
    FileOutcome outcome;
    outcome.input = "/music/a.wav";
    outcome.status = "pass";
    outcome.input_loudness =
        audio::LoudnessReading{-16.995, 0.175, 9.25, -26.0, {}, {}, {}, {}, {}};
    const auto json = nlohmann::json::parse(report_json({outcome}))["files"][0];
    const std::string csv = report_csv({outcome});
    for (const char* figure : {"input_lufs", "input_tp", "input_lra"}) {
        SCOPED_TRACE(figure);
        const std::string written = audio::format_fixed(json[figure].get<double>(),
                                                        std::string(figure) == "input_lra" ? 1 : 2);
        EXPECT_NE(csv.find("," + written + ","), std::string::npos) << written << " in " << csv;
    }
}

TEST(Report, JsonStaysValidForAPathThatIsNotUtf8) {
    // A name from a disk written by another system: Latin-1 "Sång".
    FileOutcome outcome;
    outcome.input = "/music/S\xE5ng.wav";
    outcome.output = "/music/S\xE5ng-Normalized.wav";
    outcome.status = "failed";
    outcome.error = "cut \xC3";  // a character cut in two
    const auto json = nlohmann::json::parse(report_json({outcome}));
    EXPECT_EQ(json["files"][0]["input"], "/music/S\xEF\xBF\xBDng.wav") << "U+FFFD in its place";
    EXPECT_EQ(json["files"][0]["status"], "failed");
    EXPECT_EQ(json["files"][0]["error"], "cut \xEF\xBF\xBD");
}

TEST(Report, OutcomeOfARunSaysWhatBecameOfTheFile) {
    const audio::LoudnessReading in{-20.3, -3.5, 6.8, -30.5, {}, {}, {}, {}, {}};
    const audio::LoudnessReading out{-16.0, -1.6, 6.8, -26.1, {}, {}, {}, {}, {}};
    const auto run = [&](int code, std::string text, std::string gain, bool off_target) {
        audio::ProcessResult result{code, std::move(text)};
        result.input_loudness = in;
        result.output_loudness = out;
        result.gain_used = std::move(gain);
        result.off_target = off_target;
        result.album_lufs = -14.2;
        result.album_gain_db = -1.8;
        return result;
    };
    const auto checked = [&](std::string text, bool passed) {
        auto result = run(0, std::move(text), "", false);
        result.passed = passed;
        return result;
    };
    const struct {
        const char* name;
        audio::ProcessResult result;
        const char* status;
        const char* mode;
        const char* error;
    } cases[] = {
        {"done", run(0, "ffmpeg said things\n--> Result: ...\n", "limited", false), "done",
         "limited", ""},
        {"off target",
         run(0,
             "--> Result: ...\n--> Warning: a.wav is off target: its loudness misses by 0.61 LU.\n",
             "dynamic", true),
         "off-target", "dynamic", "a.wav is off target: its loudness misses by 0.61 LU."},
        {"failed: ffmpeg's last line", run(1, "Input #0\r\nInvalid data found\n\n", "", false),
         "failed", "", "Invalid data found"},
        {"failed: the last of many lines",
         run(1,
             "Input #0, wav, from 'a.wav':\n  Stream #0:0: Audio: pcm_s16le\n"
             "[out] Error while opening encoder\nConversion failed!\n",
             "", false),
         "failed", "", "Conversion failed!"},
        // The row names the file already: ffmpeg's naming it again is left out,
        // another file's name is kept.
        {"failed: ffmpeg names the input",
         run(1, "/m/a.wav: Invalid data found when processing input\n", "", false), "failed", "",
         "Invalid data found when processing input"},
        {"failed: ffmpeg names the output",
         run(1, "/m/a-Normalized.wav: Permission denied\n", "", false), "failed", "",
         "/m/a-Normalized.wav: Permission denied"},
        {"failed without a word", run(255, "", "", false), "failed", "",
         "ffmpeg ended with code 255"},
        {"ffmpeg missing", run(-1, "ffmpeg_not_found", "", false), "failed", "",
         "ffmpeg was not found"},
        {"tagged",
         [&] {
             auto result = run(0, "--> Tags written: ...\n", "", false);
             result.tags_written = true;
             return result;
         }(),
         "tagged", "", ""},
        {"silent, so not tagged",
         [&] {
             auto result = run(0, "--> a.wav is silent: no loudness tags written.\n", "", false);
             result.tags_skipped = "silent: no loudness tags written";
             return result;
         }(),
         "skipped", "", "silent: no loudness tags written"},
        {"a check that passes",
         checked("--> Check against EBU R 128: ...; target, ceiling hold; passes.\n", true), "pass",
         "", ""},
        {"a check that fails",
         checked("--> Check against EBU R 128: -20.00 LUFS, -1.60 dBTP; fails: target fails: "
                 "-20.00 LUFS (-23.0 ±0.5 LU).\n",
                 false),
         "fail", "", "target fails: -20.00 LUFS (-23.0 ±0.5 LU)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FileOutcome outcome = outcome_of("/m/a.wav", "/m/a-Normalized.wav", c.result);
        EXPECT_EQ(outcome.input, "/m/a.wav");
        EXPECT_EQ(outcome.output, "/m/a-Normalized.wav");
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.mode_used, c.mode);
        EXPECT_EQ(outcome.error, c.error);
        EXPECT_EQ(outcome.input_loudness, in);
        EXPECT_EQ(outcome.output_loudness, out);
        const bool ran = c.result.return_code == 0;
        EXPECT_EQ(outcome.album_lufs, ran ? std::optional(-14.2) : std::nullopt);
        EXPECT_EQ(outcome.album_gain_db, ran ? std::optional(-1.8) : std::nullopt);
    }
}

// Each limit judged, in both forms, before the tracks and the tags.
TEST(Report, EveryLimitJudgedHasItsFigureAndVerdict) {
    FileOutcome checked{"/m/advert.wav", "", "fail", std::nullopt, std::nullopt, "", ""};
    checked.verdicts = {{"target", true, "-23.02 LUFS (-23.0 ±0.5 LU)"},
                        {"max short-term", false, "-16.20 LUFS (max -18.0)", true}};
    const std::string csv = report_csv({checked});
    EXPECT_NE(csv.find(",limits,tracks,tags\n"), std::string::npos) << csv;
    // Quoted, as the commas in it ask.
    EXPECT_NE(csv.find(",\"target: holds, -23.02 LUFS (-23.0 ±0.5 LU); max short-term: fails, "
                       "-16.20 LUFS (max -18.0)\",,\n"),
              std::string::npos)
        << csv;
    const auto json = nlohmann::json::parse(report_json({checked}));
    const auto expected = nlohmann::json::parse(R"json([
        {"limit": "target", "holds": true, "figure": "-23.02 LUFS (-23.0 ±0.5 LU)"},
        {"limit": "max short-term", "holds": false, "figure": "-16.20 LUFS (max -18.0)"}])json");
    EXPECT_EQ(json["files"][0]["limits"], expected);
    EXPECT_EQ(nlohmann::json::parse(report_json(OUTCOMES))["files"][0]["limits"],
              nlohmann::json::array())
        << "none for Custom";
}

// A checked film: each track with its figures, status and limits, in both
// forms; the film's own limits name the track each was read on.
TEST(Report, EachCheckedTrackOfAFilmHasItsVerdictAndLimits) {
    audio::ProcessResult film{0,
                              "--> Check against EBU R 128: fails: track 2 (eng, Commentary): "
                              "ceiling fails: 0.07 dBTP (max -1.0).\n"};
    film.passed = false;
    audio::LoudnessReading main{-23.1, -3.0, 5.0, -33.0, {}, {}, {}, {}, {}};
    audio::LoudnessReading commentary{-23.2, 0.07, 4.0, -33.0, {}, {}, {}, {}, {}};
    // A curve longer than a page can draw, and the blocks an album gates.
    commentary.momentary_lufs.assign(3600, -30.0f);
    commentary.momentary_lufs[1801] = -10.0f;
    commentary.block_lufs.assign(9000, -30.0);
    const audio::LimitVerdict target{"target", true, "-23.10 LUFS (-23.0 ±0.5 LU)"};
    film.tracks = {
        {"1 (eng)", main, std::nullopt, "", false, {target}, true},
        {"2 (eng, Commentary)",
         commentary,
         std::nullopt,
         "",
         false,
         {{"target", true, "-23.20 LUFS (-23.0 ±0.5 LU)"},
          {"ceiling", false, "0.07 dBTP (max -1.0)"}},
         false},
    };
    film.verdicts = audio::film_verdicts(film.tracks, true);
    film.input_loudness = main;
    const FileOutcome outcome = outcome_of("/films/mixed.mkv", "", film);
    EXPECT_EQ(outcome.status, "fail");
    EXPECT_EQ(outcome.error, "track 2 (eng, Commentary): ceiling fails: 0.07 dBTP (max -1.0)");
    ASSERT_EQ(outcome.tracks.size(), 2u);
    const auto& curve = outcome.tracks[1].input_loudness->momentary_lufs;
    ASSERT_EQ(curve.size(), CERTIFICATE_CURVE_COLUMNS) << "the certificate draws each track's";
    EXPECT_EQ(std::ranges::max(curve), -10.0f) << "a burst is kept";
    EXPECT_TRUE(outcome.tracks[1].input_loudness->block_lufs.empty());

    const std::string csv = report_csv({outcome});
    EXPECT_NE(csv.find(",\"1 (eng): -23.10 LUFS -3.00 dBTP passes; 2 (eng, Commentary): -23.20 "
                       "LUFS 0.07 dBTP fails ceiling\",\n"),
              std::string::npos)
        << csv;
    const auto row = nlohmann::json::parse(report_json({outcome}))["files"][0];
    const auto& tracks = row["tracks"];
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks[0]["status"], "pass");
    EXPECT_EQ(tracks[1]["status"], "fail");
    EXPECT_DOUBLE_EQ(tracks[1]["input_tp"].get<double>(), 0.07);
    EXPECT_EQ(tracks[1]["limits"], nlohmann::json::parse(R"json([
        {"limit": "target", "holds": true, "figure": "-23.20 LUFS (-23.0 ±0.5 LU)"},
        {"limit": "ceiling", "holds": false, "figure": "0.07 dBTP (max -1.0)"}])json"));
    EXPECT_EQ(row["limits"], nlohmann::json::parse(R"json([
        {"limit": "target", "holds": true, "figure": "track 1 (eng): -23.10 LUFS (-23.0 ±0.5 LU)"},
        {"limit": "ceiling", "holds": false,
         "figure": "track 2 (eng, Commentary): 0.07 dBTP (max -1.0)"}])json"));
    // A normalized track says how it ended, with the limits its output was judged by.
    const auto normalized = nlohmann::json::parse(report_json(OUTCOMES))["files"][4]["tracks"];
    EXPECT_EQ(normalized[0]["status"], "done");
    EXPECT_EQ(normalized[1]["status"], "off-target");
    EXPECT_EQ(normalized[1]["limits"], nlohmann::json::array());
}

// Whatever reaches a row, table or report of an album of silence, it names
// no album figures.
TEST(Report, AnAlbumWithoutLoudnessHasNoFigures) {
    audio::ProcessResult result;
    result.input_loudness = audio::LoudnessReading{};
    result.album_lufs = -INFINITY;
    result.album_gain_db = INFINITY;
    const FileOutcome outcome = outcome_of("/m/s.wav", "", result);
    EXPECT_EQ(outcome.status, "done");
    EXPECT_FALSE(outcome.album_lufs);
    EXPECT_FALSE(outcome.album_gain_db);
}

TEST(Report, WrittenInTheFormItsNameSays) {
    TempDir dir;
    ASSERT_FALSE(write_report(dir.file("r.json"), OUTCOMES));
    EXPECT_EQ(read_file(dir.file("r.json")), report_json(OUTCOMES));
    ASSERT_FALSE(write_report(dir.file("r.csv"), OUTCOMES));
    EXPECT_EQ(read_file(dir.file("r.csv")), report_csv(OUTCOMES));
    EXPECT_TRUE(write_report(dir.file("missing/folder/r.csv"), OUTCOMES));
}

}  // namespace
}  // namespace sonavel::batch
