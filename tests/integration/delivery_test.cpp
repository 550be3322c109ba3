// Normalizing to a delivery specification on material that behaves like
// the real thing (a narrated chapter over room tone, an advertisement with a
// shout, a sound effect with a sharp attack, drums that fade), judged by
// what other tools read in the outputs: loudgain's loudness and true peak,
// ffmpeg's ebur128 short-term series, and RMS and sample peaks computed here
// from the decoded samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "audio/delivery_spec.h"
#include "audio/ffmpeg_processor.h"
#include "batch/albums.h"
#include "batch/batch_files.h"
#include "batch/scheduler.h"
#include "core/constants.h"
#include "integration/audio_fixtures.h"
#include "integration/cli_desk.h"
#include "integration/delivery_material.h"
#include "support/ebur128_oracle.h"
#include "support/temp_dir.h"

namespace sonavel::testing {
namespace {

namespace fs = std::filesystem;
using audio::DeliverySpec;
using audio::NormalizationType;

DeliverySpec builtin(const char* name) {
    return audio::find_spec(audio::builtin_specs(), name).value();
}

int channels_of(const std::string& file) { return std::stoi(probe(file).at("channels")); }

// The RMS level of all samples of all channels, as the audiobook checks and
// sox count it (a full-scale sine reads -3.01 dB), and the highest sample.
struct SampleLevels {
    double rms_dbfs = -INFINITY;
    double peak_dbfs = -INFINITY;
};
SampleLevels sample_levels(const std::string& file) {
    double energy = 0, peak = 0;
    std::size_t count = 0;
    for (int channel = 0; channel < channels_of(file); ++channel)
        for (const double sample : decoded_samples(file, channel)) {
            energy += sample * sample;
            peak = std::max(peak, std::abs(sample));
            ++count;
        }
    return {10 * std::log10(energy / static_cast<double>(count)), 20 * std::log10(peak)};
}

// The true peak as the highest sample of the signal taken to 192 kHz by
// soxr at its highest precision: not the resampler of Sonavel's meter, and
// finer than loudgain's four times oversampling, which reads sharp noise
// bursts a few tenths low.
double oversampled_peak(const std::string& file) {
    double peak = 0;
    for (int channel = 0; channel < channels_of(file); ++channel) {
        const auto run = run_program({FFMPEG, "-v", "error", "-i", file, "-af",
                                      "pan=mono|c0=c" + std::to_string(channel) +
                                          ",aresample=192000:resampler=soxr:precision=28",
                                      "-f", "f64le", "-"});
        EXPECT_EQ(run.exit_code, 0) << run.standard_error;
        std::vector<double> samples(run.standard_output.size() / sizeof(double));
        std::memcpy(samples.data(), run.standard_output.data(), samples.size() * sizeof(double));
        for (const double sample : samples) peak = std::max(peak, std::abs(sample));
    }
    return 20 * std::log10(peak);
}

// The highest value of ffmpeg's ebur128 short-term series.
double max_short_term(const std::string& file) {
    const audio::LoudnessReading reading = ebur128_reading(FFMPEG, file);
    EXPECT_FALSE(reading.short_term_lufs.empty()) << "FFmpeg's meter ran on " << file;
    return reading.levels.max_short_term_lufs;
}

class Delivery : public ::testing::Test {
  protected:
    audio::ProcessResult normalize(const std::string& input, const std::string& output,
                                   const DeliverySpec& spec, const std::string& format) {
        audio::FFMpegProcessor processor(FFMPEG_DIR, {});
        return processor.normalize(input, output, spec, *constants::codec_for_format(format), {},
                                   "linear", format);
    }
    TempDir dir;
};

// Each type brings its own level to the target, in a lossless and a lossy
// output: within 0.1 dB and 0.3 dB, the ceiling held.
TEST_F(Delivery, EachTypeLandsOnItsTarget) {
    make_music(dir.file("music.wav"));
    make_chapter(dir.file("chapter.wav"), -62);
    make_effect(dir.file("effect.wav"));
    DeliverySpec rms = audio::custom_spec(-20, -1.5);
    rms.type = NormalizationType::rms;
    DeliverySpec true_peak = audio::custom_spec(-1, 0);
    true_peak.type = NormalizationType::peak;
    DeliverySpec sample_peak = true_peak;
    sample_peak.true_peak_ceiling = false;
    const struct {
        const char* what;
        const char* input;
        DeliverySpec spec;
        const char* format;
    } cases[] = {
        {"loudness", "music.wav", audio::custom_spec(-18, -1), "WAV"},
        {"loudness", "music.wav", audio::custom_spec(-14, -1), "MP3"},
        {"rms", "chapter.wav", rms, "WAV"},
        {"rms", "chapter.wav", rms, "MP3"},
        {"true peak", "effect.wav", true_peak, "WAV"},
        {"sample peak", "effect.wav", sample_peak, "WAV"},
        {"sample peak", "effect.wav", sample_peak, "MP3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " into " + c.format);
        const std::string output = dir.file(std::string(c.what) + "." + c.format);
        const auto result = normalize(dir.file(c.input), output, c.spec, c.format);
        ASSERT_EQ(result.return_code, 0) << result.text;
        EXPECT_FALSE(result.off_target) << result.text;
        const double tolerance = std::string(c.format) == "WAV" ? 0.1 : 0.3;
        const Loudness loudness = measure_loudness(output);
        const SampleLevels levels = sample_levels(output);
        switch (c.spec.type) {
            case NormalizationType::loudness:
                EXPECT_NEAR(loudness.integrated_lufs, c.spec.target, tolerance);
                EXPECT_LE(loudness.true_peak_dbtp, c.spec.ceiling + tolerance);
                break;
            case NormalizationType::rms:
                EXPECT_NEAR(levels.rms_dbfs, c.spec.target, tolerance);
                EXPECT_LE(loudness.true_peak_dbtp, c.spec.ceiling + tolerance);
                break;
            case NormalizationType::peak:
                EXPECT_NEAR(c.spec.true_peak_ceiling ? oversampled_peak(output) : levels.peak_dbfs,
                            c.spec.target, tolerance);
                EXPECT_LE(levels.peak_dbfs,
                          c.spec.target + (c.spec.true_peak_ceiling ? 0 : tolerance));
                break;
        }
    }
}

// The store's rules on a chapter with a quiet room: RMS inside -23 to -18,
// no sample over -3 dBFS, a constant 192 kbit/s MP3 at 44.1 kHz; the same
// chapter in a noisy room is normalized all the same, and fails by name.
TEST_F(Delivery, TheAudiobookRulesHoldAndANoisyRoomFailsByName) {
    // Recorded at 48 kHz: the store's 44.1 kHz is the specification's.
    make_chapter(dir.file("quiet room.wav"), -62, 48000);
    make_chapter(dir.file("noisy room.wav"), -42);
    batch::BatchSettings settings;
    settings.task_type = "normalize";
    settings.spec = builtin("audiobook");
    settings.output_format = "MP3";
    settings.lossy_bitrate_kbps = 192;
    audio::FFMpegProcessor processor(FFMPEG_DIR, {});

    const std::string quiet = dir.file("quiet room-Normalized.mp3");
    const auto done = batch::run_file(processor, settings, dir.file("quiet room.wav"));
    ASSERT_EQ(done.return_code, 0) << done.text;
    EXPECT_FALSE(done.off_target) << done.text;
    const SampleLevels levels = sample_levels(quiet);
    EXPECT_GE(levels.rms_dbfs, -23.0);
    EXPECT_LE(levels.rms_dbfs, -18.0);
    EXPECT_LE(levels.peak_dbfs, -3.0);
    const auto facts = probe(quiet);
    EXPECT_EQ(facts.at("codec_name"), "mp3");
    EXPECT_EQ(facts.at("sample_rate"), "44100");
    EXPECT_EQ(facts.at("bit_rate"), "192000");
    // Constant bit rate: every frame as long as the others, but for the
    // padding byte that keeps 44.1 kHz frames on the rate.
    const auto packets = run_program({FFPROBE, "-v", "error", "-select_streams", "a:0",
                                      "-show_entries", "packet=size", "-of", "csv=p=0", quiet});
    std::istringstream sizes(packets.standard_output);
    int smallest = 1 << 20, largest = 0;
    for (std::string size; std::getline(sizes, size);) {
        if (size.empty()) continue;
        smallest = std::min(smallest, std::stoi(size));
        largest = std::max(largest, std::stoi(size));
    }
    EXPECT_LE(largest - smallest, 1) << smallest << " to " << largest << " bytes";
    for (const auto& verdict : done.verdicts) EXPECT_TRUE(verdict.holds) << verdict.limit;

    const auto noisy = batch::run_file(processor, settings, dir.file("noisy room.wav"));
    ASSERT_EQ(noisy.return_code, 0) << noisy.text;
    EXPECT_TRUE(noisy.off_target);
    ASSERT_TRUE(fs::exists(dir.file("noisy room-Normalized.mp3")));
    const auto floor = std::find_if(noisy.verdicts.begin(), noisy.verdicts.end(),
                                    [](const auto& v) { return v.limit == "noise floor"; });
    ASSERT_NE(floor, noisy.verdicts.end());
    EXPECT_FALSE(floor->holds);
    // The room tone, 8.6 dB up with the rest: some -50 dBFS, named with its figure.
    EXPECT_NEAR(std::stod(floor->figure), -50.0, 1.5) << floor->figure;
    EXPECT_NE(noisy.text.find("noise floor fails: " + floor->figure), std::string::npos)
        << noisy.text;
    for (const auto& verdict : noisy.verdicts)
        EXPECT_EQ(verdict.holds, verdict.limit != "noise floor") << verdict.limit;
}

// An advertisement whose shout stands 8 LU over the whole: -23 LUFS within
// ±0.5 and no short-term step over -18 LUFS, in ffmpeg's own series.
TEST_F(Delivery, TheShortFormSpecificationHoldsItsShortTermMaximum) {
    make_advertisement(dir.file("advert.wav"));
    ASSERT_GT(max_short_term(dir.file("advert.wav")) -
                  measure_loudness(dir.file("advert.wav")).integrated_lufs,
              7.0);
    for (const char* format : {"WAV", "MP3"}) {
        SCOPED_TRACE(format);
        const std::string output = dir.file(std::string("advert-Normalized.") + format);
        const auto result =
            normalize(dir.file("advert.wav"), output, builtin("ebu-r128-s1"), format);
        ASSERT_EQ(result.return_code, 0) << result.text;
        EXPECT_FALSE(result.off_target) << result.text;
        EXPECT_NEAR(measure_loudness(output).integrated_lufs, -23.0, 0.5);
        EXPECT_LE(max_short_term(output), -18.0);
        EXPECT_NE(result.text.find("max short-term hold"), std::string::npos) << result.text;
    }
}

// A mono file counted as dual mono lands 3 dB lower than one counted as
// its one channel, at the same target.
TEST_F(Delivery, AMonoFileUnderDualMonoLandsThreeDecibelsLower) {
    make_chapter(dir.file("mono.wav"), -62);
    // Low enough that neither needs the limiter, which could leave either a
    // little short of its aim.
    DeliverySpec dual_mono = audio::custom_spec(-23, -1);
    dual_mono.name = "dual";
    dual_mono.dual_mono = true;
    const auto plain =
        normalize(dir.file("mono.wav"), dir.file("plain.wav"), audio::custom_spec(-23, -1), "WAV");
    const auto dual = normalize(dir.file("mono.wav"), dir.file("dual.wav"), dual_mono, "WAV");
    ASSERT_EQ(plain.return_code, 0) << plain.text;
    ASSERT_EQ(dual.return_code, 0) << dual.text;
    EXPECT_FALSE(dual.off_target) << dual.text;
    EXPECT_NEAR(measure_loudness(dir.file("plain.wav")).integrated_lufs -
                    measure_loudness(dir.file("dual.wav")).integrated_lufs,
                3.01, 0.1);
    // A stereo file is two channels already: the same under both.
    make_music(dir.file("stereo.wav"));
    const auto stereo =
        normalize(dir.file("stereo.wav"), dir.file("stereo-dual.wav"), dual_mono, "WAV");
    ASSERT_EQ(stereo.return_code, 0) << stereo.text;
    EXPECT_NEAR(measure_loudness(dir.file("stereo-dual.wav")).integrated_lufs, -23.0, 0.1);
}

// An album of mono chapters under a dual-mono specification counts each as
// dual mono too: with album gain it lands where each would alone, 3 dB under
// a plain target as BS.1770 measures it, its tracks' levels kept apart.
TEST_F(Delivery, AnAlbumOfMonoFilesCountsThemAsDualMono) {
    fs::create_directories(dir.path() / "Book");
    const std::vector<std::string> chapters{utf8(dir.path() / "Book" / "01.wav"),
                                            utf8(dir.path() / "Book" / "02.wav")};
    make_chapter(chapters[0], -62);
    make_audio({"-i", chapters[0], "-af", "volume=-4dB", "-c:a", "pcm_s16le"}, chapters[1]);
    batch::BatchSettings settings;
    settings.task_type = "normalize";
    settings.spec = audio::custom_spec(-23, -1);
    settings.spec.name = "dual";
    settings.spec.dual_mono = true;
    settings.album_gain = true;
    batch::BatchJobs jobs(settings, chapters);
    std::vector<audio::ProcessResult> results(chapters.size());
    batch::Scheduler::Events events;
    events.finished = [&](batch::FileRun& run) { results[run.index] = run.result; };
    batch::Scheduler scheduler(FFMPEG_DIR, chapters.size(), 2, jobs.job(), events,
                               jobs.preparation());
    scheduler.start();
    scheduler.wait();
    for (const auto& result : results) ASSERT_EQ(result.return_code, 0) << result.text;

    const double first =
        measure_loudness(batch::output_path_for(chapters[0], "WAV")).integrated_lufs;
    const double second =
        measure_loudness(batch::output_path_for(chapters[1], "WAV")).integrated_lufs;
    EXPECT_NEAR(first - second, 4.0, 0.1) << "one gain for the album";
    // The album as one programme, each block of it counted on two
    // loudspeakers, lands on -23: measured as its one channel, 3 dB lower.
    const double album_plain =
        10 * std::log10((std::pow(10, first / 10) + std::pow(10, second / 10)) / 2);
    EXPECT_NEAR(album_plain, -23 - 3.01, 0.3) << first << " and " << second;
}

// A check judges each file by every limit of its specification, and a
// script reads the verdict from the exit code: raw files fail by the limits
// they pass, their normalized outputs meet every limit a gain can change,
// and a noisy room still fails by name.
TEST(DeliveryCheck, EachFileIsJudgedByEveryLimitOfItsSpecification) {
    Desk desk;
    const std::string advert = desk.music_file("advert.wav");
    const std::string chapter = desk.music_file("noisy chapter.wav");
    const std::string music = desk.music_file("music.wav");
    make_advertisement(advert);
    make_chapter(chapter, -50);
    const std::string mono_podcast = desk.music_file("podcast.wav");
    make_chapter(mono_podcast, -62);
    // A master whose peaks pass the service's ceiling.
    make_music(music + ".quiet.wav");
    make_audio({"-i", music + ".quiet.wav", "-af", "volume=0.5dB", "-c:a", "pcm_s16le"}, music);
    fs::remove(music + ".quiet.wav");
    // The failing limits of each file by name, as the JSON report gives them.
    const auto failing = [&](const std::string& spec, const std::string& file,
                             const char* report_name) {
        const auto report = desk.dir.path() / report_name;
        const auto run = desk.run({"check", file, "--spec", spec, "--report", report.string()});
        EXPECT_NE(run.exit_code, 2) << run.standard_error;
        const auto rows = report_rows(report);
        EXPECT_EQ(rows.size(), 1u) << run.standard_error;
        std::vector<std::string> names;
        if (rows.empty()) return std::pair{run.exit_code, names};
        const auto& row = rows.begin()->second;
        for (const auto& limit : row.at("limits"))
            if (!limit.at("holds").get<bool>()) names.push_back(limit.at("limit"));
        EXPECT_EQ(row.at("status"), names.empty() ? "pass" : "fail") << row.dump();
        EXPECT_EQ(run.standard_output.starts_with(names.empty() ? "pass " : "fail "), true)
            << run.standard_output;
        return std::pair{run.exit_code, names};
    };
    using Names = std::vector<std::string>;
    const struct {
        const char* spec;
        std::string input;
        Names raw;           // the input as it is
        std::string format;  // of the normalized output
        Names normalized;    // the output
    } cases[] = {
        {"ebu-r128-s1", advert, Names{"target", "ceiling", "max short-term"}, "wav", Names{}},
        // The room is just quiet enough as recorded; brought up to the
        // store's level, it is not.
        {"audiobook", chapter, Names{"target", "format", "bit rate"}, "mp3", Names{"noise floor"}},
        {"spotify", music, Names{"ceiling"}, "wav", Names{}},
        // Mono, counted as dual mono: it meets -16 LUFS at -19 as measured.
        {"apple-podcasts", mono_podcast, Names{"target"}, "wav", Names{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spec);
        const auto [raw_exit, raw] = failing(c.spec, c.input, "raw.json");
        EXPECT_EQ(raw, c.raw);
        EXPECT_EQ(raw_exit, 1);
        const auto done = desk.run({"normalize", c.input, "--spec", c.spec, "--overwrite"});
        const std::string output =
            c.input.substr(0, c.input.size() - 4) + "-Normalized." + c.format;
        ASSERT_TRUE(fs::exists(output)) << done.standard_error;
        // The normalization's row says which limits hold, as its check does.
        const std::string& row = done.standard_output;
        EXPECT_NE(row.find(" hold"), std::string::npos) << row;
        EXPECT_EQ(row.find(" fails: ") != std::string::npos, !c.normalized.empty()) << row;
        const auto [normalized_exit, normalized] = failing(c.spec, output, "normalized.json");
        EXPECT_EQ(normalized, c.normalized);
        EXPECT_EQ(normalized_exit, c.normalized.empty() ? 0 : 1);
    }
    // Silence meets no specification, whatever it passes.
    const std::string silence = desk.music_file("silence.wav");
    make_audio({"-f", "lavfi", "-i", "anullsrc=r=44100:cl=stereo", "-t", "3", "-c:a", "pcm_s16le"},
               silence);
    const auto run = desk.run({"check", silence, "--spec", "spotify"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.standard_output.find("its loudness could not be measured"), std::string::npos)
        << run.standard_output;
}

}  // namespace
}  // namespace sonavel::testing
