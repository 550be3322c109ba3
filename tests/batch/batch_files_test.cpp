#include "batch/batch_files.h"

#include <gtest/gtest.h>

#include <ctime>

#include "batch/file_walk.h"

namespace sonavel::batch {
namespace {

TEST(OutputPath, FollowsTheNameRule) {
#ifdef _WIN32
    const std::string folder = "C:\\Music\\";
#else
    const std::string folder = "/music/";
#endif
    const struct {
        const char* input;
        const char* format;
        const char* output;
    } cases[] = {
        {"Song.wav", "MP3", "Song-Normalized.mp3"},
        {"Song.final.WAV", "MP3", "Song.final-Normalized.mp3"},
        {"Song.FLAC", "FLAC", "Song-Normalized.flac"},
        // AAC is written in MP4.
        {"Song", "AAC", "Song-Normalized.m4a"},
        {"Song.aac", "SAME", "Song-Normalized.aac"},
        {".wav", "OGG", ".wav-Normalized.ogg"},
        {"..hidden.mp3", "WAV", "..hidden-Normalized.wav"},
        {"...", "WAV", "...-Normalized.wav"},
        {"Song.", "WAV", "Song-Normalized.wav"},
        {"Live {1}.m4a", "FLAC", "Live {1}-Normalized.flac"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(output_path_for(folder + c.input, c.format), folder + c.output) << c.input;
    // A dot in a folder name is no extension.
    EXPECT_EQ(output_path_for("/music/v1.0/Song", "WAV"), "/music/v1.0/Song-Normalized.wav");
}

// A specification's rate is the output's whatever the settings' sample_rate
// says: an audiobook chapter written at 48 kHz would fail its own check.
TEST(OutputRate, ASpecificationsRateWinsOverTheSettings) {
    const auto audiobook = *audio::find_spec(audio::builtin_specs(), "audiobook");
    const struct {
        const char* what;
        audio::DeliverySpec spec;
        std::optional<int> settings_rate;
        std::optional<int> rate;
    } cases[] = {
        {"the specification's over the settings'", audiobook, 48000, 44100},
        {"the specification's alone", audiobook, std::nullopt, 44100},
        {"the settings' without one", audio::custom_spec(-16, -1.5), 48000, 48000},
        {"the input's", audio::custom_spec(-16, -1.5), std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        BatchSettings settings;
        settings.spec = c.spec;
        settings.sample_rate_hz = c.settings_rate;
        EXPECT_EQ(output_rate_of(settings), c.rate) << c.what;
    }
}

TEST(AcceptedFiles, TestTheNameOnlyWhateverTheCase) {
    const struct {
        const char* path;
        bool accepted;
    } cases[] = {
        {"Track.MP3", true},
        {"live.Flac", true},
        {"a.wav", true},
        {"b.aac", true},
        {"c.ogg", true},
        {"d.M4A", true},
        {".wav", true},
        {"notes.wav.txt", false},
        {"cover.jpg", false},
        {"wav", false},
        {"song.Opus", true},
        {"song.opu", false},
        {"talk.MKV", true},
        {"clip.mp4", true},
        {"film.m4v", true},
        {"screen.mov", true},
        {"upload.webm", true},
        {"film.avi", false},
        {"/music/a.wav/readme", false},
        {"/music.wav/readme", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_accepted_audio_file(c.path), c.accepted) << c.path;
}

TEST(BatchTexts, TimestampHasMicrosecondsUnlessZero) {
    std::tm when{};
    when.tm_year = 2026 - 1900;
    when.tm_mon = 4;
    when.tm_mday = 30;
    when.tm_hour = 14;
    when.tm_min = 3;
    when.tm_sec = 22;
    EXPECT_EQ(format_timestamp(when, 500), "2026-05-30 14:03:22.000500");
    EXPECT_EQ(format_timestamp(when, 0), "2026-05-30 14:03:22");
    EXPECT_EQ(format_timestamp(when, 999999), "2026-05-30 14:03:22.999999");
    EXPECT_EQ(batch_header_line(format_timestamp(when, 500), "normalize"),
              "--- 2026-05-30 14:03:22.000500 | 4.0.3 | Starting normalize batch ---\n");
    const std::string now = local_timestamp_now();
    EXPECT_TRUE(now.size() == 19 || now.size() == 26) << now;
}

TEST(BatchTexts, FileRecordAndLogFile) {
    EXPECT_EQ(file_record("/m/a.wav", "line 1\nline 2\n"),
              "\n--- File: /m/a.wav ---\nline 1\nline 2\n\n");
    EXPECT_EQ(log_file_for("analyze"), "analysis.log");
    EXPECT_EQ(log_file_for("normalize"), "normalization.log");
}

}  // namespace
}  // namespace sonavel::batch
