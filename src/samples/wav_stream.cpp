#include "samples/wav_stream.h"

#include <bit>
#include <cstring>

namespace sonavel::samples {

namespace {

void put(std::string& bytes, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The sub-formats' GUIDs after their first two bytes (the format tag).
constexpr unsigned char GUID_TAIL[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                         0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

}  // namespace

std::string wav_stream_header(int sample_rate, int channels, SampleKind kind,
                              std::uint32_t channel_mask, std::optional<std::uint64_t> frames) {
    const int bits = kind == SampleKind::s16 ? 16 : kind == SampleKind::s24 ? 24 : 32;
    const std::uint32_t block = static_cast<std::uint32_t>(channels * bits / 8);
    constexpr std::uint64_t HEADER_AFTER_RIFF = 4 + 8 + 40 + 8;
    std::uint32_t data_size = 0xFFFFFFFF, riff_size = 0xFFFFFFFF;
    if (frames && *frames * block + HEADER_AFTER_RIFF < 0xFFFFFFFF) {
        data_size = static_cast<std::uint32_t>(*frames * block);
        riff_size = static_cast<std::uint32_t>(data_size + HEADER_AFTER_RIFF);
    }
    std::string h = "RIFF";
    put(h, riff_size, 4);
    h += "WAVEfmt ";
    put(h, 40, 4);
    put(h, 0xFFFE, 2);  // extensible
    put(h, static_cast<std::uint32_t>(channels), 2);
    put(h, static_cast<std::uint32_t>(sample_rate), 4);
    put(h, static_cast<std::uint32_t>(sample_rate) * block, 4);
    put(h, block, 2);
    put(h, static_cast<std::uint32_t>(bits), 2);
    put(h, 22, 2);  // the extension's size
    put(h, static_cast<std::uint32_t>(bits), 2);  // valid bits
    put(h, channel_mask, 4);
    put(h, kind == SampleKind::f32 ? 3 : 1, 2);  // float or PCM
    h.append(reinterpret_cast<const char*>(GUID_TAIL), sizeof GUID_TAIL);
    h += "data";
    put(h, data_size, 4);
    return h;
}

void append_samples(std::string& bytes, std::span<const float> samples) {
    const std::size_t at = bytes.size();
    bytes.resize(at + samples.size() * 4);
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(bytes.data() + at, samples.data(), samples.size() * 4);
    } else {
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const auto value = std::bit_cast<std::uint32_t>(samples[i]);
            for (int b = 0; b < 4; ++b)
                bytes[at + 4 * i + b] = static_cast<char>((value >> (8 * b)) & 0xFF);
        }
    }
}

void append_samples(std::string& bytes, std::span<const std::int32_t> samples, int bits) {
    const std::size_t width = static_cast<std::size_t>(bits / 8);
    const std::size_t at = bytes.size();
    bytes.resize(at + samples.size() * width);
    char* out = bytes.data() + at;
    for (const std::int32_t sample : samples) {
        const auto value = static_cast<std::uint32_t>(sample);
        for (std::size_t b = 0; b < width; ++b) *out++ = static_cast<char>((value >> (8 * b)) & 0xFF);
    }
}

}  // namespace sonavel::samples
