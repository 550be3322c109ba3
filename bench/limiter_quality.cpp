// How clean Sonavel's own true-peak limiter is beside the chain the program
// ran in FFmpeg before (soxr up to four times the rate, alimiter, soxr back),
// both given the very same gained float signal, and what each costs:
//   - THD+N of a 1 kHz tone driven 6 dB over the ceiling;
//   - the limiting error (output minus the gained input) relative to the
//     signal, on music (drums over a chord bed) limited by 3 dB and on
//     speech with plosives (espeak-ng and low bursts) limited by 8 dB;
//   - the sidebands a 60 Hz kick every 500 ms leaves on a steady 1 kHz tone;
//   - the true peaks after each, by FFmpeg's meter at 192 kHz, by loudgain
//     and by Sonavel's meter, on a hard-clipped master and on a full-scale
//     sine at fs/4 and 45 degrees (its true peak 3 dB over its samples);
//   - the time of each over a minute of music, beside the meter's.
// Lower is cleaner everywhere; the program fails when Sonavel's limiter is
// less clean than the FFmpeg chain on any figure, or passes the ceiling.
//
//   limiter_quality [--ffmpeg-dir DIR] [--ceiling DBTP] [--lookahead MS] [--release MS]
//                   [--averages N]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "audio/output_shape.h"
#include "bench_support.h"
#include "samples/bs1770_meter.h"
#include "samples/gain.h"
#include "samples/true_peak_limiter.h"
#include "support/ffmpeg_limiter.h"
#include "support/ffmpeg_true_peak.h"
#include "support/run_program.h"
#include "support/spectrum.h"

namespace fs = std::filesystem;
using sonavel::bench::seconds_since;
using sonavel::testing::run_program;
namespace samples = sonavel::samples;

namespace {

struct Signal {
    int rate = 48000;
    int channels = 1;
    std::vector<float> samples;
    std::size_t frames() const { return samples.size() / static_cast<std::size_t>(channels); }
};

std::string ffmpeg, work;
double ceiling = -1.0;
samples::LimiterSettings settings;

double true_peak_of(const Signal& signal) {
    samples::Bs1770Meter meter(signal.rate, signal.channels);
    meter.add(signal.samples.data(), signal.frames());
    return meter.reading().true_peak_dbtp;
}

void write_raw(const std::string& path, const Signal& signal) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(signal.samples.data()),
               static_cast<std::streamsize>(signal.samples.size() * sizeof(float)));
}

std::vector<std::string> raw_input(const Signal& signal, const std::string& path) {
    return {
        "-f", "f32le", "-ar", std::to_string(signal.rate), "-ac", std::to_string(signal.channels),
        "-i", path};
}

std::vector<float> floats_of(const std::string& bytes) {
    std::vector<float> values(bytes.size() / sizeof(float));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
    return values;
}

// The FFmpeg chain's output of `gained`, moved to line up with it sample
// for sample (the resamplers' delays are compensated to within a sample or
// two, which would show as error) and cut or padded to its length.
Signal ffmpeg_chain(const Signal& gained) {
    const std::string in = work + "/chain-in.raw";
    write_raw(in, gained);
    std::vector<std::string> command{ffmpeg, "-v", "error", "-nostdin"};
    const auto input = raw_input(gained, in);
    command.insert(command.end(), input.begin(), input.end());
    command.insert(
        command.end(),
        {"-af", sonavel::testing::ffmpeg_true_peak_limiter(std::to_string(gained.rate), ceiling),
         "-f", "f32le", "-"});
    const auto run = run_program(command);
    if (run.exit_code != 0) {
        std::fprintf(stderr, "the FFmpeg chain failed: %s\n", run.standard_error.c_str());
        std::exit(1);
    }
    const auto out = floats_of(run.standard_output);
    const auto channels = static_cast<std::size_t>(gained.channels);
    const std::size_t frames = gained.frames(), out_frames = out.size() / channels;
    // The lag that lines the first channel up best.
    long best_lag = 0;
    double best = -INFINITY;
    for (long lag = -64; lag <= 64; ++lag) {
        double sum = 0;
        for (std::size_t n = 0; n < frames; n += 3) {
            const long m = static_cast<long>(n) + lag;
            if (m < 0 || m >= static_cast<long>(out_frames)) continue;
            sum += static_cast<double>(gained.samples[n * channels]) *
                   out[static_cast<std::size_t>(m) * channels];
        }
        if (sum > best) best = sum, best_lag = lag;
    }
    Signal aligned{gained.rate, gained.channels, std::vector<float>(gained.samples.size(), 0.0f)};
    for (std::size_t n = 0; n < frames; ++n) {
        const long m = static_cast<long>(n) + best_lag;
        if (m < 0 || m >= static_cast<long>(out_frames)) continue;
        for (std::size_t c = 0; c < channels; ++c)
            aligned.samples[n * channels + c] = out[static_cast<std::size_t>(m) * channels + c];
    }
    return aligned;
}

