// normalize against the real ffmpeg: format rules read back with ffprobe,
// what happens to the files, and the mends to loudnorm's pitfalls.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <thread>

#include "audio/ffmpeg_processor.h"
#include "core/constants.h"
#include "integration/audio_fixtures.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace sonavel::audio {
namespace {

namespace fs = std::filesystem;
using namespace sonavel::testing;

const std::string NOISE = "0.2*(2*random(0)-1)";

// Runs normalize for one output format and records the progress messages.
struct Render {
    std::vector<std::string> messages;
    std::string panel;  // everything the update callback was given
    int children = 0;
    ProcessResult result;

    Render(const std::string& input, const std::string& output, const std::string& format,
           const std::string& mode = "linear", const std::string& preset = "Transparent",
           double lufs = -14.0, double tp = -1.0, const std::string& ffmpeg_dir = FFMPEG_DIR,
           const std::string& peak_handling = "limit") {
        FFMpegProcessor processor(
            ffmpeg_dir,
            [this](const std::string& line) {
                panel += line;
                if (line.starts_with("-->")) messages.push_back(line);
            },
            [this](auto) { ++children; });
        result = processor.normalize(input, output, audio::custom_spec(lufs, tp),
                                     *constants::codec_for_format(format), {}, mode, format, preset,
                                     peak_handling);
    }

