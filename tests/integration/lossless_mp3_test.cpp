// Lossless gain on real MP3s (constant and variable bit rate, joint stereo
// and mono, MPEG-1 and MPEG-2, tags and a cover): the decoded sound moves by
// the steps exactly, nothing else in the file changes, the frames are those
// Debian's mp3gain writes for the same steps, and the opposite steps give
// the original back bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <set>

#include "integration/audio_fixtures.h"
#include "integration/mp3gain_oracle.h"
#include "lossless/mp3_frames.h"
#include "support/temp_dir.h"

namespace sonavel::testing {
namespace {

namespace fs = std::filesystem;
using lossless::Mp3Frames;

std::string read_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
}

TEST(LosslessMp3, TheSoundMovesByTheStepsAndNothingElseChanges) {
    TempDir dir;
    const fs::path recording = dir.path() / "recording.wav", cover = dir.path() / "cover.png";
    make_recording(recording.string(), 12);
    make_audio({"-f", "lavfi", "-i", "color=c=red:s=64x64", "-frames:v", "1"}, cover.string());
    const struct {
        const char* name;
        std::vector<std::string> encoding;
        int channels, rate;
    } cases[] = {
        {"cbr joint stereo 44.1k, tags and cover",
         {"-i", cover.string(), "-map", "0:a", "-map", "1:v", "-c:v", "png", "-disposition:v",
          "attached_pic", "-metadata", "title=Harbour", "-c:a", "libmp3lame", "-b:a", "192k"},
         2,
         44100},
        {"vbr mono 48k", {"-ac", "1", "-ar", "48000", "-c:a", "libmp3lame", "-q:a", "4"}, 1, 48000},
        {"mpeg-2 stereo 22.05k", {"-ar", "22050", "-c:a", "libmp3lame", "-b:a", "64k"}, 2, 22050},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path mp3 = dir.path() / "song.mp3";
        std::vector<std::string> args{"-i", recording.string()};
        args.insert(args.end(), c.encoding.begin(), c.encoding.end());
        make_audio(args, mp3.string());
        const std::string original = read_bytes(mp3);
        const Mp3Frames frames = mp3_frames_of(original);
        EXPECT_EQ(frames.channels, c.channels);
        EXPECT_EQ(frames.sample_rate, c.rate);
        const auto before = decoded_samples(mp3.string());

        for (const int steps : {-3, 2}) {
            SCOPED_TRACE(steps);
            std::string changed = original;
            lossless::apply_mp3_steps(changed, frames, steps);
            // Only the bytes that hold a global gain or a CRC differ.
            std::set<std::size_t> fields;
            for (const std::size_t bit : frames.gain_bits) fields.insert({bit / 8, bit / 8 + 1});
            for (const std::size_t frame : frames.crc_frames) fields.insert({frame + 4, frame + 5});
            std::size_t differing = 0;
            for (std::size_t i = 0; i < original.size(); ++i)
                if (original[i] != changed[i]) {
                    ++differing;
                    EXPECT_TRUE(fields.count(i)) << "byte " << i;
                }
            EXPECT_GE(differing, frames.gain_bits.size());
            EXPECT_EQ(mp3_frames_of(changed).frames, frames.frames);

            // The decoded sound is the original's times the steps' gain.
            const fs::path gained = dir.path() / "gained.mp3";
            write_bytes(gained, changed);
            const auto after = decoded_samples(gained.string());
            ASSERT_EQ(after.size(), before.size());
            const double gain = std::pow(2.0, steps / 4.0);
            double worst = 0;
            for (std::size_t i = 0; i < before.size(); ++i)
                worst = std::max(worst, std::abs(after[i] - before[i] * gain));
            EXPECT_LT(worst, 1e-5);

            expect_frames_as_mp3gain_writes(mp3, gained, steps);

            // The opposite steps give the original back.
            lossless::apply_mp3_steps(changed, frames, -steps);
            EXPECT_TRUE(changed == original);
        }
    }
}

}  // namespace
}  // namespace sonavel::testing
