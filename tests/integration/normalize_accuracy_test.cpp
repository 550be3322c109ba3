// The output of every mode, format and mastering character lands on the
// target loudness under the true-peak ceiling, as an independent meter
// (libebur128) measures it: within 0.2 LU when it stayed linear, 0.5 LU
// when the gain was dynamic, the true peak at most 0.3 dB over. The default
// run takes a slice that still touches every fixture, character, mode,
// format and target; the build with SONAVEL_FULL_MATRIX runs every
// combination. With SONAVEL_ACCURACY_REPORT naming a file, every case adds
// its figures to it (scripts/accuracy-report.sh sums them up).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include "audio/ffmpeg_processor.h"
#include "core/constants.h"
#include "integration/audio_fixtures.h"
#include "support/temp_dir.h"

namespace sonavel::audio {
namespace {

namespace fs = std::filesystem;
using namespace sonavel::testing;

struct Fixture {
    const char* name;
    std::function<void(const std::string& path)> make;
};

// 12 s each: stereo 44.1 kHz 24-bit music-like, mono 48 kHz 16-bit, a quiet
// speech-like signal near -35 LUFS, a loud dense one near -8 LUFS; then a
// 20 s swell of 96 kHz 24-bit with a loudness range near 20 LU and content
// above 24 kHz, and 12 s of 5.1.
const Fixture FIXTURES[] = {
    {"stereo_44k_24bit",
     [](const std::string& path) {
         make_signal(
             "0.12*sin(2*PI*220*t)*(0.7+0.3*sin(2*PI*0.7*t))+0.06*(2*random(0)-1)|"
             "0.12*sin(2*PI*330*t)*(0.7+0.3*sin(2*PI*0.5*t))+0.06*(2*random(1)-1)",
             44100, 12, "pcm_s24le", path);
     }},
    {"mono_48k_16bit",
     [](const std::string& path) {
         make_signal("0.3*sin(2*PI*440*t)*(0.5+0.5*abs(sin(2*PI*1.3*t)))+0.05*(2*random(0)-1)",
                     48000, 12, "pcm_s16le", path);
     }},
    {"quiet_speech",
     [](const std::string& path) {
         const std::string syllables = "gt(sin(2*PI*3.1*t)+0.5*sin(2*PI*0.37*t),0.3)";
         make_signal("(0.03*(2*random(0)-1)+0.03*sin(2*PI*180*t+3*sin(2*PI*5*t)))*" + syllables +
                         "|(0.03*(2*random(1)-1)+0.03*sin(2*PI*180*t+3*sin(2*PI*5*t)))*" +
                         syllables,
                     44100, 12, "pcm_s16le", path);
     }},
    {"loud_dense",
     [](const std::string& path) {
         make_audio({"-f", "lavfi", "-i",
                     "anoisesrc=color=pink:seed=7:amplitude=0.9:sample_rate=44100:duration=12",
                     "-af", "volume=7dB,asoftclip=type=hard", "-ac", "2", "-c:a", "pcm_s16le"},
                    path);
     }},
    {"wide_range_96k", make_wide_range},
    {"surround_5_1", make_surround},
};

// Fixtures are shared by all cases of a run; each is made once, under a
// temporary name, so that parallel tests never read a half-written file.
std::string fixture_path(const Fixture& fixture) {
    const fs::path folder = SONAVEL_FIXTURE_DIR;
    const fs::path path = folder / (std::string(fixture.name) + ".wav");
    if (fs::exists(path)) return path.string();
    fs::create_directories(folder);
    const fs::path partial = folder / (std::string(fixture.name) + "." +
                                       std::to_string(std::random_device()()) + ".part.wav");
    fixture.make(partial.string());
    fs::rename(partial, path);
    return path.string();
}

struct Target {
    double lufs;
    double tp;
};

struct AccuracyCase {
    int fixture;  // index into FIXTURES
    std::string preset;
    std::string mode;
    std::string format;
    Target target;
};

void PrintTo(const AccuracyCase& c, std::ostream* out) {
    *out << FIXTURES[c.fixture].name << " " << c.preset << " " << c.mode << " " << c.format << " "
         << c.target.lufs << " LUFS " << c.target.tp << " dBTP";
}

std::string case_name(const ::testing::TestParamInfo<AccuracyCase>& info) {
    const auto& c = info.param;
    return std::string(FIXTURES[c.fixture].name) + "_" + c.preset + "_" + c.mode + "_" + c.format +
           "_" + std::to_string(static_cast<int>(-c.target.lufs));
}

class NormalizeAccuracy : public ::testing::TestWithParam<AccuracyCase> {};

TEST_P(NormalizeAccuracy, LandsOnTargetUnderTheCeiling) {
    const auto& c = GetParam();
    const std::string input = fixture_path(FIXTURES[c.fixture]);
    TempDir dir;
    const std::string output =
        dir.file("out-Normalized" + constants::output_extension_for_format(c.format));

    FFMpegProcessor processor(FFMPEG_DIR, [](const std::string&) {});
    const auto result = processor.normalize(
        input, output, c.target.lufs, c.target.tp, *constants::codec_for_format(c.format),
        constants::ffmpeg_options_for_format(c.format), c.mode, c.format, c.preset);
    ASSERT_EQ(result.return_code, 0) << result.text;

    const bool stayed_linear = result.gain_used != "dynamic";
    if (c.mode == "linear" && c.fixture != 2) {
        // Only the quiet fixture, lifted by 20 dB or more, may need more
        // headroom than the ceiling leaves.
        EXPECT_TRUE(stayed_linear) << result.text;
    }
    const double tolerance = stayed_linear ? 0.2 : 0.5;
    const Loudness measured = measure_loudness(output);
    EXPECT_NEAR(measured.integrated_lufs, c.target.lufs, tolerance)
        << (stayed_linear ? "linear" : "dynamic") << " render";
    EXPECT_LE(measured.true_peak_dbtp, c.target.tp + 0.3);

    if (const char* report = std::getenv("SONAVEL_ACCURACY_REPORT")) {
        // One short line per case, appended at once: parallel cases do not mix.
        std::ostringstream line;
        line << c.mode << '\t' << c.format << '\t' << (stayed_linear ? "linear" : "dynamic") << '\t'
             << measured.integrated_lufs - c.target.lufs << '\t'
             << measured.true_peak_dbtp - c.target.tp << '\t' << FIXTURES[c.fixture].name << ' '
             << c.preset << ' ' << c.target.lufs << '\n';
        std::ofstream(report, std::ios::app) << line.str() << std::flush;
    }
}

#ifdef SONAVEL_FULL_MATRIX
std::vector<AccuracyCase> all_cases() {
    std::vector<AccuracyCase> cases;
    for (int fixture = 0; fixture < static_cast<int>(std::size(FIXTURES)); ++fixture)
        for (const auto& preset : constants::MASTERING_PRESET_NAMES)
            for (const std::string mode : {"linear", "dynamic"})
                for (const auto format : constants::OUTPUT_FORMATS_LIST)
                    for (const Target target : {Target{-14, -1}, Target{-23, -2}})
                        cases.push_back({fixture, preset, mode, std::string(format), target});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Matrix, NormalizeAccuracy, ::testing::ValuesIn(all_cases()), case_name);
#else
// Every fixture, character, mode, format and target at least once.
std::vector<AccuracyCase> slice() {
    return {
        {0, "Transparent", "linear", "WAV", {-14, -1}},
        {1, "Cohesive", "dynamic", "MP3", {-23, -2}},
        {2, "Punchy", "linear", "FLAC", {-23, -2}},
        {3, "Aggressive", "linear", "AAC", {-14, -1}},
        {0, "Aggressive", "dynamic", "OGG", {-14, -1}},
        {1, "Transparent", "linear", "OGG", {-23, -2}},
        {3, "Cohesive", "linear", "MP3", {-14, -1}},
        {2, "Transparent", "dynamic", "WAV", {-14, -1}},
        // A steady signal whose loudness range measures 0.00 LU.
        {3, "Transparent", "linear", "FLAC", {-23, -2}},
        {4, "Transparent", "linear", "MP3", {-14, -1}},
        {4, "Punchy", "dynamic", "FLAC", {-23, -2}},
        {5, "Cohesive", "linear", "AAC", {-23, -2}},
        {5, "Transparent", "dynamic", "OGG", {-14, -1}},
    };
}

INSTANTIATE_TEST_SUITE_P(Slice, NormalizeAccuracy, ::testing::ValuesIn(slice()), case_name);
#endif

}  // namespace
}  // namespace sonavel::audio
