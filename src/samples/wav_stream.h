// The bytes of a WAV stream as a pipe carries it: a header whose sizes are
// unknown, then little-endian samples, for ffmpeg to read as its input.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace sonavel::samples {

enum class SampleKind { f32, s16, s24 };

// A WAVE_FORMAT_EXTENSIBLE header of `kind` samples whose RIFF and data
// sizes are 0xFFFFFFFF, as a muxer writing to a pipe leaves them;
// `channel_mask` 0 names none.
std::string wav_stream_header(int sample_rate, int channels, SampleKind kind,
                              std::uint32_t channel_mask);

// Appends float samples as 32-bit floats.
void append_samples(std::string& bytes, std::span<const float> samples);
// Appends integer samples of `bits` (16 or 24) bits.
void append_samples(std::string& bytes, std::span<const std::int32_t> samples, int bits);

}  // namespace sonavel::samples
