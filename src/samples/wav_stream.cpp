/*
 * Builds the head of a WAV stream and appends samples to a byte string in the little-endian layout
 * that head announces. The header goes out first, and the samples follow as the content of its
 * data chunk, so their width must match the kind the header was made for: floats for f32, 2 or 3
 * byte integers for s16 and s24. No state is kept between calls, so a stream can be appended in
 * pieces of any length.
 */
#include "samples/wav_stream.h"

#include <bit>
#include <cstring>

namespace sonavel::samples {

namespace {

// Lowest byte first whatever the machine's own order, and bytes above `size` are dropped: 0xFFFE
// in 2 bytes gives FE FF.
void put(std::string& bytes, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
}

constexpr std::uint32_t UNKNOWN_SIZE = 0xFFFFFFFF;
constexpr std::uint16_t FORMAT_EXTENSIBLE = 0xFFFE;
// The GUID of a sub-format is its format tag followed by these bytes.
constexpr unsigned char GUID_TAIL[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                         0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
constexpr std::uint16_t PCM = 1, IEEE_FLOAT = 3;

}  // namespace

// A WAV's channels are interleaved in the order of their mask bits, so 6 channels (0x3F) must come
// as FL, FR, FC, LFE, BL, BR. Counts without a layout here get 0, which assigns no speakers.
std::uint32_t default_channel_mask(int channels) {
    constexpr std::uint32_t FL = 0x1, FR = 0x2, FC = 0x4, LFE = 0x8, BL = 0x10, BR = 0x20,
                            BC = 0x100, SL = 0x200, SR = 0x400;
    switch (channels) {
        case 1:
            return FC;
        case 2:
            return FL | FR;
        case 3:
            return FL | FR | LFE;
        case 4:
            return FL | FR | FC | BC;
        case 5:
            return FL | FR | FC | BL | BR;
        case 6:
            return FL | FR | FC | LFE | BL | BR;
        case 7:
            return FL | FR | FC | LFE | BC | SL | SR;
        case 8:
            return FL | FR | FC | LFE | BL | BR | SL | SR;
        default:
            return 0;
    }
}

std::string wav_stream_header(int sample_rate, int channels, SampleKind kind,
                              std::uint32_t channel_mask, std::optional<std::uint64_t> frames) {
    const int bits = kind == SampleKind::s16 ? 16 : kind == SampleKind::s24 ? 24 : 32;
    const auto block = static_cast<std::uint32_t>(channels * bits / 8);
    // What follows the RIFF size: "WAVE", the format chunk, the data chunk's head.
    constexpr std::uint64_t AFTER_RIFF_SIZE = 4 + 8 + 40 + 8;
    std::uint32_t riff_size = UNKNOWN_SIZE, data_size = UNKNOWN_SIZE;
    // Strictly below, so that a real size is never taken for the unknown marker. 100 stereo s16
    // frames have blocks of 4 bytes: data 400, RIFF 460. Without a frame count, or with too many
    // frames, both fields keep the marker.
    if (frames && *frames * block + AFTER_RIFF_SIZE < UNKNOWN_SIZE) {
        data_size = static_cast<std::uint32_t>(*frames * block);
        riff_size = static_cast<std::uint32_t>(data_size + AFTER_RIFF_SIZE);
    }
    std::string header = "RIFF";
    put(header, riff_size, 4);
    header += "WAVEfmt ";
    put(header, 40, 4);
    put(header, FORMAT_EXTENSIBLE, 2);
    put(header, static_cast<std::uint32_t>(channels), 2);
    put(header, static_cast<std::uint32_t>(sample_rate), 4);
    put(header, static_cast<std::uint32_t>(sample_rate) * block, 4);
    put(header, block, 2);
    put(header, static_cast<std::uint32_t>(bits), 2);
    // 2 bytes of valid bits, 4 of mask and 16 of GUID; with the 18 before them they make the
    // chunk's 40.
    put(header, 22, 2);                                // the extension's size
    put(header, static_cast<std::uint32_t>(bits), 2);  // the valid bits
    put(header, channel_mask != 0 ? channel_mask : default_channel_mask(channels), 4);
    put(header, kind == SampleKind::f32 ? IEEE_FLOAT : PCM, 2);
    header.append(reinterpret_cast<const char*>(GUID_TAIL), sizeof GUID_TAIL);
    header += "data";
    put(header, data_size, 4);
    return header;
}

void append_samples(std::string& bytes, std::span<const float> samples) {
    if constexpr (std::endian::native == std::endian::little) {
        // A render hands on hundreds of megabytes: one copy, not a push a byte.
        const std::size_t at = bytes.size();
        bytes.resize(at + samples.size() * 4);
        // The pointer is taken after the resize, which may move the string's storage.
        std::memcpy(bytes.data() + at, samples.data(), samples.size() * 4);
        return;
    }
    bytes.reserve(bytes.size() + samples.size() * 4);
    for (const float sample : samples) put(bytes, std::bit_cast<std::uint32_t>(sample), 4);
}

// Samples must already be scaled to `bits`: high bytes are cut, not clipped, so 40000 at 16 bits
// would read back as -25536.
void append_samples(std::string& bytes, std::span<const std::int32_t> samples, int bits) {
    const std::size_t size = bits == 16 ? 2 : 3;
    const std::size_t at = bytes.size();
    bytes.resize(at + samples.size() * size);
    char* out = bytes.data() + at;
    for (const std::int32_t sample : samples) {
        // Unsigned shifts keep the two's complement bytes: -2 at 16 bits gives FE FF.
        const auto value = static_cast<std::uint32_t>(sample);
        for (std::size_t b = 0; b < size; ++b)
            *out++ = static_cast<char>((value >> (8 * b)) & 0xFF);
    }
}

}  // namespace sonavel::samples
