// What sonavel-cli's samples come to, end to end: a podcast's folder of
// spoken episodes whose plosives stand far over the voice, brought to -14
// LUFS under -1 dBTP, every episode either on target or said to be short of
// it by the limiter's most, with what would reach it; and limited outputs
// that are the same bytes however often and however many at once they are
// made.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "core/constants.h"
#include "integration/audio_fixtures.h"
#include "integration/cli_desk.h"
#include "integration/delivery_material.h"
#include "support/temp_dir.h"

namespace sonavel::testing {
namespace {

namespace fs = std::filesystem;

constexpr double TARGET_LUFS = -14, CEILING_DBTP = -1;

// An episode as an editor hands it in: espeak-ng's words squeezed as a
// voice processor does (their peaks at -16 dBFS, about -15 dBTP between the
// samples) over a quiet room, with a plosive-like burst every 2.3 s: half a
// cycle of 80 Hz, 6 ms, that stands 10 to 14 dB over the voice's peaks.
struct Episode {
    const char* name;
    const char* words;
    double plosive_dbfs;
    double silence_s = 0;  // digital silence before anything
    bool sting = false;    // a music-like sting after the last words
    int rate = 44100;
    int channels = 1;
};

const Episode EPISODES[] = {
    {"01 Gardens.wav",
     "Welcome back to the show. Today we talk about gardens, and about the slow work of "
     "growing food. My guest has kept bees for twenty years.",
     -5, 3.0},
    {"02 Bees.wav",
     "Bees do not like to be rushed. Pick a calm morning, put on the veil, and please, "
     "please, do not forget the smoker.",
     -3, 0, true},
    {"03 Letters.wav",
     "Our listeners wrote in. Peter from Bristol asks about tomatoes, and Paula asks why her "
     "peppers keep dropping their flowers.",
     -2, 0, false, 48000, 2},
    {"04 Trailer.wav", "Next week: potatoes, pumpkins and a proper compost pile.", -4},
    {"05 Winter.wav",
     "Put the garden to bed before the frost. Pull the beans, plant the garlic, and leave "
     "the seed heads for the birds.",
     -3.5},
};

void make_episode(const fs::path& folder, const Episode& episode) {
    const std::string output = (folder / episode.name).string();
    const std::string speech = output + ".speech.wav";
    const auto spoken = run_program({SONAVEL_ESPEAK, "-w", speech, "-s", "160", episode.words});
    ASSERT_EQ(spoken.exit_code, 0) << spoken.standard_error;
    const std::string rate = std::to_string(episode.rate);
    const std::string plosive_time = "mod(t-0.9,2.3)";
    const std::string plosives = std::to_string(std::pow(10, episode.plosive_dbfs / 20)) +
                                 "*gt(t,0.9)*lt(" + plosive_time + ",0.00625)*sin(2*PI*80*" +
                                 plosive_time + ")";
    std::vector<std::string> args{
        "-i", speech,
        "-f", "lavfi",
        "-i", "anoisesrc=color=pink:amplitude=1:r=" + rate + ":d=40:seed=3",
        "-f", "lavfi",
        "-i", "aevalsrc=exprs='" + plosives + "':s=" + rate + ":d=40"};
    std::string graph =
        "[0]aresample=" + rate +
        ",acompressor=threshold=0.02:ratio=20:attack=0.1:release=30:knee=1,volume=30dB,"
        "alimiter=limit=0.158:attack=2:release=40:level=false,apad=pad_dur=1[v];"
        "[1]highpass=f=80,volume=-62dB[n];"
        "[v][n][2]amix=inputs=3:normalize=0:duration=first";
    if (episode.sting) {
        // A chord over a drum hit, dying away over 3 s, louder than the words.
        args.insert(args.end(),
                    {"-f", "lavfi", "-i",
                     "aevalsrc=exprs='(0.09*(sin(2*PI*220*t)+sin(2*PI*277.2*t)+sin(2*PI*329.6*t))"
                     "+0.35*exp(-30*t)*sin(2*PI*60*t))*exp(-0.8*t)':s=" +
                         rate + ":d=3"});
        graph += "[m];[m][3]concat=n=2:v=0:a=1";
    }
    if (episode.silence_s > 0)
        graph += ",adelay=" + std::to_string(static_cast<int>(episode.silence_s * 1000)) + ":all=1";
    args.insert(args.end(), {"-filter_complex", graph, "-ac", std::to_string(episode.channels),
                             "-c:a", "pcm_s16le"});
    make_audio(args, output);
    fs::remove(speech);
}

// How many dB the limiter must take off a file's loudest peak for it to
// land on `target` under the ceiling, by loudgain's reading of the input.
double limiting_needed(const std::string& input, double target = TARGET_LUFS) {
    const Loudness before = measure_loudness(input);
    return before.true_peak_dbtp + (target - before.integrated_lufs) - CEILING_DBTP;
}

// The row of `input` in sonavel-cli's standard output.
std::string row_of(const std::string& output, const std::string& input) {
    for (const auto& line : lines_of(output))
        if (line.find(" " + input + " -> ") != std::string::npos) return line;
    return "";
}

// The end of the row of a file that the limiter's most holds short of the
// target: the most, how far short, the limiting and the target that reach it.
const std::regex SHORT_OF_TARGET(
    "the limiter may take ([0-9.]+) dB off its loudest peak, which holds it ([0-9.]+) LU "
    "short: more than ([0-9.]+) dB of limiting \\(--max-limiting, max_limiting in the "
    "settings\\) or a target of (-[0-9.]+) LUFS reaches it$");

struct PodcastRun {
    const char* format;
    const char* settings;  // options.ini's [Settings] beside the program
    std::vector<std::string> options;
    double most_limiting;  // what the run allows the limiter
    double tolerance_lu;   // how near a landed output is to the target, by loudgain
};

// One episode's row of a run and its output: on the target under the
// ceiling, or short of it by what the row says, and only where the limiter's
// most cannot reach the target; `short_of_target` tells which.
void judge_episode(const PodcastRun& r, const std::string& row, const std::string& output,
                   double needed, bool& short_of_target) {
    ASSERT_FALSE(row.empty());
    ASSERT_NE(row.find(" -> " + output), std::string::npos) << row;
    ASSERT_TRUE(fs::exists(output)) << row;
    const Loudness landed = measure_loudness(output);
    EXPECT_LE(landed.true_peak_dbtp, CEILING_DBTP) << row;
    std::smatch shortfall;
    short_of_target = std::regex_search(row, shortfall, SHORT_OF_TARGET);
    if (!short_of_target) {
        EXPECT_TRUE(row.starts_with("done ")) << row;
        EXPECT_LT(needed, r.most_limiting + 1) << "on target past the limiter's most";
        EXPECT_NEAR(landed.integrated_lufs, TARGET_LUFS, r.tolerance_lu) << row;
        return;
    }
    EXPECT_FALSE(row.starts_with("done")) << row;
    EXPECT_GT(needed, r.most_limiting - 1) << "short, yet well within the limiter's most";
    EXPECT_DOUBLE_EQ(std::stod(shortfall[1]), r.most_limiting) << row;
    const double short_lu = std::stod(shortfall[2]);
    const double limiting = std::stod(shortfall[3]);
    const double reaching = std::stod(shortfall[4]);
    EXPECT_GT(short_lu, 0) << row;
    // The gain held back is what it lacks, as near as the row prints it.
    EXPECT_NEAR(limiting, r.most_limiting + short_lu, 0.3) << row;
    EXPECT_NEAR(limiting, needed, 1.0) << row;
    EXPECT_NEAR(reaching, TARGET_LUFS - short_lu, 0.15) << row;
    EXPECT_NEAR(landed.integrated_lufs, TARGET_LUFS - short_lu, r.tolerance_lu + 0.05) << row;
}

// The episodes at -14 LUFS, -1 dBTP, to MP3 and FLAC with the settings'
// defaults and with 12 dB of limiting allowed, on the command line or in the
// settings. A file that needs a dB more than the limiter's most must end
// short, one that needs a dB less must land (the limiter may hold its peaks
// a little under the ceiling); with 12 dB every one lands. The exit status
// is 1 where a file ends short, else 0.
TEST(CliSamplePath, PodcastEpisodesLandOrSayWhatTheLimitersMostHoldsThemShortBy) {
    Desk desk;
    for (const auto& episode : EPISODES) make_episode(desk.music, episode);
    std::vector<std::string> inputs;
    std::vector<double> needed;
    for (const auto& episode : EPISODES) {
        inputs.push_back(desk.music_file(episode.name));
        needed.push_back(limiting_needed(inputs.back()));
    }
    // The material asks for more than the default's most and less than 12 dB.
    ASSERT_GT(*std::max_element(needed.begin(), needed.end()), 7.0);
    ASSERT_LT(*std::max_element(needed.begin(), needed.end()), 11.0);

    const PodcastRun runs[] = {
        {"MP3", "", {}, 6, 0.1},
        {"FLAC", "", {}, 6, 0.02},
        {"MP3", "", {"--max-limiting", "12"}, 12, 0.1},
        {"FLAC", "max_limiting = 12\n", {}, 12, 0.02},
    };
    for (const auto& r : runs) {
        SCOPED_TRACE(std::string(r.format) + " " + r.settings +
                     (r.options.empty() ? "" : r.options[0] + " " + r.options[1]));
        write_file(desk.program_folder / "options.ini", std::string("[Settings]\n") + r.settings);
        const fs::path out = desk.dir.path() / ("out " + std::to_string(&r - runs));
        std::vector<std::string> arguments{
            "normalize", desk.music.string(), "--format",   r.format, "--lufs", "-14", "--tp",
            "-1",        "--output-dir",      out.string(), "--jobs", "2"};
        arguments.insert(arguments.end(), r.options.begin(), r.options.end());
        const auto run = desk.run(arguments);
        if (run.exit_code == 2) {
            ADD_FAILURE() << "not run: " << run.standard_error;
            continue;
        }
        int short_files = 0;
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            SCOPED_TRACE(inputs[i] + ", needs " + std::to_string(needed[i]) + " dB of limiting");
            const std::string output = (out / (fs::path(inputs[i]).stem().string() + "-Normalized" +
                                               constants::output_extension_for_format(r.format)))
                                           .string();
            bool short_of_target = false;
            judge_episode(r, row_of(run.standard_output, inputs[i]), output, needed[i],
                          short_of_target);
            short_files += short_of_target;
        }
        EXPECT_EQ(run.exit_code, short_files > 0 ? 1 : 0)
            << run.standard_output << run.standard_error;
        if (r.most_limiting >= 12) {
            EXPECT_EQ(short_files, 0) << run.standard_output;
        }
    }
}

// The same limited batch (-16 LUFS, -1 dBTP: within the limiter's most)
// into 16-bit FLAC, 24-bit WAV and MP3, made twice with four files at once
// and once with one: every output the same bytes each time, so that dither
// and limiter depend on the samples alone, not on the run, the time or the
// files beside them.
TEST(CliSamplePath, LimitedOutputsAreTheSameBytesEveryRunAndWithAnyJobs) {
    Desk desk;
    const fs::path& music = desk.music;
    make_recording((music / "drums.wav").string(), 8);
    make_music((music / "song.wav").string());
    make_effect((music / "hit.wav").string());
    make_audio({"-i", (music / "drums.wav").string(), "-af", "volume=-4dB,afade=t=in:d=2", "-c:a",
                "pcm_s24le"},
               (music / "drums 24.wav").string());
    // The drums, 16-bit and 24-bit, need the limiter; the others one gain.
    for (const char* limited : {"drums.wav", "drums 24.wav"}) {
        ASSERT_GT(limiting_needed((music / limited).string(), -16), 1) << limited;
    }

    struct Shape {
        const char* format;
        const char* input;  // a limited input whose output shows the shape
        const char* facts;  // ffprobe's codec and word length of that output
    };
    const Shape shapes[] = {
        {"FLAC", "drums", "flac s16"},
        {"WAV", "drums 24", "pcm_s24le s32"},
        {"MP3", "drums 24", "mp3 fltp"},
    };
    const std::string names[] = {"drums", "song", "hit", "drums 24"};
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.format);
        std::vector<fs::path> outs;
        for (const std::string jobs : {"4", "4", "1"}) {
            outs.push_back(desk.dir.path() / ("out " + std::to_string(outs.size())));
            const auto run =
                desk.run({"normalize", music.string(), "--format", shape.format, "--lufs", "-16",
                          "--tp", "-1", "--jobs", jobs, "--output-dir", outs.back().string()});
            ASSERT_EQ(run.exit_code, 0) << run.standard_output << run.standard_error;
        }
        const std::string extension = constants::output_extension_for_format(shape.format);
        const auto facts =
            probe((outs[0] / (std::string(shape.input) + "-Normalized" + extension)).string());
        EXPECT_EQ(facts.at("codec_name") + " " + facts.at("sample_fmt"), shape.facts);
        for (const auto& name : names) {
            const std::string file = name + "-Normalized" + extension;
            const std::string first = read_file(outs[0] / file);
            ASSERT_FALSE(first.empty()) << file;
            EXPECT_TRUE(read_file(outs[1] / file) == first) << file << ": made again";
            EXPECT_TRUE(read_file(outs[2] / file) == first) << file << ": --jobs 1";
        }
    }
}

}  // namespace
}  // namespace sonavel::testing
