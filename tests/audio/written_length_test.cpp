/*
 * Builds small WAV files byte by byte, writes them to a temporary folder and checks what
 * read_written_length tells of them. The builders nest: le makes the numbers, chunk wraps a body
 * with its id and size, and wav puts the RIFF header in front. Cutting the finished string leaves
 * headers that promise more than the file holds, which is how a broken-off write is imitated.
 */
#include "audio/written_length.h"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.h"

namespace sonavel::audio {
namespace {

using sonavel::testing::TempDir;

// Lowest byte first, as RIFF stores numbers: le(8000, 4) gives 40 1F 00 00 in hex. At most 4 bytes
// may be asked for, since shifting a 32-bit value by 32 is undefined.
std::string le(std::uint32_t value, int bytes) {
    std::string text;
    for (int i = 0; i < bytes; ++i) text += static_cast<char>((value >> (8 * i)) & 0xFF);
    return text;
}

// The id must have four characters. The size field leaves out the padding byte: "INFOabc" is
// stored with size 7 and takes 8 bytes.
std::string chunk(const std::string& id, const std::string& body) {
    std::string text = id + le(static_cast<std::uint32_t>(body.size()), 4) + body;
    if (body.size() % 2) text += '\0';
    return text;
}

// 16-bit stereo at 8 kHz: four bytes a sample.
std::string fmt_chunk() {
    // In order: PCM, 2 channels, 8000 samples a second, 32000 bytes a second, 4 bytes a sample
    // over both channels, 16 bits.
    return chunk("fmt ", le(1, 2) + le(2, 2) + le(8000, 4) + le(32000, 4) + le(4, 2) + le(16, 2));
}

// The RIFF size counts "WAVE" and the chunks, but not the 8 bytes before it.
std::string wav(const std::string& chunks) {
    return "RIFF" + le(static_cast<std::uint32_t>(4 + chunks.size()), 4) + "WAVE" + chunks;
}

// In the cut case 44 bytes are headers (12 + 24 + 8). Of the 24003 data bytes left, 24000 make
// 6000 samples or 0.75 s, and the odd 3 make no whole sample.
TEST(WrittenLength, AWavFileIsWholeWhenItsBytesReachTheEndOfItsDataChunk) {
    const std::string data(8000 * 4, '\x11');  // one second
    const struct {
        const char* name;
        std::string bytes;
        bool readable;
        bool whole;
        double held_seconds;
    } cases[] = {
        {"whole", wav(fmt_chunk() + chunk("data", data)), true, true, 0},
        // A tag chunk of odd size before the data, padded as RIFF pads.
        {"after a list", wav(fmt_chunk() + chunk("LIST", "INFOabc") + chunk("data", data)), true,
         true, 0},
        {"a quarter cut", wav(fmt_chunk() + chunk("data", data)).substr(0, 44 + 6000 * 4 + 3), true,
         false, 0.75},
        {"no data chunk", wav(fmt_chunk()), false, false, 0},
        {"data before fmt", wav(chunk("data", data) + fmt_chunk()), false, false, 0},
        {"no RIFF", "RIFX" + wav(fmt_chunk() + chunk("data", data)).substr(4), false, false, 0},
        {"cut in its header", wav(fmt_chunk()).substr(0, 20), false, false, 0},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("out.wav");
        sonavel::testing::write_file(path, c.bytes);
        const auto length = read_written_length(path, "WAV");
        ASSERT_EQ(length.has_value(), c.readable);
        if (!length) continue;
        // Holds for the cut file too: the length comes from the declared 32000 data bytes, at 4
        // bytes a sample, and not from the bytes present.
        EXPECT_EQ(length->samples, 8000u);
        EXPECT_EQ(length->sample_rate, 8000);
        EXPECT_DOUBLE_EQ(length->seconds(), 1.0);
        EXPECT_EQ(length->whole, c.whole);
        // The held length is set just for a cut file, so it must be checked before it is read.
        EXPECT_EQ(length->held_seconds.has_value(), !c.whole);
        if (!c.whole) {
            EXPECT_DOUBLE_EQ(*length->held_seconds, c.held_seconds);
        }
    }
}

TEST(WrittenLength, OtherFilesAndFormatsTellNothing) {
    TempDir dir;
    const std::string path = dir.file("out.flac");
    sonavel::testing::write_file(path, "fLaC but nothing after it");
    EXPECT_FALSE(read_written_length(path, "FLAC"));
    // A readable WAV of 16 samples, so the refusals that follow come from the format asked for and
    // not from a broken file.
    sonavel::testing::write_file(path, wav(fmt_chunk() + chunk("data", std::string(64, 'x'))));
    EXPECT_FALSE(read_written_length(path, "FLAC")) << "a WAV file is no FLAC file";
    EXPECT_FALSE(read_written_length(path, "MP3"));
    EXPECT_FALSE(read_written_length(dir.file("missing.wav"), "WAV"));
}

}  // namespace
}  // namespace sonavel::audio