Signal ours(const Signal& gained) {
    Signal out{gained.rate, gained.channels, {}};
    samples::gain_and_limit(gained.samples, out.samples, gained.rate, gained.channels, 0.0,
                            settings);
    return out;
}

Signal gained_by(Signal signal, double gain_db) {
    samples::apply_gain(signal.samples, gain_db);
    return signal;
}

// The gain that makes the limiter take `reduction_db` off the highest true
// peak of `signal`.
Signal into_the_limiter(const Signal& signal, double reduction_db) {
    return gained_by(signal, ceiling - true_peak_of(signal) + reduction_db);
}

// 20 log10 of the error's RMS over the signal's, from `skip` seconds on.
double error_db(const Signal& reference, const Signal& limited, double skip = 0) {
    double error = 0, power = 0;
    const auto first = static_cast<std::size_t>(skip * reference.rate) *
                       static_cast<std::size_t>(reference.channels);
    for (std::size_t i = first; i < reference.samples.size(); ++i) {
        const double d = static_cast<double>(limited.samples[i]) - reference.samples[i];
        error += d * d;
        power += static_cast<double>(reference.samples[i]) * reference.samples[i];
    }
    return 10 * std::log10(error / power);
}

std::vector<double> channel(const Signal& signal, int c, double from_s, double to_s) {
    std::vector<double> values;
    const auto from = static_cast<std::size_t>(from_s * signal.rate);
    const auto to = std::min(signal.frames(), static_cast<std::size_t>(to_s * signal.rate));
    for (std::size_t n = from; n < to; ++n)
        values.push_back(signal.samples[n * static_cast<std::size_t>(signal.channels) +
                                        static_cast<std::size_t>(c)]);
    return values;
}

// THD+N: what is left once the 1 kHz sine is fitted away, over the sine,
// after the limiter has settled.
struct ToneFigures {
    double thd_n_db, level_db;
};
ToneFigures thd_n(const Signal& limited, double frequency = 1000) {
    const auto values = channel(limited, 0, 1.0, 3.5);
    const auto fit = sonavel::testing::fit_sine(values, frequency, limited.rate);
    double residual = 0;
    for (const double r : fit.residual) residual += r * r;
    residual = std::sqrt(residual / static_cast<double>(values.size()));
    return {20 * std::log10(residual / (fit.amplitude / std::sqrt(2.0))),
            20 * std::log10(fit.amplitude)};
}

// The power beside the tone's own line, over the tone's, in dB: within 2 to
// 300 Hz of 1 kHz, from 20 Hz away on, and the splatter of the gain's
// corners from 300 Hz to 3 kHz above it (below, the kick's own lines lie).
struct Sidebands {
    double near_db, far_db, splatter_db;
};
Sidebands sidebands(const Signal& limited) {
    constexpr std::size_t SIZE = 1 << 17;
    auto values = channel(limited, 0, 0.5, 0.5 + static_cast<double>(SIZE) / limited.rate);
    values.resize(SIZE, 0.0);
    const auto spectrum =
        sonavel::testing::amplitude_spectrum(values, sonavel::testing::kaiser_window(SIZE));
    const double bin = static_cast<double>(limited.rate) / SIZE;
    double tone = 0, near = 0, far = 0, splatter = 0;
    for (std::size_t k = 0; k < spectrum.size(); ++k) {
        const double away = std::abs(static_cast<double>(k) * bin - 1000.0);
        const double power = spectrum[k] * spectrum[k];
        if (away < 2) tone += power;
        if (away >= 2 && away <= 300) near += power;
        if (away >= 20 && away <= 300) far += power;
        if (static_cast<double>(k) * bin > 1300 && static_cast<double>(k) * bin <= 4000)
            splatter += power;
    }
    return {10 * std::log10(near / tone), 10 * std::log10(far / tone),
            10 * std::log10(splatter / tone)};
}

