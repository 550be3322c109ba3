// Lossless gain where the peaks stand over the ceiling: a file lowered by
// whole steps until it holds it, never skipped; an album's tracks moved by
// the album's one gain, so that they keep their levels; and a track whose
// global gains cannot take the steps named with its figures, failing the
// batch. mp3gain is the oracle of the frames, Sonavel's own analysis the
// meter of the peaks after.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "audio/loudness_meter.h"
#include "integration/audio_fixtures.h"
#include "integration/cli_desk.h"
#include "integration/mp3gain_oracle.h"
#include "lossless/gain.h"
#include "lossless/mp3_frames.h"
#include "lossless/opus_header.h"
#include "support/temp_dir.h"

namespace sonavel::testing {
namespace {

namespace fs = std::filesystem;
using lossless::MP3_STEP_DB;

// A recording (full-scale drum hits over a quiet bed, a fade) in the music
// folder, `volume_db` louder, as a 192 kb/s MP3 or an Opus file; through
// floats, so that peaks past full scale reach the encoder whole.
std::string recording_file(const Desk& desk, const std::string& name, double volume_db,
                           double seconds) {
    const std::string wav = desk.dir.file(name + ".wav"), file = desk.music_file(name);
    make_recording(wav, seconds);
    const bool opus = name.ends_with(".opus");
    make_audio({"-i", wav, "-af",
                "aformat=sample_fmts=flt,volume=" + audio::format_fixed(volume_db, 1) + "dB",
                "-c:a", opus ? "libopus" : "libmp3lame", "-b:a", opus ? "96k" : "192k"},
               file);
    fs::remove(wav);
    return file;
}

// Damages `mp3` as some encoders' files come: one granule of sound (its
// last, in the fade) at a global gain of 0, so that its gains cannot go
// down a step.
void pin_a_gain_at_zero(const std::string& mp3) {
    std::string bytes = read_file(mp3);
    const auto frames = mp3_frames_of(bytes);
    ASSERT_TRUE(frames.crc_frames.empty());
    lossless::Mp3Frames one = frames;
    one.gain_bits = {frames.gain_bits.back()};
    lossless::apply_mp3_steps(bytes, one, -255);
    write_file(mp3, bytes);
    ASSERT_EQ(mp3_frames_of(bytes).min_gain, 0);
}

// The file as Sonavel's analysis measures it.
Loudness our_reading(const Desk& desk, const std::string& file) {
    const fs::path report = desk.dir.path() / "reading.json";
    const auto run = desk.run({"analyze", file, "--report", report.string()});
    EXPECT_EQ(run.exit_code, 0) << run.standard_output << run.standard_error;
    const auto row = report_rows(report).at(file);
    return {row.at("input_lufs").get<double>(), 0, row.at("input_tp").get<double>()};
}

// A copy of `file` as it is now, outside the music folder.
fs::path kept_copy(const Desk& desk, const std::string& file) {
    const fs::path copy = desk.dir.path() / ("original-" + fs::path(file).filename().string());
    fs::copy_file(file, copy, fs::copy_options::overwrite_existing);
    return copy;
}

// The fewest steps down that bring the peaks under the ceiling, or the
// target's where it lowers the file further; the frames as mp3gain writes
// them for those steps, and the peaks after under the ceiling by
// Sonavel's own meter.
TEST(LosslessCeiling, AnMp3OverTheCeilingIsLoweredUntilItHoldsIt) {
    const struct {
        const char* name;
        double volume_db;
        double target, ceiling;
        bool ceiling_decides;  // else the target, which lowers it further
    } cases[] = {
        // Peaks a little over the ceiling, the loudness a step under the
        // target: the file a user found skipped.
        {"1.3 dB over, its loudness wanting more", 0.7, -16, -1.5, true},
        {"peaks past full scale", 3.0, -16, -1.0, true},
        {"over, its target lower still", 0.7, -23, -1.5, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Desk desk;
        const std::string mp3 = recording_file(desk, "city.mp3", c.volume_db, 8);
        const fs::path original = kept_copy(desk, mp3);
        const auto before = our_reading(desk, mp3);
        ASSERT_GT(before.true_peak_dbtp, c.ceiling + 0.2);

        const fs::path report = desk.dir.path() / "gain.json";
        const auto run = desk.run({"gain", mp3, "--lufs", audio::format_fixed(c.target, 1), "--tp",
                                   audio::format_fixed(c.ceiling, 1), "--report", report.string()});
        EXPECT_EQ(run.exit_code, 0) << run.standard_output << run.standard_error;
        EXPECT_EQ(report_rows(report).at(mp3).at("status"), "gained") << run.standard_output;
        const int steps = mp3_steps_between(read_file(original), read_file(mp3));
        ASSERT_LT(steps, 0);
        expect_frames_as_mp3gain_writes(original, mp3, steps);
        EXPECT_NE(run.standard_output.find(lossless::change_text(steps * MP3_STEP_DB, steps)),
                  std::string::npos)
            << run.standard_output;

        const auto after = our_reading(desk, mp3);
        EXPECT_LE(after.true_peak_dbtp, c.ceiling);
        EXPECT_NEAR(after.true_peak_dbtp, before.true_peak_dbtp + steps * MP3_STEP_DB, 0.02);
        if (c.ceiling_decides) {
            // One step fewer would leave it over.
            EXPECT_GT(after.true_peak_dbtp + MP3_STEP_DB, c.ceiling);
        } else {
            EXPECT_NEAR(after.integrated_lufs, c.target, MP3_STEP_DB / 2 + 0.01);
        }
        // The row's figures are the file's as it now is.
        EXPECT_NEAR(report_rows(report).at(mp3).at("output_tp").get<double>(), after.true_peak_dbtp,
                    0.02);
        const std::string log = read_file(desk.program_folder / "normalization.log");
        EXPECT_NE(log.find("Its peaks stood at " + audio::format_fixed(before.true_peak_dbtp, 2) +
                           " dBTP, over the ceiling of " + audio::format_fixed(c.ceiling, 1) +
                           " dBTP: lowered to hold it."),
                  std::string::npos)
            << log;
    }
}

// An Opus file over the ceiling: its header's gain lowered by the least
// 1/256 dB steps that hold it, never skipped.
TEST(LosslessCeiling, AnOpusFileOverTheCeilingIsLoweredUntilItHoldsIt) {
    Desk desk;
    const std::string opus = recording_file(desk, "city.opus", 1.0, 8);
    const auto before = our_reading(desk, opus);
    ASSERT_GT(before.true_peak_dbtp, -1.5 + 0.5);
    const auto run = desk.run({"gain", opus, "--lufs", "-14", "--tp", "-1.5"});
    EXPECT_EQ(run.exit_code, 0) << run.standard_output << run.standard_error;
    EXPECT_LT(std::get<lossless::OpusHead>(lossless::read_opus_head(read_file(opus))).gain_q78, 0);
    const auto after = our_reading(desk, opus);
    // At the ceiling to the report's two decimals: lowered no further than it
    // needs, by 1/256 dB steps.
    EXPECT_LE(after.true_peak_dbtp, -1.5);
    EXPECT_GE(after.true_peak_dbtp, -1.51);
}

// An album with one track over the ceiling: every track moves by the
// album's steps (its Opus file by their gain, to 1/256 dB), the fewest that
// bring the album's highest peak under the ceiling, and the album keeps its
// levels.
TEST(LosslessCeiling, AnAlbumMovesByItsStepsTogetherAndHoldsTheCeiling) {
    Desk desk;
    const std::string city = recording_file(desk, "city.mp3", 0.7, 8),
                      heroes = recording_file(desk, "heroes.mp3", -9.0, 7),
                      intro = recording_file(desk, "intro.opus", -9.0, 6);
    const fs::path city_before = kept_copy(desk, city), heroes_before = kept_copy(desk, heroes);
    const double city_peak = our_reading(desk, city).true_peak_dbtp;
    ASSERT_GT(city_peak, -1.0 + 0.2);
    const double intro_lufs = our_reading(desk, intro).integrated_lufs;

    const fs::path report = desk.dir.path() / "album.json";
    const auto run = desk.run({"gain", "--album", desk.music.string(), "--lufs", "-14", "--tp",
                               "-1", "--report", report.string()});
    EXPECT_EQ(run.exit_code, 0) << run.standard_output << run.standard_error;
    const int steps = mp3_steps_between(read_file(city_before), read_file(city));
    EXPECT_LT(steps, 0) << "the album's loudness wants it up, its highest peak down";
    EXPECT_EQ(mp3_steps_between(read_file(heroes_before), read_file(heroes)), steps);
    expect_frames_as_mp3gain_writes(city_before, city, steps);
    expect_frames_as_mp3gain_writes(heroes_before, heroes, steps);
    EXPECT_EQ(std::get<lossless::OpusHead>(lossless::read_opus_head(read_file(intro))).gain_q78,
              std::lround(steps * MP3_STEP_DB * 256));
    EXPECT_NEAR(our_reading(desk, intro).integrated_lufs - intro_lufs, steps * MP3_STEP_DB, 0.01);

    const double highest =
        std::max(our_reading(desk, city).true_peak_dbtp, our_reading(desk, heroes).true_peak_dbtp);
    EXPECT_LE(highest, -1.0);
    EXPECT_GT(highest + MP3_STEP_DB, -1.0) << "one step fewer would not hold it";
    // Each row and the album's line give the gain its tracks took.
    const auto rows = report_rows(report);
    for (const auto& file : {city, heroes, intro}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(rows.at(file).at("status"), "gained");
        EXPECT_NEAR(rows.at(file).at("album_gain_db").get<double>(), steps * MP3_STEP_DB, 0.006);
    }
    const std::string log = read_file(desk.program_folder / "normalization.log");
    EXPECT_NE(log.find("; gain " + audio::format_fixed(steps * MP3_STEP_DB, 2) + " dB"),
              std::string::npos)
        << log;
}

// A track whose global gains cannot take the steps (one granule at a gain
// of 0 already): alone and over the ceiling, or in an album, whether it is
// the track over the ceiling, another, or the album goes down for its
// target alone. It is named with its figures and left as it was, the batch
// fails, and the album's other track still moves by the album's steps.
TEST(LosslessCeiling, ATrackThatCannotFollowIsNamedWithItsFiguresAndFailsTheBatch) {
    const struct {
        const char* name;
        bool album;
        const char* pinned;  // the track whose gains stand at 0 already
        double target, ceiling;
        int steps;  // the album's (or the ceiling's, alone)
        const char* why;
    } cases[] = {
        {"alone, over the ceiling", false, "city.mp3", -16, -1.0, -1,
         "need -1 step (-1.51 dB) to hold the ceiling of -1.0 dBTP, but its global gains go down "
         "by 0 steps at most (their lowest stands at 0 of 0 to 255)"},
        {"the album's track over the ceiling", true, "city.mp3", -16, -1.0, -1,
         "it cannot move with its album, which takes -1 step (-1.51 dB), but its global gains go "
         "down by 0 steps at most"},
        {"another of the album's tracks", true, "heroes.mp3", -16, -1.0, -1,
         "it cannot move with its album, which takes -1 step (-1.51 dB), but its global gains go "
         "down by 0 steps at most"},
        // Every peak under the ceiling: the target alone lowers the album,
        // and a track left behind would still hold the ceiling.
        {"an album lowered for its target", true, "heroes.mp3", -23, 0.0, -3,
         "it cannot move with its album, which takes -3 steps (-4.52 dB), but its global gains "
         "go down by 0 steps at most"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Desk desk;
        const std::string city = recording_file(desk, "city.mp3", 0.7, 8);
        const std::string heroes = c.album ? recording_file(desk, "heroes.mp3", -9.0, 7) : "";
        const std::string pinned = desk.music_file(c.pinned);
        pin_a_gain_at_zero(pinned);
        const std::string other = pinned == city ? heroes : city;
        const fs::path pinned_before = kept_copy(desk, pinned);
        const auto figures = our_reading(desk, pinned);
        const double city_peak = our_reading(desk, city).true_peak_dbtp;
        ASSERT_EQ(city_peak > c.ceiling, c.steps == -1) << city_peak;
        const fs::path other_before = other.empty() ? fs::path() : kept_copy(desk, other);

        const fs::path report = desk.dir.path() / "gain.json";
        const std::string ceiling = audio::format_fixed(c.ceiling, 1);
        std::vector<std::string> arguments{"gain",     c.album ? desk.music.string() : city,
                                           "--lufs",   audio::format_fixed(c.target, 1),
                                           "--tp",     ceiling,
                                           "--report", report.string()};
        if (c.album) arguments.push_back("--album");
        const auto run = desk.run(arguments);
        EXPECT_EQ(run.exit_code, 1) << run.standard_output << run.standard_error;
        const auto rows = report_rows(report);
        EXPECT_EQ(rows.at(pinned).at("status"), "failed");
        const std::string error = rows.at(pinned).at("error");
        EXPECT_NE(error.find(c.why), std::string::npos) << error;
        const std::string stays = "it stays as it is, at " +
                                  audio::format_fixed(figures.integrated_lufs, 2) + " LUFS and " +
                                  audio::format_fixed(figures.true_peak_dbtp, 2) + " dBTP, " +
                                  (figures.true_peak_dbtp > c.ceiling ? "over" : "under") +
                                  " the ceiling of " + ceiling + " dBTP";
        EXPECT_NE(error.find(stays), std::string::npos) << error;
        EXPECT_NE(run.standard_output.find("failed   " + pinned + ": "), std::string::npos)
            << run.standard_output;
        EXPECT_TRUE(read_file(pinned) == read_file(pinned_before));
        if (!other.empty()) {
            EXPECT_EQ(rows.at(other).at("status"), "gained");
            EXPECT_EQ(mp3_steps_between(read_file(other_before), read_file(other)), c.steps);
        }
    }
}

}  // namespace
}  // namespace sonavel::testing
