// A user's own specifications: what a file says, and what becomes of a
// file with a fault in it.
#include "audio/spec_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

namespace sonavel::audio {
namespace {

TEST(SpecFiles, EveryKeyIsRead) {
    const auto read = read_spec_text(
        "\xEF\xBB\xBF# mine\n"
        "[My-Network]\n"
        "Title = My network's podcasts\n"
        "type = RMS\n"
        "target = -19.5\n"
        "tolerance below = 2\n"
        "ToleranceAbove = 1.5\n"
        "ceiling = -2\n"
        "ceiling peak = sample\n"
        "max short-term = -12\n"
        "max momentary = -9\n"
        "loudness range = 3 to 15\n"
        "dual mono = Yes\n"
        "max noise floor = -65\n"
        "format = mp3\n"
        "sample rate = 44100\n"
        "bitrate = 128\n"
        "channels = 1\n"
        "\n"
        "; a second one\n"
        "[plain]\n"
        "target = -18\n",
        "mine.ini", builtin_specs());
    EXPECT_TRUE(read.problems.empty()) << read.problems.front();
    ASSERT_EQ(read.specs.size(), 2u);
    const DeliverySpec& mine = read.specs[0];
    EXPECT_EQ(mine.name, "my-network");
    EXPECT_EQ(mine.title, "My network's podcasts");
    EXPECT_EQ(mine.type, NormalizationType::rms);
    EXPECT_EQ(mine.target, -19.5);
    EXPECT_EQ(mine.tolerance_below, 2.0);
    EXPECT_EQ(mine.tolerance_above, 1.5);
    EXPECT_EQ(mine.ceiling, -2.0);
    EXPECT_FALSE(mine.true_peak_ceiling);
    EXPECT_EQ(mine.max_short_term_lufs, -12.0);
    EXPECT_EQ(mine.max_momentary_lufs, -9.0);
    EXPECT_EQ(mine.min_range_lu, 3.0);
    EXPECT_EQ(mine.max_range_lu, 15.0);
    EXPECT_TRUE(mine.dual_mono);
    EXPECT_EQ(mine.max_noise_floor_dbfs, -65.0);
    EXPECT_EQ(mine.output_format, "MP3");
    EXPECT_EQ(mine.sample_rate_hz, 44100);
    EXPECT_EQ(mine.bitrate_kbps, 128);
    EXPECT_EQ(mine.channels, 1);
    // What a file leaves out is Custom's.
    const DeliverySpec& plain = read.specs[1];
    EXPECT_EQ(plain.title, "plain");
    EXPECT_EQ(plain.type, NormalizationType::loudness);
    EXPECT_EQ(plain.target, -18.0);
    EXPECT_EQ(plain.ceiling, custom_spec(-16, -1.5).ceiling);
    EXPECT_TRUE(plain.true_peak_ceiling);
    EXPECT_FALSE(plain.tolerance_below || plain.max_short_term_lufs || plain.dual_mono);
}

TEST(SpecFiles, AFaultLeavesItsSectionOutAndNamesItsLine) {
    const struct {
        const char* what;
        const char* text;
        const char* problem;
    } cases[] = {
        {"not a number", "[a]\ntarget = loud\n",
         "x.ini:2: \"loud\" is not a number from -70.0 to 0.0 (target)"},
        {"out of range", "[a]\nceiling = 1\n",
         "x.ini:2: \"1\" is not a number from -9.0 to 0.0 (ceiling)"},
        {"unknown key", "[a]\n\ntargte = -16\n",
         "x.ini:3: \"targte\" is not a key of a specification"},
        {"unknown type", "[a]\ntype = lufs\n",
         "x.ini:2: \"lufs\" is not loudness, rms or peak (type)"},
        {"no equals sign", "[a]\ntarget -16\n", "x.ini:2: \"target -16\" is not key = value"},
        {"a name with a blank", "[my spec]\n",
         "x.ini:1: \"[my spec]\" is not a name in brackets (letters, digits, \"-\", \"_\" or "
         "\".\")"},
        {"a built-in's name", "[EBU-R128]\n", "x.ini:1: \"ebu-r128\" is taken already"},
        {"Custom's name", "[custom]\n", "x.ini:1: \"custom\" is taken already"},
        {"a range upside down", "[a]\nloudness range = 18 to 4\n",
         "x.ini:2: \"18 to 4\" is not a range such as \"4 to 18\" (LU, 0 to 50) (loudness range)"},
        {"a format never written", "[a]\nformat = wma\n",
         "x.ini:2: \"wma\" is not an output format (WAV, MP3, FLAC, AAC, OGG, OPUS) (format)"},
        {"a rate in kHz", "[a]\nsample rate = 44.1\n",
         "x.ini:2: \"44.1\" is not a whole number from 8000 to 192000 (sample rate)"},
        {"a rate with a fraction", "[a]\nsample rate = 44100.5\n",
         "x.ini:2: \"44100.5\" is not a whole number from 8000 to 192000 (sample rate)"},
        {"a bit rate with a fraction", "[a]\nbitrate = 191.5\n",
         "x.ini:2: \"191.5\" is not a whole number from 6 to 512 (bitrate)"},
        {"half a channel", "[a]\nchannels = 1.5\n",
         "x.ini:2: \"1.5\" is not a whole number from 1 to 8 (channels)"},
        {"a rate past any int", "[a]\nsample rate = 1e12\n",
         "x.ini:2: \"1e12\" is not a whole number from 8000 to 192000 (sample rate)"},
    };
    for (const auto& c : cases) {
        const std::string text = std::string(c.text) + "[good]\ntarget = -20\n";
        const auto read = read_spec_text(text, "x.ini", builtin_specs());
        ASSERT_EQ(read.problems.size(), 1u) << c.what;
        EXPECT_EQ(read.problems.front(), c.problem) << c.what;
        ASSERT_EQ(read.specs.size(), 1u) << c.what;
        EXPECT_EQ(read.specs.front().name, "good") << c.what;
    }
    const auto stray = read_spec_text("target = -16\n[a]\n", "x.ini", {});
    ASSERT_EQ(stray.problems.size(), 1u);
    EXPECT_EQ(stray.problems.front(), "x.ini:1: \"target = -16\" stands before the first [name]");
    EXPECT_EQ(stray.specs.size(), 1u) << "what follows still loads";
}

TEST(SpecFiles, AFolderLoadsInNameOrderAndTheFirstOfANameWins) {
    sonavel::testing::TempDir data;
    const auto folder = data.path() / "specifications";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "b.ini") << "[shared]\ntarget = -20\n[bee]\ntarget = -21\n";
    std::ofstream(folder / "a.ini") << "[shared]\ntarget = -14\n[broken\n";
    std::ofstream(folder / "notes.txt") << "[ignored]\n";
    const auto all = all_specs(data.path().string());
    ASSERT_EQ(all.specs.size(), builtin_specs().size() + 2);
    EXPECT_EQ(all.specs[builtin_specs().size()].name, "shared");
    EXPECT_EQ(all.specs[builtin_specs().size()].target, -14.0);
    EXPECT_EQ(all.specs.back().name, "bee");
    ASSERT_EQ(all.problems.size(), 2u);
    EXPECT_EQ(all.problems[0].substr(0, 8), "a.ini:3:");
    EXPECT_EQ(all.problems[1], "b.ini:1: \"shared\" is taken already");
    // No folder: the built-in ones alone.
    EXPECT_EQ(all_specs((data.path() / "nowhere").string()).specs.size(), builtin_specs().size());
}

}  // namespace
}  // namespace sonavel::audio
