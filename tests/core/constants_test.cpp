/*
 * Pins the constants and the lookups over them to literal values, so that a changed codec,
 * extension, preset order or identity text has to be changed here as well. Formats are looked up
 * by exact name, then worked out from input paths, then checked over the whole list of choices;
 * preset names and texts are compared directly. The tests share no state and can run in any order.
 */
#include "core/constants.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace sonavel::constants {
namespace {

TEST(Constants, OutputFormatsHaveEncoderAndExtensionByExactName) {
    struct Row {
        std::string_view format;
        // No codec means either a video, whose tracks keep their own, or a name without a row. The
        // extension tells the two apart: MKV gives .mkv, wav gives .tmp.
        std::optional<std::string> codec;
        std::string extension;
        bool lossy;
    };
    const Row rows[] = {
        {"WAV", "pcm_f32le", ".wav", false},
        {"MP3", "libmp3lame", ".mp3", true},
        {"FLAC", "flac", ".flac", false},
        {"AAC", "aac", ".aac", true},
        {"OGG", "libvorbis", ".ogg", true},
        {"OPUS", "libopus", ".opus", true},
        // Written only where the input is one.
        {"M4A", "aac", ".m4a", true},
        // Videos are written as themselves; their tracks in their own codec.
        {"MKV", std::nullopt, ".mkv", false},
        {"M4V", std::nullopt, ".m4v", false},
        {"AC3", "ac3", ".tmp", true},
        {"EAC3", "eac3", ".tmp", true},
        // Lookups are case-sensitive: a lower-case name has no row at all.
        {"wav", std::nullopt, ".tmp", false},
        {"mp3", std::nullopt, ".tmp", false},
        {"SAME", std::nullopt, ".tmp", false},
        {"", std::nullopt, ".tmp", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.format));
        EXPECT_EQ(codec_for_format(row.format), row.codec);
        EXPECT_EQ(output_extension_for_format(row.format), row.extension);
        // Only the presence of a bitrate row is compared here; the figures within the rows are
        // checked in the loop over LOSSY_BITRATES.
        EXPECT_EQ(lossy_bitrates_for_format(row.format).has_value(), row.lossy);
    }
}

TEST(Constants, SameAsInputKeepsEachInputsOwnFormat) {
    // The extension counts in any case and comes from the last dot of the file's own name:
    // a.b.webm gives WEBM, while the dot in the folder of /music.d/noext and the leading dot of
    // .opus give none. No extension, or an unknown one, falls back to WAV.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"/music/a.wav", "WAV"},   {"/music/b.FLAC", "FLAC"},  {"C:\\m\\c.Mp3", "MP3"},
        {"/music/d.aac", "AAC"},   {"/music/e.m4a", "M4A"},    {"/music/f.ogg", "OGG"},
        {"/music/g.opus", "OPUS"}, {"/music.d/noext", "WAV"},  {"/music/.opus", "WAV"},
        {"/music/x.weird", "WAV"}, {"/films/talk.MKV", "MKV"}, {"/films/a.b.webm", "WEBM"},
        {"/films/c.mov", "MOV"},   {"/films/d.m4v", "M4V"},    {"/films/e.mp4", "MP4"},
    };
    for (const auto& [input, format] : cases) {
        SCOPED_TRACE(std::string(input));
        EXPECT_EQ(output_format_of_input(input, SAME_AS_INPUT_FORMAT), format);
        // Any other choice is the choice itself, but AAC, which is written
        // in MP4 (its delay and length recorded) whatever the input.
        EXPECT_EQ(output_format_of_input(input, "FLAC"), "FLAC");
        EXPECT_EQ(output_format_of_input(input, "AAC"), "M4A");
        // The path and the format derived from it must agree on what is a video.
        EXPECT_EQ(is_video_file(input), is_video_format(format));
    }
    EXPECT_EQ(std::ranges::find(OUTPUT_FORMATS_LIST, SAME_AS_INPUT_FORMAT),
              OUTPUT_FORMATS_LIST.end());
}

TEST(Constants, M4aIsAnInputTypeButNoFormatToChoose) {
    EXPECT_TRUE(std::ranges::any_of(AUDIO_FILE_EXTENSIONS,
                                    [](const auto& row) { return row.extension == ".m4a"; }));
    // M4A is reached through an .m4a input or the choice AAC, as the test above shows.
    EXPECT_EQ(std::ranges::find(OUTPUT_FORMATS_LIST, "M4A"), OUTPUT_FORMATS_LIST.end());
}

TEST(Constants, EveryOutputFormatHasAnEncoderAndAnExtension) {
    for (auto format : OUTPUT_FORMATS_LIST) {
        EXPECT_TRUE(codec_for_format(format)) << format;
        // The lookup answers .tmp for a name it has no extension for, so a format added to the
        // list without one fails here.
        EXPECT_NE(output_extension_for_format(format), ".tmp") << format;
    }
    EXPECT_EQ(OUTPUT_FORMATS_LIST.front(), "WAV");
    // An automatic rate lies within what may be asked for.
    for (const auto& row : LOSSY_BITRATES) {
        SCOPED_TRACE(std::string(row.format_name));
        EXPECT_LE(row.min_kbps, row.floor_kbps / 2);
        EXPECT_LE(row.floor_kbps, row.lossless_kbps);
        EXPECT_LE(row.lossless_kbps, row.max_kbps);
        EXPECT_LE(row.floor_kbps / 2, row.lossless_mono_kbps);
        EXPECT_LE(row.lossless_mono_kbps, row.lossless_kbps / 2);
    }
}

TEST(Constants, MasteringPresetNamesFollowTheTableOrder) {
    EXPECT_EQ(MASTERING_PRESET_NAMES,
              (std::vector<std::string>{"Transparent", "Cohesive", "Punchy", "Aggressive"}));
    EXPECT_EQ(DEFAULT_MASTERING_PRESET, MASTERING_PRESET_NAMES.front());
    // The tables are matched by index, so a preset moved in one must move in the other.
    for (std::size_t i = 0; i < MASTERING_HELP_FALLBACKS.size(); ++i)
        EXPECT_EQ(MASTERING_HELP_FALLBACKS[i].preset_name, MASTERING_PRESET_NAMES[i]);
}

TEST(Constants, IdentityTextsAreUtf8) {
    EXPECT_EQ(VERSION, "4.0.3");
    EXPECT_EQ(BUILD_DATE, "2026-05-30");
    EXPECT_EQ(COPYRIGHT_YEAR, "2026");
    // The edition ends in U+1F987, four bytes in UTF-8.
    EXPECT_EQ(EDITION_NAME, "M\xC3\xB6rkvinge Edition \xF0\x9F\xA6\x87");
    // The escape \xB6 ends at the r, which is no hexadecimal digit; a following letter from a to f
    // would be read into it.
    EXPECT_EQ(THEME_MODES_LIST[1], "m\xC3\xB6rkvinge");
}

}  // namespace
}  // namespace sonavel::constants
