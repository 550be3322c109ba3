// The bytes of a WAV stream written to a pipe: a header whose sizes are
// unknown, as FFmpeg's own muxer leaves them there, then the samples.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace sonavel::samples {

enum class SampleKind { f32, s16, s24 };

// A WAVE_FORMAT_EXTENSIBLE header. A `channel_mask` of 0 is FFmpeg's own
// layout for that many channels (none past 8). With `frames`, its sizes
// count them (where they fit in 32 bits), so that the reader knows where the
// samples end; otherwise they are 0xFFFFFFFF, which FFmpeg's WAV demuxer
// reads from a pipe as "until the end" (it then warns of the size, and marks
// the last short read as a corrupt packet, though it keeps its samples).
std::string wav_stream_header(int sample_rate, int channels, SampleKind kind,
                              std::uint32_t channel_mask = 0,
                              std::optional<std::uint64_t> frames = std::nullopt);

// FFmpeg's channel layout for `channels` channels, as a WAV channel mask:
// mono, stereo, 2.1, 4.0, 5.0, 5.1, 6.1, 7.1; 0 for any other count.
std::uint32_t default_channel_mask(int channels);

// Float samples as 32-bit little-endian IEEE floats.
void append_samples(std::string& bytes, std::span<const float> samples);
// Integers of `bits` (16 or 24) as little-endian 2- or 3-byte words.
void append_samples(std::string& bytes, std::span<const std::int32_t> samples, int bits);

}  // namespace sonavel::samples
