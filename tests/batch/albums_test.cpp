// An album's figure in each type's terms, and the one gain it gets.
#include "batch/albums.h"

#include <gtest/gtest.h>

#include <cmath>

namespace sonavel::batch {
namespace {

audio::LoudnessReading track(double rms, double seconds, double sample_peak, double true_peak) {
    audio::LoudnessReading reading;
    reading.levels.rms_dbfs = rms;
    reading.duration_seconds = seconds;
    reading.levels.sample_peak_dbfs = sample_peak;
    reading.true_peak_dbtp = true_peak;
    reading.block_lufs = {static_cast<float>(rms + 3), static_cast<float>(rms + 3)};
    return reading;
}

TEST(Albums, EachTypeGivesTheAlbumItsOwnFigure) {
    // A long quiet track and a short loud one.
    const audio::LoudnessReading quiet = track(-30, 300, -12, -11.5);
    const audio::LoudnessReading loud = track(-20, 100, -4, -3.2);
    const std::vector<const audio::LoudnessReading*> album{&quiet, &loud};

    audio::DeliverySpec rms = audio::custom_spec(-22, -1);
    rms.type = audio::NormalizationType::rms;
    // The power mean of all their samples: the long track weighs three times.
    const double mean = 10 * std::log10((300 * 1e-3 + 100 * 1e-2) / 400);
    const AlbumFigures by_rms = album_figures(album, rms, "limit");
    EXPECT_NEAR(by_rms.lufs, mean, 1e-9);
    EXPECT_NEAR(by_rms.gain_db, -22 - mean, 1e-9);
    EXPECT_DOUBLE_EQ(by_rms.true_peak_dbtp, -3.2);

    audio::DeliverySpec peak = audio::custom_spec(-1, 0);
    peak.type = audio::NormalizationType::peak;
    peak.true_peak_ceiling = false;
    const AlbumFigures by_peak = album_figures(album, peak, "limit");
    EXPECT_DOUBLE_EQ(by_peak.lufs, -4.0) << "the album's highest sample peak";
    EXPECT_DOUBLE_EQ(by_peak.gain_db, 3.0);

    // Lower only: the album's highest peak at the ceiling, whatever the type.
    rms.ceiling = -6;
    EXPECT_NEAR(album_figures(album, rms, "lower").gain_db, -6 + 3.2, 1e-9);
    EXPECT_NE(album_line("/music", by_rms, rms).find(" dBFS RMS, -3.20 dBTP; gain "),
              std::string::npos)
        << album_line("/music", by_rms, rms);
}

// Under a specification that counts a mono file as dual mono, an album's mono
// tracks count 3 dB louder, as each would alone: one gain then brings a mono
// album where its tracks would go one by one.
TEST(Albums, MonoTracksCountAsDualMonoWhereTheSpecificationSaysSo) {
    const audio::LoudnessReading first = track(-23, 60, -6, -6);  // blocks at -20 LUFS
    const audio::LoudnessReading second = track(-23, 60, -6, -6);
    const std::vector<const audio::LoudnessReading*> album{&first, &second};
    audio::DeliverySpec streaming = audio::custom_spec(-14, -1);
    streaming.dual_mono = true;
    const struct {
        std::vector<int> channels;
        bool dual_mono;
        double lufs;
    } cases[] = {
        {{1, 1}, true, -20 + 3.0103},
        {{1, 1}, false, -20},  // broadcast measures each channel as delivered
        {{2, 2}, true, -20},
        {{}, true, -20},  // channels not known
        // A mono and a stereo track of the same measure: the mono one is the louder.
        {{1, 2},
         true,
         -0.691 + 10 * std::log10((std::pow(10, (-20 + 3.0103 + 0.691) / 10) +
                                   std::pow(10, (-20 + 0.691) / 10)) /
                                  2)},
    };
    for (const auto& c : cases) {
        streaming.dual_mono = c.dual_mono;
        const AlbumFigures figures = album_figures(album, streaming, "limit", c.channels);
        EXPECT_NEAR(figures.lufs, c.lufs, 1e-4) << c.channels.size() << " " << c.dual_mono;
        EXPECT_NEAR(figures.gain_db, -14 - c.lufs, 1e-4);
    }
    EXPECT_EQ(first.block_lufs.front(), -20.0f) << "the readings themselves are left as they are";
}

}  // namespace
}  // namespace sonavel::batch
