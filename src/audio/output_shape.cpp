#include "audio/output_shape.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <span>

#include "audio/loudness_meter.h"
#include "core/constants.h"
#include "core/number_format.h"

namespace sonavel::audio {

namespace {

constexpr int OPUS_RATE = 48000;

// Sample rates the encoders take, lowest first; an empty list takes any
// rate up to the last of `highest`.
constexpr std::array<int, 9> MP3_RATES{8000,  11025, 12000, 16000, 22050,
                                       24000, 32000, 44100, 48000};
constexpr std::array<int, 13> AAC_RATES{7350,  8000,  11025, 12000, 16000, 22050, 24000,
                                        32000, 44100, 48000, 64000, 88200, 96000};
// AC-3 and E-AC-3 take the three rates of film and music only.
constexpr std::array<int, 3> AC3_RATES{32000, 44100, 48000};
// libvorbis's bit-rate managed mode knows no rate above this.
constexpr int VORBIS_HIGHEST_RATE = 50000;

// The bit rates LAME writes: MPEG-1 from 32 kHz, MPEG-2 from 16 kHz, MPEG-2.5 below.
constexpr std::array<int, 14> MP3_STEPS_MPEG1{32,  40,  48,  56,  64,  80,  96,
                                              112, 128, 160, 192, 224, 256, 320};
constexpr std::array<int, 14> MP3_STEPS_MPEG2{8,  16, 24, 32,  40,  48,  56,
                                              64, 80, 96, 112, 128, 144, 160};
constexpr std::array<int, 8> MP3_STEPS_MPEG25{8, 16, 24, 32, 40, 48, 56, 64};
// The bit rates of an AC-3 stream.
constexpr std::array<int, 19> AC3_STEPS{32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                        192, 224, 256, 320, 384, 448, 512, 576, 640};

// What libvorbis's managed mode takes at up to `rate` Hz, as found by trying
// it: one channel, two channels.
struct VorbisBand {
    int rate;
    BitrateRange mono;
    BitrateRange stereo;
};
constexpr std::array<VorbisBand, 6> VORBIS_BANDS{{
    {8000, {8, 42}, {12, 84}},
    {11025, {12, 50}, {16, 100}},
    {16000, {16, 100}, {24, 200}},
    {24000, {16, 90}, {30, 180}},
    {32000, {30, 190}, {36, 380}},
    {VORBIS_HIGHEST_RATE, {32, 240}, {45, 500}},
}};

// Encoders without fixed steps: a variable input's measured average falls
// just short of its nominal rate (127 of 128), so rates go up to a multiple
// of this.
constexpr int KBPS_STEP = 8;

bool is_lossy(const std::string& format) {
    return constants::lossy_bitrates_for_format(format).has_value();
}

std::optional<int> whole_number(const StreamRecord& record, const char* key) {
    const auto found = record.find(key);
    if (found == record.end()) return std::nullopt;
    const auto value = core::parse_decimal(found->second);
    if (!value || *value <= 0 || *value > 1e9) return std::nullopt;
    return static_cast<int>(std::lround(*value));
}

// The name ffmpeg gives the codec of a lossy format's files.
std::string_view codec_of_format(const std::string& format) {
    if (format == "MP3") return "mp3";
    if (format == "OGG") return "vorbis";
    if (format == "OPUS") return "opus";
    if (format == "AC3") return "ac3";
    if (format == "EAC3") return "eac3";
    return "aac";
}

// The codecs whose decoded samples are the original's.
bool lossless_codec(const std::string& codec) {
    for (const std::string_view prefix : {"pcm_", "flac", "alac", "wavpack", "ape", "tta", "mlp",
                                          "truehd", "dsd_", "shorten", "tak"})
        if (codec.starts_with(prefix)) return true;
    return false;
}

std::span<const int> mp3_steps(int rate) {
    if (rate >= 32000) return MP3_STEPS_MPEG1;
    if (rate >= 16000) return MP3_STEPS_MPEG2;
    return MP3_STEPS_MPEG25;
}

// The input's rate where the encoder takes it, its nearest higher rate
// otherwise; above the highest, the highest of the input's family (88.2 kHz
// -> 44.1 kHz).
int fitted_rate(std::span<const int> rates, int rate) {
    const auto higher = std::ranges::lower_bound(rates, rate);
    if (higher != rates.end()) return *higher;
    for (auto it = rates.rbegin(); it != rates.rend(); ++it)
        if (rate % *it == 0) return *it;
    return rates.back();
}

int output_rate(const std::string& format, int input_rate) {
    if (format == "OPUS") return OPUS_RATE;
    if (format == "MP3") return fitted_rate(MP3_RATES, input_rate);
    if (format == "AC3" || format == "EAC3") return fitted_rate(AC3_RATES, input_rate);
    if (format == "OGG") {
        if (input_rate <= VORBIS_HIGHEST_RATE) return input_rate;
        return input_rate % 44100 == 0 ? 44100 : 48000;
    }
    return fitted_rate(AAC_RATES, input_rate);
}

// A rate for two channels, as a share for `channels`.
int for_channels(int stereo_kbps, int channels) {
    return channels == 2 ? stereo_kbps : (stereo_kbps * channels + 1) / 2;
}

// The encoder's next step at or above `kbps`, its highest where none is.
int step_up(const std::string& format, int rate, int kbps) {
    if (format == "MP3") {
        const auto steps = mp3_steps(rate);
        const auto step = std::ranges::lower_bound(steps, kbps);
        return step == steps.end() ? steps.back() : *step;
    }
    if (format == "AC3") {
        const auto step = std::ranges::lower_bound(AC3_STEPS, kbps);
        return step == AC3_STEPS.end() ? AC3_STEPS.back() : *step;
    }
    return (kbps + KBPS_STEP - 1) / KBPS_STEP * KBPS_STEP;
}

}  // namespace

std::optional<BitrateRange> encoder_bitrate_range(const std::string& format, int rate,
                                                  int channels) {
    if (!is_lossy(format)) return std::nullopt;
    channels = std::max(channels, 1);
    if (format == "MP3") {
        const auto steps = mp3_steps(rate);
        return BitrateRange{steps.front(), steps.back()};
    }
    if (format == "OGG") {
        const auto band = std::ranges::find_if(
            VORBIS_BANDS, [rate](const VorbisBand& b) { return rate <= b.rate; });
        const VorbisBand& b = band == VORBIS_BANDS.end() ? VORBIS_BANDS.back() : *band;
        if (channels == 1) return b.mono;
        if (channels == 2) return b.stereo;
        // Several channels take less than their stereo share at the top.
        return BitrateRange{for_channels(b.stereo.min_kbps, channels),
                            b.stereo.max_kbps * channels / 3};
    }
    if (format == "OPUS") return BitrateRange{6, 256 * channels};
    if (format == "AC3") return BitrateRange{AC3_STEPS.front(), AC3_STEPS.back()};
    if (format == "EAC3") return BitrateRange{32, 6144};
    // ffmpeg's AAC encoder holds at most 6144 bits per channel in a frame of
    // 1024 samples.
    return BitrateRange{8, 6 * rate * channels / 1000};
}

std::string resampled_to(std::string_view rate) {
    return "aresample=" + std::string(rate) + ":" + std::string(RESAMPLER_OPTIONS);
}

std::optional<int> integer_sample_bits(const StreamRecord& record) {
    const auto format = record.find("sample_fmt");
    if (format == record.end()) return std::nullopt;
    const std::string& name = format->second;
    if (name.starts_with("u8")) return 8;
    if (name.starts_with("s16")) return 16;
    if (name.starts_with("s32")) {
        const auto depth = record.find("bits_per_raw_sample");
        return depth != record.end() && depth->second == "24" ? 24 : 32;
    }
    return std::nullopt;
}

std::string likely_conversion(const std::string& output_format_name) {
    if (output_format_name == "OPUS") return resampled_to(std::to_string(OPUS_RATE));
    return "";
}

std::string OutputShape::conversion_filter() const {
    if (keeps_input_rate && mixed_channels == 0) return "";
    std::string layout;
    if (mixed_channels == 1) layout = "mono";
    if (mixed_channels == 2) layout = "stereo";
    // A rate alone is set by resampling: an aformat that names no channel
    // layout leaves ffmpeg unable to choose one for the limiter after it.
    // The channels are mixed first, so that fewer are resampled; where the
    // rate stays, aformat names it and nothing is resampled.
    if (keeps_input_rate)
        return "aformat=sample_rates=" + sample_rate + ":channel_layouts=" + layout;
    if (layout.empty()) return resampled_to(sample_rate);
    return "aformat=channel_layouts=" + layout + "," + resampled_to(sample_rate);
}

int OutputShape::reduced_bits() const {
    if (encoder == "pcm_s16le") return 16;
    if (encoder == "pcm_s24le") return 24;
    if (encoder == "flac")
        return std::find(encoder_options.begin(), encoder_options.end(), "s16") !=
                       encoder_options.end()
                   ? 16
                   : 24;
    return 0;
}

std::string OutputShape::dither_filter() const {
    // Flat TPDF: it leaves no trace of the signal in the error (no
    // distortion of quiet passages) and no tone of its own. Noise shaping
    // would lower the noise where the ear is most sensitive, but would pile
    // it up to 20 dB higher above 15 kHz, where a later gain, a player's
    // ReplayGain or a lossy encoder would carry it on; a normalizer's
    // output is rarely the last step.
    constexpr std::string_view TPDF = "dither_method=triangular";
    switch (reduced_bits()) {
        case 16:
            return "aresample=osf=s16:" + std::string(TPDF);
        case 24:
            // The 24-bit encoders take 32-bit samples and drop their lowest 8
            // bits, which would round every sample down by half a step on
            // average; the shift of half a step makes that a rounding.
            return "aresample=osf=s32:" + std::string(TPDF) +
                   ":output_sample_bits=24,dcshift=shift=0.000000059604644775390625";
        default:
            return "";
    }
}

std::optional<std::string> OutputShape::written_format_filter() const {
    std::string sample_format;
    if (encoder == "pcm_s16le")
        sample_format = "s16";
    else if (encoder == "pcm_s24le" || encoder == "pcm_s32le")
        sample_format = "s32";
    else if (encoder == "pcm_f32le")
        sample_format = "flt";
    else if (encoder == "flac")
        // FLAC takes 16 or 32 bits, and writes 24 of the 32.
        sample_format = std::find(encoder_options.begin(), encoder_options.end(), "s16") !=
                                encoder_options.end()
                            ? "s16"
                            : "s32";
    else
        return std::nullopt;
    if (mixed_channels > 2) return std::nullopt;
    std::string filter = "aformat=sample_fmts=" + sample_format + ":sample_rates=" + sample_rate;
    if (mixed_channels == 1) filter += ":channel_layouts=mono";
    if (mixed_channels == 2) filter += ":channel_layouts=stereo";
    return filter;
}

int priming_in_place(const OutputShape& shape, const StreamRecord& input) {
    // ffmpeg's AAC encoder primes with one frame; LAME's delay of 576
    // samples and the decoder's 529 make ffmpeg's count for MP3. Only an
    // input of the same codec holds priming of its own to give way; any
    // other starts with its sound.
    const auto codec = input.find("codec_name");
    if (codec == input.end()) return 0;
    if (shape.encoder == "aac" && codec->second == "aac") return 1024;
    if (shape.encoder == "libmp3lame" && codec->second == "mp3") return 1105;
    return 0;
}

std::string OutputShape::priming_filter(bool keep_timestamps) const {
    if (samples_given_to_priming == 0) return "";
    const std::string trim = "atrim=start_sample=" + std::to_string(samples_given_to_priming);
    // Kept time stamps put the encoder's first packet, which it dates one
    // delay earlier than its first sample, where the input's first was.
    return keep_timestamps ? trim : trim + ",asetpts=PTS-STARTPTS";
}

std::vector<std::string> OutputShape::arguments() const {
    std::vector<std::string> arguments{"-ar", sample_rate};
    if (mixed_channels != 0)
        arguments.insert(arguments.end(), {"-ac", std::to_string(mixed_channels)});
    arguments.insert(arguments.end(), {"-c:a", encoder});
    arguments.insert(arguments.end(), encoder_options.begin(), encoder_options.end());
    if (bitrate_kbps > 0)
        arguments.insert(arguments.end(), {"-b:a", std::to_string(bitrate_kbps) + "k"});
    return arguments;
}

namespace {

// The encoder for a WAV output that keeps the input's sample format.
std::string wav_encoder(const std::string& sample_fmt, const std::string& bit_depth) {
    const auto has = [&](const char* part) { return sample_fmt.find(part) != std::string::npos; };
    if (has("s16")) return "pcm_s16le";
    if (has("s32") && bit_depth == "24") return "pcm_s24le";
    if (has("s32")) return "pcm_s32le";
    if (has("flt") || has("dbl")) return "pcm_f32le";
    return "pcm_s16le";
}

void shape_lossless(OutputShape& shape, const std::string& format, const StreamRecord& record,
                    std::optional<int> sample_rate_hz) {
    if (const auto rate = record.find("sample_rate"); rate != record.end()) {
        shape.sample_rate = sample_rate_hz ? std::to_string(*sample_rate_hz) : rate->second;
        shape.keeps_input_rate = shape.sample_rate == rate->second;
    }
    shape.mixed_channels = 0;
    const auto sample_fmt = record.find("sample_fmt");
    const auto depth = record.find("bits_per_raw_sample");
    const std::string bits = depth != record.end() ? depth->second : "N/A";
    if (format == "WAV" && sample_fmt != record.end())
        shape.encoder = wav_encoder(sample_fmt->second, bits);
    // FLAC writes 24 bits unless told otherwise; an input of 16 stays at
    // 16 (dithered), as in a WAV: 24 bits of a 16-bit recording double the
    // file and add nothing of the recording.
    const bool sixteen_bits =
        bits == "16" || (sample_fmt != record.end() && sample_fmt->second.starts_with("s16"));
    if (format == "FLAC" && sixteen_bits) shape.encoder_options = {"-sample_fmt", "s16"};
}

void shape_lossy(OutputShape& shape, const std::string& format, const StreamRecord& record,
                 int requested_kbps, std::optional<int> sample_rate_hz, int wanted_channels) {
    const auto input_rate = whole_number(record, "sample_rate");
    const auto input_channels = whole_number(record, "channels");
    if (input_rate) {
        const int rate = output_rate(format, sample_rate_hz.value_or(*input_rate));
        shape.sample_rate = std::to_string(rate);
        shape.keeps_input_rate = rate == *input_rate && format != "OPUS";
    }
    int channels = 2;
    if (input_channels && (*input_channels <= 2 || format != "MP3")) {
        channels = *input_channels;
        shape.mixed_channels = 0;
    }
    if (wanted_channels > 0) {
        channels = wanted_channels;
        shape.mixed_channels = input_channels == wanted_channels ? 0 : wanted_channels;
    }
    shape.channels = channels;
    const int rate = std::stoi(shape.sample_rate);
    const constants::LossyBitrates rates = *constants::lossy_bitrates_for_format(format);
    const BitrateRange range = *encoder_bitrate_range(format, rate, channels);
    int kbps = requested_kbps;
    if (kbps <= 0) {
        const auto codec = record.find("codec_name");
        const auto bit_rate = whole_number(record, "bit_rate");
        const bool lossy_input =
            codec != record.end() && !lossless_codec(codec->second) && bit_rate;
        // Into its own codec a lossy input keeps its rate, at least the
        // floor; into another (often less efficient: a 64 kbit/s Opus file
        // needs twice that as MP3) it gets the transparent rate, or its own
        // where that is higher.
        const bool own_codec = lossy_input && codec->second == codec_of_format(format);
        const int own_kbps = lossy_input ? step_up(format, rate, (*bit_rate + 999) / 1000) : 0;
        const int transparent_kbps =
            channels == 1 ? rates.lossless_mono_kbps : for_channels(rates.lossless_kbps, channels);
        kbps = std::max(own_kbps,
                        own_codec ? for_channels(rates.floor_kbps, channels) : transparent_kbps);
        kbps = std::clamp(step_up(format, rate, kbps), range.min_kbps, range.max_kbps);
    } else {
        // LAME writes its steps only; the others take any rate in range.
        const int fitted = std::clamp(format == "MP3" ? step_up(format, rate, kbps) : kbps,
                                      range.min_kbps, range.max_kbps);
        if (fitted != kbps)
            shape.bitrate_note =
                "the encoder takes " + std::to_string(range.min_kbps) + " to " +
                std::to_string(range.max_kbps) + " kbit/s" + (format == "MP3" ? " in steps" : "") +
                " at " + shape.sample_rate + " Hz with " + std::to_string(channels) +
                (channels == 1 ? " channel" : " channels") + ", so " + std::to_string(fitted) +
                " kbit/s are used instead of " + std::to_string(kbps);
        kbps = fitted;
    }
    shape.bitrate_kbps = kbps;
}

}  // namespace

OutputShape output_shape(const std::string& output_format_name, const std::string& codec,
                         const std::optional<AudioInfo>& info, int requested_kbps,
                         std::optional<int> sample_rate_hz, int channels) {
    OutputShape shape;
    shape.encoder = codec;
    const StreamRecord none;
    const StreamRecord& record = info ? info->stream : none;
    if (is_lossy(output_format_name)) {
        shape_lossy(shape, output_format_name, record, requested_kbps, sample_rate_hz, channels);
        if (output_format_name == "AAC")
            shape.samples_given_to_priming = priming_in_place(shape, record);
        return shape;
    }
    if (!record.empty()) shape_lossless(shape, output_format_name, record, sample_rate_hz);
    if (channels > 0 && whole_number(record, "channels") != channels)
        shape.mixed_channels = channels;
    return shape;
}

}  // namespace sonavel::audio
