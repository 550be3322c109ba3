// ffmpeg describes its input on the error stream before it starts work
// ("Input #0, ...", "Duration: ...", "Stream #0:0: Audio: ..."). A run that
// decodes the input anyway gives from that text what ffprobe would, without
// starting another program: each start of the FFmpeg programs costs about a
// tenth of a second, a noticeable share of a file's whole normalization.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "audio/ffmpeg_processor.h"

namespace sonavel::audio {

// The codec, sample rate, channels, sample format, (when ffmpeg names them)
// the bits and the bit rate of the audio stream of input #0 at
// `audio_position` among its audio streams (the first: 0), and the
// duration; the container's bit rate where the stream names none, unless
// `container_rate_stands_in` is false (a video's counts its picture).
// ffmpeg prints the duration in hundredths, rounded; the shortest duration
// that prints so is given, so that an input under a limit is never taken
// for one above it. Nothing when the text holds no such audio stream of
// input #0.
std::optional<AudioInfo> read_input_description(std::string_view error_text,
                                                std::size_t audio_position = 0,
                                                bool container_rate_stands_in = true);

// The same facts from ffprobe's JSON ("-show_entries
// stream=codec_name,sample_rate,sample_fmt,bits_per_raw_sample,channels,
// bit_rate:format=duration,bit_rate"):
// nothing when it is no JSON object or names no stream.
std::optional<AudioInfo> read_probe_output(std::string_view output);

// The duration on one line of an input's description ("  Duration:
// 00:19:03.00, start: ..."), read as read_input_description reads it;
// nothing for any other line or an unknown duration ("N/A").
std::optional<double> described_duration(std::string_view line);

// ffmpeg says so when a container tells no length and it guessed one.
bool guessed_duration(std::string_view run_text);

// An input whose decoders stop well before the length its container states is
// refused rather than normalized or measured as far as it decodes: a
// normalized copy takes the original's place in a library, one that silently
// lacks the end of the recording would be worse than none, the figures of
// part of a recording are not the recording's, and how far a decoder gets
// past the damage is not the same from one FFmpeg version to the next.
// Nothing when the input decoded whole or its length is not known.
std::optional<ProcessResult> ends_early(const std::string& file_name,
                                        const std::optional<AudioInfo>& info,
                                        bool duration_estimated,
                                        std::optional<double> decoded_seconds);

}  // namespace sonavel::audio
