// normalize with scripted stand-ins for ffmpeg and ffprobe: the exact
// commands, the progress messages, and what happens to the files.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <regex>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

#include "audio/ffmpeg_processor.h"
#include "audio/output_shape.h"
#include "core/constants.h"
#include "core/number_format.h"
#include "support/eventually.h"
#include "support/fake_program.h"
#include "support/temp_dir.h"

namespace sonavel::audio {
namespace {

namespace fs = std::filesystem;
using sonavel::testing::eventually;
using sonavel::testing::FakeProgram;
using sonavel::testing::read_file;
using sonavel::testing::TempDir;
using sonavel::testing::write_file;
using Calls = std::vector<std::vector<std::string>>;

const std::string COHESIVE =
    "acompressor=threshold=-16dB:ratio=1.7:attack=30:release=350:makeup=1.0,"
    "asoftclip=type=tanh:threshold=0.985:output=0.98";
const std::string PUNCHY =
    "acompressor=threshold=-18dB:ratio=2.5:attack=20:release=250:makeup=1.5,"
    "asoftclip=type=tanh:threshold=0.96:output=0.98";
const std::string AGGRESSIVE =
    "acompressor=threshold=-22dB:ratio=3.5:attack=10:release=180:makeup=2.0,"
    "asoftclip=type=cubic:threshold=0.94:output=0.97";
using Actions = std::vector<std::string>;

// A text as one line of a fake program's script.
std::string escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

void append(Actions& script, const Actions& more) {
    script.insert(script.end(), more.begin(), more.end());
}

// A meter run that reports these figures: the decoded stream on standard
// output, the progress line on the error stream.
Actions meter_says(const std::string& integrated, const std::string& peak,
                   const std::string& range = "6.800", const std::string& clock = "00:00:10.00") {
    return {"meter", "I=" + integrated + " TP=" + peak + " LRA=" + range, "err",
            escaped("size=N/A time=" + clock + " bitrate=N/A\n")};
}

// A meter run that finds no loudness to measure in `seconds` of a stream:
// digital silence.
Actions unmeasurable_says(const std::string& seconds) {
    return {"meter", "I=-inf", "err", escaped("size=N/A time=00:00:" + seconds + " bitrate=N/A\n")};
}

// How ffmpeg describes an input of 44.1 kHz 24-bit, ten seconds long, before
// its work; the same facts as PROBE_24_BIT below.
const std::string DESCRIPTION_24_BIT =
    "Input #0, wav, from 'Track 01.wav':\n  Duration: 00:00:10.00, bitrate: 2116 kb/s\n"
    "  Stream #0:0: Audio: pcm_s24le ([1][0][0][0] / 0x0001), 44100 Hz, stereo, s32 (24 bit), "
    "2116 kb/s\nStream mapping:\n";

// The input's stream where ffmpeg does not describe the input (its lines
// lost): ffprobe tells what the stream is.
const Actions UNDESCRIBED = meter_says("-20.310", "-9.520");

// A meter run of the input that first describes it.
Actions described(const std::string& description, const Actions& meter) {
    Actions actions{"err", escaped(description)};
    append(actions, meter);
    return actions;
}

// A render whose loudnorm summary names this type, writing `content`.
Actions render_says(const std::string& summary_type = "Linear",
                    const std::string& content = "RENDERED") {
    return {"err",
            escaped("Input #0, wav, from 'Song {Live}.wav':\nNormalization Type:   " +
                    summary_type + "\n"),
            "output", content};
}

// What ffmpeg answers each command of one normalization with. The input's
// peak leaves room for one gain up to -14 LUFS under a -1 dBTP ceiling.
struct Answers {
    // Before every other answer, to every command.
    Actions first_of_all = {};
    // The input's decoded stream, to its meter and to dynamic mode's look for
    // where the sound starts alike.
    Actions input_meter = described(DESCRIPTION_24_BIT, meter_says("-20.310", "-9.520"));
    Actions render = render_says();
    Actions first_result = meter_says("-14.020", "-1.210");  // on the -14 of most cases
    Actions second_render = render_says("Linear", "SECOND");
    Actions second_result = meter_says("-14.000", "-1.100");
    Actions third_render = render_says("Linear", "THIRD");
    Actions third_result = meter_says("-14.000", "-1.100");
};

// What a run of Sonavel's own meter ends in: a float WAV stream on stdout.
const std::string METER_RUN = "pcm_f32le\t-f\twav\t-";

Actions script_for(const Answers& answers, const std::string& input) {
    Actions script;
    const auto when = [&](const std::string& condition, const Actions& actions) {
        append(script, {"if", escaped(condition)});
        append(script, actions);
        append(script, {"end", "-"});
    };
    append(script, answers.first_of_all);
    // The input's own meter runs (a render has no -hide_banner); a lossless
    // render meters on the way too, as its result.
    when(METER_RUN + "&&-hide_banner\t-i\t" + input + "\t", answers.input_meter);
    when("-y\t&&Normalized.temp", answers.render);
    when(METER_RUN + "&&Normalized.temp", answers.first_result);
    when(METER_RUN + "&&Normalized.2.temp", answers.second_result);
    when(METER_RUN + "&&Normalized.3.temp", answers.third_result);
    when("-y\t&&Normalized.2.temp", answers.second_render);
    when("-y\t&&Normalized.3.temp", answers.third_render);
    return script;
}

// ffprobe's answers: 44.1 kHz 24-bit, ten seconds or 1.09.
const std::string PROBE_24_BIT =
    R"({"programs":[],"streams":[{"codec_name":"pcm_s24le","sample_rate":"44100","sample_fmt":"s32","bits_per_raw_sample":"24","channels":2}],"format":{"duration":"10.000000"}})";
const std::string PROBE_SHORT =
    R"({"streams":[{"codec_name":"pcm_s16le","sample_rate":"48000","sample_fmt":"s16","channels":2}],"format":{"duration":"1.090000"}})";

const std::vector<std::string> CLEARED_TAGS = {
    "-metadata",       "REPLAYGAIN_TRACK_GAIN=",
    "-metadata:s:a:0", "REPLAYGAIN_TRACK_GAIN=",
    "-metadata",       "REPLAYGAIN_TRACK_PEAK=",
    "-metadata:s:a:0", "REPLAYGAIN_TRACK_PEAK=",
    "-metadata",       "REPLAYGAIN_ALBUM_GAIN=",
    "-metadata:s:a:0", "REPLAYGAIN_ALBUM_GAIN=",
    "-metadata",       "REPLAYGAIN_ALBUM_PEAK=",
    "-metadata:s:a:0", "REPLAYGAIN_ALBUM_PEAK=",
    "-metadata",       "REPLAYGAIN_REFERENCE_LOUDNESS=",
    "-metadata:s:a:0", "REPLAYGAIN_REFERENCE_LOUDNESS=",
    "-metadata",       "R128_TRACK_GAIN=",
    "-metadata:s:a:0", "R128_TRACK_GAIN=",
    "-metadata",       "R128_ALBUM_GAIN=",
    "-metadata:s:a:0", "R128_ALBUM_GAIN=",
    "-metadata",       "iTunNORM=",
    "-metadata:s:a:0", "iTunNORM=",
};

// The filter argument of a call: the one after "-af", or a metered
// render's graph.
std::string filter_of(const std::vector<std::string>& call) {
    auto af = std::find(call.begin(), call.end(), "-af");
    if (af == call.end()) af = std::find(call.begin(), call.end(), "-filter_complex");
    return af == call.end() || af + 1 == call.end() ? "" : *(af + 1);
}

// The arguments from "-ar" up to "-y", which say how the output is encoded.
std::vector<std::string> encoding_of(const std::vector<std::string>& call) {
    const auto ar = std::find(call.begin(), call.end(), "-ar");
    return {ar, std::find(ar, call.end(), "-y")};
}

// The dynamic mode's look for where the sound of `file` starts: the meter's
// decode, stopped once it is found.
std::vector<std::string> scan_call(const std::string& file) {
    return {"-hide_banner", "-i", file, "-map", "0:a:0", "-c:a", "pcm_f32le", "-f", "wav", "-"};
}

// A music folder with an input, a fake ffmpeg and ffprobe, and a processor
// whose callbacks record what they get.
struct Studio {
    TempDir dir;
    fs::path music = dir.path() / "Music";
    std::string input;
    FakeProgram ffmpeg;
    std::optional<FakeProgram> ffprobe;
    std::vector<std::string> messages;  // progress messages ("--> ...")
    std::vector<std::string> lines;     // everything the update callback got
    std::mutex child_mutex;
    std::shared_ptr<platform::ChildProcess> child;
    int children = 0;
    FFMpegProcessor processor;

    explicit Studio(const Answers& answers = {},
                    std::optional<std::string> probe_output = PROBE_24_BIT)
        : input((fs::create_directories(dir.path() / "Music"), music / "Track 01.wav").string()),
          ffmpeg(dir.path(), std::string(constants::FFMPEG_EXECUTABLE_NAME),
                 script_for(answers, input)),
          processor(
              dir.path().string(),
              [this](const std::string& line) {
                  lines.push_back(line);
                  if (line.starts_with("-->")) messages.push_back(line);
              },
              [this](std::shared_ptr<platform::ChildProcess> started) {
                  std::lock_guard lock(child_mutex);
                  child = std::move(started);
                  ++children;
              }) {
        write_file(input, "INPUT");
        if (probe_output)
            ffprobe.emplace(dir.path(), std::string(constants::FFPROBE_EXECUTABLE_NAME),
                            std::vector<std::string>{"out", *probe_output});
    }

    std::string output(const std::string& extension) const {
        return (music / ("Track 01-Normalized" + extension)).string();
    }
    std::string temp(const std::string& extension) const {
        return (music / ("Track 01-Normalized.temp" + extension)).string();
    }
    std::string second_temp(const std::string& extension) const {
        return (music / ("Track 01-Normalized.2.temp" + extension)).string();
    }
    Calls probe_calls() const { return ffprobe ? ffprobe->calls() : Calls{}; }
    // ffmpeg's calls but the dynamic mode's look for where the sound starts,
    // its first (the same command as a meter run of the input without
    // filters, so it is told apart by the mode the run was in).
    Calls work_calls() const {
        Calls calls = ffmpeg.calls();
        if (dynamic && !calls.empty() && calls.front().size() > 2 &&
            calls.front() == scan_call(calls.front()[2]))
            calls.erase(calls.begin());
        return calls;
    }
    // The normalization ran in dynamic mode; run() knows, a test that calls
    // normalize() itself says so.
    bool dynamic = false;
    std::size_t files_in_music() const {
        return static_cast<std::size_t>(
            std::distance(fs::directory_iterator(music), fs::directory_iterator()));
    }

