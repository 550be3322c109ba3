// The rules of a delivery specification: the level each type aims at, the
// verdict on every limit, and the ride under a short-term maximum.
#include "audio/delivery_spec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

namespace sonavel::audio {
namespace {

LoudnessReading reading_of(double lufs, double true_peak, double sample_peak, double rms) {
    LoudnessReading reading;
    reading.integrated_lufs = lufs;
    reading.true_peak_dbtp = true_peak;
    reading.levels.sample_peak_dbfs = sample_peak;
    reading.levels.rms_dbfs = rms;
    return reading;
}

// A stereo file whose rate, bit rate and format no limit asks about.
const WrittenFacts STEREO{2, std::nullopt, std::nullopt, ""};

DeliverySpec builtin(const char* name) {
    const auto spec = find_spec(builtin_specs(), name);
    EXPECT_TRUE(spec.has_value()) << name;
    return spec.value_or(DeliverySpec{});
}

TEST(DeliverySpec, EachTypeAimsAtItsOwnLevel) {
    const LoudnessReading reading = reading_of(-20.0, -1.2, -1.9, -23.5);
    DeliverySpec rms = custom_spec(-20, -1);
    rms.type = NormalizationType::rms;
    DeliverySpec true_peak = custom_spec(-1, -1);
    true_peak.type = NormalizationType::peak;
    DeliverySpec sample_peak = true_peak;
    sample_peak.true_peak_ceiling = false;
    const struct {
        const char* what;
        DeliverySpec spec;
        int channels;
        double level;
    } cases[] = {
        {"loudness", custom_spec(-16, -1), 1, -20.0},
        {"a mono file as dual mono", builtin("spotify"), 1, -20.0 + 3.0103},
        {"a stereo file under dual mono", builtin("spotify"), 2, -20.0},
        {"a mono file in broadcast", builtin("ebu-r128"), 1, -20.0},
        {"rms", rms, 2, -23.5},
        {"true peak", true_peak, 2, -1.2},
        {"sample peak", sample_peak, 2, -1.9},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(level_of(c.spec, reading, c.channels), c.level, 1e-9) << c.what;
    // A peak normalization's target is its ceiling.
    EXPECT_EQ(ceiling_of(true_peak), -1.0);
    true_peak.target = -3;
    EXPECT_EQ(ceiling_of(true_peak), -3.0);
}

TEST(DeliverySpec, BuiltInNamesAreShortAndDistinct) {
    std::set<std::string> names;
    for (const auto& spec : builtin_specs()) {
        EXPECT_EQ(spec.name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-."),
                  std::string::npos)
            << spec.name;
        EXPECT_FALSE(spec.custom());
        EXPECT_FALSE(spec.source.empty()) << spec.name;
        EXPECT_TRUE(names.insert(spec.name).second) << spec.name;
    }
    EXPECT_EQ(find_spec(builtin_specs(), "EBU-R128")->name, "ebu-r128");
    EXPECT_FALSE(find_spec(builtin_specs(), "custom"));
    EXPECT_FALSE(find_spec(builtin_specs(), "ebu r128"));
}

TEST(DeliverySpec, EveryLimitIsJudgedByName) {
    const DeliverySpec audiobook = builtin("audiobook");
    LoudnessReading chapter = reading_of(-19.0, -2.6, -3.2, -20.4);
    chapter.levels.noise_floor_dbfs = -52.4;
    const auto verdicts = judge(audiobook, chapter, {1, 44100, 192, "MP3"});
    std::map<std::string, LimitVerdict> by_limit;
    for (const auto& verdict : verdicts) by_limit[verdict.limit] = verdict;
    ASSERT_EQ(by_limit.size(), 6u);
    EXPECT_TRUE(by_limit["target"].holds);
    EXPECT_TRUE(by_limit["ceiling"].holds) << "the sample peak counts, not the true peak";
    EXPECT_FALSE(by_limit["noise floor"].holds);
    EXPECT_FALSE(by_limit["noise floor"].gain_can_change);
    EXPECT_EQ(by_limit["noise floor"].figure, "-52.40 dBFS (max -60.0)");
    EXPECT_TRUE(by_limit["format"].holds && by_limit["sample rate"].holds &&
                by_limit["bit rate"].holds);
    EXPECT_EQ(verdicts_text(verdicts),
              "target, ceiling, format, sample rate, bit rate hold; noise floor fails: -52.40 "
              "dBFS (max -60.0)");

    const auto wrong_shape = judge(audiobook, chapter, {2, 48000, 320, "WAV"});
    int failed = 0;
    for (const auto& verdict : wrong_shape) failed += verdict.holds ? 0 : 1;
    EXPECT_EQ(failed, 4) << verdicts_text(wrong_shape);
}

// A mono file under dual mono counts 3.01 dB louder in every loudness
// figure a limit judges, its loudest passages too; a stereo one as it reads.
TEST(DeliverySpec, DualMonoCountsEveryLoudnessFigure) {
    DeliverySpec spec = custom_spec(-16, -1, 1.0);
    spec.name = "dual";
    spec.dual_mono = true;
    spec.max_short_term_lufs = -10.0;
    spec.max_momentary_lufs = -8.0;
    LoudnessReading reading = reading_of(-19.01, -4.0, -4.2, -22.0);
    reading.levels.max_short_term_lufs = -12.5;
    reading.levels.max_momentary_lufs = -10.5;
    const WrittenFacts mono{1, std::nullopt, std::nullopt, ""};
    EXPECT_EQ(verdicts_text(judge(spec, reading, mono)),
              "target, ceiling hold; max short-term fails: -9.49 LUFS (max -10.0); max momentary "
              "fails: -7.49 LUFS (max -8.0)");
    EXPECT_EQ(verdicts_text(judge(spec, reading, STEREO)),
              "ceiling, max short-term, max momentary hold; target fails: -19.01 LUFS (-16.0 ±1.0 "
              "LU)");
    // What every view shows of the mono file: its figures as counted.
    const LoudnessReading counted = counted_louder(reading, dual_mono_offset_db(spec, 1));
    EXPECT_NEAR(counted.integrated_lufs, -16.0, 0.001);
    EXPECT_NEAR(counted.levels.max_short_term_lufs, -9.49, 0.001);
    EXPECT_EQ(counted.true_peak_dbtp, reading.true_peak_dbtp) << "a peak is a peak";
}

TEST(DeliverySpec, TheTargetHoldsToItsToleranceAsShown) {
    const DeliverySpec r128 = builtin("ebu-r128");
    const struct {
        double lufs;
        bool holds;
    } cases[] = {{-23.0, true},    {-23.5, true}, {-23.504, true},
                 {-23.506, false}, {-22.5, true}, {-22.49, false}};
    for (const auto& c : cases) {
        const auto verdicts = judge(r128, reading_of(c.lufs, -3, -3, -25), STEREO);
        EXPECT_EQ(verdicts.front().limit, "target");
        EXPECT_EQ(verdicts.front().holds, c.holds) << c.lufs;
    }
    // A verdict's figure is the figure every report shows: -22.095 is
    // -22.0949... as a double, shown -22.09, where rounding its product by
    // 100 gives -22.10.
    const auto halfway = judge(r128, reading_of(-22.095, -3, -3, -25), STEREO);
    EXPECT_EQ(halfway.front().figure, format_fixed(-22.095, 2) + " LUFS (-23.0 ±0.5 LU)");
    // Without a tolerance there is no target to fail: a streaming service
    // turns the file to its level.
    const auto streaming = judge(builtin("spotify"), reading_of(-9, -0.5, -0.5, -10), STEREO);
    ASSERT_EQ(streaming.size(), 1u);
    EXPECT_EQ(streaming.front().limit, "ceiling");
    EXPECT_FALSE(streaming.front().holds);
}

// The ceiling is judged on the peak as every report shows it, to two
// decimals, as the target is: -1.496 shows as -1.50 and holds a -1.5 ceiling,
// -1.494 shows as -1.49 and does not; so for the sample peak of a sample-peak
// ceiling and the peak a peak normalization aims at.
TEST(DeliverySpec, TheCeilingHoldsToThePeakAsShown) {
    DeliverySpec peak_type = custom_spec(-1, -1);
    peak_type.type = NormalizationType::peak;
    const struct {
        const char* what;
        DeliverySpec spec;
        double true_peak, sample_peak;
        bool holds;
        const char* figure;
    } cases[] = {
        {"a true peak that shows as the ceiling", custom_spec(-16, -1.5), -1.496, -3, true,
         "-1.50 dBTP (max -1.5)"},
        {"a true peak just under it", custom_spec(-16, -1.5), -1.504, -3, true,
         "-1.50 dBTP (max -1.5)"},
        {"a true peak that shows over it", custom_spec(-16, -1.5), -1.494, -3, false,
         "-1.49 dBTP (max -1.5)"},
        // The double next to -1.495 towards 0: its text is -1.49, though rounding
        // its product by 100 would give -1.50.
        {"a true peak whose text rounds up", custom_spec(-16, -1.5), std::nextafter(-1.495, 0.0),
         -3, false, "-1.49 dBTP (max -1.5)"},
        {"a sample peak that shows as the ceiling", builtin("audiobook"), -1, -2.996, true,
         "-3.00 dBFS (max -3.0)"},
        {"a sample peak that shows over it", builtin("audiobook"), -1, -2.994, false,
         "-2.99 dBFS (max -3.0)"},
        {"a peak normalization's own aim", peak_type, -0.996, -3, true, "-1.00 dBTP (max -1.0)"},
        {"a peak normalization over its aim", peak_type, -0.994, -3, false,
         "-0.99 dBTP (max -1.0)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto verdicts =
            judge(c.spec, reading_of(-20.5, c.true_peak, c.sample_peak, -20.5), {1, {}, {}, ""});
        const auto ceiling = std::find_if(verdicts.begin(), verdicts.end(),
                                          [](const auto& v) { return v.limit == "ceiling"; });
        ASSERT_NE(ceiling, verdicts.end());
        EXPECT_EQ(ceiling->holds, c.holds);
        EXPECT_EQ(ceiling->figure, c.figure);
    }
}

TEST(DeliverySpec, LoudnessRangeIsJudgedNotChanged) {
    LoudnessReading film = reading_of(-24, -3, -3, -30);
    film.range_lu = 21.3;
    const auto verdicts = judge(builtin("video-streaming"), film, STEREO);
    ASSERT_EQ(verdicts.size(), 3u);
    EXPECT_EQ(verdicts[2].limit, "loudness range");
    EXPECT_FALSE(verdicts[2].holds);
    EXPECT_FALSE(verdicts[2].gain_can_change);
    EXPECT_EQ(verdicts[2].figure, "21.3 LU (4.0 to 18.0)");
}

// A steady programme at -20 LUFS with a shout 8 LU louder for two seconds in
// the middle, its momentary and short-term series as the meter gives them.
LoudnessReading advertisement() {
    LoudnessReading reading;
    for (int step = 0; step < 300; ++step) {
        const double t = (step + 1) * 0.1;
        const bool shout = t > 12.0 && t <= 14.0;
        reading.momentary_lufs.push_back(shout ? -12.0f : -20.0f);
        // The 3 s window holds as much of the shout as overlaps it.
        const double overlap = std::max(0.0, std::min(t, 14.0) - std::max(t - 3.0, 12.0));
        const double power = (overlap * std::pow(10.0, -1.2) + (3 - overlap) * 0.01) / 3;
        reading.short_term_lufs.push_back(static_cast<float>(10 * std::log10(power)));
    }
    // 20 of the 300 blocks are the shout's; every block passes both gates.
    reading.integrated_lufs = 10 * std::log10((280 * 0.01 + 20 * std::pow(10.0, -1.2)) / 300);
    return reading;
}

TEST(DeliverySpec, ARideHoldsTheShortTermMaximumAndTheTarget) {
    const DeliverySpec short_form = builtin("ebu-r128-s1");
    const LoudnessReading input = advertisement();
    const Ride ride = plan_ride(short_form, input, 2, -23.0);
    ASSERT_EQ(ride.segments.size(), 1u);
    const RideSegment& shout = ride.segments.front();
    EXPECT_LE(shout.start, 12.0);
    EXPECT_GE(shout.end, 14.0);
    EXPECT_NEAR(ride.predicted_level, -23.0, 0.011);
    // Lowering the whole would have cost the target; the rest comes up.
    EXPECT_GT(ride.gain_db, -23.0 - input.integrated_lufs);
    // Every step of the loud passage lands under the maximum, with room.
    double loudest = -INFINITY;
    for (std::size_t i = 0; i < input.short_term_lufs.size(); ++i) {
        const double end = (i + 1) * 0.1;
        const bool inside = end - 3.0 >= shout.start - 1e-9 && end <= shout.end + 1e-9;
        loudest = std::max(
            loudest, input.short_term_lufs[i] + ride.gain_db - (inside ? shout.depth_db : 0.0));
    }
    EXPECT_LE(loudest, -18.0 - 0.29);
    EXPECT_NE(ride_filter(ride.segments).find("volume="), std::string::npos);
}

TEST(DeliverySpec, NoRideWhereNothingPassesOrNothingLimits) {
    const LoudnessReading input = advertisement();
    EXPECT_TRUE(plan_ride(builtin("ebu-r128"), input, 2, -23.0).segments.empty());
    EXPECT_TRUE(plan_ride(builtin("ebu-r128-s1"), input, 2, -32.0).segments.empty())
        << "-32 LUFS keeps the shout under -18";
    EXPECT_EQ(ride_filter({}), "");
    DeliverySpec momentary = builtin("ebu-r128");
    momentary.max_momentary_lufs = -17.0;
    EXPECT_FALSE(plan_ride(momentary, input, 2, -23.0).segments.empty());
}

TEST(DeliverySpec, ResultLinesSayWhatEachTypeAimsAt) {
    const LoudnessReading reading = reading_of(-19.01, -1.61, -3.05, -20.48);
    EXPECT_EQ(result_line(reading, custom_spec(-16, -1.5), 2), result_line(reading, -16.0, -1.5));
    EXPECT_EQ(result_line(reading, builtin("audiobook"), 1),
              "--> Result: -20.48 dBFS RMS, -3.05 dBFS peak (target -20.5 dBFS RMS, -3.0 dBFS)\n");
    EXPECT_EQ(result_line(reading, builtin("apple-podcasts"), 1),
              "--> Result: -16.00 LUFS as dual mono, -1.61 dBTP (target -16.0 LUFS, -1.0 dBTP)\n");
}

}  // namespace
}  // namespace sonavel::audio