    bool stayed_linear() const { return result.gain_used == "linear"; }
};

TEST(NormalizeFormats, OutputStreamsFollowTheFormatRules) {
    TempDir dir;
    const std::string stereo24 = dir.file("stereo24.wav");
    const std::string mono16 = dir.file("mono16.wav");
    const std::string flac24 = dir.file("mono24.flac");
    const std::string mp3 = dir.file("lossy.mp3");
    make_signal(NOISE + "|" + NOISE, 44100, 3, "pcm_s24le", stereo24);
    make_signal(NOISE, 48000, 3, "pcm_s16le", mono16);
    make_audio({"-i", stereo24, "-ac", "1", "-ar", "32000", "-c:a", "flac"}, flac24);
    make_audio({"-i", mono16, "-ar", "44100", "-c:a", "libmp3lame"}, mp3);

    const struct {
        std::string input;
        std::string format;
        std::string codec, rate, channels;
    } cases[] = {
        {stereo24, "WAV", "pcm_s24le", "44100", "2"},
        {mono16, "WAV", "pcm_s16le", "48000", "1"},
        {flac24, "WAV", "pcm_s24le", "32000", "1"},
        {mp3, "WAV", "pcm_f32le", "44100", "1"},
        {mono16, "FLAC", "flac", "48000", "1"},
        {flac24, "FLAC", "flac", "32000", "1"},
        // Lossy outputs keep the input's rate and its one channel.
        {mono16, "MP3", "mp3", "48000", "1"},
        {flac24, "AAC", "aac", "32000", "1"},
        {mono16, "OGG", "vorbis", "48000", "1"},
        {flac24, "OPUS", "opus", "48000", "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input + " -> " + c.format);
        const std::string output =
            dir.file("out-Normalized" + constants::output_extension_for_format(c.format));
        Render render(c.input, output, c.format, "dynamic");
        ASSERT_EQ(render.result.return_code, 0) << render.result.text;
        const auto facts = probe(output);
        EXPECT_EQ(facts.at("codec_name"), c.codec);
        EXPECT_EQ(facts.at("sample_rate"), c.rate);
        EXPECT_EQ(facts.at("channels"), c.channels);
    }
}

// Without ffprobe, both modes learn the input's shape from ffmpeg's own
// description of it in their first read (linear mode's meter, dynamic mode's
// look for where the sound starts); a file ffmpeg does not describe falls
// back to 48 kHz stereo float.
TEST(NormalizeFormats, WithoutFfprobe) {
    TempDir dir;
    const std::string input = dir.file("mono16.wav");
    make_signal(NOISE, 22050, 3, "pcm_s16le", input);
    // A folder with ffmpeg alone, and one with an ffmpeg that keeps its
    // description of the input to itself.
    fs::create_directories(dir.path() / "tools");
    fs::create_symlink(FFMPEG, dir.path() / "tools" / "ffmpeg");
    fs::create_directories(dir.path() / "silent");
    write_file(dir.path() / "silent" / "ffmpeg",
               "#!/bin/sh\nexec " + FFMPEG + " \"$@\" 2>/dev/null\n");
    fs::permissions(dir.path() / "silent" / "ffmpeg", fs::perms::owner_all);
    const struct {
        std::string mode, tools, codec, rate, channels;
    } cases[] = {
        {"linear", "tools", "pcm_s16le", "22050", "1"},
        {"dynamic", "tools", "pcm_s16le", "22050", "1"},
        {"dynamic", "silent", "pcm_f32le", "48000", "2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode + " " + c.tools);
        const std::string output = dir.file("mono16-Normalized.wav");
        Render render(input, output, "WAV", c.mode, "", -16, -1, dir.file(c.tools));
        ASSERT_EQ(render.result.return_code, 0) << render.result.text;
        const auto facts = probe(output);
        EXPECT_EQ(facts.at("codec_name"), c.codec);
        EXPECT_EQ(facts.at("sample_rate"), c.rate);
        EXPECT_EQ(facts.at("channels"), c.channels);
    }
}

TEST(NormalizeFormats, MetadataIsCopiedAndMp3CarriesId3v23) {
    TempDir dir;
    const std::string title = "M\xC3\xB6rkvinge {Live} }{";
    const std::string input = dir.file("tagged.wav");
    make_audio({"-f", "lavfi", "-i", "aevalsrc=exprs='" + NOISE + "':s=44100:d=3", "-metadata",
                "title=" + title, "-c:a", "pcm_s16le"},
               input);
    for (const std::string format : {"WAV", "MP3", "FLAC", "OGG"}) {
        SCOPED_TRACE(format);
        const std::string output =
            dir.file("tagged-Normalized" + constants::output_extension_for_format(format));
        Render render(input, output, format, "linear");
        ASSERT_EQ(render.result.return_code, 0) << render.result.text;
        EXPECT_EQ(probe(output).at("tag:title"), title);
        if (format == "MP3") {
            EXPECT_EQ(read_file(output).substr(0, 4), std::string("ID3\x03"));
        }
    }
}

TEST(NormalizeFiles, SuccessLeavesOnlyTheOutputAndNeverWritesTheInput) {
    TempDir dir;
    const std::string input = dir.file("song.wav");
    make_signal(NOISE + "|" + NOISE, 44100, 3, "pcm_s16le", input);
    const std::string input_bytes = read_file(input);
    const auto input_time = fs::last_write_time(input);
    // An old output and a stale temporary file from an interrupted run.
    write_file(dir.path() / "song-Normalized.flac", "OLD OUTPUT");
    write_file(dir.path() / "song-Normalized.temp.flac", "STALE");

    Render render(input, dir.file("song-Normalized.flac"), "FLAC", "linear", "Punchy");
    ASSERT_EQ(render.result.return_code, 0) << render.result.text;

    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"song-Normalized.flac", "song.wav"}));
    EXPECT_EQ(probe(dir.file("song-Normalized.flac")).at("codec_name"), "flac");
    EXPECT_EQ(read_file(input), input_bytes);
    EXPECT_EQ(fs::last_write_time(input), input_time);
}

// The meter's runs (before the render and on the result) print a summary and
// statistics that say nothing to a person: the panel and the log show the
// render's own output and the arrow lines only. The readings keep a
// short-term value for every 100 ms, for the loudness graph.
TEST(NormalizeFiles, PanelAndLogShowTheRenderNotTheMeter) {
    TempDir dir;
    const std::string input = dir.file("song.wav");
    make_signal(NOISE + "|" + NOISE, 44100, 6, "pcm_s16le", input);
    for (const std::string mode : {"linear", "dynamic"}) {
        SCOPED_TRACE(mode);
        Render render(input, dir.file("song-Normalized.wav"), "WAV", mode);
        ASSERT_EQ(render.result.return_code, 0) << render.result.text;
        for (const std::string* text : {&render.panel, &render.result.text}) {
            for (const char* meter_line :
                 {"ebur128@", "lavfi.r128", "Summary:", "Integrated loudness:"})
                EXPECT_EQ(text->find(meter_line), std::string::npos) << meter_line << "\n" << *text;
            EXPECT_NE(text->find("Output #0"), std::string::npos) << "the render's own output";
            EXPECT_NE(text->find("--> Result:"), std::string::npos);
        }
        EXPECT_NE(render.panel.find("--> Checking the result of song.wav"), std::string::npos);
        ASSERT_TRUE(render.result.output_loudness);
        EXPECT_NEAR(static_cast<double>(render.result.output_loudness->short_term_lufs.size()), 60,
                    1);
        if (mode == "linear") {
            ASSERT_TRUE(render.result.input_loudness);
            EXPECT_NEAR(static_cast<double>(render.result.input_loudness->short_term_lufs.size()),
                        60, 1);
        }
    }
}

