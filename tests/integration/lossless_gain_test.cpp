// Lossless gain written into real MP3s in place, with its undo record: each
// program takes back what the other did, the opposite change gives the
// file back byte for byte, and a refusal or a failure leaves the file as it
// was, with no copy left beside it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "audio/loudness_meter.h"
#include "integration/audio_fixtures.h"
#include "integration/cli_desk.h"
#include "integration/mp3gain_oracle.h"
#include "lossless/gain.h"
#include "lossless/in_place.h"
#include "lossless/mp3_frames.h"
#include "lossless/opus_header.h"
#include "platform/files.h"
#include "support/temp_dir.h"
#include "tags/loudness_tags.h"

namespace sonavel::testing {
namespace {

namespace fs = std::filesystem;

// The decoded sound's digest.
std::string sound_md5(const std::string& file) {
    const auto run =
        run_program({FFMPEG, "-v", "error", "-i", file, "-map", "0:a", "-f", "md5", "-"});
    EXPECT_EQ(run.exit_code, 0) << run.standard_error;
    return run.standard_output;
}

std::string bytes_of(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Mp3Fixture {
    TempDir dir;
    fs::path mp3 = dir.path() / "song.mp3";
    std::string original;
    Mp3Fixture() {
        const std::string wav = dir.file("recording.wav"), cover = dir.file("cover.png");
        make_recording(wav, 6);
        make_audio({"-f", "lavfi", "-i", "color=c=blue:s=32x32", "-frames:v", "1"}, cover);
        make_audio({"-i", wav, "-i", cover, "-map", "0:a", "-map", "1:v", "-c:v", "png",
                    "-disposition:v", "attached_pic", "-metadata", "artist=Harbour Band", "-c:a",
                    "libmp3lame", "-b:a", "160k"},
                   mp3.string());
        original = bytes_of(mp3);
    }
    void mp3gain(const std::vector<std::string>& options) const {
        std::vector<std::string> command{SONAVEL_MP3GAIN, "-q"};
        command.insert(command.end(), options.begin(), options.end());
        command.push_back(mp3.string());
        const auto run = run_program(command);
        ASSERT_EQ(run.exit_code, 0) << run.standard_error;
    }
};

// A recording as Opus, 10 dB down, so that a gain clips nothing a decoder
// writes.
std::string opus_recording(const TempDir& dir, const std::string& name) {
    const std::string wav = dir.file(name + ".wav"), opus = dir.file(name + ".opus");
    make_recording(wav, 6);
    make_audio({"-i", wav, "-af", "volume=-10dB", "-c:a", "libopus", "-b:a", "96k"}, opus);
    return opus;
}

int opus_gain_of(const std::string& file) {
    return std::get<lossless::OpusHead>(lossless::read_opus_head(bytes_of(file))).gain_q78;
}

template <typename T>
T done(const std::variant<T, std::string>& result) {
    EXPECT_TRUE(std::holds_alternative<T>(result)) << std::get<std::string>(result);
    return std::holds_alternative<T>(result) ? std::get<T>(result) : T{};
}

// The common tool moves the gains of silent granules too, which Sonavel
// leaves (their sound is silence at any gain): what either takes back of
// the other's change decodes to the original's sound, sample for sample.
TEST(LosslessGain, EitherProgramTakesBackWhatTheOtherDid) {
    {
        SCOPED_TRACE("Sonavel's change, mp3gain's undo");
        Mp3Fixture f;
        const std::string sound = sound_md5(f.mp3.string());
        EXPECT_EQ(done(lossless::apply_lossless_gain(f.mp3.string(), 2)).undo_steps, -2);
        EXPECT_NE(sound_md5(f.mp3.string()), sound);
        f.mp3gain({"-u"});
        EXPECT_EQ(sound_md5(f.mp3.string()), sound);
    }
    {
        SCOPED_TRACE("mp3gain's change, Sonavel's undo");
        Mp3Fixture f;
        const std::string sound = sound_md5(f.mp3.string());
        f.mp3gain({"-g", "-3"});
        EXPECT_EQ(done(lossless::undo_lossless_gain(f.mp3.string())).steps, 3);
        EXPECT_EQ(sound_md5(f.mp3.string()), sound);
        // Its record was all the APE tag held: the tag goes with it.
        EXPECT_EQ(bytes_of(f.mp3).size(), f.original.size());
    }
}

TEST(LosslessGain, ChangesAddUpAndTheUndoGivesTheFileBack) {
    Mp3Fixture f;
    EXPECT_EQ(done(lossless::apply_lossless_gain(f.mp3.string(), 3)).undo_steps, -3);
    EXPECT_EQ(done(lossless::apply_lossless_gain(f.mp3.string(), -1)).undo_steps, -2);
    // The tags before the frames, the cover among them, stay byte for byte.
    const auto frames = std::get<lossless::Mp3Frames>(lossless::read_mp3_frames(f.original));
    EXPECT_EQ(bytes_of(f.mp3).substr(0, frames.audio_start),
              f.original.substr(0, frames.audio_start));
    const auto undone = done(lossless::undo_lossless_gain(f.mp3.string()));
    EXPECT_EQ(undone.steps, -2);
    EXPECT_EQ(undone.undo_steps, 0);
    EXPECT_TRUE(bytes_of(f.mp3) == f.original);
    EXPECT_FALSE(fs::exists(f.mp3.string() + ".sonavel-gain"));
    EXPECT_EQ(std::get<std::string>(lossless::undo_lossless_gain(f.mp3.string())),
              "it holds no change to take back");
}

// A file's ReplayGain tags move with its sound, so that a player reading
// them neither takes the change back nor doubles it, and move back with
// the undo.
TEST(LosslessGain, ReplayGainTagsStayTrue) {
    Mp3Fixture f;
    ASSERT_TRUE(std::holds_alternative<tags::TagList>(
        tags::write_loudness_tags(f.mp3.string(), {-20.0, -3.0, {}, {}})));
    const std::string sound = sound_md5(f.mp3.string());
    const auto tags_now = [&] {
        return std::get<tags::TagList>(tags::read_loudness_tags(f.mp3.string()));
    };
    const tags::TagList before = tags_now();
    EXPECT_EQ(before, (tags::TagList{{"REPLAYGAIN_TRACK_GAIN", "2.00 dB"},
                                     {"REPLAYGAIN_TRACK_PEAK", "0.707946"}}));
    done(lossless::apply_lossless_gain(f.mp3.string(), 2));
    EXPECT_EQ(tags_now(), (tags::TagList{{"REPLAYGAIN_TRACK_GAIN", "-1.01 dB"},
                                         {"REPLAYGAIN_TRACK_PEAK", "1.001187"}}));
    done(lossless::undo_lossless_gain(f.mp3.string()));
    EXPECT_EQ(tags_now(), before);
    EXPECT_EQ(sound_md5(f.mp3.string()), sound);
}

// Opus: the header's output gain moves by the gain, exact to 1/256 dB; the
// decoded loudness with it, every page of sound stays, the R128 gains move
// the other way, and the undo gives the header and the tags back.
TEST(LosslessGain, AnOpusFilesOutputGainMovesAndComesBack) {
    TempDir dir;
    const std::string opus = opus_recording(dir, "song");
    ASSERT_TRUE(std::holds_alternative<tags::TagList>(
        tags::write_loudness_tags(opus, {-20.0, -3.0, {}, {}})));
    ASSERT_TRUE(tags::is_opus(opus));
    const auto head_of = [](const std::string& file) {
        return std::get<lossless::OpusHead>(lossless::read_opus_head(bytes_of(file)));
    };
    const auto sound_pages = [&](const std::string& file) {
        const std::string bytes = bytes_of(file);
        const auto head = head_of(file);
        std::string sound;
        for (std::size_t p = head.first_sound_page; p < head.pages.size(); ++p)
            sound +=
                bytes.substr(head.pages[p].body_offset,
                             head.pages[p].offset + head.pages[p].size - head.pages[p].body_offset);
        return sound;
    };
    const std::string sound = sound_pages(opus);
    const auto before = measure_loudness(opus);
    const auto r128_before = std::get<tags::TagList>(tags::read_loudness_tags(opus));
    EXPECT_EQ(r128_before, (tags::TagList{{"R128_TRACK_GAIN", "-768"}}));

    const auto gained = done(lossless::apply_opus_gain(opus, 901));  // +3.52 dB
    EXPECT_NEAR(gained.gain_db, 901 / 256.0, 1e-12);
    EXPECT_EQ(head_of(opus).gain_q78, 901);
    EXPECT_NEAR(measure_loudness(opus).integrated_lufs - before.integrated_lufs, 901 / 256.0, 0.01);
    EXPECT_TRUE(sound_pages(opus) == sound);
    EXPECT_EQ(std::get<tags::TagList>(tags::read_loudness_tags(opus)),
              (tags::TagList{{"R128_TRACK_GAIN", "-1669"}}));
    // It plays: ffmpeg decodes it whole, and mpv plays it.
    EXPECT_EQ(run_program({FFMPEG, "-v", "error", "-i", opus, "-f", "null", "-"}).exit_code, 0);
    EXPECT_EQ(
        run_program({SONAVEL_MPV, "--ao=null", "--vo=null", "--really-quiet", opus}).exit_code, 0);

    // Changes add up; the undo goes back to the gain before the first.
    done(lossless::apply_opus_gain(opus, -256));
    EXPECT_EQ(head_of(opus).gain_q78, 645);
    const auto undone = done(lossless::undo_lossless_gain(opus));
    EXPECT_EQ(undone.steps, -645);
    EXPECT_EQ(head_of(opus).gain_q78, 0);
    EXPECT_EQ(std::get<tags::TagList>(tags::read_loudness_tags(opus)), r128_before);
    EXPECT_TRUE(sound_pages(opus) == sound);
    EXPECT_NEAR(measure_loudness(opus).integrated_lufs, before.integrated_lufs, 0.005);
    EXPECT_EQ(std::get<std::string>(lossless::undo_lossless_gain(opus)),
              "it holds no change to take back");
    EXPECT_FALSE(fs::exists(opus + ".sonavel-gain"));
}

// Each refusal or failure names its reason, and the file stays as it was.
TEST(LosslessGain, ARefusalOrAFailureLeavesTheFileAsItWas) {
    Mp3Fixture f;
    const auto range = done(lossless::lossless_step_range(f.mp3.string()));
    const struct {
        const char* name;
        std::function<void()> arrange;
        int steps;
        const char* why;
    } cases[] = {
        {"too many steps", [] {}, range.second + 1, "steps, not"},
        {"read-only",
         [&] { fs::permissions(f.mp3, fs::perms::owner_read | fs::perms::group_read); }, 1,
         "it is read-only"},
        {"the copy cannot be made", [&] { fs::create_directory(f.mp3.string() + ".sonavel-gain"); },
         1, "could not be written"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        const auto result = lossless::apply_lossless_gain(f.mp3.string(), c.steps);
        ASSERT_TRUE(std::holds_alternative<std::string>(result));
        EXPECT_NE(std::get<std::string>(result).find(c.why), std::string::npos)
            << std::get<std::string>(result);
        EXPECT_TRUE(bytes_of(f.mp3) == f.original);
        fs::permissions(f.mp3, fs::perms::owner_read | fs::perms::owner_write);
        fs::remove(f.mp3.string() + ".sonavel-gain");
    }
    // Measured as one sound, then changed by another program: the gain that
    // sound needed is not written into the other.
    const auto measured = platform::file_stamp(f.mp3.string());
    std::ofstream(f.mp3, std::ios::app | std::ios::binary) << "changed";
    EXPECT_EQ(
        std::get<std::string>(lossless::apply_lossless_gain(f.mp3.string(), 1, false, measured)),
        "another program changed it meanwhile; it is left as that program left it");
    EXPECT_TRUE(bytes_of(f.mp3) == f.original + "changed");
    const fs::path wav = f.dir.path() / "recording.wav";
    EXPECT_EQ(std::get<std::string>(lossless::apply_lossless_gain(wav.string(), 1)),
              "no MPEG audio frame starts where its tags end, at byte 0");
}

// A file that another program changes after it was read, while its changed
// copy is written and read back, is not replaced by that copy: the change,
// its undo and an Opus file's change each fail and leave the file as the
// other program left it, with nothing beside it.
TEST(LosslessGain, AFileChangedWhileItsCopyIsMadeIsLeftAsTheOtherProgramLeftIt) {
    Mp3Fixture f;
    const std::string mp3 = f.mp3.string();
    const std::string opus = opus_recording(f.dir, "song");
    // Each MP3 case starts from the file gained by 2 steps, which the undo takes back.
    const auto gained_by_two = [&] {
        write_file(f.mp3, f.original);
        done(lossless::apply_lossless_gain(mp3, 2));
    };
    const struct {
        const char* name;
        std::string file;
        std::function<void()> arrange;
        std::function<std::variant<lossless::LosslessGainDone, std::string>()> change;
    } cases[] = {
        {"a change", mp3, gained_by_two, [&] { return lossless::apply_lossless_gain(mp3, 1); }},
        {"an undo", mp3, gained_by_two, [&] { return lossless::undo_lossless_gain(mp3); }},
        {"an Opus file's change", opus, [] {},
         [&] { return lossless::apply_opus_gain(opus, 300); }},
    };
    struct Unhooked {
        ~Unhooked() { lossless::set_before_replacing({}); }
    } unhooked;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        const std::string before = bytes_of(c.file);
        lossless::set_before_replacing(
            [](const std::string& path) { std::ofstream(path, std::ios::app) << "changed"; });
        const auto result = c.change();
        lossless::set_before_replacing({});
        ASSERT_TRUE(std::holds_alternative<std::string>(result));
        EXPECT_EQ(std::get<std::string>(result), lossless::CHANGED_MEANWHILE);
        EXPECT_TRUE(bytes_of(c.file) == before + "changed");
        EXPECT_FALSE(fs::exists(c.file + ".sonavel-gain"));
    }
}

// An Opus file's gain in the batch: the 1/256 dB step nearest the aim, but
// where the ceiling holds it back, the highest step under the ceiling, never
// the nearest past it; a file over the ceiling lowered until it holds it;
// in an album with MP3s, the album's whole steps. Its figures then are
// those of the gained file.
TEST(LosslessGainBatch, AnOpusGainTakesTheNearestStepOrTheHighestTheCeilingAllows) {
    TempDir dir;
    const std::string master = opus_recording(dir, "master");
    const struct {
        const char* name;
        lossless::Aim aim;
        int q78;  // the header's gain after it
        const char* note;
    } cases[] = {
        // 2 dB and 0.7 of a step of room: 512 steps, not 513.
        {"held by the ceiling",
         {6.0, -3.0 - 0.7 / 256, -1.0, std::nullopt},
         512,
         "The ceiling of -1.0 dBTP held it back"},
        // 0.2 of a step short of 2 dB: 511 steps, not 512.
        {"held short of a round figure",
         {6.0, -3.0 + 0.2 / 256, -1.0, std::nullopt},
         511,
         "The ceiling of -1.0 dBTP held it back"},
        // 300.6 steps wanted, and room for far more: the nearest.
        {"the nearest step", {300.6 / 256, -10.0, -1.0, std::nullopt}, 301, ""},
        {"the nearest step down", {300.4 / 256, -10.0, -1.0, std::nullopt}, 300, ""},
        // 1.31 dB over the ceiling while the loudness wants 1.4 dB more:
        // down by 336/256 dB, the least that holds it.
        {"over the ceiling",
         {1.4, -0.19, -1.5, std::nullopt},
         -336,
         "Its peaks stood at -0.19 dBTP, over the ceiling of -1.5 dBTP"},
        // An album with MP3s: as far as their steps, -1 (-1.505 dB) and +2.
        {"an album's step down",
         {1.4, -0.19, -1.5, -1},
         -385,
         "The album's highest peak stood at -0.19 dBTP"},
        {"an album's steps up", {3.7, -10.0, -1.0, 2}, 771, ""},
    };
    // Each file comes measured: the processor runs nothing.
    audio::FFMpegProcessor processor("", {});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string opus = dir.file("song.opus");
        fs::copy_file(master, opus, fs::copy_options::overwrite_existing);
        audio::LoudnessReading reading;
        reading.integrated_lufs = -20.0;
        reading.true_peak_dbtp = c.aim.peak_dbtp;
        audio::ProcessResult analysis;
        analysis.input_loudness = reading;
        const auto gained =
            lossless::run_file(processor, {opus,
                                           {-16.0, c.aim.ceiling_dbtp, false, false},
                                           lossless::Measured{analysis, std::nullopt},
                                           c.aim});
        ASSERT_EQ(gained.return_code, 0) << gained.text;
        EXPECT_EQ(opus_gain_of(opus), c.q78);
        ASSERT_TRUE(gained.lossless_gain_db && gained.output_loudness);
        EXPECT_DOUBLE_EQ(*gained.lossless_gain_db, c.q78 / 256.0);
        EXPECT_DOUBLE_EQ(gained.output_loudness->true_peak_dbtp, c.aim.peak_dbtp + c.q78 / 256.0);
        EXPECT_DOUBLE_EQ(gained.output_loudness->integrated_lufs, -20.0 + c.q78 / 256.0);
        EXPECT_LE(gained.output_loudness->true_peak_dbtp, c.aim.ceiling_dbtp);
        const std::string note = c.note;
        if (note.empty()) {
            EXPECT_EQ(gained.text.find("ceiling"), std::string::npos) << gained.text;
        } else {
            EXPECT_NE(gained.text.find(note), std::string::npos) << gained.text;
        }
    }
}

// An MP3 whose global gains stop short of the steps (one granule's gain set
// near an end of 0..255): alone, it takes as many as they allow where that
// still holds the ceiling, and says why; where it cannot hold the ceiling,
// or in an album whose steps it cannot take, it fails, named with its
// figures, and stays as it was.
TEST(LosslessGainBatch, AnMp3TakesTheStepsItsGainsAllowOrFailsNamingThem) {
    const struct {
        const char* name;
        int pinned;  // one granule's global gain
        lossless::Aim aim;
        int steps;  // taken; 0 with `fails` or a skip
        bool fails;
        const char* text;
    } cases[] = {
        {"up as far as its gains go",
         250,
         {9.0, -20.0, -1.0, std::nullopt},
         5,
         false,
         "Its global gains go no higher than +5 steps (+7.53 dB)."},
        {"down as far as they go, under the ceiling",
         2,
         {-6.0, -10.0, -1.0, std::nullopt},
         -2,
         false,
         "Its global gains go no lower than -2 steps (-3.01 dB)."},
        {"at 255 already, wanting up",
         255,
         {6.0, -20.0, -1.0, std::nullopt},
         0,
         false,
         "its global gains stand at 255 already"},
        {"over the ceiling, further than its gains go",
         2,
         {0.0, 2.5, -1.0, std::nullopt},
         0,
         true,
         "its peaks at 2.50 dBTP need -3 steps (-4.52 dB) to hold the ceiling of -1.0 dBTP, but "
         "its global gains go down by 2 steps at most (their lowest stands at 2 of 0 to 255); it "
         "stays as it is, at -20.00 LUFS and 2.50 dBTP, over the ceiling of -1.0 dBTP"},
        {"an album's steps past its gains",
         250,
         {9.0, -20.0, -1.0, 6},
         0,
         true,
         "it cannot move with its album, which takes +6 steps (+9.03 dB), but its global gains go "
         "up by 5 steps at most (their highest stands at 250 of 0 to 255); it stays as it is, at "
         "-20.00 LUFS and -20.00 dBTP, under the ceiling of -1.0 dBTP"},
    };
    audio::FFMpegProcessor processor("", {});  // each file comes measured
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Mp3Fixture f;
        std::string bytes = f.original;
        auto one = std::get<lossless::Mp3Frames>(lossless::read_mp3_frames(bytes));
        ASSERT_TRUE(one.crc_frames.empty());
        one.gain_bits = {one.gain_bits[one.gain_bits.size() / 2]};
        lossless::apply_mp3_steps(bytes, one, -255);
        lossless::apply_mp3_steps(bytes, one, c.pinned);
        write_file(f.mp3, bytes);
        audio::LoudnessReading reading;
        reading.integrated_lufs = -20.0;
        reading.true_peak_dbtp = c.aim.peak_dbtp;
        audio::ProcessResult analysis;
        analysis.input_loudness = reading;
        const auto gained = lossless::run_file(
            processor, {f.mp3.string(),
                        {-20.0 + c.aim.wanted_db, c.aim.ceiling_dbtp, false, false},
                        lossless::Measured{analysis, std::nullopt},
                        c.aim.album_steps ? std::optional(c.aim) : std::nullopt});
        EXPECT_EQ(gained.return_code != 0, c.fails) << gained.text;
        EXPECT_NE(gained.text.find(c.text), std::string::npos) << gained.text;
        if (c.steps == 0) {
            EXPECT_TRUE(bytes_of(f.mp3) == bytes);
            EXPECT_FALSE(gained.lossless_steps);
        } else {
            EXPECT_EQ(mp3_steps_between(bytes, bytes_of(f.mp3)), c.steps);
            EXPECT_EQ(gained.lossless_steps, c.steps);
        }
    }
}

// The gain batch from the command line: each MP3 brought to the nearest
// step of the target that its true peak allows, an Opus file to the target
// itself, other kinds listed as skipped, an album one gain, and --undo
// giving every file back.
TEST(LosslessGainCli, BringsEachFileAsCloseToTheTargetAsItsKindAndItsPeaksAllowAndUndoes) {
    Desk desk;
    // Quiet noise, and drums whose peaks stand 3 dB under -1 dBTP while
    // their loudness is 4 dB under the target.
    const std::string quiet = desk.music_file("quiet.mp3"), loud = desk.music_file("drums.mp3");
    const std::string noise = desk.song("noise.wav", 6, 0.05), drums = desk.dir.file("drums.wav");
    make_recording(drums, 8);
    make_audio({"-i", noise, "-c:a", "libmp3lame", "-b:a", "192k"}, quiet);
    // And the same noise as Opus, whose header takes the gain to 1/256 dB.
    const std::string opus = desk.music_file("quiet.opus");
    make_audio({"-i", noise, "-c:a", "libopus", "-b:a", "96k"}, opus);
    make_audio({"-i", drums, "-af", "volume=-3.5dB", "-c:a", "libmp3lame", "-b:a", "192k"}, loud);
    fs::remove(noise);
    const std::string wav = desk.song("other.wav");
    const std::string quiet_before = bytes_of(quiet), loud_before = bytes_of(loud);
    const auto before = measure_loudness(quiet), loud_measured = measure_loudness(loud);

    const fs::path report = desk.dir.path() / "gains.json";
    const auto run = desk.run(
        {"gain", desk.music.string(), "--lufs", "-16", "--tp", "-1", "--report", report.string()});
    EXPECT_EQ(run.exit_code, 0) << run.standard_output << run.standard_error;
    EXPECT_NE(run.standard_output.find("skipped  " + wav +
                                       ": its kind takes no lossless gain (MP3 and Opus files do)"),
              std::string::npos)
        << run.standard_output;
    EXPECT_NE(run.standard_error.find("3 gained, 1 skipped, 0 failed"), std::string::npos)
        << run.standard_error;
    EXPECT_NEAR(measure_loudness(opus).integrated_lufs, -16, 0.02);
    // The quiet file: within half a step of the target, its peak far under.
    const auto after = measure_loudness(quiet);
    EXPECT_NEAR(after.integrated_lufs, -16, lossless::MP3_STEP_DB / 2 + 0.05);
    const int steps = static_cast<int>(
        std::lround((after.integrated_lufs - before.integrated_lufs) / lossless::MP3_STEP_DB));
    EXPECT_NEAR(after.integrated_lufs - before.integrated_lufs, steps * lossless::MP3_STEP_DB,
                0.02);
    // The drums: as many steps as their peaks allow under -1 dBTP, fewer
    // than their loudness wants.
    const auto loud_after = measure_loudness(loud);
    EXPECT_LE(loud_after.true_peak_dbtp, -1.0 + 0.05);
    EXPECT_GT(loud_after.true_peak_dbtp, -1.0 - lossless::MP3_STEP_DB - 0.05);
    EXPECT_GT(loud_after.integrated_lufs, loud_measured.integrated_lufs + 1);
    EXPECT_LT(loud_after.integrated_lufs, -16 - lossless::MP3_STEP_DB / 2);
    const std::string log = read_file(desk.program_folder / "normalization.log");
    EXPECT_NE(log.find("The ceiling of -1.0 dBTP held it"), std::string::npos) << log;
    // The row and the report give each gained file's figures as it now is.
    const auto rows = report_rows(report);
    for (const auto& [file, now] : {std::pair{quiet, after}, std::pair{loud, loud_after},
                                    std::pair{opus, measure_loudness(opus)}}) {
        SCOPED_TRACE(file);
        const auto& row = rows.at(file);
        EXPECT_EQ(row.at("status"), "gained");
        EXPECT_NEAR(row.at("output_lufs").get<double>(), now.integrated_lufs, 0.05);
        EXPECT_NEAR(row.at("output_tp").get<double>(), now.true_peak_dbtp, 0.1);
        const std::string figures =
            audio::format_fixed(row.at("output_lufs").get<double>(), 2) + " LUFS  " +
            audio::format_fixed(row.at("output_tp").get<double>(), 2) + " dBTP";
        EXPECT_NE(run.standard_output.find("gained   " + figures), std::string::npos)
            << figures << "\n"
            << run.standard_output;
    }

    const auto undo = desk.run({"gain", "--undo", desk.music.string()});
    EXPECT_EQ(undo.exit_code, 0) << undo.standard_output << undo.standard_error;
    EXPECT_TRUE(bytes_of(quiet) == quiet_before);
    EXPECT_TRUE(bytes_of(loud) == loud_before);
    EXPECT_EQ(std::get<lossless::OpusHead>(lossless::read_opus_head(bytes_of(opus))).gain_q78, 0);
    // Nothing left to take back: listed, not failed.
    const auto again = desk.run({"gain", "--undo", quiet});
    EXPECT_EQ(again.exit_code, 0);
    EXPECT_NE(again.standard_output.find("it holds no change to take back"), std::string::npos)
        << again.standard_output;

    // An album: one gain for both, so the loud file holds the quiet one back.
    const auto album = desk.run({"gain", "--album", desk.music.string(), "--lufs", "-16"});
    EXPECT_EQ(album.exit_code, 0) << album.standard_output << album.standard_error;
    const double quiet_moved = measure_loudness(quiet).integrated_lufs - before.integrated_lufs;
    EXPECT_GT(quiet_moved, lossless::MP3_STEP_DB - 0.05);
    EXPECT_NEAR(quiet_moved, measure_loudness(loud).integrated_lufs - loud_measured.integrated_lufs,
                0.02);

    for (const auto& wrong : std::vector<std::vector<std::string>>{
             {"gain", "--undo", "--lufs", "-16", quiet}, {"gain", "--undo", "--album", quiet}}) {
        EXPECT_EQ(desk.run(wrong).exit_code, 2) << wrong[2];
    }
}

// The gain batch where the file cannot be changed: a disk too full for the
// changed copy, a disk that cannot be written, and a file another program
// changes while it is measured, alone or as an album's file (measured with
// its album before any is gained). Each fails with its reason; the file
// stays as it was (or as the other program left it) and nothing is left
// beside it.
TEST(LosslessGainCli, AFileThatCannotBeChangedSafelyIsLeftAsItWas) {
    const InPlaceFault changed{"a change meanwhile", 0, false, "printf changed >> \"$F\"",
                               "another program changed it meanwhile; it is left as that program "
                               "left it"};
    const struct {
        InPlaceFault fault;
        bool album;
    } cases[] = {
        {{"a full disk", 800, false, "", "its changed copy could not be written"}, false},
        {{"a read-only disk", 800, true, "", "its changed copy could not be written"}, false},
        {changed, false},
        {changed, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fault.what) + (c.album ? ", an album's file" : ""));
        Desk desk;
        const std::string noise = desk.song("noise.wav", 20, 0.05), mp3 = desk.dir.file("a.mp3");
        make_audio({"-i", noise, "-c:a", "libmp3lame", "-b:a", "192k"}, mp3);  // 480 kB
        if (!expect_fault_leaves_the_file(desk, c.fault, mp3, [&](const std::string& file) {
                std::vector<std::string> arguments{"gain", file, "--lufs", "-10"};
                if (c.album) arguments.push_back("--album");
                return arguments;
            })) {
            GTEST_SKIP() << "cannot mount a tmpfs here (the test wants root)";
        }
    }
}

