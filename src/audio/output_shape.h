// What an output will be: its sample rate, channels, encoder and, for the
// lossy formats, its bit rate, decided from the input and the user's choice
// before the meter hears the signal that will be encoded.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "audio/ffmpeg_processor.h"

namespace sonavel::audio {

struct OutputShape {
    std::string sample_rate = "48000";
    // The input's rate is kept: nothing is resampled on the way.
    bool keeps_input_rate = false;
    // The channels are mixed to this many (0: the input's own are kept);
    // an input of unknown channels is mixed to stereo.
    int mixed_channels = 2;
    // The channels written, where known (lossy outputs).
    int channels = 0;
    std::string encoder;
    // The lossy formats' bit rate in kbit/s; 0 for WAV and FLAC.
    int bitrate_kbps = 0;
    // Arguments of the encoder beyond its name ("-sample_fmt", "s16").
    std::vector<std::string> encoder_options;
    // Why the bit rate asked for was not the one used, for the panel.
    std::optional<std::string> bitrate_note;

    // The conversion ffmpeg makes for "-ar"/"-ac", as a filter, so that the
    // meter hears what the encoder will get; none where the shape is the
    // input's own.
    std::string conversion_filter() const;
    // For a lossless encoder, the conversion to exactly what it writes (its
    // sample format, the rate and the channels), as a filter: the samples
    // after it are the samples of the file, bit for bit but for the lowest
    // 8 bits of a 24-bit output, which the encoder drops (under -138 dB).
    // Nothing for a lossy encoder, or one not known here.
    std::optional<std::string> written_format_filter() const;
    // "-ar", "-ac", "-c:a", the encoder's options and "-b:a", as the render
    // passes them.
    std::vector<std::string> arguments() const;
};

// The shape of `output_format_name` for an input described by `info`:
// WAV and FLAC keep the input's rate and channels, WAV its sample format,
// and FLAC its bit depth where `same_as_input` asks for the input's own
// kind. The lossy formats keep the input's rate where their encoder takes it
// (otherwise its nearest higher rate; Opus is always 48 kHz), mono and
// stereo as they are, more channels where the format carries them (MP3 mixes
// them to stereo), and the bit rate `requested_kbps`, or with 0 the input's
// own (see LOSSY_BITRATES), each fitted to what the encoder takes at that
// rate and channel count. Without `info`, a lossy output is 48 kHz stereo.
OutputShape output_shape(const std::string& output_format_name, const std::string& codec,
                         const std::optional<AudioInfo>& info, int requested_kbps = 0,
                         bool same_as_input = false);

// The shape a lossy output most likely has before the input is described:
// the conversion the meter first listens through ("" for WAV and FLAC).
std::string likely_conversion(const std::string& output_format_name);

// The range of bit rates, in kbit/s, the format's encoder takes at `rate`
// Hz with `channels` channels; nothing for a lossless format.
struct BitrateRange {
    int min_kbps = 0;
    int max_kbps = 0;
};
std::optional<BitrateRange> encoder_bitrate_range(const std::string& output_format_name, int rate,
                                                  int channels);

}  // namespace sonavel::audio