TEST(NormalizeFiles, KilledRenderLeavesTheOldOutputByteIdentical) {
    TempDir dir;
    const std::string input = dir.file("long.wav");
    // Long enough that the render is still running when the kill comes.
    make_audio({"-f", "lavfi", "-i", "sine=frequency=300:sample_rate=48000:duration=600", "-c:a",
                "pcm_s16le"},
               input);
    const std::string output = dir.file("long-Normalized.mp3");
    const std::string temp = dir.file("long-Normalized.temp.mp3");
    write_file(output, "OLD OUTPUT \x01\x02");

    std::mutex mutex;
    std::shared_ptr<platform::ChildProcess> child;
    FFMpegProcessor processor(
        FFMPEG_DIR, [](const std::string&) {},
        [&](std::shared_ptr<platform::ChildProcess> started) {
            std::lock_guard lock(mutex);
            child = std::move(started);
        });
    std::thread canceller([&] {
        eventually([&] { return fs::exists(temp); });
        std::lock_guard lock(mutex);
        child->terminate();
    });
    const auto result = processor.normalize(input, output, audio::custom_spec(-14, -1),
                                            "libmp3lame", {320}, "dynamic", "MP3");
    canceller.join();
    EXPECT_NE(result.return_code, 0);
    EXPECT_EQ(read_file(output), "OLD OUTPUT \x01\x02");
    EXPECT_FALSE(fs::exists(temp));
}

TEST(NormalizeMends, BracesInFileNameAndTagsStillMeasure) {
    TempDir dir;
    const std::string input = dir.file("Song {Live}.wav");
    make_audio({"-f", "lavfi", "-i", "aevalsrc=exprs='" + NOISE + "':s=44100:d=5", "-metadata",
                "title=Best }{ of {Live", "-metadata", "artist={", "-c:a", "pcm_s16le"},
               input);
    Render render(input, dir.file("Song {Live}-Normalized.wav"), "WAV", "linear");
    ASSERT_EQ(render.result.return_code, 0) << render.result.text;
    EXPECT_TRUE(render.stayed_linear()) << render.result.text;
    EXPECT_NEAR(measure_loudness(dir.file("Song {Live}-Normalized.wav")).integrated_lufs, -14.0,
                0.5);
}

TEST(NormalizeMends, MasteringInLinearModeLandsOnTarget) {
    TempDir dir;
    const std::string input = dir.file("pink.wav");
    make_audio({"-f", "lavfi", "-i",
                "anoisesrc=color=pink:seed=3:amplitude=0.3:sample_rate=44100:duration=15", "-ac",
                "2", "-c:a", "pcm_s24le"},
               input);
    for (const double target : {-20.0, -14.0}) {
        SCOPED_TRACE(target);
        const std::string output = dir.file("pink-Normalized.wav");
        Render render(input, output, "WAV", "linear", "Aggressive", target, -1.0);
        ASSERT_EQ(render.result.return_code, 0) << render.result.text;
        EXPECT_TRUE(render.stayed_linear()) << render.result.text;
        EXPECT_NEAR(measure_loudness(output).integrated_lufs, target, 0.5);
    }
}