double ffmpeg_true_peak(const Signal& signal) {
    const std::string in = work + "/peak.raw";
    write_raw(in, signal);
    return sonavel::testing::ffmpeg_true_peak_dbtp(ffmpeg, raw_input(signal, in));
}

double loudgain_true_peak(const Signal& signal) {
    const std::string in = work + "/loudgain.raw", wav = work + "/loudgain.wav";
    write_raw(in, signal);
    std::vector<std::string> command{ffmpeg, "-v", "error", "-nostdin", "-y"};
    const auto input = raw_input(signal, in);
    command.insert(command.end(), input.begin(), input.end());
    command.insert(command.end(), {"-c:a", "pcm_f32le", wav});
    if (run_program(command).exit_code != 0) return NAN;
    const auto run =
        run_program({sonavel::bench::found_program("loudgain"), "-O", "-s", "s", "-q", wav});
    // Tab-separated: File, Loudness, Range, True_Peak, True_Peak_dBTP, ...
    std::istringstream lines(run.standard_output);
    std::string line;
    std::getline(lines, line);
    if (!std::getline(lines, line)) return NAN;
    std::istringstream fields(line);
    std::string field;
    for (int i = 0; i < 5 && std::getline(fields, field, '\t'); ++i) {
    }
    return std::stod(field);
}

// Test material, made here.
Signal tone(double frequency, double peak_db, int rate, double seconds) {
    Signal s{rate, 1, {}};
    const double amplitude = std::pow(10.0, peak_db / 20.0);
    for (int n = 0; n < static_cast<int>(seconds * rate); ++n)
        s.samples.push_back(
            static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * frequency * n / rate)));
    return s;
}

// Drums over a chord bed, stereo 44.1 kHz: a kick that falls in pitch on
// every beat, a noise snare on the off-beats, hats every eighth, and three
// sustained notes that swell slowly, each channel a little apart.
Signal music(double seconds) {
    Signal s{44100, 2, {}};
    std::mt19937 random(7);
    std::uniform_real_distribution<double> noise(-1, 1);
    const double pi = std::numbers::pi;
    for (int n = 0; n < static_cast<int>(seconds * s.rate); ++n) {
        const double t = static_cast<double>(n) / s.rate;
        const double beat = std::fmod(t, 0.5), off = std::fmod(t + 0.25, 1.0),
                     eighth = std::fmod(t, 0.125);
        const double kick = 0.9 * std::exp(-18 * beat) *
                            std::sin(2 * pi * (50 * beat + 90 * (1 - std::exp(-35 * beat)) / 35));
        const double snare = 0.45 * std::exp(-22 * off) * noise(random);
        const double hat = 0.12 * std::exp(-90 * eighth) * noise(random);
        for (int c = 0; c < 2; ++c) {
            const double detune = 1 + 0.002 * c;
            double bed = 0;
            for (const double f : {130.81, 164.81, 196.0, 261.63})
                bed += std::sin(2 * pi * f * detune * t + c);
            bed *= 0.07 * (0.8 + 0.2 * std::sin(2 * pi * 0.25 * t));
            s.samples.push_back(
                static_cast<float>(kick + (c ? 0.8 : 1.0) * snare + (c ? 1.0 : 0.7) * hat + bed));
        }
    }
    return s;
}

// Speech from espeak-ng at 48 kHz mono, with a low burst (a plosive's
// breath on the microphone) at the start of some words.
Signal speech() {
    const std::string spoken = work + "/speech.wav";
    run_program({sonavel::bench::found_program("espeak-ng"), "-w", spoken, "-s", "150",
                 "Peter picked a peck of pickled peppers. Bob bought a big blue boat, "
                 "and put it by the pier. Please pass the paper plates."});
    const auto run =
        run_program({ffmpeg, "-v", "error", "-nostdin", "-i", spoken, "-af",
                     "aresample=48000:resampler=soxr", "-ac", "1", "-f", "f32le", "-"});
    Signal s{48000, 1, floats_of(run.standard_output)};
    if (s.samples.empty()) {
        std::fprintf(stderr, "espeak-ng made no speech\n");
        std::exit(1);
    }
    const double pi = std::numbers::pi;
    for (const double at : {0.15, 1.3, 2.45, 3.6, 4.9, 6.1}) {
        const auto start = static_cast<std::size_t>(at * s.rate);
        for (std::size_t n = start; n < std::min(s.samples.size(), start + 4800); ++n) {
            const double t = static_cast<double>(n - start) / s.rate;
            s.samples[n] += static_cast<float>(0.8 * std::exp(-40 * t) * std::sin(2 * pi * 45 * t) *
                                               std::min(1.0, t * 2000));
        }
    }
    return s;
}

