// The meter fed by FFmpeg: a file decoded to 32-bit float samples on a pipe,
// at its own rate and channels, metered as the bytes arrive.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "audio/bs1770_meter.h"

namespace sonavel::audio {

// Hands a pipe's bytes to the meter in whole frames, however the reads cut
// them: the part of a frame a read ends in waits for the next.
class MeterFeed {
  public:
    MeterFeed(Bs1770Meter& meter, int channels);
    void take(std::string_view bytes);
    // The bytes of a frame the stream ended in the middle of (0 for a whole
    // stream): a decoder that died mid-write.
    std::size_t unfinished_bytes() const { return pending_.size(); }
    long long frames() const { return frames_; }

  private:
    Bs1770Meter& meter_;
    std::size_t frame_bytes_;
    std::string pending_;
    long long frames_ = 0;
};

struct DecodedReading {
    int return_code = 0;
    std::string error_text;                  // ffmpeg's standard error, or why it did not start
    std::optional<LoudnessReading> reading;  // none when ffmpeg failed
};

// Decodes the first audio stream of `file` with `ffmpeg` to `channels`
// channels at `rate` (the stream's own) and meters every sample.
DecodedReading meter_decoded(const std::string& ffmpeg, const std::string& file, int rate,
                             int channels);

}  // namespace sonavel::audio
