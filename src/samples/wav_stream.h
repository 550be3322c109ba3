// The bytes of a WAV stream written to a pipe: a header whose sizes are
// unknown, as FFmpeg's own muxer leaves them there, then the samples.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace sonavel::samples {

enum class SampleKind { f32, s16, s24 };

// A WAVE_FORMAT_EXTENSIBLE header whose RIFF and data sizes are 0xFFFFFFFF,
// which FFmpeg's WAV demuxer reads from a pipe as "until the end". A
// `channel_mask` of 0 is FFmpeg's own layout for that many channels (none
// past 8).
std::string wav_stream_header(int sample_rate, int channels, SampleKind kind,
                              std::uint32_t channel_mask = 0);

// FFmpeg's channel layout for `channels` channels, as a WAV channel mask:
// mono, stereo, 2.1, 4.0, 5.0, 5.1, 6.1, 7.1; 0 for any other count.
std::uint32_t default_channel_mask(int channels);

// Float samples as 32-bit little-endian IEEE floats.
void append_samples(std::string& bytes, std::span<const float> samples);
// Integers of `bits` (16 or 24) as little-endian 2- or 3-byte words.
void append_samples(std::string& bytes, std::span<const std::int32_t> samples, int bits);

}  // namespace sonavel::samples