// A steady 1 kHz tone at -12 dBFS under a 60 Hz kick every 500 ms, its
// envelope a 100 ms Hann window, so that no part of the kick itself lies
// near 1 kHz: what stands beside the tone there is the limiter's.
Signal tone_under_kick() {
    Signal s{48000, 1, {}};
    const double pi = std::numbers::pi;
    for (int n = 0; n < 4 * s.rate; ++n) {
        const double t = static_cast<double>(n) / s.rate, beat = std::fmod(t, 0.5);
        const double kick = beat < 0.1 ? 1.5 * (0.5 - 0.5 * std::cos(2 * pi * beat / 0.1)) *
                                             std::sin(2 * pi * 60 * beat)
                                       : 0.0;
        s.samples.push_back(static_cast<float>(0.25 * std::sin(2 * pi * 1000 * t) + kick));
    }
    return s;
}

Signal hard_clipped_master() {
    Signal s = gained_by(music(12), 12);
    for (float& v : s.samples) v = std::clamp(v, -1.0f, 1.0f);
    return s;
}

// A full-scale sine at a quarter of the rate whose samples lie 45 degrees
// off its crests: every sample at full scale, the crests 3 dB over. It
// starts and stops at full height, or fades in and out over a second.
Signal quarter_rate_sine(bool faded) {
    Signal s{48000, 2, {}};
    const int frames = 5 * s.rate;
    for (int n = 0; n < frames; ++n) {
        const double fade = faded ? std::min({1.0, n / 48000.0, (frames - 1 - n) / 48000.0}) : 1.0;
        const auto v = static_cast<float>(fade * std::sqrt(2.0) *
                                          std::sin(std::numbers::pi * (n / 2.0 + 0.25)));
        s.samples.insert(s.samples.end(), 2, v);
    }
    return s;
}

bool all_clean = true;
void row(const char* what, double ffmpeg_figure, double our_figure, const char* unit) {
    const bool clean = our_figure <= ffmpeg_figure + 0.005;
    all_clean = all_clean && clean;
    std::printf("%-44s %9.2f %s %9.2f %s%s\n", what, ffmpeg_figure, unit, our_figure, unit,
                clean ? "" : "   <- less clean");
}

}  // namespace

