// The meter fed by FFmpeg: a signal written as a stream of 32-bit float WAV
// on a pipe (the decoded input, a render's samples), metered as the bytes
// arrive. The stream's own header tells its rate, channels and layout, so
// whatever filters come before the pipe, the meter reads what they made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/loudness_meter.h"
#include "samples/bs1770_meter.h"

namespace sonavel::audio {

// The arguments that end an ffmpeg command in the stream MeterFeed reads,
// on its standard output.
inline constexpr const char* METER_STREAM_ARGUMENTS[] = {"-c:a", "pcm_f32le", "-f", "wav", "-"};

// The weight of each channel of a WAV channel mask in the loudness sum
// (BS.1770-4, Table 3), in the order of the mask's bits: 0 for the LFE,
// 1.41 for the four surrounds (side and back), 1 for every other; empty for
// a mask that does not name `channels` channels.
std::vector<double> mask_weights(std::uint32_t mask, int channels);

// Reads a WAV stream of float samples whose sizes are unknown (as a muxer
// writing to a pipe leaves them): the header, then whole frames handed to
// the meter however the reads cut them; the part of a frame a read ends in
// waits for the next.
class MeterFeed {
  public:
    void take(std::string_view bytes);

    // Why the stream cannot be metered (not a WAV stream of float samples,
    // or one of no channels or rate); "" while it can.
    const std::string& fault() const { return fault_; }
    // The bytes of a frame the stream ended in the middle of (0 for a whole
    // stream): a decoder that died mid-write.
    std::size_t unfinished_bytes() const { return header_done_ ? pending_.size() : 0; }
    long long frames() const { return frames_; }
    // The reading of every frame so far; none before the samples began or
    // after a fault.
    std::optional<LoudnessReading> reading() const;

  private:
    void read_header();
    void take_frames(std::string_view bytes);

    std::optional<samples::Bs1770Meter> meter_;
    std::size_t frame_bytes_ = 0;
    std::string pending_;         // the header so far, then the start of a frame
    std::vector<float> aligned_;  // a read's whole frames, copied to be aligned for floats
    bool header_done_ = false;
    std::string fault_;
    long long frames_ = 0;
};

}  // namespace sonavel::audio
