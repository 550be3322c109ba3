/*
 * Checks the path from loudness figures to gain tags using literal values, with no audio measured.
 * One test turns track and album figures into the tags of either scheme, and another picks the
 * scheme from a path or expects a reason for refusing it. The last two work on tags that already
 * exist: whether the wanted gains are there, and how ReplayGain values shift when the sound itself
 * is made louder or quieter.
 */
#include "tags/loudness_tags.h"

#include <gtest/gtest.h>

#include <cmath>

namespace sonavel::tags {
namespace {

// Gains are the scheme's reference minus the measured loudness: -18 - (-11.46) gives -6.54 dB, and
// for Opus (-23 + 16) * 256 gives -1792. A peak of -0.5 dB becomes 10^(-0.5/20) = 0.944061. Empty
// album figures yield no album tags. The capped row would come to 137 * 256 = 35072, and the last
// row sits a hair above half a step, so it must round up to 1.
TEST(LoudnessTags, FiguresBecomeTheTagsOfEachScheme) {
    const struct {
        const char* name;
        TagScheme scheme;
        LoudnessFigures figures;
        TagList tags;
    } cases[] = {
        {"a loud track: a cut, two decimals; its peak linear, six",
         TagScheme::replaygain,
         {-11.46, -0.5, {}, {}},
         {{"REPLAYGAIN_TRACK_GAIN", "-6.54 dB"}, {"REPLAYGAIN_TRACK_PEAK", "0.944061"}}},
        {"a quiet one gets a boost, without a sign",
         TagScheme::replaygain,
         {-30.0, -12.0, {}, {}},
         {{"REPLAYGAIN_TRACK_GAIN", "12.00 dB"}, {"REPLAYGAIN_TRACK_PEAK", "0.251189"}}},
        {"at the reference: no minus on zero",
         TagScheme::replaygain,
         {-18.001, 0.0, {}, {}},
         {{"REPLAYGAIN_TRACK_GAIN", "0.00 dB"}, {"REPLAYGAIN_TRACK_PEAK", "1.000000"}}},
        {"an album's after the track's, its peak over full scale kept as it is",
         TagScheme::replaygain,
         {-14.0, -1.0, -12.5, 0.8},
         {{"REPLAYGAIN_TRACK_GAIN", "-4.00 dB"},
          {"REPLAYGAIN_TRACK_PEAK", "0.891251"},
          {"REPLAYGAIN_ALBUM_GAIN", "-5.50 dB"},
          {"REPLAYGAIN_ALBUM_PEAK", "1.096478"}}},
        {"Opus: Q7.8 steps of 1/256 dB from -23 LUFS, rounded, no peaks",
         TagScheme::r128,
         {-16.0, -1.0, -17.5, -0.5},
         {{"R128_TRACK_GAIN", "-1792"}, {"R128_ALBUM_GAIN", "-1408"}}},
        {"Opus: a gain past 16 bits is held at their end",
         TagScheme::r128,
         {-160.0, -90.0, {}, {}},
         {{"R128_TRACK_GAIN", "32767"}}},
        {"Opus: rounding to the nearest step",
         TagScheme::r128,
         {-23.0 - 1.0 / 512.0 - 1e-9, -3.0, {}, {}},
         {{"R128_TRACK_GAIN", "1"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tags_for(c.scheme, c.figures), c.tags);
    }
}

// The test creates none of these paths, and the upper-case .FLAC must be matched like a lower-case
// one.
TEST(LoudnessTags, EachKindOfFileHasItsSchemeOrAReason) {
    const struct {
        const char* path;
        std::optional<TagScheme> scheme;  // nothing: refused
    } cases[] = {
        {"/m/a.mp3", TagScheme::replaygain}, {"/m/a.FLAC", TagScheme::replaygain},
        {"/m/a.m4a", TagScheme::replaygain}, {"/m/a.opus", TagScheme::r128},
        {"/m/a.wav", std::nullopt},          {"/m/a.aac", std::nullopt},
        {"/m/film.mkv", std::nullopt},       {"/m/notes.txt", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto scheme = scheme_for(c.path);
        if (c.scheme) {
            // ASSERT leaves the test on the wrong alternative, before std::get below could throw.
            ASSERT_TRUE(std::holds_alternative<TagScheme>(scheme));
            EXPECT_EQ(std::get<TagScheme>(scheme), *c.scheme);
        } else {
            ASSERT_TRUE(std::holds_alternative<std::string>(scheme));
            EXPECT_FALSE(std::get<std::string>(scheme).empty());
        }
    }
}

// The last argument asks for the album gain as well as the track's. Peaks are not required: `both`
// has none and still counts.
TEST(LoudnessTags, GainTagsArePresentOnlyWhenTheirSchemesNamesAre) {
    const TagList track{{"REPLAYGAIN_TRACK_GAIN", "-1.00 dB"}, {"REPLAYGAIN_TRACK_PEAK", "0.9"}};
    const TagList both{{"REPLAYGAIN_TRACK_GAIN", "-1.00 dB"},
                       {"REPLAYGAIN_ALBUM_GAIN", "-2.00 dB"}};
    const TagList opus{{"R128_TRACK_GAIN", "-256"}};
    EXPECT_TRUE(has_gain_tags(TagScheme::replaygain, track, false));
    EXPECT_FALSE(has_gain_tags(TagScheme::replaygain, track, true));
    EXPECT_TRUE(has_gain_tags(TagScheme::replaygain, both, true));
    EXPECT_FALSE(has_gain_tags(TagScheme::replaygain, opus, false));
    EXPECT_TRUE(has_gain_tags(TagScheme::r128, opus, false));
    EXPECT_FALSE(has_gain_tags(TagScheme::r128, opus, true));
    EXPECT_FALSE(has_gain_tags(TagScheme::r128, both, false)) << "ReplayGain tags are not Opus's";
}

// A lossless gain keeps the tags true: 3 dB louder, each gain 3 dB smaller
// and each peak 3 dB higher, whatever case the names were stored in.
TEST(LoudnessTags, ReplayGainTagsMoveWithTheSound) {
    const TagList existing = {{"replaygain_track_gain", "-6.54 dB"},
                              {"REPLAYGAIN_TRACK_PEAK", "0.944061"},
                              {"REPLAYGAIN_ALBUM_GAIN", "+1.50 dB"},
                              {"REPLAYGAIN_ALBUM_PEAK", "nonsense"},
                              {"R128_TRACK_GAIN", "-1792"}};
    // -6.54 - 3 gives -9.54, and 0.944061 * 10^(3/20) gives 1.333522. The unreadable album peak
    // and the R128 tag are left out of the result.
    EXPECT_EQ(moved_replaygain_tags(existing, 3.0),
              (TagList{{"REPLAYGAIN_TRACK_GAIN", "-9.54 dB"},
                       {"REPLAYGAIN_TRACK_PEAK", "1.333522"},
                       {"REPLAYGAIN_ALBUM_GAIN", "-1.50 dB"}}));
    // Moving back by the same amount restores the values, though the names stay upper-case and the
    // album gain's plus sign is gone.
    EXPECT_EQ(moved_replaygain_tags(moved_replaygain_tags(existing, 3.0), -3.0),
              (TagList{{"REPLAYGAIN_TRACK_GAIN", "-6.54 dB"},
                       {"REPLAYGAIN_TRACK_PEAK", "0.944061"},
                       {"REPLAYGAIN_ALBUM_GAIN", "1.50 dB"}}));
}

}  // namespace
}  // namespace sonavel::tags
