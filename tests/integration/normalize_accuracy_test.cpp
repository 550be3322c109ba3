// The output of every mode, format and mastering character lands on the
// target loudness under the true-peak ceiling, as an independent meter
// (libebur128) measures it: within 0.2 LU when it stayed linear, 0.5 LU
// when the gain was dynamic, the true peak at most 0.3 dB over. The default
// run takes a slice that still touches every fixture, character, mode,
// format and target; the build with SONAVEL_FULL_MATRIX runs every
// combination. With SONAVEL_ACCURACY_REPORT naming a file, every case adds
// its figures to it (scripts/accuracy-report.sh sums them up). A second
// matrix holds material whose peaks stop one gain at the ceiling and
// programmes that start with silence, for each peak handling; a third,
// albums under one gain.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include "audio/ffmpeg_processor.h"
#include "batch/albums.h"
#include "batch/batch_files.h"
#include "batch/scheduler.h"
#include "core/constants.h"
#include "integration/audio_fixtures.h"
#include "integration/delivery_material.h"
#include "support/temp_dir.h"
#include "support/testable_processor.h"

namespace sonavel::audio {
namespace {

namespace fs = std::filesystem;
using namespace sonavel::testing;

struct Fixture {
    const char* name;
    std::function<void(const std::string& path)> make;
};

void make_speech(int rate, const std::string& path) {
    make_signal(
        "if(lt(t,1),0,(0.02*(2*random(0)-1)+0.3*sin(2*PI*150*t+4*sin(2*PI*4*t))*"
        "gt(sin(2*PI*3.1*t)+0.5*sin(2*PI*0.37*t),0.2))*(1-0.5*t/12)+"
        "if(lt(mod(t,4),0.003),0.5*sin(2*PI*900*t),0))",
        rate, 12, "pcm_s16le", path);
}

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
    // Mono speech as a podcast or a voice memo holds it, at 44.1 and 32 kHz:
    // a second of silence, syllables over a noisy room, a plosive every four
    // seconds (-6 dBFS), the voice fading as it goes.
    {"speech_mono_44k", [](const std::string& path) { make_speech(44100, path); }},
    {"speech_mono_32k", [](const std::string& path) { make_speech(32000, path); }},
    // A loud master as rock is mastered: kick, bass, a snare of noise and a
    // lead over a noise bed, driven into hard clipping (-9 LUFS, +1.9 dBTP
    // between its samples), fading out. A lossy encoder at its automatic
    // rate moves such material's loudness most.
    {"loud_master",
     [](const std::string& path) {
         const auto channel = [](const char* bass_hz, int noise) {
             return "0.9*exp(-18*mod(t,0.5))*sin(2*PI*(55+90*exp(-30*mod(t,0.5)))*mod(t,0.5))+"
                    "0.35*sin(2*PI*" +
                    std::string(bass_hz) + "*t)*(0.6+0.4*sin(2*PI*0.25*t))+" +
                    "0.5*exp(-25*mod(t+0.25,0.5))*(2*random(" + std::to_string(noise) +
                    ")-1)+0.12*(2*random(" + std::to_string(noise + 1) + ")-1)+" +
                    "0.2*sin(2*PI*660*t)*gt(mod(t,2),1)";
         };
         make_audio(
             {"-f", "lavfi", "-i",
              "aevalsrc=exprs='" + channel("110", 0) + "|" + channel("165", 2) + "':s=44100:d=12",
              "-af", "asoftclip=type=hard,afade=t=out:st=10:d=2", "-c:a", "pcm_s16le"},
             path);
     }},
    // espeak-ng's words over a room tone and a rumble, 48 kHz stereo, as an
    // interview comes off a two-channel recorder.
    {"interview_stereo_48k", make_interview},
};

// The speech fixtures, then the loud master.
constexpr int SPEECH_FIXTURE = 6;
constexpr int LOUD_MASTER = 8;
constexpr int INTERVIEW = 9;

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
    int bitrate_kbps = 0;  // lossy formats: 0 for "auto"
    // A limited lossy render whose corrections may leave it short of the
    // target: it must then be reported off target, never done.
    bool may_miss = false;
    int channels = 0;  // what the output is mixed to; 0: the input's
    // How near the output lands, by loudgain; 0: the mode's (0.2 LU linear,
    // 0.5 dynamic).
    double tolerance_lu = 0;
};

