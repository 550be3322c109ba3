// What a normalization does to the samples besides the gain, measured in
// the decoded outputs of sonavel-cli and of the filters it runs: dither
// where fewer bits are written, the resampler's pass band and rejection,
// lossy outputs as long as their inputs and gapless between album tracks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <numeric>

#include "audio/output_shape.h"
#include "integration/audio_fixtures.h"
#include "integration/cli_desk.h"
#include "support/ffmpeg_limiter.h"
#include "support/spectrum.h"

namespace sonavel::testing {
namespace {

namespace fs = std::filesystem;

constexpr double RATE = 44100;

// A loud 16-bit master as a mastering desk writes it (TPDF-dithered from
// its floating-point mix): 8 s of drums over noise near full scale, fading
// out over its last 2 s into a 997 Hz tone at -60 dBFS, which then stands
// alone for 10 s, the fade's quiet tail.
void make_dithered_master(const std::string& output, const std::string& codec) {
    const std::string music =
        "(0.3*(2*random(0)-1)+0.6*exp(-25*mod(t,0.5))*sin(2*PI*70*t))*min(1,max(0,(8-t)/2))";
    const std::string tone = "0.001*sin(2*PI*997*t)";
    const std::string channel = music + "+" + tone;
    make_audio(
        {"-f", "lavfi", "-i", "aevalsrc=exprs='" + channel + "|" + channel + "':s=44100:d=18",
         "-af", "aresample=osf=s16:dither_method=triangular", "-c:a", codec, "-sample_fmt", "s16"},
        output);
}

// The quiet tail's spectrum: how far the strongest harmonic of the tone
// stands above the median of the noise floor, and how far apart the
// floor's medians lie from octave to octave between 100 Hz and 20 kHz.
struct QuietTail {
    double strongest_harmonic_db = 0;
    double floor_spread_db = 0;
};
QuietTail quiet_tail(const std::string& file) {
    constexpr std::size_t SIZE = 8192;
    constexpr double TONE = 997;
    const auto tail = decoded_samples(file, 0, {"-ss", "10.5", "-t", "7.5"});
    const auto power = averaged_power_spectrum(tail, SIZE);
    const auto bin_of = [](double hz) {
        return static_cast<std::size_t>(std::lround(hz * SIZE / RATE));
    };
    std::vector<bool> floor(power.size(), true);
    for (double harmonic = TONE; harmonic < RATE / 2; harmonic += TONE)
        for (std::size_t k = bin_of(harmonic) - 4; k <= bin_of(harmonic) + 4; ++k)
            if (k < floor.size()) floor[k] = false;
    const auto median_db = [&](double from_hz, double to_hz) {
        std::vector<double> bins;
        for (std::size_t k = bin_of(from_hz); k < bin_of(to_hz); ++k)
            if (floor[k]) bins.push_back(10 * std::log10(power[k]));
        std::nth_element(bins.begin(), bins.begin() + bins.size() / 2, bins.end());
        return bins[bins.size() / 2];
    };
    const double median = median_db(50, 20000);
    QuietTail result{-1000, 0};
    for (double harmonic = 2 * TONE; harmonic < RATE / 2; harmonic += TONE) {
        double strongest = 0;
        for (std::size_t k = bin_of(harmonic) - 2; k <= bin_of(harmonic) + 2; ++k)
            strongest = std::max(strongest, power[k]);
        result.strongest_harmonic_db =
            std::max(result.strongest_harmonic_db, 10 * std::log10(strongest) - median);
    }
    std::vector<double> octaves;
    for (double from = 100; from < 20000; from *= 2)
        octaves.push_back(median_db(from, std::min(2 * from, 20000.0)));
    result.floor_spread_db =
        *std::ranges::max_element(octaves) - *std::ranges::min_element(octaves);
    return result;
}

// Brought down about 7 dB and written with 16 bits again, the master's
// quiet tail keeps its tone free of the distortion that rounding without
// dither adds (harmonics 19.6 dB out of the floor here), and its noise floor
// flat: TPDF, no noise shaping.
// A 16-bit input written by `codec`, normalized into `format`.
struct SixteenBitCase {
    const char* name;
    std::string input, codec, format, output;
};

TEST(Dither, AQuietTailBroughtDownInto16BitsHasNoDistortionAndAFlatFloor) {
    const SixteenBitCase cases[] = {
        {"16-bit WAV", "master.wav", "pcm_s16le", "WAV", "master-Normalized.wav"},
        {"16-bit FLAC, same as input", "master.flac", "flac", "same", "master-Normalized.flac"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Desk desk;
        const std::string input = desk.music_file(c.input);
        make_dithered_master(input, c.codec);
        const QuietTail before = quiet_tail(input);
        const double lufs = std::round((measure_loudness(input).integrated_lufs - 7) * 10) / 10;
        const auto run = desk.run({"normalize", input, "--format", c.format, "--lufs",
                                   std::to_string(lufs), "--tp", "-1"});
        ASSERT_EQ(run.exit_code, 0) << run.standard_output << run.standard_error;
        const std::string output = desk.music_file(c.output);
        EXPECT_EQ(probe(output).at("sample_fmt"), "s16");
        const QuietTail after = quiet_tail(output);
        std::cout << "[ FIGURES  ] " << c.name << ": strongest harmonic "
                  << before.strongest_harmonic_db << " dB over the floor in the input, "
                  << after.strongest_harmonic_db << " dB in the output; floor spread "
                  << after.floor_spread_db << " dB\n";
        EXPECT_LE(after.strongest_harmonic_db, 12.0);
        EXPECT_LE(after.floor_spread_db, 3.0);
    }
}

// 24-bit outputs are dithered at their own last bit and rounded, not cut:
// what the output holds beyond the gain is TPDF noise of half a step's
// spread around nothing (rounding alone: 0.29; cut down: half a step low).
TEST(Dither, A24BitOutputIsDitheredAtItsOwnLastBitAndRounded) {
    Desk desk;
    const std::string input = desk.music_file("quiet.wav");
    // Quiet, so that the float arithmetic of the gain is exact to far under
    // the 24-bit step.
    make_signal("0.01*sin(2*PI*997*t)+0.005*(2*random(0)-1)", 44100, 3, "pcm_s24le", input);
    const auto run = desk.run({"normalize", input, "--format", "WAV", "--lufs", "-50"});
    ASSERT_EQ(run.exit_code, 0) << run.standard_output << run.standard_error;
    const std::string output = desk.music_file("quiet-Normalized.wav");
    ASSERT_EQ(probe(output).at("bits_per_raw_sample"), "24");
    const auto in = decoded_samples(input);
    const auto out = decoded_samples(output);
    ASSERT_EQ(in.size(), out.size());
    const double gain = std::inner_product(in.begin(), in.end(), out.begin(), 0.0) /
                        std::inner_product(in.begin(), in.end(), in.begin(), 0.0);
    ASSERT_LT(gain, 1.0);
    constexpr double STEP = 1.0 / (1 << 23);
    double sum = 0, squares = 0;
    for (std::size_t i = 0; i < in.size(); ++i) {
        const double error = (out[i] - gain * in[i]) / STEP;
        sum += error;
        squares += error * error;
    }
    const double mean = sum / static_cast<double>(in.size());
    const double spread = std::sqrt(squares / static_cast<double>(in.size()) - mean * mean);
    EXPECT_NEAR(mean, 0.0, 0.05);
    EXPECT_NEAR(spread, 0.5, 0.05);
}

// A file left at its level and only converted keeps every sample: no
// dither where nothing changed them and the output holds as many bits.
TEST(Dither, AFileConvertedWithoutGainKeepsEverySample) {
    const SixteenBitCase cases[] = {
        {"16-bit WAV into FLAC", "song.wav", "pcm_s16le", "FLAC", "song-Normalized.flac"},
        {"16-bit FLAC into WAV", "song.flac", "flac", "WAV", "song-Normalized.wav"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Desk desk;
        const std::string input = desk.music_file(c.input);
        make_recording(input + ".wav", 6);
        make_audio({"-i", input + ".wav", "-c:a", c.codec, "-sample_fmt", "s16"}, input);
        const double lufs = std::round(measure_loudness(input).integrated_lufs * 10) / 10;
        const auto run = desk.run({"normalize", input, "--format", c.format, "--lufs",
                                   std::to_string(lufs), "--tp", "0", "--on-target", "0.5"});
        ASSERT_EQ(run.exit_code, 0) << run.standard_output << run.standard_error;
        ASSERT_NE(run.standard_output.find("on-target"), std::string::npos) << run.standard_output;
        EXPECT_EQ(decoded_samples(desk.music_file(c.output)), decoded_samples(input));
    }
}

// A stepped sine (each tone for half a second) through `filter` from
// `input_rate`, decoded at `output_rate`; each tone is judged on the middle
// of its step, clear of the steps' edges.
struct ToneFigures {
    double frequency = 0;
    double gain_db = 0;    // the tone's own level out against in
    double others_db = 0;  // the strongest thing beside it, against the tone in
};
std::vector<ToneFigures> stepped_sine(const std::string& filter, int input_rate, int output_rate,
                                      const std::vector<double>& frequencies) {
    constexpr double STEP_SECONDS = 0.5;
    constexpr double AMPLITUDE = 0.5;
    std::string expression;
    for (std::size_t i = 0; i < frequencies.size(); ++i)
        expression += (i ? "+" : "") + std::string("between(t,") +
                      std::to_string(i * STEP_SECONDS) + "," +
                      std::to_string((i + 1) * STEP_SECONDS) + ")*" + std::to_string(AMPLITUDE) +
                      "*sin(2*PI*" + std::to_string(frequencies[i]) + "*t)";
    const TempDir folder;
    const std::string output = (folder.path() / "sweep.f64").string();
    make_audio({"-f", "lavfi", "-i",
                "aevalsrc=exprs='" + expression + "':s=" + std::to_string(input_rate) +
                    ":d=" + std::to_string(frequencies.size() * STEP_SECONDS),
                "-af", "aformat=sample_fmts=dbl," + filter, "-ar", std::to_string(output_rate),
                "-f", "f64le"},
               output);
    const std::string bytes = read_file(output);
    std::vector<double> samples(bytes.size() / sizeof(double));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(double));

    const std::size_t size = output_rate > 100000 ? 32768 : 8192;
    const auto window = kaiser_window(size);
    const auto step = static_cast<std::size_t>(output_rate * STEP_SECONDS);
    std::vector<ToneFigures> figures;
    for (std::size_t i = 0; i < frequencies.size(); ++i) {
        const std::vector<double> middle(samples.begin() + i * step + (step - size) / 2,
                                         samples.begin() + i * step + (step + size) / 2);
        ToneFigures tone{frequencies[i], -INFINITY, 0};
        std::vector<double> rest = middle;
        if (frequencies[i] < output_rate / 2.0) {
            const SineFit fit = fit_sine(middle, frequencies[i], output_rate);
            tone.gain_db = decibels(fit.amplitude / AMPLITUDE);
            rest = fit.residual;
        }
        const auto spectrum = amplitude_spectrum(rest, window);
        // From 20 Hz up: a filter's step response settles below that.
        const auto first = static_cast<std::size_t>(20.0 * size / output_rate) + 1;
        tone.others_db =
            decibels(*std::max_element(spectrum.begin() + first, spectrum.end()) / AMPLITUDE);
        figures.push_back(tone);
    }
    return figures;
}

std::string with_fallback(std::string filter) {
    const std::string soxr(audio::RESAMPLER_OPTIONS);
    for (auto at = filter.find(soxr); at != std::string::npos; at = filter.find(soxr, at))
        filter.replace(at, soxr.size(), audio::FALLBACK_RESAMPLER_OPTIONS);
    return filter;
}

// Measured: soxr stays within 0.01 dB to 20 kHz with everything else 130 dB
// or more down (ffmpeg's default resampler: -1.8 dB at 20 kHz through the
// limiter's round trip, an alias only 15 dB down from 48 to 44.1 kHz);
// the fallback stays within 0.01 dB with everything 100 dB down.
TEST(Resampling, FlatToTwentyKilohertzWithImagesAndAliasesFarDown) {
    const std::vector<double> pass_band{50, 1000, 5000, 10000, 15000, 18000, 19000, 20000};
    // From 48 kHz, what 44.1 kHz cannot hold must not fold back into it.
    const std::vector<double> stop_band{22500, 23000, 23500, 23900};
    const std::string limiter = ffmpeg_true_peak_limiter("44100", 0.0);
    const std::string to_44100 = audio::resampled_to("44100");
    const struct {
        const char* name;
        std::string filter;
        int input_rate, output_rate;
        double least_rejection_db;
    } cases[] = {
        {"the limiter's trip to 192 kHz and back", limiter, 44100, 44100, 130},
        {"up to the limiter's 192 kHz", audio::resampled_to("192000"), 44100, 192000, 130},
        {"48 to 44.1 kHz", to_44100, 48000, 44100, 130},
        {"the fallback's trip to 192 kHz and back", with_fallback(limiter), 44100, 44100, 100},
        {"the fallback from 48 to 44.1 kHz", with_fallback(to_44100), 48000, 44100, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> frequencies = pass_band;
        if (c.input_rate == 48000)
            frequencies.insert(frequencies.end(), stop_band.begin(), stop_band.end());
        double widest = 0, least = -INFINITY;
        for (const auto& tone : stepped_sine(c.filter, c.input_rate, c.output_rate, frequencies)) {
            SCOPED_TRACE(std::to_string(tone.frequency) + " Hz");
            if (tone.frequency < c.output_rate / 2.0) {
                EXPECT_NEAR(tone.gain_db, 0.0, 0.1) << "pass band";
                widest = std::max(widest, std::abs(tone.gain_db));
            }
            EXPECT_LE(tone.others_db, -c.least_rejection_db) << "images and aliases";
            least = std::max(least, tone.others_db);
        }
        std::cout << "[ FIGURES  ] " << c.name << ": pass band within " << widest
                  << " dB, images and aliases at most " << least << " dB\n";
    }
}

// What a player that honours the container's record of the encoder's delay
// and the length plays: ffmpeg's decode, cut to the stream's length where
// the container states it in samples. ffmpeg 5.1 drops the priming that an
// MP4 edit list names but plays the end of its last frame, which the list
// leaves out.
std::vector<double> played_samples(const std::string& file) {
    auto samples = decoded_samples(file);
    const auto run = run_program({FFPROBE, "-v", "error", "-select_streams", "a:0", "-show_entries",
                                  "stream=duration_ts,time_base,sample_rate", "-of",
                                  "default=noprint_wrappers=1:nokey=1", file});
    const auto fields = lines_of(run.standard_output);
    if (fields.size() == 3 && fields[1] == "1/" + fields[0] && fields[2] != "N/A")
        samples.resize(std::min(samples.size(), static_cast<std::size_t>(std::stoll(fields[2]))));
    return samples;
}

// Where `out` lies against `in`, in samples: the shift of the best match of
// a stretch of both from the second second on.
long lag_between(const std::vector<double>& in, const std::vector<double>& out) {
    constexpr std::size_t FROM = 44100, LENGTH = 22050;
    constexpr long REACH = 3000;
    long best = 0;
    double best_match = -INFINITY;
    for (long lag = -REACH; lag <= REACH; ++lag) {
        double match = 0;
        for (std::size_t i = FROM; i < FROM + LENGTH; ++i) match += in[i] * out[i + lag];
        if (match > best_match) best_match = match, best = lag;
    }
    return best;
}

// Every lossy output of a 10.000 s input plays exactly its 441,000 samples
// (Opus its 480,000 at 48 kHz), each where it was; an ADTS stream, which
// records no delay, as many as the ADTS input plays.
TEST(Gapless, EveryLossyOutputPlaysItsInputsSamplesInTheirPlace) {
    const struct {
        const char* name;
        std::string input, format, output;
        std::size_t samples;
    } cases[] = {
        {"MP3", "song.wav", "MP3", "song-Normalized.mp3", 441000},
        {"AAC, written as M4A", "song.wav", "AAC", "song-Normalized.m4a", 441000},
        {"OGG", "song.wav", "OGG", "song-Normalized.ogg", 441000},
        {"OPUS", "song.wav", "OPUS", "song-Normalized.opus", 480000},
        // ffmpeg's own 10 s ADTS stream plays 442,368 samples.
        {"an ADTS stream kept as it is", "song.aac", "same", "song-Normalized.aac", 442368},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Desk desk;
        const std::string wav = desk.music_file("song.wav");
        make_recording(wav, 10);
        const std::string input = desk.music_file(c.input);
        if (input != wav) make_audio({"-i", wav, "-c:a", "aac", "-b:a", "256k"}, input);
        const auto run = desk.run({"normalize", input, "--format", c.format, "--lufs", "-20"});
        ASSERT_EQ(run.exit_code, 0) << run.standard_output << run.standard_error;
        const auto in = played_samples(input);
        const auto out = played_samples(desk.music_file(c.output));
        ASSERT_EQ(out.size(), c.samples);
        if (c.format != "OPUS") {
            EXPECT_EQ(lag_between(in, out), 0);
        }
    }
}

// Two tracks of an album cut from one continuous sine, each normalized with
// the album's gain, join as the sine went on: no sample missing or doubled
// at the join (the sine just before it and just after it keep one phase),
// and with MP3 and Vorbis no step there larger than the sine's own largest.
// AAC and Opus code the abrupt start of a track encoded on its own with an
// error of their own in its first milliseconds (ffmpeg's AAC encoder at
// 128 kbit/s mono: -20 dB for 5 ms around the 10th; steps at the join 2.5
// times the sine's), which only an encoder given the previous track's end
// could avoid; their step is shown, not judged.
TEST(Gapless, AlbumTracksCutFromOneSineJoinWithoutAStep) {
    constexpr double FREQUENCY = 441, AMPLITUDE = 0.5;
    // Not on a frame's edge of any of the codecs.
    constexpr std::size_t CUT = 233337, LENGTH = 441000;
    for (const std::string format : {"MP3", "AAC", "OGG", "OPUS"}) {
        SCOPED_TRACE(format);
        Desk desk;
        const std::string sine = desk.music_file("sine.wav");
        make_signal(std::to_string(AMPLITUDE) + "*sin(2*PI*" + std::to_string(FREQUENCY) + "*t)",
                    44100, 10, "pcm_s16le", sine);
        fs::create_directories(desk.music / "album");
        make_audio({"-i", sine, "-af", "atrim=end_sample=" + std::to_string(CUT)},
                   desk.music_file("album/01.wav"));
        make_audio(
            {"-i", sine, "-af",
             "atrim=start_sample=" + std::to_string(CUT) + ":end_sample=" + std::to_string(LENGTH)},
            desk.music_file("album/02.wav"));
        fs::remove(sine);
        const auto run = desk.run({"normalize", (desk.music / "album").string(), "--album",
                                   "--format", format, "--lufs", "-16", "--tp", "-1"});
        ASSERT_EQ(run.exit_code, 0) << run.standard_output << run.standard_error;
        const std::string extension =
            constants::output_extension_for_format(constants::output_format_of_input("", format));
        auto joined = played_samples(desk.music_file("album/01-Normalized" + extension));
        const std::size_t join = joined.size();
        const auto second = played_samples(desk.music_file("album/02-Normalized" + extension));
        joined.insert(joined.end(), second.begin(), second.end());
        const double rate = format == "OPUS" ? 48000 : 44100;
        // Opus's 48 kHz splits no sample of the cut evenly.
        ASSERT_NEAR(static_cast<double>(joined.size()), LENGTH * rate / 44100, 1.0);
        // The sine over 20 ms before the join, and over 20 ms after it from
        // its fifth millisecond on (clear of the codecs' start), each fitted
        // as the same sine timed from the join: where a sample went missing
        // or doubled, the two phases part by a sample's turn or more.
        const auto fitted = [&](std::size_t from, std::size_t length) {
            const std::vector<double> part(joined.begin() + from, joined.begin() + from + length);
            return fit_sine_phase(part, FREQUENCY, rate,
                                  (static_cast<double>(from) - static_cast<double>(join)) / rate);
        };
        const auto span = static_cast<std::size_t>(rate / 50);
        const auto before = fitted(join - span, span);
        const auto after = fitted(join + span / 4, span);
        const double turn_per_sample = 2 * std::numbers::pi * FREQUENCY / rate;
        EXPECT_LT(std::abs(std::remainder(before.phase - after.phase, 2 * std::numbers::pi)),
                  turn_per_sample / 2)
            << "one sine across the join";
        // The sine's largest step at the level it was brought to.
        const double step = before.amplitude * turn_per_sample;
        const double at_join = std::abs(joined[join] - joined[join - 1]);
        std::cout << "[ FIGURES  ] " << format << ": step at the join " << at_join
                  << ", the sine's largest " << step << "; level after the join "
                  << decibels(after.amplitude / before.amplitude) << " dB from before it\n";
        if (format == "MP3" || format == "OGG") {
            EXPECT_NEAR(after.amplitude, before.amplitude, 0.01 * before.amplitude);
            EXPECT_LE(at_join, step);
        }
    }
}

}  // namespace
}  // namespace sonavel::testing
