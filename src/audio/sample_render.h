// One linear render through Sonavel's own sample path: the decode it shapes
// (the kept signal, or ffmpeg decoding the input again), the limiter landed
// where the level must be before anything is encoded, and the ffmpeg
// encoder it feeds, which takes the tags, covers and chapters from the
// input. normalize() plans the render, verifies what it wrote and puts it
// in the output's place.
#pragma once

#include <cmath>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/ffmpeg_processor.h"
#include "audio/gain_plan.h"
#include "audio/output_shape.h"
#include "audio/sample_path.h"

namespace sonavel::audio {

// What reaches the output besides the sound's level: the audio stream
// `audio`, for MP3, FLAC and M4A the input's covers (attached pictures,
// copied as they are) but no real video, and the input's tags without those
// that describe its loudness. Tags live in the container (WAV, MP3, FLAC,
// M4A) or on the audio stream (Ogg Vorbis and Opus); both are copied into
// the output's container tags, the container's winning where both name one
// tag, since most outputs keep only those.
std::vector<std::string> stream_and_tag_arguments(const std::string& output_format_name,
                                                  const std::string& audio);

// Two filter chains one after the other; either may be empty.
std::string joined(const std::string& chain, const std::string& filter);

// What every render of one file shares.
struct RenderSetup {
    std::string input_file;
    std::string file_name;  // as the texts name it
    std::string output_format_name;
    OutputShape shape;
    OutputEncoding encoding;
    // Before the gain, in ffmpeg's graph: the user's filter, the mastering
    // character and the conversion to the output's rate and channels.
    std::string chain_before_gain;
    // The user's filter after the gain (before the limiter).
    std::string filter_after_gain;
    const DecodedSignal* signal = nullptr;
    // The decoded signal is kept whole and is what the gain applies to.
    bool kept_whole = false;
    // The level of a reading as the specification counts it.
    std::function<double(const LoudnessReading&)> level;
    // The gain at which the limiter takes the most it may.
    double most_gain = 0;
    // Whether a plan's samples are rounded to the written bits with dither
    // (they changed) or plainly (they are the input's own).
    std::function<bool(const GainPlan&)> dithered;
};

class SampleRender {
  public:
    SampleRender(FFMpegProcessor& processor, RenderSetup setup)
        : processor_(processor), setup_(std::move(setup)) {}

    // Renders `plan` into `temp_file`. A limited plan is landed first: its
    // gain becomes the one that lands it, and `capped` says whether the
    // limiter's most held it there. `metered` (a lossless output) gets the
    // reading of the samples the encoder was handed.
    ProcessResult render(GainPlan& plan, const std::string& temp_file, LoudnessReading* metered,
                         bool& capped);

  private:
    using Sink = std::function<bool(std::span<const float>)>;
    // The decode a plan shapes where the kept signal cannot serve: with a
    // ride and the user's filter after the gain in ffmpeg's graph (the
    // gain goes there too, before that filter).
    ProcessResult decode(const GainPlan& plan, const Sink& sink, SignalFormat& format);
    bool from_memory(const GainPlan& plan) const { return setup_.kept_whole && plan.ride.empty(); }
    double gain_in_graph(const GainPlan& plan) const;
    // Lands a limited plan; its failure, or nothing.
    std::optional<ProcessResult> land_limiter(GainPlan& plan, bool& capped);
    // Writes the plan's samples to the encoder; why it could not, or "".
    std::string write_samples(const GainPlan& plan,
                              const std::function<bool(std::string_view)>& write,
                              std::optional<EncoderFeed>& feed);

    FFMpegProcessor& processor_;
    RenderSetup setup_;
    // The shaped samples in memory, and the gain they were made with.
    std::vector<float> shaped_;
    double shaped_gain_ = NAN;
};

}  // namespace sonavel::audio
