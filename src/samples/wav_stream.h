// The bytes of a WAV stream as a pipe carries it: a header whose sizes are
// unknown, then little-endian samples, for ffmpeg to read as its input.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace sonavel::samples {

enum class SampleKind { f32, s16, s24 };

// A WAVE_FORMAT_EXTENSIBLE header of `kind` samples; `channel_mask` 0
// names none. With `frames`, its sizes count them (where they fit in 32
// bits), so that a reader knows where the samples end; otherwise they are
// 0xFFFFFFFF, as a muxer writing to a pipe leaves them, and a reader takes
// whatever comes (ffmpeg then warns of the size, and marks the last short
// read as a corrupt packet, though it keeps its samples).
std::string wav_stream_header(int sample_rate, int channels, SampleKind kind,
                              std::uint32_t channel_mask,
                              std::optional<std::uint64_t> frames = std::nullopt);

// Appends float samples as 32-bit floats.
void append_samples(std::string& bytes, std::span<const float> samples);
// Appends integer samples of `bits` (16 or 24) bits.
void append_samples(std::string& bytes, std::span<const std::int32_t> samples, int bits);

}  // namespace sonavel::samples
