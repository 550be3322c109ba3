// What an output will be: its sample rate, channels, encoder and, for the
// lossy formats, its bit rate, decided from the input and the user's choice
// before the meter hears the signal that will be encoded.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/ffmpeg_processor.h"

namespace sonavel::audio {

// Every rate change of a render (to the output's rate, and loudnorm's trip
// to 192 kHz and back) goes through soxr at its default quality: flat
// within 0.01 dB to 20 kHz, images and aliases more than 130 dB down, where
// ffmpeg's own resampler at its defaults loses 1.3 dB at 20 kHz and lets an
// alias through 15 dB down (48 -> 44.1 kHz).
inline constexpr std::string_view RESAMPLER_OPTIONS = "resampler=soxr:precision=20";
// ffmpeg builds without soxr (several Windows and macOS builds) refuse the
// options above; their own resampler set to this is flat to 20 kHz too, with
// aliases 100 dB down, at about three times soxr's cost (its default costs
// as much as soxr).
inline constexpr std::string_view FALLBACK_RESAMPLER_OPTIONS =
    "filter_size=128:cutoff=0.955:kaiser_beta=10";
// What ffmpeg says when it was built without soxr.
inline constexpr std::string_view NO_SOXR_ERROR = "Requested resampling engine is unavailable";

// "aresample=44100:resampler=soxr:precision=20".
std::string resampled_to(std::string_view rate);

// The bits of an input's samples where they are integers (16 for "s16",
// 24 for "s32" holding 24, 8 for "u8"); nothing for floating-point or
// unknown samples.
std::optional<int> integer_sample_bits(const StreamRecord& record);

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
    // An ADTS stream records no encoder delay, so the encoder's priming
    // would come on top of the input's own: the first this many samples of
    // the signal (an ADTS input's own priming, which every AAC encoder makes
    // at least this long) give way to it, and the output keeps the input's
    // timeline and length. The same holds for a video's AAC or MP3 track in
    // Matroska (see OutputEncoding::priming_in_place).
    int samples_given_to_priming = 0;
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
    // The bits of each written sample where a floating-point render is
    // rounded to fewer (16 or 24); 0 where nothing is lost (32-bit integer
    // or float samples, a lossy encoder, which takes floats).
    int reduced_bits() const;
    // TPDF dither at the written word length, for a render whose samples
    // changed: "" where reduced_bits() is 0.
    std::string dither_filter() const;
    // The filter that drops samples_given_to_priming; "" for none.
    std::string priming_filter(bool keep_timestamps) const;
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
// A `sample_rate_hz` (a delivery specification's, or the user's) replaces
// the input's rate (a lossy format's encoder still gets a rate it takes).
// `channels` (1 or 2; 0 keeps the input's) mixes every input to that many,
// by ffmpeg's own matrix: stereo to mono as (L + R) / 2, mono to stereo as
// the same sound in both, 5.1 to stereo as ITU-R BS.775 has it (centre and
// surrounds 3 dB down), scaled so that no sum can clip.
OutputShape output_shape(const std::string& output_format_name, const std::string& codec,
                         const std::optional<AudioInfo>& info, int requested_kbps = 0,
                         std::optional<int> sample_rate_hz = std::nullopt, int channels = 0);

// The samples of priming that ffmpeg's encoder of `shape` puts before the
// first sample it is given, where a container without a record of it plays
// them (ADTS, Matroska), and that an `input` of the same codec holds
// already; 0 where none, or the input is of another codec.
int priming_in_place(const OutputShape& shape, const StreamRecord& input);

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
