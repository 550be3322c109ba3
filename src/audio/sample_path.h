// What Sonavel itself does to the samples of a linear render, between the
// ffmpeg that decodes them and the ffmpeg that encodes them: the gain, the
// true-peak limiter landed where the loudness must be, and the word length
// of the file with dither. Nothing here starts a program; SampleRender
// (sample_render.h) runs the decoder and the encoder around it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/decoded_meter.h"
#include "audio/loudness_meter.h"
#include "samples/bs1770_meter.h"
#include "samples/dither.h"
#include "samples/true_peak_limiter.h"

namespace sonavel::audio {

// How a render hands its shaped samples to the encoder.
struct EncoderInput {
    // The bits of each written sample where they are integers of fewer bits
    // than a float holds (16 or 24); 0: floats are handed on.
    int bits = 0;
    // Rounded to `bits` with flat TPDF dither, seeded with `seed`; without,
    // rounded plainly (samples that are the input's own, unchanged).
    bool dither = true;
    std::uint64_t seed = 0;
    // The first frames are left out (they give way to the encoder's priming).
    std::size_t skipped_frames = 0;
};

// One try of a gain: the level it gives (as the specification counts it),
// and the most the limiter took off at it.
struct Trial {
    double gain_db = 0;
    double level = 0;
    double deepest_db = 0;
};
using TrialRun = std::function<std::optional<Trial>(double gain_db)>;

// The level a limited render lands at rises with its gain, by less than the
// gain where the limiter takes more: the gain that lands it at `landing`
// (within LANDING_TOLERANCE_LU) is found from `start_gain` by secant steps,
// never above `most_gain` (where the limiter would take more than it may).
// At most `trials` runs; the best of them is given, none where a run failed.
std::optional<Trial> land(double start_gain, double landing, double most_gain, int trials,
                          const TrialRun& run);
inline constexpr double LANDING_TOLERANCE_LU = 0.005;

// The samples as the encoder's input: a WAV stream (sizes unknown, as on a
// pipe) in the chunks take() gives, metered on the way, so that the reading
// of a lossless file is known to the sample before it is written.
class EncoderFeed {
  public:
    EncoderFeed(const SignalFormat& format, const EncoderInput& handed);

    // With the frames it will be given, where they are known.
    std::string header(std::optional<std::size_t> frames = std::nullopt) const;
    // Appends the bytes of these shaped samples (whole frames) to `bytes`.
    void take(std::span<const float> samples, std::string& bytes);
    // What was handed on, as the encoder gets it.
    LoudnessReading reading() const { return kept_reading(meter_.reading()); }

  private:
    SignalFormat format_;
    EncoderInput handed_;
    samples::Dither dither_;
    samples::Bs1770Meter meter_;
    std::size_t skipped_ = 0;  // samples of the start left out so far
    std::vector<std::int32_t> integers_;
    std::vector<float> written_;
};

// The samples shaped in memory: gain and, with a limiter, limited; `out`
// holds them, `deepest_db` what the limiter took at most.
double shape_in_memory(std::span<const float> in, const SignalFormat& format, double gain_db,
                       std::optional<double> limit_dbtp, std::vector<float>& out);

// The same over a stream, a chunk at a time: for a signal too long to be
// kept, decoded again for each try.
class StreamShaper {
  public:
    StreamShaper(const SignalFormat& format, double gain_db, std::optional<double> limit_dbtp);
    // Appends the shaped samples it can give so far to `out`.
    void take(std::span<const float> in, std::vector<float>& out);
    void finish(std::vector<float>& out);
    double deepest_db() const;

  private:
    double factor_;
    std::optional<samples::TruePeakLimiter> limiter_;
    std::vector<float> gained_;
};

// The limiter as every render of Sonavel sets it.
samples::LimiterSettings limiter_settings(double limit_dbtp);

}  // namespace sonavel::audio
