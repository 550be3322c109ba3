#include "core/constants.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace sonavel::constants {
namespace {

TEST(Constants, OutputFormatsHaveEncoderAndExtensionByExactName) {
    struct Row {
        std::string_view format;
        std::optional<std::string> codec;
        std::vector<std::string> options;
        std::string extension;
    };
    const Row rows[] = {
        {"WAV", "pcm_f32le", {}, ".wav"},
        {"MP3", "libmp3lame", {"-b:a", "320k"}, ".mp3"},
        {"FLAC", "flac", {}, ".flac"},
        {"AAC", "aac", {"-b:a", "256k"}, ".aac"},
        {"OGG", "libvorbis", {"-b:a", "500k"}, ".ogg"},
        // Lookups are case-sensitive: a lower-case name has no row at all.
        {"wav", std::nullopt, {}, ".tmp"},
        {"mp3", std::nullopt, {}, ".tmp"},
        {"", std::nullopt, {}, ".tmp"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.format));
        EXPECT_EQ(codec_for_format(row.format), row.codec);
        EXPECT_EQ(ffmpeg_options_for_format(row.format), row.options);
        EXPECT_EQ(output_extension_for_format(row.format), row.extension);
    }
}

TEST(Constants, M4aAndOpusAreInputTypesButNoOutputs) {
    for (const auto& [extension, format] : {std::pair{".m4a", "M4A"}, std::pair{".opus", "OPUS"}}) {
        SCOPED_TRACE(format);
        EXPECT_TRUE(std::ranges::any_of(
            AUDIO_FILE_EXTENSIONS, [&](const auto& row) { return row.extension == extension; }));
        EXPECT_EQ(std::ranges::find(OUTPUT_FORMATS_LIST, format), OUTPUT_FORMATS_LIST.end());
        EXPECT_FALSE(codec_for_format(format));
    }
}

TEST(Constants, EveryOutputFormatHasAnEncoderAndAnExtension) {
    for (auto format : OUTPUT_FORMATS_LIST) {
        EXPECT_TRUE(codec_for_format(format)) << format;
        EXPECT_NE(output_extension_for_format(format), ".tmp") << format;
    }
    EXPECT_EQ(OUTPUT_FORMATS_LIST.front(), "WAV");
}

TEST(Constants, MasteringPresetNamesFollowTheTableOrder) {
    EXPECT_EQ(MASTERING_PRESET_NAMES,
              (std::vector<std::string>{"Transparent", "Cohesive", "Punchy", "Aggressive"}));
    EXPECT_EQ(DEFAULT_MASTERING_PRESET, MASTERING_PRESET_NAMES.front());
    for (std::size_t i = 0; i < MASTERING_HELP_FALLBACKS.size(); ++i)
        EXPECT_EQ(MASTERING_HELP_FALLBACKS[i].preset_name, MASTERING_PRESET_NAMES[i]);
}

TEST(Constants, IdentityTextsAreUtf8) {
    EXPECT_EQ(std::string(VERSION) + "-" + std::string(INTERNAL_VERSION), "4.0.3-dev.02");
    // The edition ends in U+1F987, four bytes in UTF-8.
    EXPECT_EQ(EDITION_NAME, "M\xC3\xB6rkvinge Edition \xF0\x9F\xA6\x87");
    EXPECT_EQ(THEME_MODES_LIST[1], "m\xC3\xB6rkvinge");
}

}  // namespace
}  // namespace sonavel::constants
