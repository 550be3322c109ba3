// The bytes of a WAV stream's header and samples, field by field; that
// FFmpeg reads them is the integration suite's (integration/wav_stream_test).
#include "samples/wav_stream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace sonavel::samples {
namespace {

// Puts together a little-endian number of up to four bytes, the first one lowest: FE FF at offset
// 20 gives 0xFE | 0xFF << 8 = 0xFFFE. The cast to unsigned char keeps a byte of 0x80 or more from
// being sign-extended over the higher bits.
std::uint32_t field(const std::string& bytes, std::size_t at, int size) {
    std::uint32_t value = 0;
    for (int i = 0; i < size; ++i)
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return value;
}

TEST(WavStream, HeaderIsExtensibleWithUnknownSizes) {
    const struct {
        SampleKind kind;
        int bits;
        std::uint16_t format;  // of the sub-format GUID
    } kinds[] = {{SampleKind::f32, 32, 3}, {SampleKind::s16, 16, 1}, {SampleKind::s24, 24, 1}};
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.bits);
        const std::string h = wav_stream_header(44100, 6, k.kind);
        // Fatal, since the checks below read at fixed offsets up to byte 67.
        ASSERT_EQ(h.size(), 68u);
        EXPECT_EQ(h.substr(0, 4), "RIFF");
        EXPECT_EQ(field(h, 4, 4), 0xFFFFFFFFu);
        EXPECT_EQ(h.substr(8, 8), "WAVEfmt ");
        EXPECT_EQ(field(h, 16, 4), 40u);
        EXPECT_EQ(field(h, 20, 2), 0xFFFEu);
        EXPECT_EQ(field(h, 22, 2), 6u);
        EXPECT_EQ(field(h, 24, 4), 44100u);
        // For six channels of f32 this is 44100 * 24 = 1058400 bytes a second, 24 being the frame
        // size checked next.
        EXPECT_EQ(field(h, 28, 4), 44100u * 6 * k.bits / 8);
        EXPECT_EQ(field(h, 32, 2), 6u * k.bits / 8);
        EXPECT_EQ(field(h, 34, 2), static_cast<std::uint32_t>(k.bits));
        // The extension's 22 bytes are the valid bits (2), the mask (4) and the GUID (16); with 18
        // before them they make the 40 above.
        EXPECT_EQ(field(h, 36, 2), 22u);
        EXPECT_EQ(field(h, 38, 2), static_cast<std::uint32_t>(k.bits));
        EXPECT_EQ(field(h, 40, 4), 0x3Fu) << "5.1";
        EXPECT_EQ(field(h, 44, 2), k.format);
        EXPECT_EQ(h.substr(46, 14),
                  std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14));
        EXPECT_EQ(h.substr(60, 4), "data");
        EXPECT_EQ(field(h, 64, 4), 0xFFFFFFFFu);
    }
    EXPECT_EQ(field(wav_stream_header(48000, 2, SampleKind::s16, 0x600), 40, 4), 0x600u)
        << "a mask given is kept";
}

// The layouts FFmpeg gives each channel count when it writes a WAV file.
TEST(WavStream, DefaultMaskIsFfmpegsLayout) {
    // Indexed by channel count, each mask with one bit per channel; 0 and 9 channels have none.
    const std::uint32_t masks[] = {0, 0x4, 0x3, 0xB, 0x107, 0x37, 0x3F, 0x70F, 0x63F, 0};
    for (int channels = 0; channels <= 9; ++channels)
        EXPECT_EQ(default_channel_mask(channels), masks[channels]) << channels;
}

TEST(WavStream, PacksSamplesLittleEndian) {
    std::string bytes;
    // The expected strings carry explicit lengths because a NUL would end them early.
    append_samples(bytes, std::vector<float>{1.0f, -2.0f});
    EXPECT_EQ(bytes, std::string("\x00\x00\x80\x3F\x00\x00\x00\xC0", 8));
    bytes.clear();
    // Both ends of the range are included: -32768 packs as 00 80.
    append_samples(bytes, std::vector<std::int32_t>{0x1234, -1, -32768, 32767}, 16);
    EXPECT_EQ(bytes, std::string("\x34\x12\xFF\xFF\x00\x80\xFF\x7F", 8));
    bytes.clear();
    append_samples(bytes, std::vector<std::int32_t>{0x123456, -1, -8388608, 8388607}, 24);
    EXPECT_EQ(bytes, std::string("\x56\x34\x12\xFF\xFF\xFF\x00\x00\x80\xFF\xFF\x7F", 12));
}

}  // namespace
}  // namespace sonavel::samples