TEST(NormalizeMends, WideRangeInputStaysLinearWithItsRangeKept) {
    TempDir dir;
    const std::string input = dir.file("swells.wav");
    // Noise swelling over 30 dB and back every 12 s, at 96 kHz.
    make_signal(
        "0.5*pow(10,-1.5*(1+sin(2*PI*t/12)))*(2*random(0)-1)|"
        "0.5*pow(10,-1.5*(1+sin(2*PI*t/12)))*(2*random(1)-1)",
        96000, 24, "pcm_s24le", input);
    const Loudness before = measure_loudness(input);
    ASSERT_GT(before.range_lu, 15.0) << "the fixture must have a range far above 11 LU";

    const std::string output = dir.file("swells-Normalized.wav");
    Render render(input, output, "WAV", "linear", "Transparent", -16.0, -1.0);
    ASSERT_EQ(render.result.return_code, 0) << render.result.text;
    EXPECT_TRUE(render.stayed_linear()) << render.result.text;
    const Loudness after = measure_loudness(output);
    EXPECT_NEAR(after.integrated_lufs, -16.0, 0.5);
    EXPECT_NEAR(after.range_lu, before.range_lu, 0.5) << "one gain keeps the range";
    EXPECT_EQ(probe(output).at("sample_rate"), "96000");
}

TEST(NormalizeMends, NotesWhenTheCeilingForcesDynamicGain) {
    TempDir dir;
    const std::string input = dir.file("clicks.wav");
    // A quiet bed with full-scale clicks: lifting it to -14 LUFS with one gain
    // would push the clicks far above the ceiling.
    make_signal("0.005*(2*random(0)-1)+0.99*lt(mod(t,0.5),0.0005)", 44100, 10, "pcm_s16le", input);
    Render render(input, dir.file("clicks-Normalized.wav"), "WAV", "linear", "Transparent", -14, -1,
                  FFMPEG_DIR, "dynamic");
    ASSERT_EQ(render.result.return_code, 0) << render.result.text;
    EXPECT_EQ(render.result.gain_used, "dynamic");
    const auto result_line =
        std::find_if(render.messages.begin(), render.messages.end(),
                     [](const auto& m) { return m.starts_with("--> Result: "); });
    ASSERT_NE(result_line, render.messages.begin());
    EXPECT_EQ(result_line[-1],
              "--> Note: the true-peak ceiling did not allow one linear gain for clicks.wav; "
              "loudnorm used dynamic normalization.\n")
        << "just before the result line";
}

// Clicks over near-silence: their loudness lies in their peaks, so a limiter
// would bring no loudness for the gain. The limiter takes its most, the rest
// of the gain is held back, and the file is kept but reported as a miss.
TEST(NormalizeMends, LimitingHasALimitOfItsOwn) {
    TempDir dir;
    const std::string input = dir.file("clicks.wav");
    make_signal("0.005*(2*random(0)-1)+0.99*lt(mod(t,0.5),0.0005)", 44100, 10, "pcm_s16le", input);
    Render render(input, dir.file("clicks-Normalized.wav"), "WAV", "linear", "Transparent");
    ASSERT_EQ(render.result.return_code, 0) << render.result.text;
    EXPECT_EQ(render.result.gain_used, "limited");
    EXPECT_TRUE(render.result.off_target);
    const auto said = [&](const std::string& start) {
        return std::any_of(render.messages.begin(), render.messages.end(),
                           [&](const auto& m) { return m.starts_with(start); });
    };
    EXPECT_TRUE(
        said("--> Note: the limiter takes 6.00 dB off the highest peak of clicks.wav. "
             "More limiting would flatten its peaks"));
    EXPECT_TRUE(said("--> Warning: clicks.wav is off target: its loudness misses by -"));
    // libebur128 reads these lone clicks' true peak up to 0.8 dB higher than
    // our meter does; their loudness is what this test is about.
    ASSERT_TRUE(render.result.output_loudness);
    EXPECT_LE(render.result.output_loudness->true_peak_dbtp, -1.0 + 0.1);
    EXPECT_LT(measure_loudness(dir.file("clicks-Normalized.wav")).integrated_lufs, -14.5);
}