void PrintTo(const AccuracyCase& c, std::ostream* out) {
    *out << FIXTURES[c.fixture].name << " " << c.preset << " " << c.mode << " " << c.format << " "
         << c.target.lufs << " LUFS " << c.target.tp << " dBTP";
    if (c.bitrate_kbps > 0) *out << " " << c.bitrate_kbps << " kbit/s";
}

std::string case_name(const ::testing::TestParamInfo<AccuracyCase>& info) {
    const auto& c = info.param;
    return std::string(FIXTURES[c.fixture].name) + "_" + c.preset + "_" + c.mode + "_" + c.format +
           "_" + std::to_string(static_cast<int>(-c.target.lufs)) +
           (c.bitrate_kbps > 0 ? "_" + std::to_string(c.bitrate_kbps) + "k" : "");
}

class NormalizeAccuracy : public ::testing::TestWithParam<AccuracyCase> {};

TEST_P(NormalizeAccuracy, LandsOnTargetUnderTheCeiling) {
    const auto& c = GetParam();
    const std::string input = fixture_path(FIXTURES[c.fixture]);
    TempDir dir;
    const std::string output =
        dir.file("out-Normalized" + constants::output_extension_for_format(c.format));

    FFMpegProcessor processor(FFMPEG_DIR, [](const std::string&) {});
    OutputEncoding encoding{c.bitrate_kbps};
    encoding.channels = c.channels;
    const auto result = processor.normalize(
        input, output, audio::custom_spec(c.target.lufs, c.target.tp),
        *constants::codec_for_format(c.format), encoding, c.mode, c.format, c.preset);
    ASSERT_EQ(result.return_code, 0) << result.text;
    if (c.channels > 0) {
        EXPECT_EQ(probe(output).at("channels"), std::to_string(c.channels));
    }
    if (c.fixture == SPEECH_FIXTURE || c.fixture == SPEECH_FIXTURE + 1) {
        // Mono stays mono at a rate the encoder takes (Opus: its own 48
        // kHz), and the bit rate is the one chosen: CBR for MP3, a whole
        // file no bigger than that rate allows for the others.
        const auto facts = probe(output);
        EXPECT_EQ(facts.at("channels"), "1");
        const std::string input_rate = c.fixture == SPEECH_FIXTURE ? "44100" : "32000";
        EXPECT_EQ(facts.at("sample_rate"), c.format == "OPUS" ? "48000" : input_rate);
        const int kbps = c.bitrate_kbps > 0
                             ? c.bitrate_kbps
                             : constants::lossy_bitrates_for_format(c.format)->lossless_mono_kbps;
        if (c.format == "MP3") {
            EXPECT_EQ(facts.at("bit_rate"), std::to_string(kbps * 1000));
        }
        EXPECT_LT(static_cast<double>(fs::file_size(output)), 1.3 * kbps * 1000 / 8 * 12);
    }

    const bool stayed_linear = result.gain_used != "dynamic";
    if (c.mode == "linear" && c.fixture != 2) {
        // Only the quiet fixture, lifted by 20 dB or more, may need more
        // headroom than the ceiling leaves.
        EXPECT_TRUE(stayed_linear) << result.text;
    }
    const double tolerance = c.tolerance_lu > 0 ? c.tolerance_lu : stayed_linear ? 0.2 : 0.5;
    const Loudness measured = measure_loudness(output);
    const bool landed = std::abs(measured.integrated_lufs - c.target.lufs) <= tolerance &&
                        measured.true_peak_dbtp <= c.target.tp + 0.3;
    if (c.may_miss && result.off_target) {
        EXPECT_FALSE(landed) << "reported off target, yet within " << tolerance
                             << " LU and under the ceiling";
    } else {
        EXPECT_FALSE(result.off_target) << result.text;
        EXPECT_NEAR(measured.integrated_lufs, c.target.lufs, tolerance)
            << (stayed_linear ? "linear" : "dynamic") << " render";
        EXPECT_LE(measured.true_peak_dbtp, c.target.tp + 0.3);
    }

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

// Mono speech into every lossy format, at its automatic rate and at 64
// kbit/s: the shapes and rates of the lossy outputs; a loud master into
// them; in both builds.
std::vector<AccuracyCase> speech_cases() {
    return {
        {6, "Transparent", "linear", "MP3", {-16, -1.5}},
        {6, "Transparent", "linear", "AAC", {-16, -1.5}, 64},
        {6, "Transparent", "linear", "OGG", {-16, -1.5}},
        {6, "Transparent", "linear", "OPUS", {-16, -1.5}, 64},
        {7, "Transparent", "linear", "MP3", {-19, -1}, 64},
        {7, "Transparent", "linear", "AAC", {-19, -1}},
        {7, "Transparent", "linear", "OGG", {-19, -1}, 64},
        {7, "Cohesive", "linear", "OPUS", {-19, -1}},
        // The loud master brought down into each lossy format at its
        // automatic rate, and into Opus at 96 kbit/s by less than its peaks
        // stand over the ceiling, so that the limiter takes 1 dB off them
        // and the encoder's own peaks stand 1.5 dB over what it was given.
        {LOUD_MASTER, "Transparent", "linear", "OGG", {-14, -1}, 0, false, 0, 0.1},
        {LOUD_MASTER, "Transparent", "linear", "MP3", {-14, -1}},
        {LOUD_MASTER, "Transparent", "linear", "OPUS", {-14, -1}},
        {LOUD_MASTER, "Transparent", "linear", "OPUS", {-11, -1}, 96, true},
        // A limited output lands within 0.02 LU of the target when it is
        // lossless, and within 0.1 LU when an encoder stands between (and
        // so does the loud master's linear OGG above): the loud master,
        // limited by 1 dB at -11, and the stereo interview mixed to mono,
        // limited by 4 dB at -16 (which missed by 0.18 LU into MP3 after
        // three renders through FFmpeg's limiter). Not yet the clipped
        // master into MP3: LAME's overshoot grows with the limiting (0.19 dB
        // over a ceiling of -1.10 dBTP, 0.59 dB over -1.48), so the peak is
        // held by a second correction that lands it 0.16 LU under.
        {LOUD_MASTER, "Transparent", "linear", "MP3", {-11, -1}, 0, false, 0, 0.2},
        {LOUD_MASTER, "Transparent", "linear", "FLAC", {-11, -1}, 0, false, 0, 0.02},
        {INTERVIEW, "Transparent", "linear", "MP3", {-16, -1}, 0, false, 1, 0.1},
        {INTERVIEW, "Transparent", "linear", "WAV", {-16, -1}, 0, false, 1, 0.02},
    };
}

#ifdef SONAVEL_FULL_MATRIX
// The full products leave Opus out: its cases above, in the slice and in the
// peak matrix show it once each, and every one more format here costs a
// hundred renders.
constexpr std::array<std::string_view, 5> MATRIX_FORMATS{"WAV", "MP3", "FLAC", "AAC", "OGG"};

std::vector<AccuracyCase> all_cases() {
    std::vector<AccuracyCase> cases = speech_cases();
    for (int fixture = 0; fixture < SPEECH_FIXTURE; ++fixture)
        for (const auto& preset : constants::MASTERING_PRESET_NAMES)
            for (const std::string mode : {"linear", "dynamic"})
                for (const auto format : MATRIX_FORMATS)
                    for (const Target target : {Target{-14, -1}, Target{-23, -2}})
                        cases.push_back({fixture, preset, mode, std::string(format), target});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Matrix, NormalizeAccuracy, ::testing::ValuesIn(all_cases()), case_name);
#else
// Every fixture, character, mode, format and target at least once.
std::vector<AccuracyCase> slice() {
    std::vector<AccuracyCase> cases{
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
        {5, "Transparent", "linear", "OPUS", {-14, -1}},
    };
    const auto speech = speech_cases();
    cases.insert(cases.end(), speech.begin(), speech.end());
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Slice, NormalizeAccuracy, ::testing::ValuesIn(slice()), case_name);
#endif

// Material whose peaks stand far above its loudness, where one gain would
// take the true peak over the ceiling, and programmes that begin with
// digital silence.
const Fixture PEAK_FIXTURES[] = {
    // A quiet mix near -22.5 LUFS: a steady body that swells slowly, with a
    // noise hit and a low drum thump each second reaching about -0.4 dBTP.
    // The hits rise over 1.4 ms and their top end falls away above 15 kHz
    // as recorded drums do; clicks with full-scale content up to the Nyquist
    // frequency are where true-peak meters of different designs part by
    // most of a dB.
    {"quiet_drums",
     [](const std::string& path) {
         const std::string body =
             "(0.068*sin(2*PI*220*t)+0.047*sin(2*PI*331*t)+0.03*(2*random(0)-1))*"
             "(0.8+0.2*sin(2*PI*t/12))";
         const std::string hit_time = "mod(t+0.25,1)";
         const std::string hits = "0.75*700*exp(1)*" + hit_time + "*exp(-700*" + hit_time +
                                  ")*(2*random(1)-1)+"
                                  "0.8*exp(-400*mod(t+0.75,1))*sin(2*PI*60*mod(t+0.75,1))";
         make_audio(
             {"-f", "lavfi", "-i",
              "aevalsrc=exprs='" + body + "+" + hits + "|" + body + "+" + hits + "':s=44100:d=30",
              "-af", "lowpass=f=15000,lowpass=f=15000,lowpass=f=15000,lowpass=f=15000", "-c:a",
              "pcm_s24le"},
             path);
     }},
    // Speech near -25 LUFS in syllables and pauses, with a plosive every
    // 1.7 s, a 70 Hz thump that stands 14 dB over the speech's own peaks.
    {"speech_plosives",
     [](const std::string& path) {
         const std::string speech =
             "(0.04*(2*random(0)-1)+0.12*sin(2*PI*160*t+3*sin(2*PI*4*t)))*"
             "gt(sin(2*PI*2.7*t)+0.6*sin(2*PI*0.31*t),0.2)";
         const std::string plosive_time = "mod(t,1.7)";
         const std::string plosives = "0.9*exp(-80*" + plosive_time + ")*sin(2*PI*70*" +
                                      plosive_time + ")*lt(" + plosive_time + ",0.025)";
         make_audio(
             {"-f", "lavfi", "-i", "aevalsrc=exprs='" + speech + "+" + plosives + "':s=48000:d=30",
              "-af", "lowpass=f=12000,lowpass=f=12000", "-c:a", "pcm_s16le"},
             path);
     }},
    // Room tone (pink noise near -28 LUFS) after 4 s and after 10 s of
    // digital silence.
    {"silent_start_4s",
     [](const std::string& path) {
         make_audio({"-f", "lavfi", "-i",
                     "anoisesrc=color=pink:seed=3:amplitude=0.22:sample_rate=44100:duration=20",
                     "-af", "adelay=4000:all=1", "-ac", "2", "-c:a", "pcm_s16le"},
                    path);
     }},
    {"silent_start_10s",
     [](const std::string& path) {
         make_audio({"-f", "lavfi", "-i",
                     "anoisesrc=color=pink:seed=4:amplitude=0.22:sample_rate=48000:duration=20",
                     "-af", "adelay=10000:all=1", "-c:a", "pcm_s24le"},
                    path);
     }},
};
enum PeakFixture { QUIET_DRUMS, SPEECH_PLOSIVES, SILENT_START_4S, SILENT_START_10S };

struct PeakCase {
    PeakFixture fixture;
    std::string mode;
    std::string peak_handling;
    std::string format;
    Target target;
    // The gain the render must use ("": dynamic mode, whatever loudnorm
    // did): "linear" and "limited" land on the target, "lowered" where the
    // ceiling puts it, "dynamic" near the target.
    std::string gain;
    // Limiting past its own limit: the file ends below the target, saying so.
    bool marked_off_target = false;
};

void PrintTo(const PeakCase& c, std::ostream* out) {
    *out << PEAK_FIXTURES[c.fixture].name << " " << c.mode << " " << c.peak_handling << " "
         << c.format << " " << c.target.lufs << " LUFS " << c.target.tp << " dBTP";
}

std::string peak_case_name(const ::testing::TestParamInfo<PeakCase>& info) {
    const auto& c = info.param;
    return std::string(PEAK_FIXTURES[c.fixture].name) + "_" + c.mode + "_" + c.peak_handling + "_" +
           c.format + "_" + std::to_string(static_cast<int>(-c.target.lufs)) + "_" +
           std::to_string(static_cast<int>(-10 * c.target.tp));
}

bool is_lossy(const std::string& format) { return format != "WAV" && format != "FLAC"; }

// Where the sound of a file starts, by the scan dynamic mode makes of its input.
std::optional<double> sound_start_of(const std::string& path) {
    TestableProcessor processor(FFMPEG_DIR, [](const std::string&) {});
    std::optional<double> start;
    EXPECT_EQ(processor._find_sound_start(path, start).return_code, 0) << path;
    return start;
}

class PeakAccuracy : public ::testing::TestWithParam<PeakCase> {};

TEST_P(PeakAccuracy, LandsWhereItsPeakHandlingSays) {
    const auto& c = GetParam();
    const std::string input = fixture_path(PEAK_FIXTURES[c.fixture]);
    const Loudness before = measure_loudness(input);
    TempDir dir;
    const std::string output =
        dir.file("out-Normalized" + constants::output_extension_for_format(c.format));

    FFMpegProcessor processor(FFMPEG_DIR, [](const std::string&) {});
    const auto result =
        processor.normalize(input, output, audio::custom_spec(c.target.lufs, c.target.tp),
                            *constants::codec_for_format(c.format), {}, c.mode, c.format,
                            "Transparent", c.peak_handling);
    ASSERT_EQ(result.return_code, 0) << result.text;
    const Loudness after = measure_loudness(output);
    const bool lossy = is_lossy(c.format);

    if (!c.gain.empty()) {
        EXPECT_EQ(result.gain_used, c.gain) << result.text;
    }

    // Where the case should end, and how near it must come.
    double aim = c.target.lufs;
    double loudness_tolerance = lossy ? 0.2 : 0.1;
    double peak_tolerance = lossy ? 0.3 : 0.1;
    if (c.gain.empty() || c.gain == "dynamic") {
        loudness_tolerance = 0.5;
        peak_tolerance = 0.3;
    } else if (c.gain == "lowered") {
        // One gain keeps the loudness's distance from the peak: that of the
        // input as it is written (a mono input becomes stereo in an MP3, its
        // peak 3 dB lower).
        ASSERT_TRUE(result.input_loudness);
        aim = result.input_loudness->integrated_lufs +
              (c.target.tp - result.input_loudness->true_peak_dbtp);
        // A lossy encoder moves the peak by up to half a decibel from one
        // gain to the next, and the ceiling must hold: the peak lands at it
        // or that much under, the loudness with it.
        loudness_tolerance = lossy ? 0.5 : 0.2;
        if (lossy) {
            EXPECT_GE(after.true_peak_dbtp, c.target.tp - 0.5) << "the peak near the ceiling";
        } else {
            EXPECT_NEAR(after.true_peak_dbtp, c.target.tp, peak_tolerance)
                << "the peak at the ceiling";
        }
    } else if (c.gain == "limited") {
        EXPECT_NEAR(after.range_lu, before.range_lu, 0.5) << "the limiter keeps the dynamics";
    }
    if (c.marked_off_target) {
        EXPECT_LT(after.integrated_lufs, c.target.lufs - 0.5);
        EXPECT_TRUE(result.off_target) << result.text;
        EXPECT_NE(result.text.find("is off target: its loudness misses by -"), std::string::npos)
            << result.text;
    } else {
        EXPECT_NEAR(after.integrated_lufs, aim, loudness_tolerance) << result.text;
        // Held under the target by its peaks, a lowered file lands where the
        // ceiling puts it, and a check of it fails the target: so does its row.
        EXPECT_EQ(result.off_target, c.gain == "lowered") << result.text;
    }
    EXPECT_LE(after.true_peak_dbtp, c.target.tp + peak_tolerance);
    // A silent start passes through in its place: the sound starts where it
    // started, not at the beginning with the silence moved to the end.
    if (c.fixture == SILENT_START_4S || c.fixture == SILENT_START_10S) {
        const auto input_start = sound_start_of(input);
        const auto output_start = sound_start_of(output);
        ASSERT_TRUE(input_start && output_start);
        EXPECT_GT(*input_start, 3.5);
        // Within one step of the search (an encoder's delay can cross one).
        EXPECT_NEAR(*output_start, *input_start, 0.1 + 1e-9);
    }

    if (const char* report = std::getenv("SONAVEL_ACCURACY_REPORT")) {
        std::ostringstream line;
        line << c.mode << '/' << c.peak_handling << '\t' << c.format << '\t' << result.gain_used
             << '\t' << after.integrated_lufs - aim << '\t' << after.true_peak_dbtp - c.target.tp
             << '\t' << PEAK_FIXTURES[c.fixture].name << ' ' << c.target.lufs << " LRA "
             << before.range_lu << "->" << after.range_lu << '\n';
        std::ofstream(report, std::ios::app) << line.str() << std::flush;
    }
}

#ifdef SONAVEL_FULL_MATRIX
// Each handling on both kinds of peaky material, every format with the
// limiter (its tolerances differ by format), the others in a few formats;
// both modes on the silent starts. Targets within the limiter's 6 dB: the
// drums at -19 / -1.5 take about 4.6 dB off their hits, the speech at
// -20 / -1 about 4.4 dB off its plosives; the drums at -14 / -1 would need 9.
std::vector<PeakCase> peak_cases() {
    const Target drums{-19, -1.5};
    const Target speech{-20, -1};
    std::vector<PeakCase> cases;
    for (const auto format : constants::OUTPUT_FORMATS_LIST)
        cases.push_back({QUIET_DRUMS, "linear", "limit", std::string(format), drums, "limited"});
    for (const std::string format : {"WAV", "OGG"})
        cases.push_back({SPEECH_PLOSIVES, "linear", "limit", format, speech, "limited"});
    cases.push_back({QUIET_DRUMS, "linear", "limit", "FLAC", {-14, -1}, "limited", true});
    cases.push_back({QUIET_DRUMS, "linear", "lower", "FLAC", drums, "lowered"});
    cases.push_back({SPEECH_PLOSIVES, "linear", "lower", "MP3", speech, "lowered"});
    cases.push_back({QUIET_DRUMS, "linear", "dynamic", "WAV", drums, "dynamic"});
    cases.push_back({SPEECH_PLOSIVES, "linear", "dynamic", "AAC", speech, "dynamic"});
    cases.push_back({QUIET_DRUMS, "dynamic", "limit", "MP3", drums, ""});
    cases.push_back({SPEECH_PLOSIVES, "dynamic", "limit", "WAV", speech, ""});
    const Target loud{-16, -1.5};
    for (const std::string format : {"WAV", "MP3"}) {
        cases.push_back({SILENT_START_4S, "dynamic", "limit", format, loud, ""});
        cases.push_back({SILENT_START_10S, "dynamic", "limit", format, loud, ""});
    }
    cases.push_back({SILENT_START_4S, "linear", "limit", "FLAC", loud, "linear"});
    cases.push_back({SILENT_START_10S, "linear", "limit", "OGG", loud, "linear"});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Matrix, PeakAccuracy, ::testing::ValuesIn(peak_cases()), peak_case_name);
#else
// The limiter where loudnorm's linear mode would fall back to dynamic gain
// (which ended these drums 0.54 LU under the target, in a file asked to be
// linear), and dynamic mode after a silent start (which ended 5.8 LU under).
INSTANTIATE_TEST_SUITE_P(
    Slice, PeakAccuracy,
    ::testing::Values(PeakCase{QUIET_DRUMS, "linear", "limit", "WAV", {-19, -1.5}, "limited"},
                      PeakCase{SILENT_START_4S, "dynamic", "limit", "WAV", {-16, -1.5}, ""}),
    peak_case_name);
#endif

// Album gain: four fixtures of different rates, channels and loudness and
// the quiet drums, whose hits stop one gain at -15 LUFS, in one folder,
// normalized as one album through the batch's own jobs. Every track keeps
// its level against the others (where a limiter works, to within the
// correction's threshold, and less what the limiter's own limit held its
// gain back by), and the album played back to back lands where its one
// gain takes it: the target, or under it where "lower" held the gain back.
// At -15 LUFS the album's gain asks the drums for 4 to 5 dB of limiting;
// at -14 a lossy album (48 kHz: the 96 kHz track's tone above 24 kHz is
// gone, so the album's gain is 1 dB higher) would ask them for more than
// the limiter's 6 dB, and the drums would end 0.4 LU short of their level.
struct AlbumCase {
    std::string format;
    std::string peak_handling;
    Target target;
};

std::string album_case_name(const ::testing::TestParamInfo<AlbumCase>& info) {
    const auto& c = info.param;
    return c.format + "_" + c.peak_handling + "_" +
           std::to_string(static_cast<int>(-c.target.lufs));
}

class AlbumAccuracy : public ::testing::TestWithParam<AlbumCase> {};

TEST_P(AlbumAccuracy, TracksKeepTheirLevelsAndTheAlbumLands) {
    const auto& c = GetParam();
    TempDir dir;
    std::vector<std::string> tracks;
    for (const Fixture* fixture :
         {&FIXTURES[0], &FIXTURES[1], &FIXTURES[2], &FIXTURES[4], &PEAK_FIXTURES[QUIET_DRUMS]}) {
        tracks.push_back(dir.file(std::string(fixture->name) + ".wav"));
        fs::copy_file(fixture_path(*fixture), tracks.back());
    }
    batch::BatchSettings settings;
    settings.task_type = "normalize";
    settings.spec.target = c.target.lufs;
    settings.spec.ceiling = c.target.tp;
    settings.peak_handling = c.peak_handling;
    settings.output_format = c.format;
    settings.album_gain = true;
    batch::BatchJobs jobs(settings, tracks);
    std::vector<ProcessResult> results(tracks.size());
    // What the limiter's own limit held a track's gain back by, as its note says.
    std::vector<double> held_back(tracks.size(), 0.0);
    batch::Scheduler::Events events;
    events.finished = [&](batch::FileRun& run) {
        results[run.index] = run.result;
        constexpr std::string_view HELD_BACK = "so its gain is ";
        if (const auto at = run.shown_text.find(HELD_BACK); at != std::string::npos)
            held_back[run.index] = std::stod(run.shown_text.substr(at + HELD_BACK.size()));
    };
    batch::Scheduler scheduler(FFMPEG_DIR, tracks.size(), 2, jobs.job(), events,
                               jobs.preparation());
    scheduler.start();
    scheduler.wait();

    const bool lossless = c.format == "WAV" || c.format == "FLAC";
    // A lossy output may have another rate or fewer channels than its input
    // (the 96 kHz track into MP3 loses its tone above 24 kHz): it is judged
    // against its input converted to the output's own rate and channels.
    std::vector<std::string> references = tracks;
    if (!lossless)
        for (std::size_t i = 0; i < references.size(); ++i) {
            const auto shape = probe(batch::output_path_for(tracks[i], c.format));
            const std::string converted = references[i] + ".shaped.wav";
            make_audio({"-i", references[i], "-ar", shape.at("sample_rate"), "-ac",
                        shape.at("channels"), "-c:a", "pcm_f32le"},
                       converted);
            references[i] = converted;
        }
    std::vector<std::string> outputs;
    double worst_drift = 0;
    int limited = 0;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        SCOPED_TRACE(tracks[i]);
        ASSERT_EQ(results[i].return_code, 0) << results[i].text;
        outputs.push_back(batch::output_path_for(tracks[i], c.format));
        const double moved = measure_loudness(outputs[i]).integrated_lufs -
                             measure_loudness(references[i]).integrated_lufs;
        const double drift = moved - (*results[i].album_gain_db - held_back[i]);
        // A limited track is corrected only past 0.1 LU.
        const double tolerance =
            (lossless ? 0.05 : 0.2) + (results[i].gain_used == "limited" ? 0.1 : 0);
        EXPECT_NEAR(drift, 0.0, tolerance) << results[i].gain_used;
        if (std::abs(drift) > std::abs(worst_drift)) worst_drift = drift;
        limited += results[i].gain_used == "limited";
        EXPECT_LE(measure_loudness(outputs[i]).true_peak_dbtp,
                  c.target.tp + (lossless ? 0.1 : 0.3));
    }
    const Loudness before = measure_album(references);
    const Loudness after = measure_album(outputs);
    const double aim = before.integrated_lufs + *results[0].album_gain_db;
    EXPECT_NEAR(*results[0].album_lufs, before.integrated_lufs, lossless ? 0.05 : 0.2)
        << "the album's loudness as loudgain reads it";
    EXPECT_NEAR(after.integrated_lufs, aim, 0.2) << "the album played back to back";
    if (c.peak_handling != "lower") {
        EXPECT_NEAR(after.integrated_lufs, c.target.lufs, 0.2);
    }

    if (const char* report = std::getenv("SONAVEL_ACCURACY_REPORT")) {
        std::ostringstream line;
        line << "album/" << c.peak_handling << '\t' << c.format << '\t' << limited << " limited"
             << '\t' << after.integrated_lufs - aim << '\t' << after.true_peak_dbtp - c.target.tp
             << '\t' << "5 tracks " << c.target.lufs << ", album gain " << *results[0].album_gain_db
             << " dB, worst drift of a track " << worst_drift << " LU\n";
        std::ofstream(report, std::ios::app) << line.str() << std::flush;
    }
}

#ifdef SONAVEL_FULL_MATRIX
std::vector<AlbumCase> album_cases() {
    std::vector<AlbumCase> cases;
    for (const auto format : MATRIX_FORMATS)
        for (const std::string handling : {"limit", "lower"})
            for (const Target target : {Target{-15, -1}, Target{-23, -2}})
                cases.push_back({std::string(format), handling, target});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Matrix, AlbumAccuracy, ::testing::ValuesIn(album_cases()),
                         album_case_name);
#else
INSTANTIATE_TEST_SUITE_P(Slice, AlbumAccuracy,
                         ::testing::Values(AlbumCase{"WAV", "limit", {-15, -1}},
                                           AlbumCase{"MP3", "lower", {-15, -1}},
                                           AlbumCase{"FLAC", "limit", {-23, -2}}),
                         album_case_name);
#endif

}  // namespace
}  // namespace sonavel::audio