    ProcessResult run(const std::string& format, const std::string& mode, const std::string& preset,
                      double lufs = -14.0, double tp = -1.0,
                      const std::string& peak_handling = "limit") {
        dynamic = mode != "linear";
        return processor.normalize(input, output(constants::output_extension_for_format(format)),
                                   audio::custom_spec(lufs, tp),
                                   *constants::codec_for_format(format), {}, mode, format, preset,
                                   peak_handling);
    }
};

// A run of Sonavel's own meter over `file` through `filters_before`.
std::vector<std::string> meter_call(const std::string& file, const std::string& filters_before) {
    std::vector<std::string> call{"-hide_banner", "-i", file, "-map", "0:a:0"};
    if (!filters_before.empty()) call.insert(call.end(), {"-af", filters_before});
    call.insert(call.end(), {"-c:a", "pcm_f32le", "-f", "wav", "-"});
    return call;
}

// What each rate change and each rounding to fewer bits of a render adds.
std::string resampled(const std::string& rate) {
    return "aresample=" + rate + ":resampler=soxr:precision=20";
}
const std::string DITHER_16 = "aresample=osf=s16:dither_method=triangular";
const std::string DITHER_24 =
    "aresample=osf=s32:dither_method=triangular:output_sample_bits=24,"
    "dcshift=shift=0.000000059604644775390625";
// An ADTS stream's first frame of the signal gives way to the encoder's.
const std::string ADTS_PRIMING = "atrim=start_sample=1024,asetpts=PTS-STARTPTS";

// A lossless render's graph: `filter`, then the conversion to what is
// written, split between the file and the meter's stream.
std::string metered(const std::string& filter, const std::string& written) {
    return "[0:a:0]" + filter + "," + written + ",asplit=2[written][metered]";
}

const std::string LINEAR_MEASURED =
    ":LRA=11:measured_I=-20.310:measured_TP=-3.520:measured_LRA=6.800:measured_thresh=-30.310"
    ":linear=true:print_format=summary";

TEST(Normalize, WorkedExamplesArgumentForArgument) {
    const std::vector<std::string> cover{"-map", "0:v?", "-map", "-0:V?", "-c:v", "copy"};
    const struct {
        const char* name;
        std::string format, mode, preset;
        double lufs, tp;
        std::optional<std::string> meter_filters;  // in front of the input's meter, if metered
        std::vector<std::string> streams;          // after "-map 0:a:0"
        std::string filter;                        // the render's
        std::vector<std::string> encoding;         // from "-ar" on, before "-y"
        std::vector<std::string> messages;         // before "Checking..."
    } cases[] = {
        {"WAV linear Cohesive",
         "WAV",
         "linear",
         "Cohesive",
         -14.0,
         -1.0,
         COHESIVE,
         {},
         metered(COHESIVE + ",volume=6.310dB," + DITHER_24,
                 "aformat=sample_fmts=s32:sample_rates=44100"),
         {"-ar", "44100", "-c:a", "pcm_s24le"},
         {"--> Phase 1/2: Analyzing dynamics for Track 01.wav...\n",
          "--> Analysis Result: Input -20.31 LUFS, Peak -9.52 dBTP\n",
          "--> Phase 2/2: Applying Cohesive + 2-Pass Normalization...\n"}},
        {"MP3 dynamic Transparent",
         "MP3",
         "dynamic",
         "Transparent",
         -14.0,
         -1.0,
         std::nullopt,
         cover,
         "loudnorm=I=-14.0:TP=-1.0:print_format=summary",
         {"-id3v2_version", "3", "-ar", "44100", "-c:a", "libmp3lame", "-b:a", "320k"},
         {"--> Phase 1/1: Applying Transparent + 1-Pass Normalization...\n",
          "--> Encoding Track 01.wav as MP3, 44100 Hz, stereo, 320 kbit/s.\n"}},
        {"FLAC linear Transparent",
         "FLAC",
         "linear",
         "Transparent",
         -14.0,
         -1.0,
         "",
         cover,
         metered("volume=6.310dB," + DITHER_24, "aformat=sample_fmts=s32:sample_rates=44100"),
         {"-ar", "44100", "-c:a", "flac"},
         {"--> Phase 1/2: Analyzing dynamics for Track 01.wav...\n",
          "--> Analysis Result: Input -20.31 LUFS, Peak -9.52 dBTP\n",
          "--> Phase 2/2: Applying Transparent + 2-Pass Normalization...\n"}},
        {"AAC dynamic Punchy",
         "AAC",
         "dynamic",
         "Punchy",
         -14.0,
         -1.0,
         std::nullopt,
         {},
         PUNCHY + ",loudnorm=I=-14.0:TP=-1.0:print_format=summary",
         {"-ar", "44100", "-c:a", "aac", "-b:a", "256k"},
         {"--> Phase 1/1: Applying Punchy + 1-Pass Normalization...\n",
          "--> Encoding Track 01.wav as AAC, 44100 Hz, stereo, 256 kbit/s.\n"}},
        {"OGG linear Aggressive",
         "OGG",
         "linear",
         "Aggressive",
         -14.0,
         -1.0,
         AGGRESSIVE,
         {},
         AGGRESSIVE + ",volume=6.310dB",
         {"-ar", "44100", "-c:a", "libvorbis", "-b:a", "192k"},
         {"--> Phase 1/2: Analyzing dynamics for Track 01.wav...\n",
          "--> Analysis Result: Input -20.31 LUFS, Peak -9.52 dBTP\n",
          "--> Phase 2/2: Applying Aggressive + 2-Pass Normalization...\n",
          "--> Encoding Track 01.wav as OGG, 44100 Hz, stereo, 192 kbit/s.\n"}},
        // Opus is always 48 kHz, and the meter hears it so.
        {"OPUS linear Transparent",
         "OPUS",
         "linear",
         "Transparent",
         -14.0,
         -1.0,
         resampled("48000"),
         {},
         resampled("48000") + ",volume=6.310dB",
         {"-ar", "48000", "-c:a", "libopus", "-b:a", "128k"},
         {"--> Phase 1/2: Analyzing dynamics for Track 01.wav...\n",
          "--> Analysis Result: Input -20.31 LUFS, Peak -9.52 dBTP\n",
          "--> Phase 2/2: Applying Transparent + 2-Pass Normalization...\n",
          "--> Encoding Track 01.wav as OPUS, 48000 Hz, stereo, 128 kbit/s.\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Studio studio;
        const std::string extension = constants::output_extension_for_format(c.format);
        const auto result = studio.run(c.format, c.mode, c.preset, c.lufs, c.tp);
        ASSERT_EQ(result.return_code, 0) << result.text;

        // A lossless render's graph feeds the file and then the meter.
        const bool metered = c.filter.starts_with("[0:a:0]");
        std::vector<std::string> render{"-i", studio.input};
        if (metered) render.insert(render.end(), {"-filter_complex", c.filter});
        render.insert(render.end(), {"-map", metered ? "[written]" : "0:a:0"});
        render.insert(render.end(), c.streams.begin(), c.streams.end());
        render.insert(render.end(), {"-map_metadata", "0", "-map_metadata", "0:s:a:0"});
        render.insert(render.end(), CLEARED_TAGS.begin(), CLEARED_TAGS.end());
        if (!metered) render.insert(render.end(), {"-af", c.filter});
        render.insert(render.end(), c.encoding.begin(), c.encoding.end());
        render.insert(render.end(), {"-y", studio.temp(extension)});
        if (metered)
            render.insert(render.end(),
                          {"-map", "[metered]", "-c:a", "pcm_f32le", "-f", "wav", "-"});
        Calls expected;
        expected.push_back(c.meter_filters ? meter_call(studio.input, *c.meter_filters)
                                           : scan_call(studio.input));
        expected.push_back(render);
        expected.push_back(meter_call(studio.temp(extension), ""));
        EXPECT_EQ(studio.ffmpeg.calls(), expected);
        EXPECT_EQ(studio.children, static_cast<int>(expected.size()));
        // The input's meter, or the scan of a dynamic render, describes it.
        EXPECT_EQ(studio.probe_calls().size(), 0u);

        auto messages = c.messages;
        messages.push_back("--> Checking the result of Track 01.wav...\n");
        messages.push_back("--> Result: -14.02 LUFS, -1.21 dBTP (target -14.0 LUFS, " +
                           core::format_real(c.tp) + " dBTP)\n");
        // Custom's verdict too, limit by limit.
        messages.push_back(
            "--> Levels: max momentary -11.82 LUFS, max short-term -11.83 LUFS, sample peak -1.21 "
            "dBFS, RMS -20.46 dBFS, noise floor -25.08 dBFS\n");
        messages.push_back("--> Limits of Custom: target, ceiling hold.\n");
        EXPECT_EQ(studio.messages, messages);
        EXPECT_NE(result.text.find(messages.back() + "--> ffmpeg's output of the render:\n"),
                  std::string::npos)
            << "the figures go into the record, before ffmpeg's output";
        ASSERT_TRUE(result.output_loudness);
        EXPECT_NEAR(result.output_loudness->integrated_lufs, -14.02, 1e-6);
        EXPECT_EQ(result.input_loudness.has_value(), c.meter_filters.has_value());

        EXPECT_EQ(read_file(studio.output(extension)), "RENDERED");
        EXPECT_EQ(studio.files_in_music(), 2u) << "the input and the output, no temporary file";
        EXPECT_EQ(read_file(studio.input), "INPUT") << "the input is never written";
    }
}

TEST(Normalize, WavEncoderFollowsTheInputSampleFormat) {
    const struct {
        std::optional<std::string> probe;  // ffprobe's output; nothing: no ffprobe at all
        std::vector<std::string> encoding;
    } cases[] = {
        {R"({"streams":[{"sample_rate":"48000","sample_fmt":"s16"}]})",
         {"-ar", "48000", "-c:a", "pcm_s16le"}},
        {R"({"streams":[{"sample_rate":"22050","sample_fmt":"s16p"}]})",
         {"-ar", "22050", "-c:a", "pcm_s16le"}},
        {R"({"streams":[{"sample_rate":"96000","sample_fmt":"s32p","bits_per_raw_sample":"24"}]})",
         {"-ar", "96000", "-c:a", "pcm_s24le"}},
        {R"({"streams":[{"sample_rate":"44100","sample_fmt":"s32","bits_per_raw_sample":"32"}]})",
         {"-ar", "44100", "-c:a", "pcm_s32le"}},
        {R"({"streams":[{"sample_rate":"44100","sample_fmt":"s32"}]})",
         {"-ar", "44100", "-c:a", "pcm_s32le"}},
        {R"({"streams":[{"sample_rate":"44100","sample_fmt":"fltp"}]})",
         {"-ar", "44100", "-c:a", "pcm_f32le"}},
        {R"({"streams":[{"sample_rate":"44100","sample_fmt":"dbl"}]})",
         {"-ar", "44100", "-c:a", "pcm_f32le"}},
        {R"({"streams":[{"sample_rate":"8000","sample_fmt":"u8"}]})",
         {"-ar", "8000", "-c:a", "pcm_s16le"}},
        {R"({"streams":[{"sample_rate":"44100","sample_fmt":"s64p"}]})",
         {"-ar", "44100", "-c:a", "pcm_s16le"}},
        // Without a sample format the encoder stays; without a rate, 48000;
        // either way the channels are the input's.
        {R"({"streams":[{"sample_rate":"32000"}]})", {"-ar", "32000", "-c:a", "pcm_f32le"}},
        {R"({"streams":[{"sample_fmt":"s16"}]})", {"-ar", "48000", "-c:a", "pcm_s16le"}},
        // Nothing usable: 48 kHz stereo 32-bit float.
        {R"({"streams":[{}]})", {"-ar", "48000", "-ac", "2", "-c:a", "pcm_f32le"}},
        {R"({"streams":[]})", {"-ar", "48000", "-ac", "2", "-c:a", "pcm_f32le"}},
        {"not json", {"-ar", "48000", "-ac", "2", "-c:a", "pcm_f32le"}},
        {std::nullopt, {"-ar", "48000", "-ac", "2", "-c:a", "pcm_f32le"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.probe.value_or("no ffprobe"));
        Studio studio(Answers{.input_meter = UNDESCRIBED}, c.probe);
        ASSERT_EQ(studio.run("WAV", "dynamic", "").return_code, 0);
        const auto calls = studio.work_calls();
        ASSERT_EQ(calls.size(), 2u) << "the render and the meter of its result";
        EXPECT_EQ(encoding_of(calls[0]), c.encoding);
    }
}

// Linear mode meters the input anyway; ffmpeg's description of it in that run
// stands in for ffprobe, which is asked only when the description is missing.
TEST(Normalize, LinearModeTakesTheStreamFactsFromItsMeter) {
    const Actions undescribed = meter_says("-20.310", "-9.520");
    const std::string short_description =
        "Input #0, wav, from 'Track 01.wav':\n  Duration: 00:00:01.09, bitrate: 768 kb/s\n"
        "  Stream #0:0: Audio: pcm_s16le, 48000 Hz, mono, s16, 768 kb/s\n";
    const std::string six_channels =
        "Input #0, flac, from 'Track 01.flac':\n  Duration: 00:00:10.00, bitrate: 3000 kb/s\n"
        "  Stream #0:0: Audio: flac, 44100 Hz, 5.1(side), s16\n";
    const struct {
        const char* name;
        std::string format;
        Actions input_meter;
        std::optional<std::string> probe;
        std::vector<std::string> meter_conversions;  // of each meter run of the input
        std::size_t probe_calls;
        std::string render_filter;
        std::vector<std::string> encoding;
    } cases[] = {
        {"described",
         "WAV",
         Answers{}.input_meter,
         PROBE_24_BIT,
         {""},
         0,
         metered("volume=6.310dB," + DITHER_24, "aformat=sample_fmts=s32:sample_rates=44100"),
         {"-ar", "44100", "-c:a", "pcm_s24le"}},
        {"not described: ffprobe tells",
         "WAV",
         undescribed,
         PROBE_24_BIT,
         {""},
         1,
         metered("volume=6.310dB," + DITHER_24, "aformat=sample_fmts=s32:sample_rates=44100"),
         {"-ar", "44100", "-c:a", "pcm_s24le"}},
        // The output falls back to 48 kHz stereo, which the first meter run
        // did not hear.
        {"nobody tells",
         "WAV",
         undescribed,
         std::nullopt,
         {"", "aformat=channel_layouts=stereo," + resampled("48000")},
         0,
         metered("aformat=channel_layouts=stereo," + resampled("48000") + ",volume=6.310dB",
                 "aformat=sample_fmts=flt:sample_rates=48000:channel_layouts=stereo"),
         {"-ar", "48000", "-ac", "2", "-c:a", "pcm_f32le"}},
        // A lossy output keeps the input's rate and its one channel, at
        // half the stereo rate for a lossless input.
        {"described as short and mono",
         "MP3",
         described(short_description, meter_says("-17.100", "-5.000")),
         PROBE_24_BIT,
         {""},
         0,
         "volume=3.100dB",
         {"-ar", "48000", "-c:a", "libmp3lame", "-b:a", "128k"}},
        // Six channels are mixed to stereo for MP3, which the first meter
        // run did not hear.
        {"described as 5.1",
         "MP3",
         described(six_channels, meter_says("-17.100", "-5.000")),
         std::nullopt,
         {"", "aformat=sample_rates=44100:channel_layouts=stereo"},
         0,
         "aformat=sample_rates=44100:channel_layouts=stereo,volume=3.100dB",
         {"-ar", "44100", "-ac", "2", "-c:a", "libmp3lame", "-b:a", "320k"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Studio studio(Answers{.input_meter = c.input_meter}, c.probe);
        const auto result = studio.run(c.format, "linear", "");
        ASSERT_EQ(result.return_code, 0) << result.text;
        const auto calls = studio.work_calls();
        ASSERT_EQ(calls.size(), c.meter_conversions.size() + 2) << "then the render and its meter";
        for (std::size_t i = 0; i < c.meter_conversions.size(); ++i)
            EXPECT_EQ(calls[i], meter_call(studio.input, c.meter_conversions[i]));
        const auto& render = calls[c.meter_conversions.size()];
        EXPECT_EQ(filter_of(render), c.render_filter);
        EXPECT_EQ(encoding_of(render), c.encoding);
        EXPECT_EQ(studio.probe_calls().size(), c.probe_calls);
    }
}

TEST(Normalize, DynamicModeTakesTheStreamFactsFromItsScan) {
    // ffprobe would say 96 kHz; the scan's own description, 44.1 kHz 24-bit, stands.
    Studio studio(
        Answers{.input_meter = described(DESCRIPTION_24_BIT, meter_says("-20.310", "-9.520"))},
        R"({"streams":[{"sample_rate":"96000","sample_fmt":"s16"}]})");
    ASSERT_EQ(studio.run("FLAC", "dynamic", "").return_code, 0);
    EXPECT_EQ(studio.probe_calls().size(), 0u) << "no ffprobe start";
    EXPECT_EQ(encoding_of(studio.work_calls().at(0)),
              (std::vector<std::string>{"-ar", "44100", "-c:a", "flac"}));
}

TEST(Normalize, FlacKeepsItsEncoderAndTheInputChannelsAndDepth) {
    Studio studio(Answers{.input_meter = UNDESCRIBED},
                  R"({"streams":[{"sample_rate":"96000","sample_fmt":"s16"}]})");
    ASSERT_EQ(studio.run("FLAC", "dynamic", "").return_code, 0);
    EXPECT_EQ(encoding_of(studio.work_calls().at(0)),
              (std::vector<std::string>{"-ar", "96000", "-c:a", "flac", "-sample_fmt", "s16"}));
}

// A render is rounded to the bits it writes with dither wherever its
// samples changed; one that changed nothing and writes at least the
// input's bits stays a copy of its samples, and lossy encoders, which take
// floats, get none.
TEST(Normalize, DitherWhereFewerBitsAreWrittenOfChangedSamples) {
    const auto description = [](const std::string& codec, const std::string& format) {
        return "Input #0, wav, from 'Track 01.wav':\n  Duration: 00:00:10.00, bitrate: 1411 "
               "kb/s\n  Stream #0:0: Audio: " +
               codec + " ([1][0][0][0] / 0x0001), 44100 Hz, stereo, " + format +
               ", 1411 kb/s\nStream mapping:\n";
    };
    const std::string sixteen = description("pcm_s16le", "s16");
    const std::string floats = description("pcm_f32le", "flt");
    const struct {
        const char* name;
        std::string description, format;
        double lufs;
        std::string dither;  // "" for none
        std::string mode = "linear";
    } cases[] = {
        {"16 bits with gain into 16", sixteen, "WAV", -14, DITHER_16},
        {"24 bits with gain into 24", DESCRIPTION_24_BIT, "FLAC", -14, DITHER_24},
        {"16 bits without gain into FLAC", sixteen, "FLAC", -20.3, ""},
        {"16 bits with gain into FLAC", sixteen, "FLAC", -14, DITHER_16},
        {"floats without gain into 24", floats, "FLAC", -20.3, DITHER_24},
        {"floats with gain into floats", floats, "WAV", -14, ""},
        {"16 bits with gain into a lossy encoder", sixteen, "MP3", -14, ""},
        // loudnorm's 192 kHz comes back to the output's rate before dither.
        {"16 bits in dynamic mode", sixteen, "WAV", -14, "aresample=44100," + DITHER_16, "dynamic"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Studio studio(
            Answers{.input_meter = described(c.description, meter_says("-20.310", "-9.520"))},
            std::nullopt);
        studio.dynamic = c.mode == "dynamic";
        const auto result = studio.processor.normalize(
            studio.input, studio.output(constants::output_extension_for_format(c.format)),
            audio::custom_spec(c.lufs, -1.0), *constants::codec_for_format(c.format), {}, c.mode,
            c.format, "", "limit", nullptr, std::nullopt, 0.5);
        ASSERT_EQ(result.return_code, 0) << result.text;
        const std::string filter = filter_of(studio.work_calls().at(1));
        if (c.dither.empty())
            EXPECT_EQ(filter.find("dither"), std::string::npos) << filter;
        else
            EXPECT_NE(filter.find(c.dither), std::string::npos) << filter;
    }
}

// A video's track in a container that records no encoder delay for its
// codec gives the input's first samples, its own encoder's priming, to the
// new encoder's, keeping its time stamps; an ADTS stream does so from 0.
// An input of another codec starts with its sound and gives none.
TEST(Normalize, APrimingInPlaceGivesTheEncoderTheInputsFirstSamples) {
    const auto described_as = [](const std::string& codec) {
        return "Input #0, matroska,webm, from 'source1.temp.mkv':\n  Duration: 00:00:10.00, "
               "start: 0.000000, bitrate: 128 kb/s\n  Stream #0:0: Audio: " +
               codec + ", 44100 Hz, stereo, fltp, 128 kb/s\nStream mapping:\n";
    };
    const struct {
        std::string name, format, input_codec;
        bool keep_timestamps;
        std::string ending;  // of the render's filter
    } cases[] = {
        {"AAC in Matroska", "M4A", "aac (LC)", true, ",atrim=start_sample=1024"},
        {"MP3 in Matroska", "MP3", "mp3", true, ",atrim=start_sample=1105"},
        {"Opus in Matroska", "OPUS", "opus", true, "volume=6.310dB"},
        {"PCM into AAC in Matroska", "M4A", "pcm_s16le", true, "volume=6.310dB"},
        {"ADTS kept as ADTS", "AAC", "aac (LC)", false, "," + ADTS_PRIMING},
        {"WAV into ADTS", "AAC", "pcm_s16le", false, "volume=6.310dB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Studio studio(Answers{.input_meter = described(described_as(c.input_codec),
                                                       meter_says("-20.310", "-9.520"))},
                      std::nullopt);
        OutputEncoding encoding;
        encoding.keep_timestamps = c.keep_timestamps;
        encoding.priming_in_place = c.keep_timestamps;
        const auto result = studio.processor.normalize(
            studio.input, studio.output(constants::output_extension_for_format(c.format)),
            audio::custom_spec(-14.0, -1.0), *constants::codec_for_format(c.format), encoding,
            "linear", c.format);
        ASSERT_EQ(result.return_code, 0) << result.text;
        EXPECT_TRUE(filter_of(studio.work_calls().at(1)).ends_with(c.ending))
            << filter_of(studio.work_calls().at(1));
    }
}

// An ffmpeg built without soxr refuses it; the command runs again at once
// with ffmpeg's own resampler set for quality, the panel says so, and no
// later command of that ffmpeg asks for soxr again.
TEST(Normalize, AnFfmpegWithoutSoxrGetsItsOwnResamplerInstead) {
    const Actions without_soxr = {
        "if",   "resampler=soxr",
        "err",  escaped("[SWR @ 0x5] Requested resampling engine is unavailable\n"),
        "exit", "1",
        "end",  "-"};
    Studio studio(Answers{.first_of_all = without_soxr});
    const auto result = studio.run("OPUS", "linear", "");
    ASSERT_EQ(result.return_code, 0) << result.text;
    const auto calls = studio.work_calls();
    ASSERT_EQ(calls.size(), 4u) << "the meter twice, the render, the check";
    const std::string fallback = "aresample=48000:" + std::string(FALLBACK_RESAMPLER_OPTIONS);
    EXPECT_TRUE(filter_of(calls[0]).starts_with(resampled("48000"))) << filter_of(calls[0]);
    EXPECT_TRUE(filter_of(calls[1]).starts_with(fallback)) << filter_of(calls[1]);
    EXPECT_TRUE(filter_of(calls[2]).starts_with(fallback)) << filter_of(calls[2]);
    EXPECT_EQ(std::ranges::count(studio.messages,
                                 "--> Note: this ffmpeg was built without the soxr resampler; its "
                                 "own resampler is used instead.\n"),
              1);

    // Another batch with the same ffmpeg knows it already.
    FFMpegProcessor again(studio.dir.path().string(), {});
    ASSERT_EQ(again
                  .normalize(studio.input, studio.output(".opus"), audio::custom_spec(-14.0, -1.0),
                             "libopus", {}, "linear", "OPUS")
                  .return_code,
              0);
    const auto later = studio.work_calls();
    ASSERT_GT(later.size(), calls.size());
    EXPECT_TRUE(filter_of(later[calls.size()]).starts_with(fallback))
        << filter_of(later[calls.size()]);
}

TEST(Normalize, OnlyLinearExactlyMetersTheInputFirst) {
    for (const std::string mode : {"linear", "dynamic", "", "Linear", "LINEAR"}) {
        Studio studio;
        ASSERT_EQ(studio.run("MP3", mode, "Transparent").return_code, 0) << mode;
        EXPECT_EQ(studio.work_calls().size(), mode == "linear" ? 3u : 2u) << mode;
    }
}

TEST(Normalize, PresetNameInMessagesAndChain) {
    const struct {
        std::string preset;
        std::string message;
        std::string filter;
    } cases[] = {
        {"", "--> Phase 1/1: Applying Transparent + 1-Pass Normalization...\n",
         "loudnorm=I=-23.0:TP=-2.0:print_format=summary"},
        {"Kraftvoll", "--> Phase 1/1: Applying Kraftvoll + 1-Pass Normalization...\n",
         "loudnorm=I=-23.0:TP=-2.0:print_format=summary"},
        {"Punchy", "--> Phase 1/1: Applying Punchy + 1-Pass Normalization...\n",
         PUNCHY + ",loudnorm=I=-23.0:TP=-2.0:print_format=summary"},
    };
    for (const auto& c : cases) {
        Studio studio(Answers{.first_result = meter_says("-23.000", "-3.000")});
        ASSERT_EQ(studio.run("AAC", "dynamic", c.preset, -23, -2).return_code, 0);
        EXPECT_EQ(studio.messages.front(), c.message);
        EXPECT_EQ(filter_of(studio.work_calls().at(0)), c.filter);
    }
}

TEST(Normalize, MeteringFailuresStopBeforeTheRender) {
    const struct {
        const char* name;
        Actions input_meter;
        ProcessResult expected;
    } cases[] = {
        {"ffmpeg fails", {"err", "Invalid data\\n", "exit", "1"}, {1, "Invalid data\n"}},
        {"silent",
         meter_says("-70.000", "-inf", "0.000"),
         {-1, "Error: Track 01.wav is silent or too short to measure its loudness."}},
        {"shorter than one block",
         described(std::regex_replace(DESCRIPTION_24_BIT, std::regex("00:00:10.00"), "00:00:00.30"),
                   unmeasurable_says("00.30")),
         {-1, "Error: Track 01.wav is silent or too short to measure its loudness."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Studio studio(Answers{.input_meter = c.input_meter});
        const auto result = studio.run("WAV", "linear", "Transparent");
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(studio.work_calls().size(), 1u) << "no render was started";
        EXPECT_FALSE(fs::exists(studio.output(".wav")));
    }
}

TEST(Normalize, MissingFfmpegIsReportedBySentinel) {
    Studio studio;
    fs::remove(studio.ffmpeg.path());
    for (const std::string mode : {"linear", "dynamic"}) {
        EXPECT_EQ(studio.run("MP3", mode, "").return_code, -1);
        EXPECT_EQ(studio.run("MP3", mode, "").text, "ffmpeg_not_found");
    }
    EXPECT_EQ(studio.children, 0);
}

TEST(Normalize, LraTargetRisesToTheMeasuredRange) {
    const struct {
        std::string measured;
        std::string target;
        std::string measured_in_filter;
    } cases[] = {
        {"6.800", "11", "6.800"},
        {"11.000", "11", "11.000"},
        {"11.010", "11.1", "11.010"},
        {"20.300", "20.3", "20.300"},
        {"20.310", "20.4", "20.310"},
        // loudnorm reads a measured range of 0 as "not measured" and would
        // then refuse linear gain.
        {"0.000", "11", "0.01"},
    };
    for (const auto& c : cases) {
        Studio studio(Answers{.input_meter = meter_says("-20.310", "-3.520", c.measured)});
        ASSERT_EQ(studio.run("OGG", "linear", "", -14, -1, "dynamic").return_code, 0);
        const std::string filter = filter_of(studio.work_calls().at(1));
        EXPECT_NE(filter.find(":LRA=" + c.target + ":measured_I=-20.310:measured_TP=-3.520:" +
                              "measured_LRA=" + c.measured_in_filter + ":"),
                  std::string::npos)
            << filter;
    }
}

TEST(Normalize, NotesWhenLoudnormFellBackToDynamic) {
    const std::string note =
        "--> Note: the true-peak ceiling did not allow one linear gain for Track 01.wav; loudnorm "
        "used dynamic normalization.\n";
    const struct {
        std::string mode;
        std::string summary_type;
        bool noted;
        std::string gain_used;
    } cases[] = {
        {"linear", "Dynamic", true, "dynamic"},
        // loudnorm's own peak reading let one gain fit after all.
        {"linear", "Linear", false, "linear"},
        {"dynamic", "Dynamic", false, "dynamic"},
    };
    for (const auto& c : cases) {
        // One gain to -14 LUFS would take this peak 2.79 dB over the ceiling.
        Studio studio(Answers{.input_meter = meter_says("-20.310", "-3.520"),
                              .render = render_says(c.summary_type)});
        const auto result = studio.run("WAV", c.mode, "", -14, -1, "dynamic");
        ASSERT_EQ(result.return_code, 0);
        const bool noted = std::find(studio.messages.begin(), studio.messages.end(), note) !=
                           studio.messages.end();
        EXPECT_EQ(noted, c.noted) << c.mode << " " << c.summary_type;
        EXPECT_EQ(result.gain_used, c.gain_used) << c.mode << " " << c.summary_type;
    }
}

// The file's log record: the input's figures, the plan, each correction with
// its reason, the verdict, then ffmpeg's output of the kept render. The
// panel's lines are in it once each, in their order, but the progress lines.
TEST(Normalize, TheRecordTellsEachDecisionBeforeFfmpegsOutput) {
    const Actions quiet_mix = described(DESCRIPTION_24_BIT, meter_says("-20.000", "-3.000"));
    // What the fake ffmpeg says of each render.
    const std::string render_output =
        "Input #0, wav, from 'Song {Live}.wav':\nNormalization Type:   Linear\n";
    const std::string encoding =
        "--> Encoding Track 01.wav as MP3, 44100 Hz, stereo, 320 kbit/s.\n";
    const std::string quiet_mix_figures =
        "--> Analysis Result: Input -20.00 LUFS, Peak -3.00 dBTP\n--> Input range: LRA 6.8 LU\n";
    const std::string limited_plan =
        "--> Gain plan: limited, +4.00 dB to -16.00 LUFS, a limiter holding its true peak at "
        "-1.60 dBTP.\n--> Note: the limiter takes 2.50 dB off the highest peak of Track "
        "01.wav.\n" +
        encoding;
    const struct {
        const char* name;
        std::string mode, preset, handling;
        double lufs, tp;
        Answers answers;
        std::string record;
    } cases[] = {
        {"one render", "linear", "Cohesive", "limit", -14, -1, Answers{},
         "--> Analysis Result: Input -20.31 LUFS, Peak -9.52 dBTP\n--> Input range: LRA 6.8 LU\n"
         "--> Gain plan: Cohesive mastering, then linear, +6.31 dB to -14.00 LUFS, its true peak "
         "to -3.21 dBTP under the -1.0 dBTP ceiling.\n" +
             encoding +
             "--> Result: -14.02 LUFS, -1.21 dBTP (target -14.0 LUFS, -1.0 dBTP)\n"
             "--> ffmpeg's output of the render:\n" +
             render_output},
        {"limited, then raised", "linear", "", "limit", -16, -1.5,
         Answers{.input_meter = quiet_mix,
                 .first_result = meter_says("-16.300", "-1.600"),
                 .second_result = meter_says("-16.010", "-1.720")},
         quiet_mix_figures + limited_plan +
             "--> Correction: Track 01.wav measures -16.30 LUFS, -1.60 dBTP; rendering once "
             "more...\n"
             "--> Correction 1: the MP3 came out 0.30 LU under its aim of -16.00 LUFS; the gain "
             "is raised by 0.30 dB to 4.30 dB.\n"
             "--> Result: -16.01 LUFS, -1.72 dBTP (target -16.0 LUFS, -1.5 dBTP)\n"
             "--> ffmpeg's output of render 2 of 2, the one kept:\n" +
             render_output},
        {"limited, a peak let through", "linear", "", "limit", -16, -1.5,
         Answers{.input_meter = quiet_mix,
                 .first_result = meter_says("-16.000", "-1.400"),
                 .second_result = meter_says("-16.010", "-1.720")},
         quiet_mix_figures + limited_plan +
             "--> Correction: Track 01.wav measures -16.00 LUFS, -1.40 dBTP; rendering once "
             "more...\n"
             "--> Correction 1: the MP3's true peak stands 0.10 dB over the -1.5 dBTP ceiling; "
             "the limiter's ceiling is lowered by 0.20 dB to -1.80 dBTP.\n"
             "--> Result: -16.01 LUFS, -1.72 dBTP (target -16.0 LUFS, -1.5 dBTP)\n"
             "--> ffmpeg's output of render 2 of 2, the one kept:\n" +
             render_output},
        // The limiter takes at most 6 dB off: the gain stops 7.5 dB up.
        {"limited, raised to the most", "linear", "", "limit", -16, -1.5,
         Answers{.input_meter = quiet_mix,
                 .first_result = meter_says("-20.000", "-1.600"),
                 .second_result = meter_says("-16.010", "-1.720")},
         quiet_mix_figures + limited_plan +
             "--> Correction: Track 01.wav measures -20.00 LUFS, -1.60 dBTP; rendering once "
             "more...\n"
             "--> Correction 1: the MP3 came out 4.00 LU under its aim of -16.00 LUFS; the gain "
             "is raised by 3.50 dB to 7.50 dB, 0.50 dB short of its aim: the limiter takes the "
             "most it may.\n"
             "--> Result: -16.01 LUFS, -1.72 dBTP (target -16.0 LUFS, -1.5 dBTP)\n"
             "--> ffmpeg's output of render 2 of 2, the one kept:\n" +
             render_output},
        // The encoder's peak stands 2.11 dB over what it was given: the gain
        // to the target takes a limiter, that much under the ceiling.
        {"the encoder's peaks call for a limiter, twice", "linear", "", "limit", -14, -1,
         Answers{.first_result = meter_says("-14.300", "-1.100"),
                 .second_result = meter_says("-14.150", "-1.250"),
                 .third_result = meter_says("-14.020", "-1.300")},
         "--> Analysis Result: Input -20.31 LUFS, Peak -9.52 dBTP\n--> Input range: LRA 6.8 LU\n"
         "--> Gain plan: linear, +6.31 dB to -14.00 LUFS, its true peak to -3.21 dBTP under the "
         "-1.0 dBTP ceiling.\n" +
             encoding +
             "--> Correction: Track 01.wav measures -14.30 LUFS, -1.10 dBTP; rendering once "
             "more...\n"
             "--> Correction 1: the MP3 came out 0.30 LU under its aim of -14.00 LUFS and its "
             "true peak of -1.10 dBTP stands 2.11 dB over what the encoder was given; a limiter "
             "now holds its true peak at -3.21 dBTP, the gain is raised by 0.30 dB to 6.61 dB.\n"
             "--> Correction: Track 01.wav measures -14.15 LUFS, -1.25 dBTP; rendering once "
             "more...\n"
             "--> Correction 2: the MP3 came out 0.15 LU under its aim of -14.00 LUFS; the gain "
             "is raised by 0.15 dB to 6.76 dB.\n"
             "--> Result: -14.02 LUFS, -1.30 dBTP (target -14.0 LUFS, -1.0 dBTP)\n"
             "--> ffmpeg's output of render 3 of 3, the one kept:\n" +
             render_output},
        {"lowered, then brought to the ceiling", "linear", "", "lower", -14, -1,
         Answers{.input_meter = quiet_mix,
                 .first_result = meter_says("-18.020", "-1.300"),
                 .second_result = meter_says("-17.720", "-1.010")},
         quiet_mix_figures +
             "--> Gain plan: lowered, +2.00 dB to -18.00 LUFS, its true peak to the -1.0 dBTP "
             "ceiling.\n"
             "--> Note: the true-peak ceiling held the gain of Track 01.wav back by 4.00 dB; it "
             "ends below the target loudness.\n" +
             encoding +
             "--> Correction: Track 01.wav measures -18.02 LUFS, -1.30 dBTP; rendering once "
             "more...\n"
             "--> Correction 1: the MP3's true peak stands 0.30 dB under the -1.0 dBTP ceiling; "
             "the gain is raised by 0.30 dB to 2.30 dB.\n"
             "--> Result: -17.72 LUFS, -1.01 dBTP (target -14.0 LUFS, -1.0 dBTP)\n"
             "--> Warning: Track 01.wav is off target: its loudness misses by -3.72 LU.\n"
             "--> ffmpeg's output of render 2 of 2, the one kept:\n" +
             render_output},
        // loudnorm's own resampler let a crest over the ceiling: told a
        // lower one, it stays dynamic.
        {"dynamic where one gain would pass the ceiling", "linear", "", "dynamic", -14, -1,
         Answers{.input_meter = quiet_mix,
                 .render = render_says("Dynamic"),
                 .first_result = meter_says("-14.020", "-0.930")},
         quiet_mix_figures +
             "--> Gain plan: dynamic, loudnorm aiming at -14.00 LUFS under -1.00 dBTP, with one "
             "gain where the ceiling allows it.\n" +
             encoding +
             "--> Correction: Track 01.wav measures -14.02 LUFS, -0.93 dBTP; rendering once "
             "more...\n"
             "--> Correction 1: the MP3 came out 0.02 LU under its aim of -14.00 LUFS and its "
             "true peak stands 0.07 dB over the -1.0 dBTP ceiling; loudnorm's target is moved by "
             "+0.02 LU to -13.98 LUFS, loudnorm is told to hold its peaks at -1.17 dBTP, its gain "
             "stays dynamic.\n"
             "--> Note: the true-peak ceiling did not allow one linear gain for Track 01.wav; "
             "loudnorm used dynamic normalization.\n"
             "--> Result: -14.00 LUFS, -1.10 dBTP (target -14.0 LUFS, -1.0 dBTP)\n"
             "--> ffmpeg's output of render 2 of 2, the one kept:\n" +
             render_output},
        // Dynamic mode measures nothing before loudnorm does, and the
        // correction that came out worse is said.
        {"dynamic, corrected in vain", "dynamic", "", "limit", -14, -1,
         Answers{.first_result = meter_says("-14.450", "-2.000"),
                 .second_result = meter_says("-14.600", "-1.600")},
         "--> Gain plan: dynamic, loudnorm aiming at -14.00 LUFS under -1.00 dBTP; it measures "
         "the input itself.\n" +
             encoding +
             "--> Correction: Track 01.wav measures -14.45 LUFS; rendering once more with the "
             "target moved by +0.45 LU...\n"
             "--> Correction 1: the MP3 came out 0.45 LU under its aim of -14.00 LUFS; "
             "loudnorm's target is moved by +0.45 LU to -13.55 LUFS.\n"
             "--> Kept the first render of Track 01.wav, which came closer.\n"
             "--> Result: -14.45 LUFS, -2.00 dBTP (target -14.0 LUFS, -1.0 dBTP)\n"
             "--> ffmpeg's output of render 1 of 2, the one kept:\n" +
             render_output},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Studio studio(c.answers);
        const auto result = studio.run("MP3", c.mode, c.preset, c.lufs, c.tp, c.handling);
        ASSERT_EQ(result.return_code, 0) << result.text;
        // The verdict, limit by limit, stands before ffmpeg's output; its
        // figures are the meter's, read elsewhere.
        const std::regex verdict_lines("--> Levels: [^\n]*\n--> Limits of Custom: [^\n]*\n");
        std::smatch verdict;
        ASSERT_TRUE(std::regex_search(result.text, verdict, verdict_lines)) << result.text;
        EXPECT_LT(static_cast<std::size_t>(verdict.position(0)),
                  result.text.find("--> ffmpeg's output of "));
        EXPECT_EQ(std::regex_replace(result.text, verdict_lines, ""), c.record);
        std::size_t at = 0;
        for (const auto& message : studio.messages) {
            if (message.starts_with("--> Phase ") || message.starts_with("--> Checking ")) continue;
            const auto found = result.text.find(message, at);
            ASSERT_NE(found, std::string::npos)
                << "not in the record, or out of order: " << message;
            EXPECT_EQ(result.text.find(message, found + message.size()), std::string::npos)
                << "twice in the record: " << message;
            at = found + message.size();
        }
    }
}
// A short input that fades is where loudnorm's 3 s window goes wrong, in
// both modes; the gain then comes from the meter, held under the ceiling.
TEST(Normalize, ShortInputGetsOneGainOfItsOwn) {
    const std::string held_back =
        "--> Note: the true-peak ceiling held the gain of Track 01.wav back by 12.90 dB; it ends "
        "below the target loudness.\n";
    const struct {
        const char* name;
        std::string mode;
        std::string handling;
        Actions input_meter;
        std::string filter;
        std::string gain_used;
        std::string note;  // after the phase line, if any
    } cases[] = {
        {"linear", "linear", "limit", meter_says("-17.100", "-5.000"), "volume=1.100dB", "linear",
         ""},
        {"dynamic", "dynamic", "limit", meter_says("-17.100", "-5.000"), "volume=1.100dB", "linear",
         ""},
        {"louder than the target", "linear", "limit", meter_says("-9.250", "-0.500"),
         "volume=-6.750dB", "linear", ""},
        {"limited", "dynamic", "limit", meter_says("-17.100", "-0.600"),
         "volume=1.100dB,aresample=192000:resampler=soxr:precision=20,alimiter=limit=0.831764:"
         "attack=5:release=50:"
         "level=disabled:latency=1,aresample=48000:resampler=soxr:precision=20",
         "limited", "--> Note: the limiter takes 2.00 dB off the highest peak of Track 01.wav.\n"},
        // Held back, the result stays 12.9 LU under the target; no correction
        // may lift it over the ceiling. loudnorm cannot take a short input,
        // so dynamic handling holds it back too.
        {"held back", "dynamic", "lower", meter_says("-30.400", "-3.000"), "volume=1.500dB",
         "lowered", held_back},
        {"held back instead of dynamic", "linear", "dynamic", meter_says("-30.400", "-3.000"),
         "volume=1.500dB", "lowered", held_back},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Actions result = c.gain_used == "lowered" ? meter_says("-28.900", "-1.500")
                                                        : meter_says("-16.000", "-1.700");
        Studio studio(Answers{.input_meter = c.input_meter, .first_result = result}, PROBE_SHORT);
        const auto outcome = studio.run("MP3", c.mode, "Punchy", -16, -1.5, c.handling);
        ASSERT_EQ(outcome.return_code, 0) << outcome.text;
        EXPECT_EQ(outcome.gain_used, c.gain_used);
        // A file held back by its peaks misses its target, and says so: a
        // check of it fails.
        EXPECT_EQ(outcome.off_target, c.gain_used == "lowered") << outcome.text;
        const auto calls = studio.work_calls();
        ASSERT_EQ(calls.size(), 3u) << "meter, render, meter";
        EXPECT_EQ(filter_of(calls[0]), PUNCHY);
        EXPECT_EQ(filter_of(calls[1]), PUNCHY + "," + c.filter);
        const std::string gain = c.filter.substr(
            c.filter.find("volume=") + 7, c.filter.find("dB") - c.filter.find("volume=") - 5);
        EXPECT_EQ(studio.messages.at(2), "--> Phase 2/2: Applying Punchy + " + gain +
                                             " of gain (Track 01.wav is shorter than 3 s)...\n");
        EXPECT_EQ(studio.messages.at(3),
                  c.note.empty()
                      ? "--> Encoding Track 01.wav as MP3, 48000 Hz, stereo, 320 kbit/s.\n"
                      : c.note);
    }
}

// A limited render holds its peaks 0.1 dB under the ceiling; where the
// limiter lets a peak through, the second render lowers its ceiling by as
// much, and by the loudness miss moves the gain.
TEST(Normalize, LimitedRenderCorrectsItsOwnOvershoot) {
    const struct {
        const char* name;
        Actions first_result;
        std::string second_limit;  // "": no second render
        std::string second_gain;
        std::string kept;
    } cases[] = {
        {"under the margin", meter_says("-16.020", "-1.590"), "", "", "RENDERED"},
        {"a peak let through", meter_says("-16.000", "-1.400"), "0.812831", "volume=4.000dB",
         "SECOND"},
        {"too quiet", meter_says("-16.300", "-1.600"), "0.831764", "volume=4.300dB", "SECOND"},
        // More gain, but the limiter's ceiling never rises past the margin:
        // a peak well under it is no licence to let the next one through.
        {"too quiet, its peak well under", meter_says("-16.300", "-2.500"), "0.831764",
         "volume=4.300dB", "SECOND"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One gain to -16 LUFS would take this peak 2.5 dB over the ceiling.
        Studio studio(
            Answers{.input_meter = described(DESCRIPTION_24_BIT, meter_says("-20.000", "-3.000")),
                    .first_result = c.first_result,
                    .second_render = render_says("", "SECOND"),
                    .second_result = meter_says("-16.010", "-1.720")});
        const auto result = studio.run("WAV", "linear", "", -16, -1.5, "limit");
        ASSERT_EQ(result.return_code, 0) << result.text;
        EXPECT_EQ(result.gain_used, "limited");
        const auto calls = studio.work_calls();
        const std::string first = filter_of(calls.at(1));
        EXPECT_NE(first.find("volume=4.000dB,aresample=176400:resampler=soxr:precision=20,alimiter="
                             "limit=0.831764:"),
                  std::string::npos)
            << first;
        ASSERT_EQ(calls.size(), c.second_limit.empty() ? 3u : 5u) << "meter, render, meter";
        if (!c.second_limit.empty()) {
            const std::string second = filter_of(calls[3]);
            EXPECT_NE(second.find(c.second_gain +
                                  ",aresample=176400:resampler=soxr:precision=20,alimiter=limit=" +
                                  c.second_limit + ":"),
                      std::string::npos)
                << second;
        }
        EXPECT_EQ(read_file(studio.output(".wav")), c.kept);
        EXPECT_FALSE(result.off_target) << result.text;
    }
}

// The limiter takes at most 6 dB off the highest peak; a too quiet first
// render is not rendered again with more, and the file says how far under
// the target it ends.
TEST(Normalize, TheCorrectionLimitsNoMoreThanSixDecibels) {
    // One gain to -12 LUFS would take this peak 9 dB over the ceiling: 6 dB
    // are limited, the gain is 3 dB lower.
    Studio studio(
        Answers{.input_meter = described(DESCRIPTION_24_BIT, meter_says("-20.000", "0.000")),
                .first_result = meter_says("-15.400", "-1.600")});
    const auto result = studio.run("WAV", "linear", "", -12, -1.0, "limit");
    ASSERT_EQ(result.return_code, 0) << result.text;
    EXPECT_EQ(result.gain_used, "limited");
    const auto calls = studio.work_calls();
    ASSERT_EQ(calls.size(), 3u) << "meter, render, meter: no second render";
    EXPECT_NE(filter_of(calls[1]).find(
                  "volume=5.000dB,aresample=176400:resampler=soxr:precision=20,alimiter="),
              std::string::npos)
        << filter_of(calls[1]);
    EXPECT_NE(std::find(studio.messages.begin(), studio.messages.end(),
                        "--> Note: after limiting, Track 01.wav ends 0.40 LU under its aim of "
                        "-15.00 LUFS.\n"),
              studio.messages.end())
        << ::testing::PrintToString(studio.messages);
    EXPECT_TRUE(result.off_target) << "3.40 LU under the target";
}

// With dynamic handling, loudnorm falls back to dynamic gain where one gain
// would break the ceiling; the correction of such a file must stay dynamic,
// or its moved target could let one gain carry the peaks over the ceiling.
// loudnorm finds its peaks by a resampler of its own, which can leave a
// crest over the ceiling as the meter finds it: the correction tells it a
// ceiling that much lower, and the limiter's margin more; a render under
// the ceiling keeps it.
TEST(Normalize, ADynamicFallbacksCorrectionStaysDynamicAndUnderTheCeiling) {
    const struct {
        const char* name;
        const char* first_loudness;
        const char* first_peak;
        std::string second;  // the start of the correction's loudnorm
    } cases[] = {
        {"short, under the ceiling", "-14.450", "-1.300", "loudnorm=I=-13.55:TP=-1.0:"},
        {"short, at the ceiling", "-14.450", "-1.030", "loudnorm=I=-13.55:TP=-1.07:"},
        {"on target, over the ceiling", "-14.020", "-0.930", "loudnorm=I=-13.98:TP=-1.17:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Studio studio(
            Answers{.input_meter = described(DESCRIPTION_24_BIT, meter_says("-20.000", "-3.000")),
                    .render = render_says("Dynamic"),
                    .first_result = meter_says(c.first_loudness, c.first_peak)});
        const auto result = studio.run("MP3", "linear", "", -14, -1.0, "dynamic");
        ASSERT_EQ(result.return_code, 0) << result.text;
        const auto calls = studio.work_calls();
        ASSERT_EQ(calls.size(), 5u) << "meter, render, meter, and the correction";
        EXPECT_NE(filter_of(calls[1]).find("loudnorm=I=-14.0:TP=-1.0:"), std::string::npos);
        EXPECT_NE(filter_of(calls[1]).find(":linear=true:"), std::string::npos);
        const std::string second = filter_of(calls[3]);
        EXPECT_NE(second.find(c.second), std::string::npos) << second;
        EXPECT_NE(second.find(":linear=false:"), std::string::npos) << second;
        EXPECT_EQ(result.gain_used, "dynamic");
        EXPECT_EQ(result.output_loudness->integrated_lufs, -14.0) << "the correction is kept";
    }
}

// A lowered render aims its peak at the ceiling: one that lands over it is
// lowered again, a little under it, as the encoder moves the peak at the
// next gain; one that lands well under it is raised to it. Held back, it
// misses its target, which its verdict says.
TEST(Normalize, ALoweredRenderIsBroughtToTheCeiling) {
    const struct {
        const char* name;
        const char* first_peak;
        std::string second_filter;  // "": no second render
        const char* second_loudness = "";
    } cases[] = {
        {"well under", "-1.300", "volume=2.300dB", "-17.720"},
        {"over", "-0.800", "volume=1.750dB", "-18.190"},
        {"near enough", "-1.080", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One gain to -14 LUFS would take this peak 4 dB over the ceiling.
        Studio studio(
            Answers{.input_meter = described(DESCRIPTION_24_BIT, meter_says("-20.000", "-3.000")),
                    .first_result = meter_says("-18.020", c.first_peak),
                    .second_result = meter_says(c.second_loudness, "-1.010")});
        const auto result = studio.run("MP3", "linear", "", -14, -1.0, "lower");
        ASSERT_EQ(result.return_code, 0) << result.text;
        EXPECT_EQ(result.gain_used, "lowered");
        const auto calls = studio.work_calls();
        EXPECT_EQ(filter_of(calls.at(1)), "volume=2.000dB");
        ASSERT_EQ(calls.size(), c.second_filter.empty() ? 3u : 5u);
        if (!c.second_filter.empty()) {
            EXPECT_EQ(filter_of(calls[3]), c.second_filter);
            EXPECT_EQ(read_file(studio.output(".mp3")), "SECOND");
        }
        EXPECT_TRUE(result.off_target) << result.text;
        EXPECT_NE(result.text.find("is off target: its loudness misses by -"), std::string::npos)
            << result.text;
        EXPECT_EQ(result.text.find("over the ceiling"), std::string::npos) << result.text;
    }
}

// What the check of the finished file refuses: a file shorter than its
// input, one ffmpeg could not write whole although it exited with 0, and a
// peak over the ceiling that no correction took away.
TEST(Normalize, TheFinishedFileIsCheckedBeforeItReplacesTheOldOutput) {
    const std::string no_space =
        "[out#0/mp3 @ 0x5581] Error writing trailer: No space left on device\n";
    const struct {
        const char* name;
        Answers answers;
        std::size_t calls;  // of ffmpeg: none after a failure, no second render
        std::string error;  // the result's last line; "" for a file that is kept
        bool off_target = false;
        std::string kept = "RENDERED";
    } cases[] = {
        {"decodes to half its input",
         {.first_result = meter_says("-14.020", "-1.210", "6.800", "00:00:05.00")},
         3,
         "Error: the output of Track 01.wav came out truncated: 5.00 s of 10.00 s were "
         "written.\n"},
        {"no space, and ffmpeg exits with 0",
         {.render = {"output", "HALF", "err", escaped(no_space)}},
         2,
         "Error: could not write the output of Track 01.wav: no space left on device.\n"},
        {"the trailer not written, and ffmpeg exits with 0",
         {.render = {"output", "HALF", "err",
                     escaped("[out#0/mp3 @ 0x5581] Error writing trailer: Input/output error\n")}},
         2,
         "Error: could not write the output of Track 01.wav: ffmpeg could not write the whole "
         "file.\n"},
        // The limiter's renders that follow come out no better: each is
        // corrected from the last while both stand over the ceiling.
        {"a peak 0.4 dB over the ceiling",
         {.first_result = meter_says("-14.020", "-0.600"),
          .second_result = meter_says("-14.020", "-0.600"),
          .third_result = meter_says("-14.020", "-0.600")},
         7,
         "",
         true},
        // The ceiling is judged as it is shown: a peak that shows at it holds
        // it, one a hundredth over is corrected until it holds.
        {"a peak that shows at the ceiling",
         {.first_result = meter_says("-14.020", "-0.996")},
         3,
         ""},
        {"a peak a hundredth over the ceiling",
         {.first_result = meter_says("-14.020", "-0.990"),
          .second_result = meter_says("-14.020", "-1.060")},
         5,
         "",
         false,
         "SECOND"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Studio studio(c.answers);
        write_file(studio.output(".mp3"), "OLD");
        const auto result = studio.run("MP3", "linear", "");
        EXPECT_EQ(studio.work_calls().size(), c.calls);
        if (!c.error.empty()) {
            EXPECT_EQ(result.return_code, -1);
            EXPECT_TRUE(result.text.ends_with(c.error)) << result.text;
            EXPECT_EQ(read_file(studio.output(".mp3")), "OLD");
            EXPECT_EQ(studio.files_in_music(), 2u) << "the input and the old output";
            continue;
        }
        ASSERT_EQ(result.return_code, 0) << result.text;
        EXPECT_EQ(read_file(studio.output(".mp3")), c.kept);
        EXPECT_EQ(result.off_target, c.off_target) << result.text;
        // Whatever carries the peak over, the limiter takes it back under:
        // the full gain is kept.
        if (c.kept == "SECOND") {
            EXPECT_NE(filter_of(studio.work_calls().at(3)).find("alimiter=limit="),
                      std::string::npos)
                << filter_of(studio.work_calls().at(3));
        }
        const std::string warning =
            "--> Warning: Track 01.wav is off target: its true peak is 0.40 dB over the "
            "ceiling.\n";
        EXPECT_EQ(result.text.find(warning) != std::string::npos, c.off_target) << result.text;
    }
}

// A file within the tolerance of its target, under the ceiling and without
// mastering, is left at its level: in its own format a copy of its bytes,
// with no render at all; in another format converted without gain and
// checked, never corrected towards the target.
TEST(Normalize, AFileAlreadyOnTargetIsLeftAtItsLevel) {
    const Actions within_tolerance = described(DESCRIPTION_24_BIT, meter_says("-16.200", "-3.000"));
    const struct {
        const char* name;
        std::string format, mode, preset;
        Actions input_meter;
        const char* first_result;  // a converted file's miss is its encoder's, not corrected
        std::string on_target;     // "": brought to the target as ever
        std::size_t calls;         // of ffmpeg, but the dynamic mode's scan
        // An album's track is judged by the album's gain, not by its own
        // distance from the target.
        std::optional<double> album_gain_db;
    } cases[] = {
        {"own format", "WAV", "linear", "", within_tolerance, "", "copied", 1, {}},
        {"own format, dynamic", "WAV", "dynamic", "", within_tolerance, "", "copied", 1, {}},
        {"another format", "MP3", "linear", "", within_tolerance, "-16.450", "converted", 3, {}},
        {"mastered", "WAV", "linear", "Punchy", within_tolerance, "-16.020", "", 3, {}},
        {"too far",
         "WAV",
         "linear",
         "",
         described(DESCRIPTION_24_BIT, meter_says("-16.600", "-3.000")),
         "-16.020",
         "",
         3,
         {}},
        {"its peak over the ceiling",
         "WAV",
         "linear",
         "",
         described(DESCRIPTION_24_BIT, meter_says("-16.200", "-1.300")),
         "-16.020",
         "",
         3,
         {}},
        {"near, in an album whose gain is 3 dB", "WAV", "linear", "", within_tolerance, "-13.200",
         "", 3, 3.0},
        {"far, in an album whose gain is 0.2 dB", "WAV", "linear", "",
         described(DESCRIPTION_24_BIT, meter_says("-18.000", "-3.000")), "", "copied", 1, 0.2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Studio studio(Answers{.input_meter = c.input_meter,
                              .first_result = meter_says(c.first_result, "-3.100")});
        const std::string extension = constants::output_extension_for_format(c.format);
        const std::string output =
            (studio.music / "Sub" / ("Track 01-Normalized" + extension)).string();
        studio.dynamic = c.mode == "dynamic";
        const auto result =
            studio.processor.normalize(studio.input, output, audio::custom_spec(-16, -1.5),
                                       *constants::codec_for_format(c.format), {}, c.mode, c.format,
                                       c.preset, "limit", nullptr, c.album_gain_db, 0.5);
        ASSERT_EQ(result.return_code, 0) << result.text;
        EXPECT_EQ(result.on_target, c.on_target);
        const auto calls = studio.work_calls();
        EXPECT_EQ(calls.size(), c.calls);
        EXPECT_TRUE(fs::is_directory(studio.music / "Sub")) << "the output's folder is made";
        if (c.on_target == "copied") {
            EXPECT_EQ(read_file(output), "INPUT");
            EXPECT_EQ(result.output_loudness, result.input_loudness);
            ASSERT_TRUE(result.input_loudness);
            EXPECT_EQ(studio.messages.back(),
                      "--> Result: " + format_fixed(result.input_loudness->integrated_lufs, 2) +
                          " LUFS, -3.00 dBTP (target -16.0 LUFS, -1.5 dBTP)\n");
        } else {
            EXPECT_EQ(read_file(output), "RENDERED");
        }
        if (c.on_target == "converted") {
            EXPECT_EQ(filter_of(calls.at(1)), "volume=0.000dB");
            EXPECT_FALSE(result.off_target) << "within 0.5 LU of where it was";
            EXPECT_EQ(result.gain_used, "");
        }
        const bool said =
            std::any_of(studio.messages.begin(), studio.messages.end(),
                        [](const auto& m) { return m.starts_with("--> On target: "); });
        EXPECT_EQ(said, !c.on_target.empty());
        EXPECT_FALSE(fs::exists(studio.music / "Sub" / ("Track 01-Normalized.temp" + extension)));
    }
}

// The user's filters change the sound, so a file within the tolerance of its
// target is no copy of its own output with them, nor converted without gain:
// it is brought to the target through them as any other file is.
TEST(Normalize, AFileOnTargetWithUserFiltersIsRenderedThroughThem) {
    const struct {
        const char* format;
        UserFilters filters;
    } cases[] = {
        {"WAV", {"highpass=f=80", ""}},
        {"WAV", {"", "afade=t=out:st=8:d=2"}},
        {"MP3", {"highpass=f=80", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + c.filters.before + c.filters.after);
        Studio studio(
            Answers{.input_meter = described(DESCRIPTION_24_BIT, meter_says("-16.200", "-3.000")),
                    .first_result = meter_says("-16.020", "-3.100")});
        studio.processor.user_filters = c.filters;
        const std::string output = studio.output(constants::output_extension_for_format(c.format));
        const auto result =
            studio.processor.normalize(studio.input, output, audio::custom_spec(-16, -1.5),
                                       *constants::codec_for_format(c.format), {}, "linear",
                                       c.format, "", "limit", nullptr, {}, 0.5);
        ASSERT_EQ(result.return_code, 0) << result.text;
        EXPECT_EQ(result.on_target, "");
        EXPECT_EQ(read_file(output), "RENDERED");
        const auto calls = studio.work_calls();
        ASSERT_GE(calls.size(), 2u);
        EXPECT_NE(filter_of(calls.at(1)).find(c.filters.before + c.filters.after),
                  std::string::npos)
            << filter_of(calls.at(1));
        EXPECT_TRUE(std::none_of(studio.messages.begin(), studio.messages.end(),
                                 [](const auto& m) { return m.starts_with("--> On target: "); }));
    }
}

// A dual-mono specification counts a mono output 3 dB louder, as a player
// plays it on both loudspeakers: a stereo input mixed to mono is judged and
// aimed at as the mono file it becomes, kept in stereo as stereo.
TEST(Normalize, ADualMonoSpecificationCountsTheChannelsWrittenNotTheInputs) {
    const auto podcast = *find_spec(builtin_specs(), "apple-podcasts");
    const struct {
        int channels;  // chosen; 0 keeps the input's two
        const char* gain;
        const char* result;
    } cases[] = {
        {1, "volume=1.300dB",
         "--> Result: -16.00 LUFS as dual mono, -3.10 dBTP (target -16.0 LUFS, -1.0 dBTP)\n"},
        {0, "volume=4.310dB",
         "--> Result: -16.00 LUFS, -3.10 dBTP (target -16.0 LUFS, -1.0 dBTP)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.channels);
        // The meter reads the mono output -19.01 LUFS; a stereo one -16.
        Studio studio(
            Answers{.first_result = meter_says(c.channels == 1 ? "-19.010" : "-16.000", "-3.100")});
        OutputEncoding encoding;
        encoding.channels = c.channels;
        const auto result =
            studio.processor.normalize(studio.input, studio.output(".wav"), podcast, "pcm_s24le",
                                       encoding, "linear", "WAV", "", "limit", nullptr, {}, 0);
        ASSERT_EQ(result.return_code, 0) << result.text;
        const auto calls = studio.work_calls();
        const auto render = std::find_if(calls.begin(), calls.end(), [](const auto& call) {
            return std::find(call.begin(), call.end(), "-y") != call.end();
        });
        ASSERT_NE(render, calls.end());
        EXPECT_NE(filter_of(*render).find(c.gain), std::string::npos) << filter_of(*render);
        const auto said = [&](const std::string& message) {
            return std::find(studio.messages.begin(), studio.messages.end(), message) !=
                   studio.messages.end();
        };
        EXPECT_TRUE(said(c.result));
        EXPECT_TRUE(said("--> Limits of Apple Podcasts: target, ceiling hold.\n"));
        EXPECT_FALSE(result.off_target);
    }
}

TEST(Normalize, TooShortToMeasureFailsInBothModes) {
    for (const std::string mode : {"linear", "dynamic"}) {
        Studio studio(Answers{.input_meter = unmeasurable_says("01.09")}, PROBE_SHORT);
        const auto result = studio.run("WAV", mode, "");
        EXPECT_EQ(result, (ProcessResult{-1,
                                         "Error: Track 01.wav is silent or too short to "
                                         "measure its loudness."}))
            << mode;
        EXPECT_EQ(studio.work_calls().size(), 1u);
        EXPECT_FALSE(fs::exists(studio.output(".wav")));
    }
}

// The finished file misses; a second render from the input with the target
// moved by the miss, and the closer of the two is kept.
TEST(Normalize, OneCorrectionWhenItBringsTheFileCloser) {
    const struct {
        const char* name;
        std::string mode;
        Actions first_result;
        Actions second_result;
        std::string second_filter;  // empty: no second render
        std::string kept;
    } cases[] = {
        {"lossy drift, linear", "linear", meter_says("-13.700", "-1.500"),
         meter_says("-14.010", "-1.800"), "volume=6.010dB", "SECOND"},
        {"dynamic too quiet", "dynamic", meter_says("-14.450", "-2.000"),
         meter_says("-14.050", "-1.600"), "loudnorm=I=-13.55:TP=-1.0:print_format=summary",
         "SECOND"},
        {"the second came out worse", "dynamic", meter_says("-14.450", "-2.000"),
         meter_says("-14.600", "-1.600"), "loudnorm=I=-13.55:TP=-1.0:print_format=summary",
         "RENDERED"},
        {"the second breaks the ceiling", "dynamic", meter_says("-14.450", "-2.000"),
         meter_says("-14.000", "-0.500"), "loudnorm=I=-13.55:TP=-1.0:print_format=summary",
         "RENDERED"},
        // The encoder's peak stands 2.11 dB over what it was given (-9.52
        // dBTP and 6.31 dB of gain): the gain to the target would take it
        // over the ceiling, so the limiter holds it that much under.
        {"moving it would break the ceiling", "linear", meter_says("-14.300", "-1.100"),
         meter_says("-14.020", "-1.150"),
         "volume=6.610dB,aresample=176400:resampler=soxr:precision=20,alimiter=limit=0.691035:"
         "attack=5:release=50:"
         "level=disabled:latency=1,aresample=44100:resampler=soxr:precision=20",
         "SECOND"},
        {"close enough", "linear", meter_says("-14.090", "-1.300"), {}, "", "RENDERED"},
        {"nothing to measure", "dynamic", meter_says("-70.000", "-inf"), {}, "", "RENDERED"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Studio studio(Answers{.first_result = c.first_result, .second_result = c.second_result});
        const auto result = studio.run("MP3", c.mode, "");
        ASSERT_EQ(result.return_code, 0) << result.text;
        const auto calls = studio.work_calls();
        const std::size_t first_calls = c.mode == "linear" ? 3 : 2;
        ASSERT_EQ(calls.size(), first_calls + (c.second_filter.empty() ? 0 : 2));
        if (!c.second_filter.empty()) {
            EXPECT_EQ(filter_of(calls[first_calls]), c.second_filter);
            EXPECT_EQ(calls[first_calls].back(), studio.second_temp(".mp3"));
            EXPECT_EQ(calls[first_calls + 1], meter_call(studio.second_temp(".mp3"), ""));
        }
        EXPECT_EQ(read_file(studio.output(".mp3")), c.kept);
        EXPECT_EQ(studio.files_in_music(), 2u) << "no temporary file is left";
        const Actions& kept_meter = c.kept == "SECOND" ? c.second_result : c.first_result;
        if (result.output_loudness->measurable()) {
            EXPECT_NE(kept_meter.at(1).find(
                          "I=" + format_fixed(result.output_loudness->integrated_lufs, 3)),
                      std::string::npos)
                << "the figures of the kept file are reported";
        }
    }
}

// What a display of progress hears of a normalization: each step as it
// begins, and how far each FFmpeg program has got through a sound of what
// length, the meter's quiet runs too; a correction renders and checks once
// more.
TEST(Normalize, TellsItsStepsAndHowFarEachProgramGot) {
    using Step = WorkProgress::Step;
    const struct {
        const char* name;
        std::string mode;
        Actions first_result;
        std::vector<Step> steps;
    } cases[] = {
        {"linear",
         "linear",
         meter_says("-14.090", "-1.300"),
         {Step::measuring, Step::rendering, Step::checking}},
        {"linear with a correction",
         "linear",
         meter_says("-13.700", "-1.500"),
         {Step::measuring, Step::rendering, Step::checking, Step::rendering, Step::checking}},
        {"dynamic",
         "dynamic",
         meter_says("-14.090", "-1.300"),
         {Step::measuring, Step::rendering, Step::checking}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Studio studio(Answers{.first_result = c.first_result,
                              .second_result = meter_says("-14.010", "-1.800")});
        std::vector<WorkProgress> reports;
        studio.processor.progress_callback = [&](const WorkProgress& progress) {
            reports.push_back(progress);
        };
        ASSERT_EQ(studio.run("MP3", c.mode, "").return_code, 0);
        std::vector<Step> steps;
        for (const auto& report : reports)
            if (!report.done_seconds && !report.length_seconds) steps.push_back(report.step);
        EXPECT_EQ(steps, c.steps);
        // The input's description and progress line, the result's progress line.
        if (c.mode == "linear") {
            EXPECT_NE(std::ranges::find(reports, WorkProgress{Step::measuring, 10.0, 9.995}),
                      reports.end());
        }
        EXPECT_NE(std::ranges::find(reports, WorkProgress{Step::checking, 10.0, std::nullopt}),
                  reports.end());
    }
}

// A lossy encoder moves the loudness again with each gain: while the best
// render so far still misses, and each comes closer, it is corrected once
// more (three renders at most); the closest is kept. How close it came is
// the engine's aim, not a verdict: one that still misses by 0.23 LU is done
// within Custom's ±0.5 LU, as a check of it passes.
TEST(Normalize, ASecondCorrectionWhereTheFirstStillMisses) {
    const struct {
        const char* name;
        Actions second_result, third_result;
        std::string third_filter;  // empty: no third render
        std::string kept, said;
        bool off_target = false;
    } cases[] = {
        {"the second still misses", meter_says("-14.150", "-1.800"),
         meter_says("-14.020", "-1.700"), "volume=6.160dB", "THIRD", ""},
        {"the third came out worse", meter_says("-14.150", "-1.800"),
         meter_says("-14.300", "-1.700"), "volume=6.160dB", "SECOND",
         "--> Kept render 2 of Track 01.wav, which came closer.\n"},
        {"the third misses still", meter_says("-14.150", "-1.800"), meter_says("-14.120", "-1.700"),
         "volume=6.160dB", "THIRD", ""},
        {"the second is close enough", meter_says("-14.050", "-1.800"), {}, "", "SECOND", ""},
        {"every render misses by more than 0.2 LU", meter_says("-14.260", "-1.800"),
         meter_says("-14.230", "-1.700"), "volume=6.270dB", "THIRD", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Studio studio(Answers{.first_result = meter_says("-13.700", "-1.500"),
                              .second_result = c.second_result,
                              .third_result = c.third_result});
        const auto result = studio.run("MP3", "linear", "");
        ASSERT_EQ(result.return_code, 0) << result.text;
        const auto calls = studio.work_calls();
        ASSERT_EQ(calls.size(), c.third_filter.empty() ? 5u : 7u);
        EXPECT_EQ(filter_of(calls[3]), "volume=6.010dB");
        if (!c.third_filter.empty()) {
            EXPECT_EQ(filter_of(calls[5]), c.third_filter);
        }
        EXPECT_EQ(read_file(studio.output(".mp3")), c.kept);
        EXPECT_EQ(studio.files_in_music(), 2u) << "no temporary file is left";
        const bool said = std::find(studio.messages.begin(), studio.messages.end(), c.said) !=
                          studio.messages.end();
        EXPECT_EQ(said, !c.said.empty());
        EXPECT_EQ(result.off_target, c.off_target);
    }
}

// loudnorm takes targets from -70 to -5 LUFS and fails on any other; a
// correction that would move the target past either end is not rendered, and
// the file is reported off target rather than failed.
TEST(Normalize, NoCorrectionOutsideTheTargetsLoudnormTakes) {
    const struct {
        double target;
        const char* first_result;  // 0.7 LU off, on the side that moves past the end
    } cases[] = {{-5.0, "-5.700"}, {-70.0, "-69.300"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        Studio studio(Answers{.first_result = meter_says(c.first_result, "-12.000")});
        const auto result = studio.run("FLAC", "dynamic", "", c.target, -1.0);
        ASSERT_EQ(result.return_code, 0) << result.text;
        EXPECT_EQ(studio.work_calls().size(), 2u) << "the scan and the one render";
        EXPECT_TRUE(result.off_target);
        EXPECT_NE(result.text.find("is off target: its loudness misses by "), std::string::npos)
            << result.text;
    }
}

// Whatever fails after the first render (a cancel kills the child that runs
// at that moment) leaves the old output as it was and no temporary file.
TEST(Normalize, FailureAtAnyLaterStepKeepsTheOldOutput) {
    const Actions fails{"err", "Killed\\n", "exit", "137"};
    const Actions misses = meter_says("-13.500", "-2.000");
    const struct {
        const char* name;
        Answers answers;
    } cases[] = {
        {"metering the result", {.first_result = fails}},
        {"the correcting render",
         {.first_result = misses, .second_render = {"output", "HALF", "exit", "137"}}},
        {"metering the corrected file", {.first_result = misses, .second_result = fails}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Studio studio(c.answers);
        write_file(studio.output(".ogg"), "OLD");
        const auto result = studio.run("OGG", "linear", "");
        EXPECT_EQ(result.return_code, 137);
        EXPECT_EQ(read_file(studio.output(".ogg")), "OLD");
        EXPECT_EQ(studio.files_in_music(), 2u) << "the input and the old output";
        EXPECT_FALSE(result.output_loudness);
    }
}

TEST(Normalize, ReplacesAnExistingOutputAndAStaleTemporaryFile) {
    Studio studio(Answers{.render = {"output", "NEW"}});
    write_file(studio.output(".mp3"), "OLD");
    write_file(studio.temp(".mp3"), "STALE FROM AN EARLIER RUN");
    ASSERT_EQ(studio.run("MP3", "dynamic", "").return_code, 0);
    EXPECT_EQ(read_file(studio.output(".mp3")), "NEW");
    EXPECT_FALSE(fs::exists(studio.temp(".mp3")));
    EXPECT_EQ(read_file(studio.input), "INPUT");
}

TEST(Normalize, FailedRenderLeavesTheOldOutputAndNoTemporaryFile) {
    Studio studio(
        Answers{.render = {"output", "HALF", "err", "Conversion failed!\\n", "exit", "187"}});
    write_file(studio.output(".flac"), "OLD");
    const auto result = studio.run("FLAC", "dynamic", "");
    // What was decided before the render stays in front of its failure.
    EXPECT_EQ(result, (ProcessResult{187,
                                     "--> Gain plan: dynamic, loudnorm aiming at -14.00 LUFS under "
                                     "-1.00 dBTP; it measures the input itself.\n"
                                     "Conversion failed!\n"}));
    EXPECT_EQ(read_file(studio.output(".flac")), "OLD");
    EXPECT_FALSE(fs::exists(studio.temp(".flac")));
}

// A cancel kills whichever child runs; each stage that writes or reads a
// temporary file is killed once for real.
TEST(Normalize, KilledChildLeavesTheOldOutputByteIdentical) {
    const Actions misses = meter_says("-13.500", "-2.000");
    const struct {
        const char* name;
        Answers answers;
        int child;  // the killed one, counting from the input's meter
    } cases[] = {
        {"the render", {.render = {"output", "HALF WRITTEN", "sleep", "60000"}}, 2},
        {"metering the result", {.first_result = {"sleep", "60000"}}, 3},
        {"the correcting render",
         {.first_result = misses, .second_render = {"output", "HALF", "sleep", "60000"}},
         4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Studio studio(c.answers);
        const std::string old_output = "OLD\r\n\x00\xFF bytes";
        write_file(studio.output(".wav"), old_output);
        // Each killed stage has its temporary file on disk by then.
        const std::string watched = c.child == 4 ? studio.second_temp(".wav") : studio.temp(".wav");
        std::thread canceller([&] {
            eventually([&] {
                std::lock_guard lock(studio.child_mutex);
                return studio.children == c.child && fs::exists(watched);
            });
            std::lock_guard lock(studio.child_mutex);
            studio.child->terminate();
        });
        const auto result = studio.run("WAV", "linear", "");
        canceller.join();
        EXPECT_NE(result.return_code, 0);
        EXPECT_EQ(read_file(studio.output(".wav")), old_output);
        EXPECT_EQ(studio.files_in_music(), 2u) << "the input and the old output";
    }
}

TEST(Normalize, OutputThatCannotBeReplacedGivesMinusOne) {
    // A folder in the output's place cannot be replaced by a file, not even by
    // root, for whom a read-only folder is no obstacle.
    Studio studio(Answers{.render = {"output", "NEW"}});
    fs::create_directories(fs::path(studio.output(".ogg")) / "keep");
    const auto result = studio.run("OGG", "dynamic", "");
    EXPECT_EQ(result.return_code, -1);
    EXPECT_NE(result.text.find(studio.output(".ogg")), std::string::npos) << result.text;
    EXPECT_TRUE(fs::is_directory(fs::path(studio.output(".ogg")) / "keep"));
    EXPECT_FALSE(fs::exists(studio.temp(".ogg")));
}

TEST(Normalize, NonAsciiNamesGoThroughTheTemporaryFile) {
    using sonavel::testing::utf8;
    using sonavel::testing::utf8_path;
    Studio studio(Answers{.render = {"output", "NEW"}});
    const std::string stem = "M\xC3\xB6rkvinge \xF0\x9F\xA6\x87";
    const std::string input = utf8(studio.music / utf8_path(stem + ".wav"));
    const std::string output = utf8(studio.music / utf8_path(stem + "-Normalized.mp3"));
    write_file(utf8_path(input), "INPUT");
    write_file(utf8_path(output), "OLD");
    studio.dynamic = true;
    ASSERT_EQ(studio.processor
                  .normalize(input, output, audio::custom_spec(-14, -1), "libmp3lame", {},
                             "dynamic", "MP3")
                  .return_code,
              0);
    const auto calls = studio.work_calls();
    EXPECT_EQ(calls.at(0).at(1), input);
    EXPECT_EQ(calls.at(0).back(), utf8(studio.music / utf8_path(stem + "-Normalized.temp.mp3")));
    EXPECT_EQ(calls.at(1).at(2), calls.at(0).back()) << "the meter reads the temporary file";
    EXPECT_EQ(read_file(utf8_path(output)), "NEW");
    EXPECT_EQ(studio.files_in_music(), 3u) << "the two inputs and the output, no temporary file";
}

#ifdef _WIN32
// Windows refuses to delete a read-only file or one that another program
// holds open; the old output must then survive untouched.
TEST(Normalize, ReadOnlyOrLockedOutputGivesMinusOne) {
    for (const bool locked : {false, true}) {
        SCOPED_TRACE(locked ? "locked" : "read-only");
        Studio studio(Answers{.render = {"output", "NEW"}});
        const std::string output = studio.output(".flac");
        write_file(output, "OLD");
        HANDLE holder = INVALID_HANDLE_VALUE;
        if (locked) {
            holder = CreateFileW(fs::path(output).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
            ASSERT_NE(holder, INVALID_HANDLE_VALUE);
        } else {
            fs::permissions(
                output, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                fs::perm_options::remove);
        }
        const auto result = studio.run("FLAC", "dynamic", "");
        if (locked) CloseHandle(holder);
        fs::permissions(output, fs::perms::owner_write, fs::perm_options::add);
        EXPECT_EQ(result.return_code, -1);
        EXPECT_NE(result.text.find(output), std::string::npos) << result.text;
        EXPECT_EQ(read_file(output), "OLD");
        EXPECT_FALSE(fs::exists(studio.temp(".flac")));
    }
}
#endif

TEST(Normalize, TemporaryPathSplitsAtTheLastDotOfTheName) {
    const struct {
        std::string output;
        std::string temp;
    } cases[] = {
        {"Track 01-Normalized.wav", "Track 01-Normalized.temp.wav"},
        {"v1.2/Track-Normalized", "v1.2/Track-Normalized.temp"},
        {"a.b/c.d-Normalized.flac", "a.b/c.d-Normalized.temp.flac"},
    };
    for (const auto& c : cases) {
        Studio studio(Answers{.render = {"output", "X"}});
        const std::string output = (studio.music / c.output).string();
        fs::create_directories(fs::path(output).parent_path());
        studio.dynamic = true;
        ASSERT_EQ(
            studio.processor
                .normalize(studio.input, output, audio::custom_spec(-14, -1), "aac", {}, "dynamic")
                .return_code,
            0);
        EXPECT_EQ(studio.work_calls().at(0).back(), (studio.music / c.temp).string());
        EXPECT_EQ(read_file(output), "X");
    }
}

}  // namespace
}  // namespace sonavel::audio