// A disk that fills up during the render: ffmpeg may still exit with 0, but
// the file is not whole. It fails, naming the lack of space; the old output
// stays as it was and no temporary file is left.
TEST(NormalizeMends, FullDiskFailsTheFileAndKeepsTheOldOutput) {
    TempDir dir;
    const std::string input = dir.file("song.wav");
    make_audio({"-f", "lavfi", "-i",
                "anoisesrc=color=pink:seed=5:amplitude=0.2:sample_rate=44100:duration=20", "-ac",
                "2", "-c:a", "pcm_s16le"},
               input);
    SmallDisk disk(dir.path() / "small", 300);
    if (!disk.mounted) GTEST_SKIP() << "cannot mount a tmpfs here (the test wants root on Linux)";
    for (const std::string format : {"WAV", "FLAC", "MP3"}) {
        SCOPED_TRACE(format);
        const std::string output =
            (disk.folder / ("song-Normalized" + constants::output_extension_for_format(format)))
                .string();
        const std::string old_output = "an older output\r\n";
        write_file(output, old_output);
        Render render(input, output, format);
        EXPECT_NE(render.result.return_code, 0);
        EXPECT_NE(render.result.text.find("no space left on device"), std::string::npos)
            << render.result.text;
        EXPECT_EQ(read_file(output), old_output);
        EXPECT_EQ(disk.names(), std::vector<std::string>{fs::path(output).filename().string()})
            << "no temporary file";
        fs::remove(output);
    }
}

// A cut-off copy of a recording: its container still states the whole
// length, its decoder stops halfway. It is refused in both modes, saying so,
// and nothing is written; a file that only lost its last frame is not.
TEST(NormalizeMends, AnInputThatEndsEarlyIsRefusedAsDamaged) {
    TempDir dir;
    const std::string recording = dir.file("recording.wav");
    make_recording(recording, 20);
    struct Case {
        const char* name;
        std::size_t kept_percent;
        bool refused;
    };
    for (const char* codec : {"libmp3lame", "flac"}) {
        const std::string whole =
            dir.file(std::string("whole.") + (codec[0] == 'f' ? "flac" : "mp3"));
        make_audio({"-i", recording, "-c:a", codec}, whole);
        const std::string bytes = read_file(whole);
        for (const Case& c : {Case{"half", 50, true}, Case{"last frame", 99, false}}) {
            const std::string input =
                dir.file(std::string(c.name) + fs::path(whole).extension().string());
            write_file(input, bytes.substr(0, bytes.size() * c.kept_percent / 100));
            for (const std::string mode : {"linear", "dynamic"}) {
                SCOPED_TRACE(input + " " + mode);
                const std::string output = dir.file("out-Normalized.wav");
                Render render(input, output, "WAV", mode);
                if (c.refused) {
                    EXPECT_EQ(render.result.return_code, -1);
                    const std::string name = fs::path(input).filename().string();
                    // Dynamic mode finds out from its render, after its plan.
                    const std::string& text = render.result.text;
                    const auto last_line = text.rfind('\n', text.size() - 2);
                    EXPECT_TRUE(text.substr(last_line == std::string::npos ? 0 : last_line + 1)
                                    .starts_with("Error: " + name + " ends early: only "))
                        << text;
                    EXPECT_TRUE(render.result.text.ends_with(
                        " s could be decoded; the file is damaged or incomplete.\n"))
                        << render.result.text;
                    EXPECT_FALSE(fs::exists(output));
                } else {
                    EXPECT_EQ(render.result.return_code, 0) << render.result.text;
                }
                EXPECT_FALSE(fs::exists(dir.file("out-Normalized.temp.wav")));
                fs::remove(output);
            }
        }
    }
}

