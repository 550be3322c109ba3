// Debian's mp3gain as the oracle of a lossless MP3 gain: for the same steps
// it writes the same frames.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "integration/audio_fixtures.h"
#include "lossless/mp3_frames.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace sonavel::testing {

inline lossless::Mp3Frames mp3_frames_of(const std::string& bytes) {
    const auto read = lossless::read_mp3_frames(bytes);
    EXPECT_TRUE(std::holds_alternative<lossless::Mp3Frames>(read)) << std::get<std::string>(read);
    return std::holds_alternative<lossless::Mp3Frames>(read) ? std::get<lossless::Mp3Frames>(read)
                                                             : lossless::Mp3Frames{};
}

// The steps every global gain of `original` moved by to become `changed`
// (both a whole file's bytes): their lowest and highest move alike.
inline int mp3_steps_between(const std::string& original, const std::string& changed) {
    const auto before = mp3_frames_of(original), after = mp3_frames_of(changed);
    EXPECT_EQ(after.max_gain - before.max_gain, after.min_gain - before.min_gain);
    return after.min_gain - before.min_gain;
}

// `ours` is `original` moved by `steps` as mp3gain moves it: the frames it
// writes for those steps are these, but for the gains of the granules that
// hold no sound (which it moves too, as far as they go) and the CRCs over
// them, and the sound decoded is the same to the bit. The tags around the
// frames (its undo record among them) are not compared.
inline void expect_frames_as_mp3gain_writes(const std::filesystem::path& original,
                                            const std::filesystem::path& ours, int steps) {
    TempDir scratch;
    const std::filesystem::path theirs = scratch.path() / "theirs.mp3";
    std::filesystem::copy_file(original, theirs);
    const auto run =
        run_program({SONAVEL_MP3GAIN, "-q", "-g", std::to_string(steps), theirs.string()});
    ASSERT_EQ(run.exit_code, 0) << run.standard_error;
    const std::string original_bytes = read_file(original), our_bytes = read_file(ours),
                      their_bytes = read_file(theirs);
    const auto frames = mp3_frames_of(original_bytes), our_frames = mp3_frames_of(our_bytes),
               their_frames = mp3_frames_of(their_bytes);
    const std::size_t length = frames.audio_end - frames.audio_start;
    ASSERT_EQ(our_frames.audio_end - our_frames.audio_start, length);
    ASSERT_EQ(their_frames.audio_end - their_frames.audio_start, length);
    std::set<std::size_t> silent;
    for (const std::size_t bit : frames.silent_gain_bits) silent.insert({bit / 8, bit / 8 + 1});
    for (const std::size_t frame : frames.crc_frames) silent.insert({frame + 4, frame + 5});
    std::size_t differing = 0;
    for (std::size_t i = 0; i < length; ++i) {
        if (our_bytes[our_frames.audio_start + i] != their_bytes[their_frames.audio_start + i]) {
            ++differing;
            EXPECT_TRUE(silent.count(frames.audio_start + i)) << "byte " << frames.audio_start + i;
        }
    }
    EXPECT_LE(differing, silent.size());
    EXPECT_EQ(decoded_samples(theirs.string()), decoded_samples(ours.string()));
}

}  // namespace sonavel::testing
