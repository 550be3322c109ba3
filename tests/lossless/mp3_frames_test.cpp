// MP3 frames read and their global gains moved, on frames built bit by bit.
#include "lossless/mp3_frames.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace sonavel::testing {
namespace {

using lossless::Mp3Frames;
using lossless::read_mp3_frames;

// Writes fields most significant bit first, as a frame's side information
// holds them.
struct BitWriter {
    std::string bytes;
    std::size_t bit = 0;
    void put(unsigned value, int bits) {
        for (int b = bits - 1; b >= 0; --b) {
            if (bit / 8 >= bytes.size()) bytes.push_back(0);
            if ((value >> b) & 1)
                bytes[bit / 8] = static_cast<char>(bytes[bit / 8] | (0x80 >> (bit % 8)));
            ++bit;
        }
    }
};

// One MPEG-1 Layer III frame at 128 kb/s, 44.1 kHz (417 bytes, 418 with
// padding), stereo or mono, with or without its CRC, each granule's and
// channel's global gain `gain` plus its block's index; the other fields
// hold patterns that show whether they stay.
std::string frame(bool stereo, bool crc, int gain, bool padding = false) {
    BitWriter header;
    header.put(0x7FF, 11);
    header.put(3, 2);            // MPEG-1
    header.put(1, 2);            // Layer III
    header.put(crc ? 0 : 1, 1);  // protection bit: 0 means a CRC follows
    header.put(9, 4);            // 128 kb/s
    header.put(0, 2);            // 44.1 kHz
    header.put(padding ? 1 : 0, 1);
    header.put(0, 1);
    header.put(stereo ? 1 : 3, 2);  // joint stereo or mono
    header.put(0, 6);
    BitWriter side;
    side.put(0x1A5, 9);  // main_data_begin
    side.put(stereo ? 0x5 : 0x15, stereo ? 3 : 5);
    side.put(stereo ? 0xA5 : 0xA, stereo ? 8 : 4);  // scfsi
    const int channels = stereo ? 2 : 1;
    for (int block = 0; block < 2 * channels; ++block) {
        side.put(0xABC, 12);  // part2_3_length
        side.put(0x155, 9);   // big_values
        side.put(static_cast<unsigned>(gain + block), 8);
        side.put(0x2AAAAAAA >> 1, 30);  // the block's other 30 bits
    }
    std::string bytes = header.bytes;
    if (crc) bytes += std::string(2, '\0');
    bytes += side.bytes;
    bytes.resize(417 + (padding ? 1 : 0), '\x55');
    return bytes;
}

TEST(Mp3Frames, FindsEveryGlobalGainAndMovesOnlyThem) {
    for (const bool stereo : {true, false}) {
        SCOPED_TRACE(stereo ? "stereo" : "mono");
        const std::string id3 = std::string("ID3\x04\x00\x00\x00\x00\x00\x05", 10) + "ABCDE";
        const std::string file = id3 + frame(stereo, false, 100) + frame(stereo, false, 150, true) +
                                 std::string("TAG") + std::string(125, 'x');
        const auto read = read_mp3_frames(file);
        ASSERT_TRUE(std::holds_alternative<Mp3Frames>(read)) << std::get<std::string>(read);
        const auto& frames = std::get<Mp3Frames>(read);
        const int blocks = stereo ? 4 : 2;
        EXPECT_EQ(frames.audio_start, id3.size());
        EXPECT_EQ(frames.audio_end, file.size() - 128);
        EXPECT_EQ(frames.frames, 2u);
        EXPECT_EQ(frames.gain_bits.size(), 2u * blocks);
        EXPECT_EQ(frames.min_gain, 100);
        EXPECT_EQ(frames.max_gain, 150 + blocks - 1);
        EXPECT_EQ(frames.channels, stereo ? 2 : 1);
        EXPECT_EQ(frames.sample_rate, 44100);
        EXPECT_EQ(lossless::lowest_steps(frames), -100);
        EXPECT_EQ(lossless::highest_steps(frames), 255 - 150 - blocks + 1);

        std::string changed = file;
        lossless::apply_mp3_steps(changed, frames, -3);
        const std::string expected = id3 + frame(stereo, false, 97) +
                                     frame(stereo, false, 147, true) + std::string("TAG") +
                                     std::string(125, 'x');
        EXPECT_EQ(changed, expected);
    }
}

// A frame's CRC covers its header's last two bytes and its side
// information; after the change it is the CRC of the new side information,
// or, where it was wrong before, as far from it as it was.
TEST(Mp3Frames, AProtectedFramesCrcIsWrittenAgain) {
    // The CRC-16 of BS ISO 11172-3 (x^16 + x^15 + x^2 + 1, from all ones),
    // worked bit by bit.
    const auto crc_of = [](const std::string& f) {
        std::uint16_t crc = 0xFFFF;
        std::string covered = f.substr(2, 2) + f.substr(6, 32);
        for (const char c : covered)
            for (int bit = 7; bit >= 0; --bit) {
                const bool top = (crc >> 15) != ((static_cast<unsigned char>(c) >> bit) & 1);
                crc = static_cast<std::uint16_t>(crc << 1) ^ (top ? 0x8005 : 0);
            }
        return crc;
    };
    std::string file = frame(true, true, 120) + frame(true, true, 120);
    // The second frame's CRC is wrong before the change: it stays as wrong.
    const auto first_crc = crc_of(file.substr(0, 417));
    file[4] = static_cast<char>(first_crc >> 8);
    file[5] = static_cast<char>(first_crc & 0xFF);
    file[417 + 4] = static_cast<char>(crc_of(file.substr(417)) >> 8 ^ 0x5A);
    file[417 + 5] = static_cast<char>(crc_of(file.substr(417)) & 0xFF);
    const std::string original = file;
    const auto frames = std::get<Mp3Frames>(read_mp3_frames(file));
    EXPECT_EQ(frames.crc_frames, (std::vector<std::size_t>{0, 417}));
    lossless::apply_mp3_steps(file, frames, 2);
    for (const std::size_t at : {std::size_t{0}, std::size_t{417}}) {
        const std::string f = file.substr(at, 417);
        const auto crc = crc_of(f);
        EXPECT_EQ(static_cast<unsigned char>(f[4]), (crc >> 8) ^ (at == 0 ? 0 : 0x5A));
        EXPECT_EQ(static_cast<unsigned char>(f[5]), crc & 0xFF);
        EXPECT_EQ(f.substr(6), frame(true, true, 122).substr(6));
    }
    lossless::apply_mp3_steps(file, frames, -2);
    EXPECT_EQ(file, original);
}

// What is not understood is refused with its reason; nothing is read.
TEST(Mp3Frames, RefusesWhatItCannotChange) {
    const std::string good = frame(true, false, 100);
    std::string layer2 = good;
    layer2[1] = static_cast<char>(0xFD);  // MPEG-1 Layer II
    std::string free_format = good;
    free_format[2] = static_cast<char>(free_format[2] & 0x0F);
    const struct {
        const char* name;
        std::string file;
        const char* why;
    } cases[] = {
        {"Layer II", layer2 + layer2, "Layer II"},
        {"free format", free_format + free_format, "free-format"},
        {"a damaged stretch", good + good + "garbage" + good, "break off at byte 834"},
        {"no frame", std::string(5000, 'x'), "no MPEG audio frame starts"},
        {"foreign bytes before the first frame", "junk" + good + good, "at byte 0"},
        {"empty", "", "no MPEG audio frame"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = read_mp3_frames(c.file);
        ASSERT_TRUE(std::holds_alternative<std::string>(read));
        EXPECT_NE(std::get<std::string>(read).find(c.why), std::string::npos)
            << std::get<std::string>(read);
    }
}

// A last frame cut inside its sound keeps its gains; one cut inside its
// side information is left as it is. Zeros after the frames are padding.
TEST(Mp3Frames, ALastFrameCutShortAndTrailingZeros) {
    const std::string good = frame(true, false, 100);
    const struct {
        std::string file;
        std::size_t frames;
    } cases[] = {
        {good + good.substr(0, 100), 2},
        {good + good.substr(0, 20), 1},
        {good + good + std::string(300, '\0'), 2},
    };
    for (const auto& c : cases) {
        const auto read = read_mp3_frames(c.file);
        ASSERT_TRUE(std::holds_alternative<Mp3Frames>(read)) << std::get<std::string>(read);
        EXPECT_EQ(std::get<Mp3Frames>(read).frames, c.frames);
    }
}

// The nearest step to the wanted gain, unless the ceiling holds it back;
// a peak over the ceiling takes the fewest steps down that bring it under,
// and never fewer, whatever its loudness wants.
TEST(Mp3Frames, TheStepsChosenForAGain) {
    const struct {
        double wanted, peak, ceiling;
        int steps;
    } cases[] = {
        {4.0, -10.0, -1.0, 3},       // 4.0 dB is nearest 3 steps (4.52)
        {3.7, -10.0, -1.0, 2},       // 3.7 dB nearest 2 steps (3.01)
        {-4.0, -1.0, -1.0, -3},      // lowering is never held back
        {6.0, -5.0, -1.0, 2},        // 4 steps would pass the ceiling by 2 dB
        {3.0103, -4.0103, -1.0, 2},  // 2 steps end exactly at the ceiling
        {5.0, 0.5, -1.0, -1},        // over the ceiling already: brought under it
        {1.4, -0.19, -1.5, -1},      // 1.31 dB over: one step down, not none
        {0.0, -0.19, -1.5, -1},      // on its target, but over the ceiling
        {0.0, 2.2, -1.0, -3},        // 3.2 dB over: 2 steps (3.01 dB) would not do
        {-4.0, 0.0, -1.0, -3},       // the target lowers it further than the ceiling does
    };
    for (const auto& c : cases)
        EXPECT_EQ(lossless::choose_steps(c.wanted, c.peak, c.ceiling), c.steps)
            << c.wanted << " dB, peak " << c.peak;
}

}  // namespace
}  // namespace sonavel::testing
