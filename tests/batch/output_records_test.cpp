// What makes an output up to date: the input it was made from, the settings
// it was made with, and its time; kept across runs in outputs.json.
#include "batch/output_records.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "batch/batch_files.h"
#include "core/constants.h"
#include "support/temp_dir.h"

namespace sonavel::batch {
namespace {

namespace fs = std::filesystem;
using sonavel::testing::TempDir;
using sonavel::testing::write_file;

// Each setting that changes an output changes the signature, with the
// output format where that setting applies (a bit rate to a lossy format,
// keeping a video's tracks to "Same as input").
TEST(SettingsSignature, ChangesWithEverySettingThatShapesAnOutput) {
    const struct {
        const char* name;
        std::string format;
        std::function<void(BatchSettings&)> change;
    } cases[] = {
        {"format", "WAV", [](BatchSettings& s) { s.output_format = "FLAC"; }},
        {"mode", "WAV", [](BatchSettings& s) { s.mode = "dynamic"; }},
        {"target", "WAV", [](BatchSettings& s) { s.spec.target = -14; }},
        {"ceiling", "WAV", [](BatchSettings& s) { s.spec.ceiling = -1; }},
        {"peaks", "WAV", [](BatchSettings& s) { s.peak_handling = "lower"; }},
        {"mastering", "WAV", [](BatchSettings& s) { s.mastering_preset = "Punchy"; }},
        {"album gain", "WAV", [](BatchSettings& s) { s.album_gain = true; }},
        {"on-target tolerance", "WAV", [](BatchSettings& s) { s.on_target_lu = 0.5; }},
        {"bit rate", "MP3", [](BatchSettings& s) { s.lossy_bitrate_kbps = 320; }},
        {"bit rate from auto", "OGG", [](BatchSettings& s) { s.lossy_bitrate_kbps = 128; }},
        {"keep original audio", std::string(constants::SAME_AS_INPUT_FORMAT),
         [](BatchSettings& s) { s.keep_original_audio = true; }},
        // A stereo output kept after --channels 1 would stay stereo.
        {"channels", "WAV", [](BatchSettings& s) { s.channels = 1; }},
        {"sample rate", "WAV", [](BatchSettings& s) { s.sample_rate_hz = 44100; }},
        {"audio tracks", std::string(constants::SAME_AS_INPUT_FORMAT),
         [](BatchSettings& s) {
             s.audio_tracks = {false, {2}};
         }},
        {"filter before", "WAV", [](BatchSettings& s) { s.filters.before = "highpass=f=80"; }},
        {"filter after", "WAV", [](BatchSettings& s) { s.filters.after = "afade=t=out:d=2"; }},
        {"the limiter's most", "WAV", [](BatchSettings& s) { s.max_limiting_db = 9; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BatchSettings base;
        base.task_type = "normalize";
        base.output_format = c.format;
        if (c.format == "MP3") base.lossy_bitrate_kbps = 128;
        BatchSettings changed = base;
        c.change(changed);
        EXPECT_NE(settings_signature(base), settings_signature(changed))
            << settings_signature(base);
    }
}

class OutputRecordsTest : public ::testing::Test {
  protected:
    TempDir dir;
    std::string records_file = output_records_file(dir.path().string());
    std::string input = dir.file("a.wav");
    std::string output = dir.file("out/a-Normalized.wav");

    void SetUp() override {
        write_file(input, "input");
        fs::create_directories(dir.path() / "out");
        write_file(output, "output");
        // The output made after its input.
        fs::last_write_time(output, fs::last_write_time(input) + std::chrono::seconds(5));
    }
};

// Saved and read back, a record holds for its input and settings only.
TEST_F(OutputRecordsTest, HoldsAcrossRunsForItsInputAndSettingsOnly) {
    {
        OutputRecords records(records_file);
        EXPECT_FALSE(records.up_to_date(input, output, "WAV -16")) << "never recorded";
        records.record(input, output, "WAV -16");
        ASSERT_FALSE(records.save());
    }
    const OutputRecords again(records_file);
    EXPECT_TRUE(again.up_to_date(input, output, "WAV -16"));
    EXPECT_FALSE(again.up_to_date(input, output, "WAV -14")) << "other settings";
    // The input newer than its output.
    fs::last_write_time(input, fs::last_write_time(output) + std::chrono::seconds(1));
    EXPECT_FALSE(again.up_to_date(input, output, "WAV -16")) << "a changed input";
}

// a.wav replaced by a.flac of the same stem, with an older time (as cp -p
// and rsync -a leave it): the same output name, made from another input.
TEST_F(OutputRecordsTest, AnOutputMadeFromAnotherInputOfTheSameStemIsNotUpToDate) {
    OutputRecords records(records_file);
    records.record(input, output, "WAV -16");
    const std::string replacement = dir.file("a.flac");
    write_file(replacement, "another input");
    fs::last_write_time(replacement, fs::last_write_time(input) - std::chrono::hours(24));
    fs::remove(input);
    EXPECT_FALSE(records.up_to_date(replacement, output, "WAV -16"));
}

}  // namespace
}  // namespace sonavel::batch