// A changed file keeps its modification time when --keep-times asks or the
// settings' keep_file_times says so, and only then: a sync tool comparing
// size and time must otherwise see the change.
TEST(LosslessGainCli, KeepsFileTimesWhenAskedOrSetAndOnlyThen) {
    Desk desk;
    const std::string noise = desk.song("noise.wav", 4, 0.05), master = desk.dir.file("master.mp3");
    make_audio({"-i", noise, "-c:a", "libmp3lame", "-b:a", "128k"}, master);
    fs::remove(noise);
    const auto then = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    const struct {
        const char* name;
        std::vector<std::string> flags;
        const char* settings;
        bool kept;
    } cases[] = {
        {"neither", {}, "", false},
        {"--keep-times", {"--keep-times"}, "", true},
        {"keep_file_times in the settings", {}, "keep_file_times = True\n", true},
        {"the settings say no", {}, "keep_file_times = False\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string mp3 = desk.music_file("song.mp3");
        fs::copy_file(master, mp3, fs::copy_options::overwrite_existing);
        fs::last_write_time(mp3, then);
        write_file(desk.program_folder / "options.ini", std::string("[Settings]\n") + c.settings);
        std::vector<std::string> arguments{"gain", mp3, "--lufs", "-16"};
        arguments.insert(arguments.end(), c.flags.begin(), c.flags.end());
        const auto run = desk.run(arguments);
        ASSERT_EQ(run.exit_code, 0) << run.standard_output << run.standard_error;
        ASSERT_NE(run.standard_output.find("gained"), std::string::npos) << run.standard_output;
        EXPECT_EQ(fs::last_write_time(mp3) == then, c.kept);
    }
}

}  // namespace
}  // namespace sonavel::testing