int main(int argc, char** argv) {
    std::string ffmpeg_dir = "/usr/bin";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--ffmpeg-dir") ffmpeg_dir = argv[i + 1];
        if (option == "--ceiling") ceiling = std::stod(argv[i + 1]);
        if (option == "--lookahead") settings.lookahead_ms = std::stod(argv[i + 1]);
        if (option == "--release") settings.release_ms = std::stod(argv[i + 1]);
        if (option == "--averages") settings.attack_averages = std::stoi(argv[i + 1]);
    }
    settings.ceiling_dbtp = ceiling;
    ffmpeg = ffmpeg_dir + "/ffmpeg";
    work = (fs::temp_directory_path() / ("sonavel-bench-" + std::to_string(std::random_device()())))
               .string();
    fs::create_directories(work);
    std::printf("ceiling %.2f dBTP                             FFmpeg chain        Sonavel\n",
                ceiling);

    {
        const Signal hot = tone(1000, ceiling + 6, 48000, 4);
        const auto theirs = thd_n(ffmpeg_chain(hot)), own = thd_n(ours(hot));
        row("1 kHz 6 dB over the ceiling: THD+N", theirs.thd_n_db, own.thd_n_db, "dB");
        std::printf("%-44s %9.2f dB %9.2f dB\n", "  its level after the limiter", theirs.level_db,
                    own.level_db);
    }
    {
        const Signal hot = tone(60, ceiling + 6, 48000, 4);
        const auto theirs = thd_n(ffmpeg_chain(hot), 60), own = thd_n(ours(hot), 60);
        row("60 Hz 6 dB over the ceiling: THD+N", theirs.thd_n_db, own.thd_n_db, "dB");
    }
    {
        const Signal gained = into_the_limiter(music(20), 3);
        row("music limited by 3 dB: error", error_db(gained, ffmpeg_chain(gained)),
            error_db(gained, ours(gained)), "dB");
    }
    {
        const Signal gained = into_the_limiter(speech(), 8);
        row("speech limited by 8 dB: error", error_db(gained, ffmpeg_chain(gained)),
            error_db(gained, ours(gained)), "dB");
    }
    {
        const Signal gained = tone_under_kick();
        const auto theirs = sidebands(ffmpeg_chain(gained)), own = sidebands(ours(gained));
        row("kick on a 1 kHz tone: sidebands 2-300 Hz", theirs.near_db, own.near_db, "dB");
        row("kick on a 1 kHz tone: sidebands 20-300 Hz", theirs.far_db, own.far_db, "dB");
        row("kick on a 1 kHz tone: splatter 0.3-3 kHz up", theirs.splatter_db, own.splatter_db,
            "dB");
    }
    const struct {
        const char* name;
        Signal signal;
    } peaks[] = {{"hard-clipped master", hard_clipped_master()},
                 {"full-scale sine at fs/4, 45 degrees", quarter_rate_sine(false)},
                 {"the same faded in and out", quarter_rate_sine(true)}};
    // Sonavel's meter judges the output; the others are printed beside it.
    // FFmpeg's resampler reads a signal that starts at full height as if it
    // went on before its first sample (0.5 dB over on the sine above, not
    // on the faded one), and its points at 192 kHz fall between the
    // limiter's at 44.1 kHz, where a hard-clipped master has its energy up
    // to the top of the band.
    bool under = true;
    for (const auto& [name, signal] : peaks) {
        const Signal theirs = ffmpeg_chain(signal), own = ours(signal);
        std::printf("%s (%.2f dBTP before):\n", name, true_peak_of(signal));
        const double by_ffmpeg[] = {ffmpeg_true_peak(theirs), ffmpeg_true_peak(own)};
        const double by_loudgain[] = {loudgain_true_peak(theirs), loudgain_true_peak(own)};
        const double by_ours[] = {true_peak_of(theirs), true_peak_of(own)};
        row("  true peak by FFmpeg's meter at 192 kHz", by_ffmpeg[0], by_ffmpeg[1], "dBTP");
        row("  true peak by loudgain", by_loudgain[0], by_loudgain[1], "dBTP");
        row("  true peak by Sonavel's meter", by_ours[0], by_ours[1], "dBTP");
        under = under && by_ours[1] <= ceiling;
    }

    // The cost over a minute, against the meter's over the same samples in
    // memory, the output's memory kept from round to round, as the program
    // keeps it from one try of a gain to the next.
    const struct {
        const char* name;
        Signal signal;
    } costs[] = {{"music limited by 3 dB", into_the_limiter(music(60), 3)},
                 {"music needing no limiting", into_the_limiter(music(60), -3)},
                 {"a hard-clipped master", gained_by(hard_clipped_master(), 0)}};
    for (const auto& [name, signal] : costs) {
        Signal minute = signal;
        while (minute.frames() < 60u * static_cast<std::size_t>(minute.rate))
            minute.samples.insert(minute.samples.end(), signal.samples.begin(),
                                  signal.samples.end());
        minute.samples.resize(60u * static_cast<std::size_t>(minute.rate * minute.channels));
        std::vector<double> meter, limiter;
        std::vector<float> out;
        for (int round = 0; round < 7; ++round) {
            auto start = std::chrono::steady_clock::now();
            true_peak_of(minute);
            meter.push_back(seconds_since(start));
            start = std::chrono::steady_clock::now();
            samples::gain_and_limit(minute.samples, out, minute.rate, minute.channels, 0.0,
                                    settings);
            limiter.push_back(seconds_since(start));
        }
        std::printf("a minute of %s, stereo 44.1 kHz: meter %.1f ms, limiter %.1f ms (%.2f x)\n",
                    name, 1000 * sonavel::bench::median(meter),
                    1000 * sonavel::bench::median(limiter),
                    sonavel::bench::median(limiter) / sonavel::bench::median(meter));
    }
    fs::remove_all(work);
    if (!under) std::printf("Sonavel's limiter passed the ceiling\n");
    if (!all_clean) std::printf("Sonavel's limiter is less clean than the FFmpeg chain\n");
    return under && all_clean ? 0 : 1;
}
