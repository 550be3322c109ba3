// The meter fed by FFmpeg: a signal written as a stream of 32-bit float WAV
// on a pipe (the decoded input, a render's samples), metered as the bytes
// arrive. The stream's own header tells its rate, channels and layout, so
// whatever filters come before the pipe, the meter reads what they made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio/loudness_meter.h"
#include "samples/bs1770_meter.h"

namespace sonavel::audio {

class KeptSignal;

// A decoded signal's shape as its stream's header tells it.
struct SignalFormat {
    int rate = 0;
    int channels = 0;
    std::uint32_t mask = 0;  // the WAV channel mask; 0 where the header names none
    bool operator==(const SignalFormat&) const = default;
};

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
    // Without `metered`, the stream is only read: its samples go to the sink
    // alone (a render's decode, whose shaped samples are metered instead).
    explicit MeterFeed(bool metered = true) : metered_(metered) {}

    void take(std::string_view bytes);

    // Why the stream cannot be metered (not a WAV stream of float samples,
    // or one of no channels or rate); "" while it can.
    const std::string& fault() const { return fault_; }
    // The bytes of a frame the stream ended in the middle of (0 for a whole
    // stream): a decoder that died mid-write.
    std::size_t unfinished_bytes() const { return header_done_ ? pending_.size() : 0; }
    long long frames() const { return frames_; }
    // The stream's rate, channels and mask, once its header was read.
    const SignalFormat& format() const { return format_; }
    // Every sample metered from now on is kept in `kept` too, as far as
    // its share of memory goes.
    void keep_into(KeptSignal* kept) { kept_ = kept; }
    // Every whole frame read from now on is handed to `sink` too, as read.
    void send_to(std::function<void(std::span<const float>)> sink) { sink_ = std::move(sink); }
    // The first samples of the stream (up to HEAD_SAMPLES): what a
    // render's dither is seeded from, so that it is the same every run.
    const std::vector<float>& head() const { return head_; }
    static constexpr std::size_t HEAD_SAMPLES = 1 << 16;
    // The reading of every frame so far; none before the samples began or
    // after a fault.
    std::optional<LoudnessReading> reading() const;
    // The meter the frames went to; none before the samples began.
    const samples::Bs1770Meter* meter() const { return meter_ ? &*meter_ : nullptr; }

  private:
    void read_header();
    void take_frames(std::string_view bytes);
    void add(const float* samples, std::size_t frames);

    std::optional<samples::Bs1770Meter> meter_;
    std::size_t frame_bytes_ = 0;
    std::string pending_;         // the header so far, then the start of a frame
    std::vector<float> aligned_;  // a read's whole frames, copied to be aligned for floats
    bool header_done_ = false;
    std::string fault_;
    long long frames_ = 0;
    SignalFormat format_;
    bool metered_ = true;
    KeptSignal* kept_ = nullptr;
    std::function<void(std::span<const float>)> sink_;
    std::vector<float> head_;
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
