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

#include "audio/bs1770_meter.h"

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
    // The meter the frames went to, and their rate; none before the
    // samples began.
    const Bs1770Meter* meter() const { return meter_ ? &*meter_ : nullptr; }
    int sample_rate() const { return rate_; }

  private:
    void read_header();
    void take_frames(std::string_view bytes);

    std::optional<Bs1770Meter> meter_;
    std::size_t frame_bytes_ = 0;
    std::string pending_;         // the header so far, then the start of a frame
    std::vector<float> aligned_;  // a read's whole frames, copied to be aligned for floats
    bool header_done_ = false;
    std::string fault_;
    long long frames_ = 0;
    int rate_ = 0;
};

// Reads a stream as MeterFeed does only as far as where its sound starts:
// the first 400 ms block that the meter's absolute gate (-70 LUFS) lets
// through, as the integrated loudness gates its blocks.
class SoundStartFeed {
  public:
    // False once the start is known or the stream cannot be read: the rest
    // of it need not be read.
    bool take(std::string_view bytes);
    // The start of that block, one 100 ms step early so that nothing of the
    // sound is cut, and never before 0; none while no block has passed.
    std::optional<double> start_seconds() const { return start_; }
    const MeterFeed& feed() const { return feed_; }

  private:
    MeterFeed feed_;
    std::size_t steps_seen_ = 0;  // the steps whose blocks were looked at
    std::optional<double> start_;
};

}  // namespace sonavel::audio