// A lossless output is metered by its own render on the way to the encoder,
// and its header confirms that every metered sample reached the disk, so it
// is not read back: the figures are those a meter of the finished file
// gives. One cut short after its render (here by the test, when the engine
// says it checks the result) is caught however little it lost, and the old
// output stays.
TEST(NormalizeMends, ALosslessOutputIsCheckedInItsOwnRenderAndCaughtWhenCutShort) {
    TempDir dir;
    const std::string input = dir.file("song.wav");
    make_recording(input, 12);
    constexpr std::uintmax_t HALF = ~std::uintmax_t{0};
    const struct {
        const char* format;
        double lufs;  // -23: one gain, whose peak is known; -14: limited, peak metered
        std::uintmax_t cut_bytes;
    } cases[] = {
        {"WAV", -23, 0},
        {"WAV", -14, 0},
        {"FLAC", -23, 0},
        {"FLAC", -14, 0},
        // A WAV file one sample short: under the decoded length's tolerance.
        {"WAV", -23, 4},
        {"WAV", -23, HALF},
        // A FLAC file that lost the end of its last frame.
        {"FLAC", -23, 6},
        {"FLAC", -23, HALF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " at " + std::to_string(c.lufs) + ", cut by " +
                     (c.cut_bytes == HALF ? "half" : std::to_string(c.cut_bytes)));
        const std::string extension = constants::output_extension_for_format(c.format);
        const std::string output = dir.file("song-Normalized" + extension);
        const std::string temp = dir.file("song-Normalized.temp" + extension);
        write_file(output, "OLD");
        int children = 0;
        bool cut = false;
        FFMpegProcessor processor(
            FFMPEG_DIR,
            [&](const std::string& line) {
                if (c.cut_bytes == 0 || cut || !line.starts_with("--> Checking the result of"))
                    return;
                const auto size = fs::file_size(temp);
                fs::resize_file(temp, c.cut_bytes == HALF ? size / 2 : size - c.cut_bytes);
                cut = true;
            },
            [&](auto) { ++children; });
        const auto result =
            processor.normalize(input, output, audio::custom_spec(c.lufs, -1.0),
                                *constants::codec_for_format(c.format), {}, "linear", c.format);
        if (c.cut_bytes != 0) {
            EXPECT_EQ(result.return_code, -1);
            EXPECT_NE(result.text.find("Error: the output of song.wav came out truncated: "),
                      std::string::npos)
                << result.text;
            EXPECT_EQ(read_file(output), "OLD");
            EXPECT_FALSE(fs::exists(temp));
            continue;
        }
        ASSERT_EQ(result.return_code, 0) << result.text;
        if (c.lufs == -23) {
            EXPECT_EQ(children, 2) << "the input's meter and the render";
        }
        ASSERT_TRUE(result.output_loudness);
        const auto& checked = *result.output_loudness;
        ASSERT_TRUE(checked.duration_seconds);
        EXPECT_DOUBLE_EQ(*checked.duration_seconds, 12.0);
        const auto analysis = FFMpegProcessor(FFMPEG_DIR, {}).analyze(output);
        ASSERT_TRUE(analysis.input_loudness) << analysis.text;
        const auto& read_back = *analysis.input_loudness;
        // A 24-bit FLAC file lacks the lowest 8 bits the meter heard (under
        // -138 dB), which may move a figure's last decimal.
        const double last_decimal = std::string(c.format) == "FLAC" ? 0.0011 : 0.0;
        EXPECT_NEAR(checked.integrated_lufs, read_back.integrated_lufs, last_decimal);
        EXPECT_NEAR(checked.true_peak_dbtp, read_back.true_peak_dbtp,
                    c.lufs == -23 ? 0.005 : last_decimal + 1e-9);
        EXPECT_EQ(checked.range_lu, read_back.range_lu);
        EXPECT_EQ(checked.short_term_lufs.size(), read_back.short_term_lufs.size());
        EXPECT_EQ(checked.block_lufs.size(), read_back.block_lufs.size());
        EXPECT_EQ(checked.threshold_lufs, read_back.threshold_lufs);
        EXPECT_FALSE(fs::exists(temp));
        fs::remove(output);
    }
}

TEST(NormalizeMends, SilentOrTooShortInputIsReportedWithoutRendering) {
    TempDir dir;
    make_audio({"-f", "lavfi", "-i", "anullsrc=r=44100:cl=stereo", "-t", "3", "-c:a", "pcm_s16le"},
               dir.file("silence.wav"));
    make_signal("0.5*sin(2*PI*440*t)", 44100, 0.3, "pcm_s16le", dir.file("blip.wav"));
    for (const std::string name : {"silence.wav", "blip.wav"}) {
        SCOPED_TRACE(name);
        Render render(dir.file(name), dir.file("out-Normalized.wav"), "WAV", "linear");
        EXPECT_EQ(render.result,
                  (ProcessResult{
                      -1, "Error: " + name + " is silent or too short to measure its loudness."}));
        EXPECT_EQ(render.children, 1) << "only the measuring pass ran";
        EXPECT_FALSE(fs::exists(dir.file("out-Normalized.wav")));
    }
}

}  // namespace
}  // namespace sonavel::audio
